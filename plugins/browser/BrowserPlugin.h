#pragma once
// The browser sheet: a web page in a browser window of the shell's own over
// the application, with a close button and nothing else. The page gets no
// channel to the app; JavaScript learns only that the first load finished
// and that the sheet was closed. One sheet at a time, http and https only.
#include <memory>
#include <optional>
#include <string>

#include "platform/ui/BrowserWindow.h"
#include "platform/ui/WebView.h"
#include "shell/VLMPlugin.h"

// The source application of a URL the sheet hands back to the app (a page
// in the sheet following a link of another scheme).
inline constexpr const char* kBrowserSheetSourceApplication = "org.velum.BrowserSheet";

class BrowserPlugin : public VLMNamedPlugin<BrowserPlugin>, public vlm::ui::NavigationDelegate {
 public:
  static constexpr const char* kClassName = "BrowserPlugin";
  const VLMActionTable& actions() const override;

  void ready(const VLMInvokedUrlCommand& command);
  void open(const VLMInvokedUrlCommand& command);
  void onLoad(const VLMInvokedUrlCommand& command);
  void onClose(const VLMInvokedUrlCommand& command);

  void handleOpenURLWithApplicationSourceAndAnnotation(const Json& info) override;
  void dispose() override;
  void onAppTerminate() override;

  // The sheet's web view.
  void decidePolicyForNavigationAction(vlm::ui::WebView& webView, const vlm::ui::NavigationAction& action,
                                       std::function<void(bool allow)> decisionHandler) override;
  void didFinishNavigation(vlm::ui::WebView& webView) override;

  bool sheetOpen() const { return window_ != nullptr; }

 private:
  void didCompleteInitialLoad();
  void sheetDidFinish();
  void dropSheet();

  std::shared_ptr<vlm::ui::BrowserWindow> window_;
  std::shared_ptr<vlm::ui::WebView> webView_;
  bool initialLoadDone_ = false;
  std::optional<std::string> loadCallbackId_;
  std::optional<std::string> closeCallbackId_;
};
