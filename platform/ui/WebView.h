#pragma once
// What the shell requires of the platform web view. The WebKitGTK backend
// implements it in platform/linux; tests use the fake in tests/support.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/runtime/HTTPCookie.h"
#include "platform/runtime/Json.h"
#include "platform/runtime/URL.h"
#include "platform/ui/View.h"

namespace vlm::ui {

class WebView;

struct URLRequest {
  vlm::URL url;
  std::optional<vlm::URL> mainDocumentURL;
  double timeoutInterval = 60;  // seconds
  std::string httpMethod = "GET";
};

enum class NavigationType { LinkActivated = 0, FormSubmitted = 1, BackForward = 2, Reload = 3, FormResubmitted = 4, Other = -1 };

struct NavigationAction {
  URLRequest request;
  NavigationType navigationType = NavigationType::Other;
  bool targetsMainFrame = true;
};

// An opaque shared web content process group: on WebKitGTK one web context and
// one network session that every web view of the shell shares.
class ProcessPool {
 public:
  virtual ~ProcessPool() = default;
};

enum class MediaTypes { None, Audio, Video, All };

struct UserScript {
  std::string source;
  bool atDocumentStart = true;
  bool mainFrameOnly = true;
};

// The page's pending answer to one message posted on a reply channel
// (`postMessage` there returns a promise). Answered at most once, on the main
// thread; destroying it unanswered resolves the promise with undefined.
class ScriptMessageReply {
 public:
  virtual ~ScriptMessageReply() = default;
  // Resolves the page's promise with `text` as a JavaScript string.
  virtual void returnString(const std::string& text) = 0;
};

class ScriptMessageHandler {
 public:
  virtual ~ScriptMessageHandler() = default;
  // On the main thread; arrays stay arrays, objects become maps.
  virtual void didReceiveScriptMessage(WebView& webView, const std::string& name, const Json& body) = 0;
  // A message posted on a reply channel; the handler may keep the reply and
  // answer it later. By default it is dropped, which answers undefined.
  virtual void didReceiveScriptMessageWithReply(WebView& webView, const std::string& name, const Json& body,
                                                std::unique_ptr<ScriptMessageReply> reply) {}
};

struct URLSchemeResponse {
  vlm::URL url;
  int statusCode = 200;
  std::string mimeType;
  std::map<std::string, std::string> headers;  // HTTP responses only
  long long expectedContentLength = -1;
  bool isHTTP = true;  // false: a plain response with MIME type and length only
};

class URLSchemeTask {
 public:
  virtual ~URLSchemeTask() = default;
  virtual const URLRequest& request() const = 0;
  virtual void didReceiveResponse(const URLSchemeResponse& response) = 0;
  virtual void didReceiveData(const Bytes& data) = 0;
  virtual void didFinish() = 0;
  virtual void didFailWithError(const std::string& description) = 0;
};

class URLSchemeHandler {
 public:
  virtual ~URLSchemeHandler() = default;
  virtual void startURLSchemeTask(WebView& webView, std::shared_ptr<URLSchemeTask> task) = 0;
  virtual void stopURLSchemeTask(WebView& webView, std::shared_ptr<URLSchemeTask> task) = 0;
};

class NavigationDelegate {
 public:
  virtual ~NavigationDelegate() = default;
  // `decisionHandler` must be called exactly once: true allows, false cancels.
  virtual void decidePolicyForNavigationAction(WebView& webView, const NavigationAction& action,
                                               std::function<void(bool allow)> decisionHandler) {
    decisionHandler(true);
  }
  virtual void didStartProvisionalNavigation(WebView& webView) {}
  virtual void didFinishNavigation(WebView& webView) {}
  virtual void didFailProvisionalNavigation(WebView& webView, const std::string& errorDescription) {}
  virtual void didFailNavigation(WebView& webView, const std::string& errorDescription) {}
  // The same failures with the platform's error code; by default passed on
  // without it.
  virtual void didFailProvisionalNavigation(WebView& webView, int errorCode, const std::string& errorDescription) {
    didFailProvisionalNavigation(webView, errorDescription);
  }
  virtual void didFailNavigation(WebView& webView, int errorCode, const std::string& errorDescription) {
    didFailNavigation(webView, errorDescription);
  }
  virtual void webContentProcessDidTerminate(WebView& webView) {}
};

struct WindowFeatures {};

class UIDelegate {
 public:
  virtual ~UIDelegate() = default;
  // Each completion is called exactly once.
  virtual void runJavaScriptAlertPanel(WebView& webView, const std::string& message, std::function<void()> completion) {
    completion();
  }
  virtual void runJavaScriptConfirmPanel(WebView& webView, const std::string& message,
                                         std::function<void(bool)> completion) {
    completion(false);
  }
  virtual void runJavaScriptTextInputPanel(WebView& webView, const std::string& prompt, const std::string& defaultText,
                                           std::function<void(std::optional<std::string>)> completion) {
    completion(std::nullopt);
  }
  virtual std::shared_ptr<WebView> createWebView(WebView& webView, const NavigationAction& action) { return nullptr; }
  virtual void webViewDidClose(WebView& webView) {}
};

struct WebViewConfiguration {
  std::shared_ptr<ProcessPool> processPool;
  // preferences
  MediaTypes mediaTypesRequiringUserActionForPlayback = MediaTypes::All;
  std::string applicationNameForUserAgent;
  bool allowFileAccessFromFileURLs = false;
  bool allowUniversalAccessFromFileURLs = false;
  // user content
  std::vector<UserScript> userScripts;
  std::map<std::string, std::weak_ptr<ScriptMessageHandler>> scriptMessageHandlers;
  // Channels whose messages the native side answers through a reply; a
  // backend without replies leaves them out, and pages fall back to the
  // plain channels.
  std::map<std::string, std::weak_ptr<ScriptMessageHandler>> scriptMessageHandlersWithReply;
  // custom schemes
  std::map<std::string, std::shared_ptr<URLSchemeHandler>> urlSchemeHandlers;
};

class WebView : public View {
 public:
  using View::View;

  using EvaluationCompletion = std::function<void(std::optional<Json> value, std::optional<std::string> error)>;

  virtual void loadRequest(const URLRequest& request) = 0;
  virtual void loadFileURL(const vlm::URL& url, const vlm::URL& readAccessURL) = 0;
  virtual void loadHTMLString(const std::string& html, const std::optional<vlm::URL>& baseURL) = 0;
  virtual void reload() = 0;
  virtual void stopLoading() = 0;
  virtual void goBack() = 0;
  virtual void goForward() = 0;
  virtual bool canGoBack() const { return false; }
  virtual bool canGoForward() const { return false; }
  // The completion runs on the main thread with the script's value, or an error.
  virtual void evaluateJavaScript(const std::string& script, EvaluationCompletion completion) = 0;

  virtual void addScriptMessageHandler(std::weak_ptr<ScriptMessageHandler> handler, const std::string& name) = 0;
  virtual void removeScriptMessageHandlerForName(const std::string& name) = 0;

  virtual std::optional<vlm::URL> URL() const = 0;
  virtual std::optional<std::string> title() const = 0;
  virtual void setCustomUserAgent(const std::string& userAgent) = 0;
  virtual void setAllowsBackForwardNavigationGestures(bool allow) = 0;
  virtual void setMinimumFontSize(double size) = 0;
  virtual const WebViewConfiguration& configuration() const = 0;

  void setNavigationDelegate(std::weak_ptr<NavigationDelegate> delegate) { navigationDelegate_ = std::move(delegate); }
  void setUIDelegate(std::weak_ptr<UIDelegate> delegate) { uiDelegate_ = std::move(delegate); }
  std::shared_ptr<NavigationDelegate> navigationDelegate() const { return navigationDelegate_.lock(); }
  std::shared_ptr<UIDelegate> uiDelegate() const { return uiDelegate_.lock(); }

 private:
  std::weak_ptr<NavigationDelegate> navigationDelegate_;
  std::weak_ptr<UIDelegate> uiDelegate_;
};

// The cookie store of the web views' website data store (shared by every web
// view of the shell). Completions run on the main thread, once.
class HTTPCookieStore {
 public:
  virtual ~HTTPCookieStore() = default;
  virtual void setCookie(const vlm::HTTPCookie& cookie, std::function<void()> completion) = 0;
  virtual void getAllCookies(std::function<void(std::vector<vlm::HTTPCookie>)> completion) = 0;
  virtual void deleteCookie(const vlm::HTTPCookie& cookie, std::function<void()> completion) = 0;
};

// Creates web views for a backend.
class WebViewFactory {
 public:
  virtual ~WebViewFactory() = default;
  // The one process pool every web view of the shell shares.
  virtual std::shared_ptr<ProcessPool> sharedProcessPool() = 0;
  virtual std::shared_ptr<WebView> makeWebView(Rect frame, const WebViewConfiguration& configuration) = 0;
  // True for schemes the web view serves itself (http, https, file, ...).
  virtual bool handlesURLScheme(const std::string& scheme) const = 0;
  // A platform description for error pages ("Debian GNU/Linux 12", ...).
  virtual std::string systemVersion() const = 0;
  // The default website data store's cookie store.
  virtual HTTPCookieStore& httpCookieStore() = 0;
  // Removes every kind of website data (cookies, caches, storage) of the
  // default store; the completion runs on the main thread, once.
  virtual void removeAllWebsiteData(std::function<void()> completion) = 0;
};

}  // namespace vlm::ui
