#pragma once
// A recording stand-in for the desktop backend: views keep their state in the
// base classes, and the fake web view records loads and evaluations and lets a
// test answer them and drive navigation events.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/sim/SimDeviceServices.h"
#include "platform/ui/Application.h"
#include "platform/ui/WebView.h"

namespace vlm::test {

// What became of a reply handed to the shell: its answers, and whether it was
// dropped unanswered (which resolves the page's promise with undefined).
struct RecordedReply {
  std::vector<std::string> answers;
  bool dropped = false;
  bool answeredOnMainThread = true;
};

class FakeWebView : public vlm::ui::WebView {
 public:
  FakeWebView(vlm::ui::Rect frame, vlm::ui::WebViewConfiguration configuration);

  // What the shell asked for, in order: "request <url>", "file <url>", "html <text>", "reload", ...
  std::vector<std::string> loads;
  std::vector<std::string> evaluatedScripts;
  // Answers evaluations; by default every script evaluates to null.
  std::function<std::optional<Json>(const std::string& script)> evaluator;
  std::optional<std::string> currentTitle;
  std::optional<vlm::URL> currentURL;
  std::string customUserAgent;
  bool backForwardGestures = false;
  double minimumFontSize = 0;

  void loadRequest(const vlm::ui::URLRequest& request) override;
  void loadFileURL(const vlm::URL& url, const vlm::URL& readAccessURL) override;
  void loadHTMLString(const std::string& html, const std::optional<vlm::URL>& baseURL) override;
  void reload() override { loads.push_back("reload"); }
  void stopLoading() override { loads.push_back("stop"); }
  void goBack() override { loads.push_back("back"); }
  void goForward() override { loads.push_back("forward"); }
  void evaluateJavaScript(const std::string& script, EvaluationCompletion completion) override;
  void addScriptMessageHandler(std::weak_ptr<vlm::ui::ScriptMessageHandler> handler, const std::string& name) override;
  void removeScriptMessageHandlerForName(const std::string& name) override;
  std::optional<vlm::URL> URL() const override { return currentURL; }
  std::optional<std::string> title() const override { return currentTitle; }
  void setCustomUserAgent(const std::string& userAgent) override { customUserAgent = userAgent; }
  void setAllowsBackForwardNavigationGestures(bool allow) override { backForwardGestures = allow; }
  void setMinimumFontSize(double size) override { minimumFontSize = size; }
  const vlm::ui::WebViewConfiguration& configuration() const override { return configuration_; }
  bool isScrollView() const override { return true; }

  // Test drivers.
  void postMessage(const std::string& name, const Json& body);
  // Posts on a reply channel; nullptr when no such channel is configured.
  std::shared_ptr<RecordedReply> postMessageWithReply(const std::string& name, const Json& body);
  void finishNavigation();     // start + finish of a navigation to currentURL
  // Asks the navigation delegate; answers what it decided (nullopt when it has not answered yet).
  std::optional<bool> decide(const std::string& url, vlm::ui::NavigationType type = vlm::ui::NavigationType::LinkActivated);

 private:
  vlm::ui::WebViewConfiguration configuration_;
};

class FakeProcessPool : public vlm::ui::ProcessPool {};

// Keeps cookies in memory, in the order they were set; completions come later.
class FakeCookieStore : public vlm::ui::HTTPCookieStore {
 public:
  std::vector<vlm::HTTPCookie> cookies;
  void setCookie(const vlm::HTTPCookie& cookie, std::function<void()> completion) override;
  void getAllCookies(std::function<void(std::vector<vlm::HTTPCookie>)> completion) override;
  void deleteCookie(const vlm::HTTPCookie& cookie, std::function<void()> completion) override;
};

// Keeps what the shell set on a browser window; a test taps its items.
class FakeBrowserWindow : public vlm::ui::BrowserWindow {
 public:
  vlm::ui::Rect frame{0, 0, 390, 844};
  std::shared_ptr<vlm::ui::WebView> webView;
  std::vector<vlm::ui::ToolbarItem> items;
  std::optional<vlm::ui::Color> toolbarTint;
  bool translucent = true;
  vlm::ui::BrowserChromeLayout layout;
  std::string locationText;
  bool spinning = false;
  bool backEnabled = false, forwardEnabled = false;
  bool isPresented = false;

  vlm::ui::Rect bounds() const override { return frame; }
  void setWebView(std::shared_ptr<vlm::ui::WebView> view) override { webView = std::move(view); }
  void setToolbarItems(const std::vector<vlm::ui::ToolbarItem>& newItems) override { items = newItems; }
  void setToolbarStyle(std::optional<vlm::ui::Color> tint, bool isTranslucent) override {
    toolbarTint = tint;
    translucent = isTranslucent;
  }
  void setLayout(const vlm::ui::BrowserChromeLayout& newLayout) override { layout = newLayout; }
  void setLocationText(const std::string& text) override { locationText = text; }
  void setSpinnerAnimating(bool animating) override { spinning = animating; }
  void setNavigationEnabled(bool back, bool forward) override {
    backEnabled = back;
    forwardEnabled = forward;
  }
  void present() override { isPresented = true; }
  void dismiss() override { isPresented = false; }
  bool presented() const override { return isPresented; }
  void tap(vlm::ui::ToolbarItem::Kind kind) {
    if (onItemActivated) onItemActivated(kind);
  }
};

class FakePlatform : public vlm::ui::Platform {
 public:
  // Installs `deviceServices` as the platform's services.
  FakePlatform();
  vlm::ui::Rect screen{0, 0, 390, 844};
  std::vector<std::shared_ptr<FakeWebView>> webViews;
  int processPoolsMade = 0;

  vlm::ui::Rect mainScreenBounds() const override { return screen; }
  std::shared_ptr<vlm::ui::View> makeView(vlm::ui::Rect frame) override;
  std::shared_ptr<vlm::ui::Window> makeWindow(vlm::ui::Rect frame) override;
  std::shared_ptr<vlm::ui::ProcessPool> sharedProcessPool() override;
  std::shared_ptr<vlm::ui::WebView> makeWebView(vlm::ui::Rect frame, const vlm::ui::WebViewConfiguration& configuration) override;
  bool handlesURLScheme(const std::string& scheme) const override;
  std::string systemVersion() const override { return "Test OS 1"; }
  vlm::ui::HTTPCookieStore& httpCookieStore() override { return cookieStore; }
  // Browser windows made so far, newest last.
  std::vector<std::shared_ptr<FakeBrowserWindow>> browserWindows;
  std::shared_ptr<vlm::ui::BrowserWindow> makeBrowserWindow(const std::string& title) override {
    browserWindows.push_back(std::make_shared<FakeBrowserWindow>());
    return browserWindows.back();
  }
  bool hasBrowserWindows() const override { return true; }
  // Empties the cookie store; the completion comes later.
  void removeAllWebsiteData(std::function<void()> completion) override;

  // Dialogs: each is recorded and answered from `dialogAnswers` (button
  // title and text), in order; with no answer left it stays open in `openAlerts`.
  struct DialogAnswer {
    std::string button;
    std::string text;
  };
  std::vector<DialogAnswer> dialogAnswers;
  std::vector<vlm::ui::Alert> shownAlerts;
  std::vector<vlm::ui::Alert> openAlerts;
  void presentAlert(vlm::ui::Alert alert) override;

  // Other applications: the schemes they open, and what was opened.
  std::vector<std::string> openableSchemes;
  std::vector<std::string> openedURLs;
  bool canOpenURL(const vlm::URL& url) override;
  void openURL(const vlm::URL& url, std::function<void(bool)> completion) override;

  // Document viewers and open-with menus, recorded as "preview <path> <type>"
  // and "menu <path> <type>". Answered at once with `documentAnswer` when it
  // is set; otherwise each stays open in `openDocuments` until a test answers it.
  std::vector<std::string> presentedDocuments;
  std::vector<vlm::ui::DocumentPresentationCompletion> openDocuments;
  std::optional<vlm::ui::DocumentPresentationResult> documentAnswer;
  void presentDocumentPreview(const std::string& path, const std::string& mimeType,
                              vlm::ui::DocumentPresentationCompletion completion) override;
  void presentOpenWithMenu(const std::string& path, const std::string& mimeType,
                           vlm::ui::DocumentPresentationCompletion completion) override;

  FakeCookieStore cookieStore;
  // The simulated device's services, with the keychain in memory only.
  std::shared_ptr<vlm::sim::SimDeviceServices> deviceServices = std::make_shared<vlm::sim::SimDeviceServices>();

  std::shared_ptr<FakeWebView> lastWebView() const { return webViews.empty() ? nullptr : webViews.back(); }
};

}  // namespace vlm::test
