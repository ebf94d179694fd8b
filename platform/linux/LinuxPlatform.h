#pragma once
// The real desktop backend: GTK4 windows and views, WebKitGTK web views.
// Free of GTK and WebKit headers so the rest of the tree builds without them;
// the widgets live behind the implementation in the backend's .cpp files.
#include <functional>
#include <memory>
#include <string>

#include "platform/ui/Application.h"

namespace vlm::linux_backend {

class LinuxPlatform : public vlm::ui::Platform {
 public:
  // Initialises GTK; the caller has made sure a display is available.
  LinuxPlatform();
  ~LinuxPlatform() override;
  LinuxPlatform(const LinuxPlatform&) = delete;
  LinuxPlatform& operator=(const LinuxPlatform&) = delete;

  // Where web data (cookies, local storage, caches) is kept: under
  // <path>/Library. Without it, web views share one ephemeral session. Takes
  // effect when the shared process pool is first created.
  void setDataDirectory(const std::string& path);
  // The title of the windows made after this call.
  void setTitle(const std::string& title);
  // The windows made after this call tell the application when they gain or
  // lose focus and when they are minimized or shown: a desktop run's
  // application state follows them.
  void followWindowFocus();
  // Lets a WebDriver drive the app's web views (see WebProcessPool::allowAutomation);
  // `sessionEnded` runs when the driver's session goes away. Before the first web view.
  void allowAutomation(const std::string& version, std::function<void()> sessionEnded);

  // ViewFactory
  vlm::ui::Rect mainScreenBounds() const override;
  std::shared_ptr<vlm::ui::View> makeView(vlm::ui::Rect frame) override;
  std::shared_ptr<vlm::ui::Window> makeWindow(vlm::ui::Rect frame) override;
  // A GtkPicture, a GtkSpinner, and a strip laid over the top of the first
  // window made (the application's).
  std::shared_ptr<vlm::ui::ImageView> makeImageView(vlm::ui::Rect frame) override;
  std::shared_ptr<vlm::ui::ActivityIndicatorView> makeActivityIndicator(vlm::ui::ActivityIndicatorStyle style) override;
  vlm::ui::StatusBar& statusBar() override;

  // WebViewFactory
  std::shared_ptr<vlm::ui::ProcessPool> sharedProcessPool() override;
  std::shared_ptr<vlm::ui::WebView> makeWebView(vlm::ui::Rect frame,
                                                const vlm::ui::WebViewConfiguration& configuration) override;
  bool handlesURLScheme(const std::string& scheme) const override;
  std::string systemVersion() const override;

  vlm::ui::HTTPCookieStore& httpCookieStore() override;
  void removeAllWebsiteData(std::function<void()> completion) override;

  // A GTK window over the newest visible window: modal, transient for it and
  // destroyed with it.
  std::shared_ptr<vlm::ui::BrowserWindow> makeBrowserWindow(const std::string& title) override;
  // The user's tap on an item of the newest presented browser window's
  // toolbar; false when no browser window is presented or it has no such
  // enabled item.
  bool hasBrowserWindows() const override { return true; }
  bool tapBrowserToolbarItem(vlm::ui::ToolbarItem::Kind kind);
  // Brings the app's window (the oldest visible one) to the front.
  void presentMainWindow();

  // Platform
  Snapshot snapshotWindowToPNG(const std::string& path) override;
  // A modal GTK dialog over the newest window.
  void presentAlert(vlm::ui::Alert alert) override;
  // The desktop's default application for the URL's scheme (GIO).
  bool canOpenURL(const vlm::URL& url) override;
  void openURL(const vlm::URL& url, std::function<void(bool opened)> completion) override;
  // A viewer window over the newest window: pictures (GtkPicture), video and
  // sound (GtkVideo), plain text (a read-only text view), PDF and HTML (a
  // WebKit view of its own, ephemeral). One viewer at a time: a new preview
  // closes the one before. Closing the window is the end of the preview.
  void presentDocumentPreview(const std::string& path, const std::string& mimeType,
                              vlm::ui::DocumentPresentationCompletion completion) override;
  // A small window listing the applications GIO knows for the type; the
  // chosen one is launched with the file.
  void presentOpenWithMenu(const std::string& path, const std::string& mimeType,
                           vlm::ui::DocumentPresentationCompletion completion) override;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace vlm::linux_backend
