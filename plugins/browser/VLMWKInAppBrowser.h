#pragma once
// The in-app browser: an external page in a second web view, in a window of
// its own over the application's, with a toolbar (close, back, forward), a
// location line and a spinner. Its web view shares the application's network
// session (cookies, caches) and nothing else: no "velum" channel, no user
// scripts, no app scheme. The page talks to the app only through
// "velum_iab" messages, which reach the callback of the latest open:.
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "platform/runtime/Json.h"
#include "platform/runtime/URL.h"
#include "platform/ui/BrowserWindow.h"
#include "platform/ui/WebView.h"
#include "plugins/browser/VLMInAppBrowserOptions.h"
#include "shell/VLMPlugin.h"
#include "shell/VLMPluginResult.h"

namespace vlm::ui {
class Platform;
}

class VLMWKInAppBrowser;

// The browser itself: its window, web view and chrome, and the web view's
// delegates, which pass navigation and messages on to the plugin.
class VLMWKInAppBrowserViewController : public vlm::ui::NavigationDelegate,
                                        public vlm::ui::UIDelegate,
                                        public vlm::ui::ScriptMessageHandler,
                                        public std::enable_shared_from_this<VLMWKInAppBrowserViewController> {
 public:
  VLMWKInAppBrowserViewController(vlm::ui::Platform& platform, VLMInAppBrowserOptions browserOptions, Json settings,
                                  std::string title);
  ~VLMWKInAppBrowserViewController() override;

  // Builds the configuration, the web view and the window.
  void createViews();
  // Applies the options of an open: to the chrome (reused browsers too).
  void applyOptions(const VLMInAppBrowserOptions& options);
  Json settingForKey(const std::string& key) const;

  void showLocationBar(bool show);
  void showToolBar(bool show, const std::string& position);
  void navigateTo(const vlm::URL& url);
  void goBack();
  void goForward();

  vlm::ui::WebView* webView() const { return webView_.get(); }
  vlm::ui::BrowserWindow* window() const { return window_.get(); }
  const VLMInAppBrowserOptions& browserOptions() const { return browserOptions_; }
  const std::optional<vlm::URL>& currentURL() const { return currentURL_; }
  void setCurrentURL(std::optional<vlm::URL> url) { currentURL_ = std::move(url); }
  void setNavigationDelegate(std::weak_ptr<VLMWKInAppBrowser> plugin) { navigationDelegate_ = std::move(plugin); }
  // Stops the page and lets go of the web view and its delegates.
  void tearDown();

  // NavigationDelegate
  void decidePolicyForNavigationAction(vlm::ui::WebView& webView, const vlm::ui::NavigationAction& action,
                                       std::function<void(bool allow)> decisionHandler) override;
  void didStartProvisionalNavigation(vlm::ui::WebView& webView) override;
  void didFinishNavigation(vlm::ui::WebView& webView) override;
  void didFailProvisionalNavigation(vlm::ui::WebView& webView, int errorCode, const std::string& description) override;
  void didFailNavigation(vlm::ui::WebView& webView, int errorCode, const std::string& description) override;
  using vlm::ui::NavigationDelegate::didFailNavigation;
  using vlm::ui::NavigationDelegate::didFailProvisionalNavigation;
  // UIDelegate: the page's panels, titled with the application's name.
  void runJavaScriptAlertPanel(vlm::ui::WebView& webView, const std::string& message,
                               std::function<void()> completion) override;
  void runJavaScriptConfirmPanel(vlm::ui::WebView& webView, const std::string& message,
                                 std::function<void(bool)> completion) override;
  void runJavaScriptTextInputPanel(vlm::ui::WebView& webView, const std::string& prompt,
                                   const std::string& defaultText,
                                   std::function<void(std::optional<std::string>)> completion) override;
  // ScriptMessageHandler ("velum_iab")
  void didReceiveScriptMessage(vlm::ui::WebView& webView, const std::string& name, const Json& body) override;

 private:
  void webViewFailedNavigation(const char* kind, int errorCode, const std::string& description);
  void updateButtons();
  void layOut();

  vlm::ui::Platform& platform_;
  VLMInAppBrowserOptions browserOptions_;
  Json settings_;
  std::string title_;
  std::optional<vlm::URL> currentURL_;
  std::shared_ptr<vlm::ui::WebView> webView_;
  std::shared_ptr<vlm::ui::BrowserWindow> window_;
  bool toolbarShown_ = true;
  bool toolbarAtTop_ = false;
  bool locationShown_ = true;
  std::weak_ptr<VLMWKInAppBrowser> navigationDelegate_;
};

class VLMWKInAppBrowser : public VLMNamedPlugin<VLMWKInAppBrowser> {
 public:
  static constexpr const char* kClassName = "VLMWKInAppBrowser";
  const VLMActionTable& actions() const override;

  void pluginInitialize() override;
  void onReset() override;
  void onAppTerminate() override;
  void dispose() override;

  void open(const VLMInvokedUrlCommand& command);
  void close(const VLMInvokedUrlCommand& command);
  void show(const VLMInvokedUrlCommand& command);
  void hide(const VLMInvokedUrlCommand& command);
  void loadAfterBeforeload(const VLMInvokedUrlCommand& command);
  void injectScriptCode(const VLMInvokedUrlCommand& command);
  void injectScriptFile(const VLMInvokedUrlCommand& command);
  void injectStyleCode(const VLMInvokedUrlCommand& command);
  void injectStyleFile(const VLMInvokedUrlCommand& command);

  // Whether another application (the desktop's default handler) may get the
  // URL: what the navigation filter's allow-intent list allows, or http,
  // https, mailto and tel when the app has no such list.
  bool isSystemUrl(const vlm::URL& url) const;
  void openInInAppBrowser(const vlm::URL& url, const std::string& options);
  void openInVelumWebView(const vlm::URL& url);
  void openInSystem(const vlm::URL& url);
  void showBrowser(bool animated);
  // Evaluates `wrapper` with the source put in as a JSON string literal, or
  // the source itself without a wrapper, after the message handler script.
  void injectDeferredObject(const std::string& source, const std::optional<std::string>& wrapper);
  void evaluateJavaScript(const std::string& script);
  static bool isValidCallbackId(const std::string& callbackId);
  void browserExit();

  // From the browser.
  void decidePolicyForNavigationAction(vlm::ui::WebView& webView, const vlm::ui::NavigationAction& action,
                                       std::function<void(bool allow)> decisionHandler);
  void didStartProvisionalNavigation();
  void didFinishNavigation();
  void didFailNavigation(int errorCode, const std::string& description);
  void didReceiveScriptMessage(const Json& body);
  // The user's taps on the toolbar.
  void toolbarItemActivated(vlm::ui::ToolbarItem::Kind kind);

  const std::shared_ptr<VLMWKInAppBrowserViewController>& inAppBrowserViewController() const {
    return inAppBrowserViewController_;
  }
  bool shown() const { return shown_; }
  const std::string& beforeload() const { return beforeload_; }

 private:
  void sendEvent(Json event, VLMCommandStatus status = VLMCommandStatus::OK, bool keepCallback = true);
  void inject(const VLMInvokedUrlCommand& command, const char* wrapperWithId, const char* wrapperWithoutId);
  // Runs `then` once the website data and cookies the options ask to clear
  // are gone, so the next load never races the clearing.
  void clearWebsiteData(const VLMInAppBrowserOptions& options, std::function<void()> then);
  void closeBrowser();
  std::optional<vlm::URL> loadedURL() const;

  std::string beforeload_;
  bool waitForBeforeload_ = false;
  bool shown_ = false;
  std::shared_ptr<VLMWKInAppBrowserViewController> inAppBrowserViewController_;
  std::optional<std::string> callbackId_;
  // Callback ids of inject commands still waiting for their page's answer;
  // a page message may answer only one of these.
  std::set<std::string> pendingInjections_;
  // Bumped by every open: and exit, so clearing that finishes late never
  // navigates a browser it was not meant for.
  unsigned generation_ = 0;
};
