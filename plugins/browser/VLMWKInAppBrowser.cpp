/*
 * Runs the in-app browser, a window with toolbar and location line whose page events go to
 * JavaScript. The view controller owns window and web view, keeps the chrome in step with loading,
 * and forwards decisions, load results and script messages to the plugin. The plugin takes the
 * commands and sends events on the callback id of the latest open. An open creates or reuses the
 * controller, applies the options, clears data if asked and then navigates; a close waits for a
 * later turn, sends the exit event and tears down. Work that finishes late checks generation_ or
 * the controller's identity before it acts.
 */
#include "plugins/browser/VLMWKInAppBrowser.h"

#include <filesystem>

#include "platform/runtime/Bundle.h"
#include "platform/runtime/Format.h"
#include "platform/runtime/JSONHelpers.h"
#include "platform/runtime/Log.h"
#include "platform/runtime/MainLoop.h"
#include "platform/runtime/NotificationCenter.h"
#include "platform/runtime/Sandbox.h"
#include "platform/runtime/Text.h"
#include "platform/ui/Application.h"
#include "plugins/browser/VLMInAppBrowserLayout.h"
#include "shell/VLMCommandDelegate.h"
#include "shell/VLMNotifications.h"
#include "shell/VLMViewController.h"
#include "shell/VLMWebViewEngineProtocol.h"
#include "shell/VelumPreferences.h"
#include "webview/VLMIntentAndNavigationFilter.h"

namespace {

vlm::ui::URLRequest requestFor(const vlm::URL& url) {
  vlm::ui::URLRequest request;
  request.url = url;
  return request;
}

// kMessageHandlerScript spells this name out again, so the two must change together.
constexpr const char* kMessageHandlerName = "velum_iab";
// An id that asks for no answer; inject treats it like a missing one.
constexpr const char* kInvalidCallbackId = "INVALID";
constexpr const char* kPostNotSupported = "beforeload doesn't yet support POST requests";
constexpr const char* kLoading = "Loading...";
constexpr const char* kLoadError = "Load Error";

// Defines the page's reporting function unless it exists already, so it can be sent before each
// injection. It posts an object with "id" and "d", the two keys didReceiveScriptMessage reads.
constexpr const char* kMessageHandlerScript =
    "(function(w){if(!w._vlmMessageHandler) {w._vlmMessageHandler = function(id,d){"
    "w.webkit.messageHandlers.velum_iab.postMessage({d:d, id:id});}}})(window)";

// The wrappers: "%@" takes the callback id, "%%@" the source as a JSON string
// literal; without a callback id "%@" takes the source.
constexpr const char* kScriptCodeWithId = "_vlmMessageHandler('%@',JSON.stringify([eval(%%@)]));";
// The load handler reports the id without data, which the receiving side answers with an empty
// array.
constexpr const char* kScriptFileWithId =
    "(function(d) { var c = d.createElement('script'); c.src = %%@; c.onload = function() { "
    "_vlmMessageHandler('%@'); }; d.body.appendChild(c); })(document)";
constexpr const char* kScriptFileWithoutId =
    "(function(d) { var c = d.createElement('script'); c.src = %@; d.body.appendChild(c); })(document)";
constexpr const char* kStyleCodeWithId =
    "(function(d) { var c = d.createElement('style'); c.innerHTML = %%@; c.onload = function() { "
    "_vlmMessageHandler('%@'); }; d.body.appendChild(c); })(document)";
constexpr const char* kStyleCodeWithoutId =
    "(function(d) { var c = d.createElement('style'); c.innerHTML = %@; d.body.appendChild(c); })(document)";
constexpr const char* kStyleFileWithId =
    "(function(d) { var c = d.createElement('link'); c.rel='stylesheet'; c.type='text/css'; c.href = %%@; "
    "c.onload = function() { _vlmMessageHandler('%@'); }; d.body.appendChild(c); })(document)";
constexpr const char* kStyleFileWithoutId =
    "(function(d) { var c = d.createElement('link'); c.rel='stylesheet', c.type='text/css'; c.href = %@; "
    "d.body.appendChild(c); })(document)";

// Every "%@" of `text` becomes `value`, taken literally.
std::string replaceAll(std::string_view text, std::string_view placeholder, std::string_view value) {
  // The search goes on behind each placeholder in the text and never looks into inserted values,
  // so a source that itself contains "%@" stays whole. The placeholder must not be empty, or the
  // loop would not advance.
  std::string out;
  std::size_t start = 0;
  for (std::size_t at; (at = text.find(placeholder, start)) != std::string_view::npos; start = at + placeholder.size()) {
    out.append(text.substr(start, at - start));
    out.append(value);
  }
  out.append(text.substr(start));
  return out;
}

// The wrapper for a command with a callback id: the id into "%@" and "%%@"
// left as the "%@" for the source.
std::string wrapperForCallbackId(std::string_view wrapper, const std::string& callbackId) {
  // "%%@" contains "%@", so it is cut out before the id is filled in; a plain replacement would
  // put the id in the place of the source. For id InAppBrowser7, "f('%@',%%@)" becomes
  // "f('InAppBrowser7',%@)".
  const std::size_t source = wrapper.find("%%@");
  if (source == std::string_view::npos) return replaceAll(wrapper, "%@", callbackId);
  return replaceAll(wrapper.substr(0, source), "%@", callbackId) + "%@" +
         replaceAll(wrapper.substr(source + 3), "%@", callbackId);
}

bool isInside(const std::filesystem::path& path, const std::string& root) {
  if (root.empty()) return false;
  std::error_code error;
  const auto canonicalRoot = std::filesystem::weakly_canonical(root, error);
  if (error) return false;
  // Compares whole path components, so "/app-data" does not count as inside "/app": its relative
  // path starts with "..". The root itself gives "." and counts as inside. The path must already
  // be canonical, as the root is here.
  const auto relative = path.lexically_relative(canonicalRoot);
  return !relative.empty() && *relative.begin() != "..";
}

// A file URL may name only the app's own files: the bundle and the sandbox.
bool fileURLIsTheApps(const vlm::URL& url) {
  std::error_code error;
  // Resolves links and ".." before the comparison, so the place really meant is tested and not its
  // spelling. The weak form also takes a path whose last parts do not exist; an error means no.
  const auto path = std::filesystem::weakly_canonical(url.path(), error);
  if (error) return false;
  return isInside(path, vlm::Bundle::mainBundle().bundlePath()) || isInside(path, vlm::Sandbox::home());
}

std::string displayName() { return vlm::Bundle::mainBundle().displayName().value_or("Velum"); }

}  // namespace

// ---------------------------------------------------------------------------
// The browser

VLMWKInAppBrowserViewController::VLMWKInAppBrowserViewController(vlm::ui::Platform& platform,
                                                                 VLMInAppBrowserOptions browserOptions, Json settings,
                                                                 std::string title)
    : platform_(platform), browserOptions_(std::move(browserOptions)), settings_(std::move(settings)),
      title_(std::move(title)) {}

VLMWKInAppBrowserViewController::~VLMWKInAppBrowserViewController() { tearDown(); }

Json VLMWKInAppBrowserViewController::settingForKey(const std::string& key) const {
  return velumSettingForKey(settings_, key);
}

// Kept out of the constructor because shared_from_this and weak_from_this need a shared_ptr that
// already owns the object. Call it once, right after make_shared.
void VLMWKInAppBrowserViewController::createViews() {
  vlm::ui::WebViewConfiguration configuration;
  configuration.processPool = platform_.sharedProcessPool();
  // A weak handler, since the controller owns the web view and a strong one would keep both alive.
  configuration.scriptMessageHandlers[kMessageHandlerName] =
      std::weak_ptr<vlm::ui::ScriptMessageHandler>(shared_from_this());
  const Json override = settingForKey("OverrideUserAgent");
  const Json append = settingForKey("AppendUserAgent");
  configuration.applicationNameForUserAgent = "Velum";
  // The suffix counts only when no override is set: with "Foo" to append, the name becomes "Velum
  // Foo". A string override is set as the whole user agent below.
  if (override.is_null() && append.is_string())
    configuration.applicationNameForUserAgent += " " + append.get<std::string>();
  configuration.mediaTypesRequiringUserActionForPlayback =
      browserOptions_.mediaplaybackrequiresuseraction ? vlm::ui::MediaTypes::All : vlm::ui::MediaTypes::None;

  window_ = platform_.makeBrowserWindow(title_);
  // Without a window the web view is still made, in the size of the screen, and can load pages.
  // That is why the other methods test window_ separately.
  const vlm::ui::Rect bounds = window_ ? window_->bounds() : platform_.mainScreenBounds();
  webView_ = platform_.makeWebView(bounds, configuration);
  webView_->setNavigationDelegate(weak_from_this());
  webView_->setUIDelegate(weak_from_this());
  webView_->setBackgroundColor(vlm::ui::Color::white());
  webView_->setAllowsBackForwardNavigationGestures(false);
  if (override.is_string()) webView_->setCustomUserAgent(override.get<std::string>());
  if (!window_) return;
  window_->setWebView(webView_);
  window_->setLocationText(kLoading);
  std::weak_ptr<VLMWKInAppBrowserViewController> weak = weak_from_this();
  // The tap goes on to the plugin, because closing needs its state and its callback. Both pointers
  // are weak, so a tap after either is gone does nothing.
  window_->onItemActivated = [weak](vlm::ui::ToolbarItem::Kind kind) {
    auto self = weak.lock();
    if (!self) return;
    if (auto plugin = self->navigationDelegate_.lock()) plugin->toolbarItemActivated(kind);
  };
}

// Sets all the flags before one layOut. With a window present, showLocationBar and showToolBar
// called afterwards with the same options find nothing changed and return.
void VLMWKInAppBrowserViewController::applyOptions(const VLMInAppBrowserOptions& options) {
  browserOptions_ = options;
  if (!window_) return;
  window_->setToolbarItems(toolbarItems(options));
  window_->setToolbarStyle(colorFromHexString(options.toolbarcolor.value_or("")), options.toolbartranslucent);
  toolbarAtTop_ = options.toolbarAtTop();
  toolbarShown_ = options.toolbar;
  locationShown_ = options.location;
  layOut();
  updateButtons();
}

void VLMWKInAppBrowserViewController::showLocationBar(bool show) {
  if (show == locationShown_) return;
  locationShown_ = show;
  layOut();
}

void VLMWKInAppBrowserViewController::showToolBar(bool show, const std::string& position) {
  toolbarAtTop_ = position == "top";
  if (show == toolbarShown_) return;
  toolbarShown_ = show;
  layOut();
}

void VLMWKInAppBrowserViewController::layOut() {
  if (!window_) return;
  const auto layout = browserLayout(window_->bounds(), toolbarShown_, toolbarAtTop_, locationShown_);
  vlm::log(vlm::format("Setting the WebView's frame to {{%g, %g}, {%g, %g}}", layout.webView.x, layout.webView.y,
                       layout.webView.width, layout.webView.height));
  window_->setLayout(layout);
}

void VLMWKInAppBrowserViewController::navigateTo(const vlm::URL& url) {
  if (!webView_) return;
  if (url.isFileURL())
    webView_->loadFileURL(url, url);
  else
    webView_->loadRequest(requestFor(url));
}

void VLMWKInAppBrowserViewController::goBack() {
  if (webView_) webView_->goBack();
}
void VLMWKInAppBrowserViewController::goForward() {
  if (webView_) webView_->goForward();
}

// The back and forward state changes with each load, so this runs after the start, the finish and
// the failure of a navigation as well as after new options.
void VLMWKInAppBrowserViewController::updateButtons() {
  if (window_ && webView_) window_->setNavigationEnabled(webView_->canGoBack(), webView_->canGoForward());
}

// Handlers and delegates are detached before the window is dismissed, so neither can call back
// into a controller being taken apart. The pointers are null afterwards, which makes the
// destructor's call after an earlier tearDown do nothing.
void VLMWKInAppBrowserViewController::tearDown() {
  if (webView_) {
    webView_->removeScriptMessageHandlerForName(kMessageHandlerName);
    webView_->stopLoading();
    webView_->setNavigationDelegate({});
    webView_->setUIDelegate({});
  }
  if (window_) {
    window_->onItemActivated = nullptr;
    window_->dismiss();
  }
  window_.reset();
  webView_.reset();
  navigationDelegate_.reset();
}

void VLMWKInAppBrowserViewController::decidePolicyForNavigationAction(
    vlm::ui::WebView& webView, const vlm::ui::NavigationAction& action, std::function<void(bool allow)> decisionHandler) {
  const auto& request = action.request;
  // Equal URLs mark the main document's own navigation. A frame with another URL leaves
  // currentURL_ alone, so the location line keeps showing the page.
  if (request.mainDocumentURL && request.mainDocumentURL->absoluteString() == request.url.absoluteString())
    currentURL_ = request.url;
  if (auto plugin = navigationDelegate_.lock())
    plugin->decidePolicyForNavigationAction(webView, action, std::move(decisionHandler));
  else
    decisionHandler(true);
}

void VLMWKInAppBrowserViewController::didStartProvisionalNavigation(vlm::ui::WebView&) {
  if (window_) window_->setLocationText(kLoading);
  updateButtons();
  vlm::log(browserOptions_.hidespinner ? "Yes" : "No");
  if (window_ && !browserOptions_.hidespinner) window_->setSpinnerAnimating(true);
  if (auto plugin = navigationDelegate_.lock()) plugin->didStartProvisionalNavigation();
}

void VLMWKInAppBrowserViewController::didFinishNavigation(vlm::ui::WebView&) {
  if (window_) {
    // Replaces the loading text with the last main document URL, or with nothing when none is
    // recorded.
    window_->setLocationText(currentURL_ ? currentURL_->absoluteString() : "");
    window_->setSpinnerAnimating(false);
  }
  updateButtons();
  if (auto plugin = navigationDelegate_.lock()) plugin->didFinishNavigation();
}

void VLMWKInAppBrowserViewController::didFailProvisionalNavigation(vlm::ui::WebView&, int errorCode,
                                                                   const std::string& description) {
  webViewFailedNavigation("didFailProvisionalNavigation", errorCode, description);
}

void VLMWKInAppBrowserViewController::didFailNavigation(vlm::ui::WebView&, int errorCode,
                                                        const std::string& description) {
  webViewFailedNavigation("didFailNavigation", errorCode, description);
}

// Both kinds of failure end here and differ only in the log text. The chrome is brought up to date
// first, then the plugin sends its loaderror event.
void VLMWKInAppBrowserViewController::webViewFailedNavigation(const char* kind, int errorCode,
                                                              const std::string& description) {
  vlm::log(vlm::format("webView:%s - %ld: %s", kind, static_cast<long>(errorCode), description.c_str()));
  updateButtons();
  if (window_) {
    window_->setSpinnerAnimating(false);
    window_->setLocationText(kLoadError);
  }
  if (auto plugin = navigationDelegate_.lock()) plugin->didFailNavigation(errorCode, description);
}

void VLMWKInAppBrowserViewController::runJavaScriptAlertPanel(vlm::ui::WebView&, const std::string& message,
                                                              std::function<void()> completion) {
  platform_.presentAlert({title_, message, {"OK"}, std::nullopt,
                          [completion = std::move(completion)](std::size_t, std::string) { completion(); }});
}

void VLMWKInAppBrowserViewController::runJavaScriptConfirmPanel(vlm::ui::WebView&, const std::string& message,
                                                                std::function<void(bool)> completion) {
  platform_.presentAlert({title_, message, {"OK", "Cancel"}, std::nullopt,
                          [completion = std::move(completion)](std::size_t button, std::string) {
                            // Buttons are numbered in the order of the list, so 0 is OK and 1 is
                            // Cancel.
                            completion(button == 0);
                          }});
}

void VLMWKInAppBrowserViewController::runJavaScriptTextInputPanel(
    vlm::ui::WebView&, const std::string& prompt, const std::string& defaultText,
    std::function<void(std::optional<std::string>)> completion) {
  platform_.presentAlert({title_, prompt, {"OK", "Cancel"}, defaultText,
                          [completion = std::move(completion)](std::size_t button, std::string text) {
                            // The empty optional keeps Cancel apart from OK with an empty text.
                            completion(button == 0 ? std::optional<std::string>(std::move(text)) : std::nullopt);
                          }});
}

void VLMWKInAppBrowserViewController::didReceiveScriptMessage(vlm::ui::WebView&, const std::string& name,
                                                              const Json& body) {
  if (name != kMessageHandlerName) return;
  if (auto plugin = navigationDelegate_.lock()) plugin->didReceiveScriptMessage(body);
}

// ---------------------------------------------------------------------------
// The plugin

const VLMActionTable& VLMWKInAppBrowser::actions() const {
  static const VLMActionTable table = VLMActionTable::of<VLMWKInAppBrowser>({
      {"open", &VLMWKInAppBrowser::open},
      {"close", &VLMWKInAppBrowser::close},
      {"show", &VLMWKInAppBrowser::show},
      {"hide", &VLMWKInAppBrowser::hide},
      {"loadAfterBeforeload", &VLMWKInAppBrowser::loadAfterBeforeload},
      {"injectScriptCode", &VLMWKInAppBrowser::injectScriptCode},
      {"injectScriptFile", &VLMWKInAppBrowser::injectScriptFile},
      {"injectStyleCode", &VLMWKInAppBrowser::injectStyleCode},
      {"injectStyleFile", &VLMWKInAppBrowser::injectStyleFile},
  });
  return table;
}

void VLMWKInAppBrowser::pluginInitialize() {
  beforeload_.clear();
  waitForBeforeload_ = false;
  shown_ = false;
}

void VLMWKInAppBrowser::onReset() { closeBrowser(); }

// The browser never outlives the app: its window goes with the app's.
void VLMWKInAppBrowser::onAppTerminate() {
  // Tears down at once instead of on a later turn and sends no exit event, unlike closeBrowser.
  if (!inAppBrowserViewController_) return;
  inAppBrowserViewController_->tearDown();
  inAppBrowserViewController_.reset();
}

void VLMWKInAppBrowser::dispose() {
  onAppTerminate();
  VLMPlugin::dispose();
}

void VLMWKInAppBrowser::sendEvent(Json event, VLMCommandStatus status, bool keepCallback) {
  // Events go to the callback of the latest open. Before the first open, after the exit, or for an
  // open without an id there is none, and the event is dropped.
  if (!callbackId_) return;
  auto delegate = commandDelegate();
  if (!delegate) return;
  auto result = VLMPluginResult::resultWithStatusMessageAsDictionary(status, std::move(event));
  // True leaves the callback open for further events; the exit event passes false because it is
  // the last one.
  result->setKeepCallback(keepCallback);
  delegate->sendPluginResult(result, *callbackId_);
}

std::optional<vlm::URL> VLMWKInAppBrowser::loadedURL() const {
  if (!inAppBrowserViewController_) return std::nullopt;
  // The web view's own URL comes first; the one the controller recorded serves when the web view
  // has none.
  if (auto* webView = inAppBrowserViewController_->webView())
    if (auto url = webView->URL()) return url;
  return inAppBrowserViewController_->currentURL();
}

void VLMWKInAppBrowser::open(const VLMInvokedUrlCommand& command) {
  // Each open takes over the event callback, whatever its target and even if its arguments are
  // refused below.
  callbackId_ = command.callbackId();
  auto delegate = commandDelegate();
  const Json urlArgument = command.argumentAtIndex(0);
  if (!urlArgument.is_string() || urlArgument.get_ref<const std::string&>().empty()) {
    auto result = VLMPluginResult::resultWithStatusMessageAsString(VLMCommandStatus::Error,
                                                                    "incorrect number of arguments");
    result->setKeepCallback(true);
    if (delegate && callbackId_) delegate->sendPluginResult(result, *callbackId_);
    return;
  }
  // A target or options argument of the wrong type is read like a missing one: "_self" and no
  // options.
  const Json targetArgument = command.argumentAtIndex(1, "_self");
  const std::string target = targetArgument.is_string() ? targetArgument.get<std::string>() : "_self";
  const Json optionsArgument = command.argumentAtIndex(2, "");
  const std::string options = optionsArgument.is_string() ? optionsArgument.get<std::string>() : "";

  const std::string& text = urlArgument.get_ref<const std::string&>();
  std::optional<vlm::URL> base;
  // A relative URL is resolved against the application's page: "b.html" opened from "docs/a.html"
  // means "docs/b.html". Without an engine URL the text is parsed on its own.
  if (auto engine = webViewEngine()) base = engine->URL();
  const auto url = base ? base->resolve(text) : vlm::URL::parse(text);
  if (url) {
    // Any target other than these two names, "_blank" for instance, gets the in-app browser.
    if (target == "_self")
      openInVelumWebView(*url);
    else if (target == "_system")
      openInSystem(*url);
    else
      openInInAppBrowser(*url, options);
  } else {
    vlm::log("InAppBrowser: not a URL: " + text);
  }
  // Acknowledges the command and not the load: a text that is no URL was only logged. The callback
  // is kept because the browser's events use it too.
  auto result = VLMPluginResult::resultWithStatus(VLMCommandStatus::OK);
  result->setKeepCallback(true);
  if (delegate && callbackId_) delegate->sendPluginResult(result, *callbackId_);
}

void VLMWKInAppBrowser::openInVelumWebView(const vlm::URL& url) {
  // The engine's navigation policy (the navigation filter) decides.
  if (auto engine = webViewEngine()) engine->loadRequest(requestFor(url));
}

bool VLMWKInAppBrowser::isSystemUrl(const vlm::URL& url) const {
  auto delegate = commandDelegate();
  auto filter = delegate ? std::dynamic_pointer_cast<VLMIntentAndNavigationFilter>(
                               delegate->getCommandInstance("IntentAndNavigationFilter"))
                         : nullptr;
  // Once intents are configured, their list alone decides, and even http must be on it. The four
  // schemes below apply only without a filter or with an empty list.
  if (filter && !filter->allowIntents().empty())
    return filter->allowIntentsWhitelist() && filter->allowIntentsWhitelist()->URLIsAllowed(url, false);
  const std::string scheme = vlm::asciiLowercase(url.scheme());
  return scheme == "http" || scheme == "https" || scheme == "mailto" || scheme == "tel";
}

void VLMWKInAppBrowser::openInSystem(const vlm::URL& url) {
  if (!isSystemUrl(url)) {
    vlm::log("InAppBrowser: not handed to the system (not an allowed intent): " + url.absoluteString());
    return;
  }
  auto controller = viewController();
  if (!controller) return;
  // The text is copied into the callback, which may run after the URL reference is gone.
  controller->platform().openURL(url, [text = url.absoluteString()](bool opened) {
    // Plugins may still take it; the desktop is not asked a second time.
    if (!opened) vlm::NotificationCenter::defaultCenter().post(VLMPluginHandleOpenURLNotification, nullptr, text);
  });
}

// Clears website data first and cookies second, as far as the options ask, and then calls the
// continuation. Each early way out calls it too, because the page's load hangs on it. With nothing
// to clear it runs before this method returns.
void VLMWKInAppBrowser::clearWebsiteData(const VLMInAppBrowserOptions& options, std::function<void()> then) {
  auto controller = viewController();
  if (!controller) return then();
  vlm::ui::Platform& platform = controller->platform();
  auto clearCookies = [&platform, options, then = std::move(then)]() mutable {
    if (!options.clearcache && !options.clearsessioncache) return then();
    platform.httpCookieStore().getAllCookies(
        [&platform, options, then = std::move(then)](std::vector<vlm::HTTPCookie> cookies) mutable {
          // Leaves in the list what is to be deleted. Of five cookies with two for the session
          // only, clearcache deletes all five and clearsessioncache alone the two.
          std::erase_if(cookies, [&](const vlm::HTTPCookie& cookie) {
            return !options.clearcache && !cookie.sessionOnly();
          });
          // With no cookies no deletion would ever count down to zero, and the page would not
          // load.
          if (cookies.empty()) return then();
          // Shared by all the deletion callbacks: three cookies count 2, 1, 0, and the one that
          // reaches zero continues. The plain counter relies on the callbacks running one at a
          // time.
          auto left = std::make_shared<std::size_t>(cookies.size());
          auto done = std::make_shared<std::function<void()>>(std::move(then));
          for (const auto& cookie : cookies)
            platform.httpCookieStore().deleteCookie(cookie, [left, done] {
              if (--*left == 0) (*done)();
            });
        });
  };
  if (!options.cleardata) return clearCookies();
  platform.removeAllWebsiteData([clearCookies = std::move(clearCookies)]() mutable {
    vlm::log("Removed all WKWebView data");
    clearCookies();
  });
}

void VLMWKInAppBrowser::openInInAppBrowser(const vlm::URL& url, const std::string& optionsText) {
  auto controller = viewController();
  if (!controller) return;
  const auto options = VLMInAppBrowserOptions::parseOptions(optionsText);
  // Marks this open as the latest. If open 1 is still clearing data when open 2 arrives, its
  // continuation finds 2 instead of 1 and does not load its page over the newer one.
  const unsigned generation = ++generation_;

  // A browser that is already open is reused: it gets the new options and page but keeps its
  // window, its settings and its web view configuration.
  if (!inAppBrowserViewController_) {
    inAppBrowserViewController_ = std::make_shared<VLMWKInAppBrowserViewController>(
        controller->platform(), options, commandDelegate() ? commandDelegate()->settings() : Json::object(),
        displayName());
    inAppBrowserViewController_->createViews();
    inAppBrowserViewController_->setNavigationDelegate(
        std::static_pointer_cast<VLMWKInAppBrowser>(shared_from_this()));
  }
  inAppBrowserViewController_->applyOptions(options);
  inAppBrowserViewController_->showLocationBar(options.location);
  inAppBrowserViewController_->showToolBar(options.toolbar, options.toolbarposition);

  // Must be set before clearWebsiteData, which may navigate at once; the policy check of that
  // first navigation already reads both fields.
  beforeload_ = options.beforeload;
  waitForBeforeload_ = !beforeload_.empty();

  std::weak_ptr<VLMWKInAppBrowser> weak = std::static_pointer_cast<VLMWKInAppBrowser>(shared_from_this());
  clearWebsiteData(options, [weak, generation, url] {
    auto self = weak.lock();
    if (!self || self->generation_ != generation || !self->inAppBrowserViewController_) return;
    self->inAppBrowserViewController_->navigateTo(url);
  });
  // Showing does not wait for the clearing. A hidden browser loads its page all the same and
  // appears with the show command.
  if (!options.hidden) showBrowser(true);
}

void VLMWKInAppBrowser::showBrowser(bool animated) {
  if (!inAppBrowserViewController_) {
    vlm::log("Tried to show IAB after it was closed.");
    return;
  }
  if (shown_) {
    vlm::log("Tried to show IAB while already shown");
    return;
  }
  // Set now, not when the window appears, so a second show in the same turn is refused.
  shown_ = true;
  // The weak pointer keeps a browser that is closed before the later turn from being presented.
  std::weak_ptr<VLMWKInAppBrowserViewController> weak = inAppBrowserViewController_;
  vlm::dispatchToMain([weak] {
    if (auto browser = weak.lock())
      if (auto* window = browser->window()) window->present();
  });
}

void VLMWKInAppBrowser::show(const VLMInvokedUrlCommand&) { showBrowser(true); }

void VLMWKInAppBrowser::hide(const VLMInvokedUrlCommand&) {
  if (!inAppBrowserViewController_) {
    vlm::log("Tried to hide IAB after it was closed.");
    return;
  }
  if (!shown_) {
    vlm::log("Tried to hide IAB while already hidden");
    return;
  }
  // Hiding only dismisses the window. Controller, page and callback stay, so show brings the same
  // page back.
  shown_ = false;
  std::weak_ptr<VLMWKInAppBrowserViewController> weak = inAppBrowserViewController_;
  vlm::dispatchToMain([weak] {
    if (auto browser = weak.lock())
      if (auto* window = browser->window()) window->dismiss();
  });
}

void VLMWKInAppBrowser::close(const VLMInvokedUrlCommand&) {
  if (!inAppBrowserViewController_) {
    vlm::log("IAB.close() called but it was already closed.");
    return;
  }
  closeBrowser();
}

void VLMWKInAppBrowser::closeBrowser() {
  if (!inAppBrowserViewController_) return;
  inAppBrowserViewController_->setCurrentURL(std::nullopt);
  // Dismissed on a later turn, like every presentation change; a hidden
  // browser exits the same way, with its exit event.
  std::weak_ptr<VLMWKInAppBrowser> weak = std::static_pointer_cast<VLMWKInAppBrowser>(shared_from_this());
  std::weak_ptr<VLMWKInAppBrowserViewController> browser = inAppBrowserViewController_;
  vlm::dispatchToMain([weak, browser] {
    auto self = weak.lock();
    auto current = browser.lock();
    // The browser may have exited since, for example when close was called twice in one turn.
    // Comparing the controllers lets only the first of them dismiss and send the exit event.
    if (!self || !current || self->inAppBrowserViewController_ != current) return;
    if (auto* window = current->window()) window->dismiss();
    self->browserExit();
  });
}

void VLMWKInAppBrowser::browserExit() {
  if (callbackId_) {
    // Must come before the reset, since sendEvent needs the id. With the id gone, later events are
    // dropped until the next open.
    sendEvent(Json{{"type", "exit"}}, VLMCommandStatus::OK, false);
    callbackId_.reset();
  }
  // Makes a data clearing that is still running for this browser stale, so it cannot navigate the
  // next one.
  ++generation_;
  // Injections still waiting get no answer, and a late message with one of their ids is no longer
  // accepted.
  pendingInjections_.clear();
  // Called explicitly because the last reference may be elsewhere: closeBrowser's later turn still
  // holds the controller while this runs.
  if (inAppBrowserViewController_) inAppBrowserViewController_->tearDown();
  inAppBrowserViewController_.reset();
  shown_ = false;
}

void VLMWKInAppBrowser::toolbarItemActivated(vlm::ui::ToolbarItem::Kind kind) {
  if (!inAppBrowserViewController_) return;
  switch (kind) {
    // The tap comes from the window itself, so the browser must not be torn down here;
    // closeBrowser puts that off to a later turn.
    case vlm::ui::ToolbarItem::Kind::Close: closeBrowser(); break;
    case vlm::ui::ToolbarItem::Kind::Back: inAppBrowserViewController_->goBack(); break;
    case vlm::ui::ToolbarItem::Kind::Forward: inAppBrowserViewController_->goForward(); break;
    default: break;
  }
}

void VLMWKInAppBrowser::loadAfterBeforeload(const VLMInvokedUrlCommand& command) {
  // Only logged; the URL is loaded nevertheless.
  if (beforeload_.empty()) vlm::log("unexpected loadAfterBeforeload called without feature beforeload=get|post");
  if (!inAppBrowserViewController_) {
    vlm::log("Tried to invoke loadAfterBeforeload on IAB after it was closed.");
    return;
  }
  const Json argument = command.argumentAtIndex(0);
  const auto url = argument.is_string() ? vlm::URL::parse(argument.get_ref<const std::string&>()) : std::nullopt;
  if (!url) {
    vlm::log("loadAfterBeforeload called with nil argument, ignoring.");
    return;
  }
  // Cleared before navigating, so the policy check lets this one load through. The check then sets
  // the flag again for the next navigation.
  waitForBeforeload_ = false;
  inAppBrowserViewController_->navigateTo(*url);
}

// --- injection

bool VLMWKInAppBrowser::isValidCallbackId(const std::string& callbackId) {
  // The id is placed between quotes in script text without escaping, so only the prefix and one to
  // ten digits are accepted: "InAppBrowser42" passes, "InAppBrowser" and "InAppBrowser4'2" do not.
  static constexpr std::string_view kPrefix = "InAppBrowser";
  if (!callbackId.starts_with(kPrefix)) return false;
  const std::string_view digits = std::string_view(callbackId).substr(kPrefix.size());
  if (digits.empty() || digits.size() > 10) return false;
  for (const char c : digits)
    if (c < '0' || c > '9') return false;
  return true;
}

void VLMWKInAppBrowser::evaluateJavaScript(const std::string& script) {
  if (!inAppBrowserViewController_ || !inAppBrowserViewController_->webView()) return;
  // The result arrives later and is only logged; the script is copied along for the error text.
  // Answers for a caller travel through the message handler instead.
  inAppBrowserViewController_->webView()->evaluateJavaScript(
      script, [script](std::optional<Json> value, std::optional<std::string> error) {
        if (error)
          vlm::log(vlm::format("evaluateJavaScript error : %s : %s", error->c_str(), script.c_str()));
        else if (value)
          vlm::log(value->dump(-1, ' ', false, Json::error_handler_t::replace));
      });
}

void VLMWKInAppBrowser::injectDeferredObject(const std::string& source, const std::optional<std::string>& wrapper) {
  // Sent with each injection, because a page loaded since the last one does not have the function
  // the wrappers call.
  evaluateJavaScript(kMessageHandlerScript);
  if (!wrapper) return evaluateJavaScript(source);
  // Dumping the source as JSON gives a quoted and escaped literal that the wrapper can take as it
  // stands: say "hi" becomes "say \"hi\"". Invalid UTF-8 is replaced, where the default would
  // throw.
  const std::string literal = Json(source).dump(-1, ' ', false, Json::error_handler_t::replace);
  evaluateJavaScript(replaceAll(*wrapper, "%@", literal));
}

void VLMWKInAppBrowser::inject(const VLMInvokedUrlCommand& command, const char* wrapperWithId,
                               const char* wrapperWithoutId) {
  const Json argument = command.argumentAtIndex(0);
  if (!argument.is_string()) return;
  const std::string& source = argument.get_ref<const std::string&>();
  const auto& callbackId = command.callbackId();
  // An answer needs an id the page's answer can be checked against.
  const bool answered = callbackId && *callbackId != kInvalidCallbackId && isValidCallbackId(*callbackId);
  if (answered) {
    // Registered before the script runs, so that its answer finds the id waiting.
    pendingInjections_.insert(*callbackId);
    injectDeferredObject(source, wrapperForCallbackId(wrapperWithId, *callbackId));
  } else {
    // Without a usable id the injection still runs but nothing reports back. A null wrapper means
    // that the source is evaluated directly.
    injectDeferredObject(source, wrapperWithoutId ? std::optional<std::string>(wrapperWithoutId) : std::nullopt);
  }
}

void VLMWKInAppBrowser::injectScriptCode(const VLMInvokedUrlCommand& command) {
  // Code needs a wrapper only to return its value, so there is none for the case without an id.
  inject(command, kScriptCodeWithId, nullptr);
}

void VLMWKInAppBrowser::injectScriptFile(const VLMInvokedUrlCommand& command) {
  const Json argument = command.argumentAtIndex(0);
  if (argument.is_string()) {
    // Resolved against the loaded page, as the browser does with a script element's src, so the
    // check below sees the file a relative path really means.
    auto base = loadedURL();
    const auto url = base ? base->resolve(argument.get_ref<const std::string&>())
                          : vlm::URL::parse(argument.get_ref<const std::string&>());
    // Only file URLs are restricted; scripts from other schemes go on to inject. A refusal is
    // answered here, and the return keeps the command from being answered twice.
    if (url && url->isFileURL() && !fileURLIsTheApps(*url)) {
      vlm::log("InAppBrowser: refused to inject a script from outside the app: " + url->absoluteString());
      if (auto delegate = commandDelegate(); delegate && command.callbackId())
        delegate->sendPluginResult(
            VLMPluginResult::resultWithStatusMessageAsString(VLMCommandStatus::Error, "file outside the app"),
            *command.callbackId());
      return;
    }
  }
  inject(command, kScriptFileWithId, kScriptFileWithoutId);
}

void VLMWKInAppBrowser::injectStyleCode(const VLMInvokedUrlCommand& command) {
  inject(command, kStyleCodeWithId, kStyleCodeWithoutId);
}

void VLMWKInAppBrowser::injectStyleFile(const VLMInvokedUrlCommand& command) {
  inject(command, kStyleFileWithId, kStyleFileWithoutId);
}

// --- navigation

void VLMWKInAppBrowser::decidePolicyForNavigationAction(vlm::ui::WebView& webView,
                                                        const vlm::ui::NavigationAction& action,
                                                        std::function<void(bool allow)> decisionHandler) {
  const auto& request = action.request;
  // The same test as in the controller: a frame with a URL of its own is not top level and causes
  // neither a beforeload nor a loadstart event.
  const bool topLevel =
      request.mainDocumentURL && request.mainDocumentURL->absoluteString() == request.url.absoluteString();
  bool eligible = false;
  std::optional<std::string> errorText;
  // The mode "post" never makes a navigation eligible: it ends in a loaderror event while the load
  // itself goes on. "yes" covers any method and "get" only GET requests.
  if (beforeload_ == "post") {
    errorText = kPostNotSupported;
  } else if (topLevel && (beforeload_ == "yes" || (beforeload_ == "get" && request.httpMethod == "GET"))) {
    eligible = true;
  }

  // The first pass stops here: JavaScript gets the URL and the load is cancelled. When it answers
  // with loadAfterBeforeload, the flag is off, the same URL passes, and the flag is set again
  // further down for the next link.
  if (waitForBeforeload_ && eligible) {
    sendEvent(Json{{"type", "beforeload"}, {"url", request.url.absoluteString()}});
    return decisionHandler(false);
  }
  if (errorText) {
    vlm::log(*errorText);
    const auto url = loadedURL();
    sendEvent(Json{{"type", "loaderror"}, {"url", url ? url->absoluteString() : ""}, {"code", "-1"}, {"message", *errorText}},
              VLMCommandStatus::Error);
  }
  const std::string scheme = vlm::asciiLowercase(request.url.scheme());
  // App Store links are not pages a web view can show. They go to the system, where isSystemUrl
  // still has to accept them.
  if (scheme == "itms-appss" || scheme == "itms-apps") {
    webView.stopLoading();
    openInSystem(request.url);
    return decisionHandler(false);
  }
  if (topLevel && callbackId_) sendEvent(Json{{"type", "loadstart"}, {"url", request.url.absoluteString()}});
  if (eligible) waitForBeforeload_ = true;

  if (!action.targetsMainFrame) {
    // A link asking for a new window opens in the browser itself.
    webView.loadRequest(request);
    return decisionHandler(false);
  }
  decisionHandler(true);
}

void VLMWKInAppBrowser::didStartProvisionalNavigation() { vlm::log("didStartProvisionalNavigation"); }

void VLMWKInAppBrowser::didFinishNavigation() {
  // Without a known URL the event carries an empty text, so its "url" key is there in either case.
  const auto url = loadedURL();
  sendEvent(Json{{"type", "loadstop"}, {"url", url ? url->absoluteString() : ""}});
}

void VLMWKInAppBrowser::didFailNavigation(int errorCode, const std::string& description) {
  const auto url = loadedURL();
  sendEvent(Json{{"type", "loaderror"}, {"url", url ? url->absoluteString() : ""}, {"code", errorCode},
                 {"message", description}},
            VLMCommandStatus::Error);
}

void VLMWKInAppBrowser::didReceiveScriptMessage(const Json& body) {
  auto delegate = commandDelegate();
  if (!delegate) return;
  // An object is an injected script's report and goes to that inject command's callback. A string
  // is a message from the page and becomes an event on the open callback.
  if (body.is_object()) {
    // An injected script's answer: only to an inject command still waiting.
    const auto id = body.find("id");
    if (id == body.end() || !id->is_string()) return;
    const std::string& callbackId = id->get_ref<const std::string&>();
    // Erasing tests and uses up the id in one step, so an inject command is answered at most once
    // and a repeated message is ignored.
    if (!isValidCallbackId(callbackId) || !pendingInjections_.erase(callbackId)) return;
    VLMPluginResult::Ptr result;
    const auto data = body.find("d");
    // Injected files and styles report only that they loaded, without data; the caller gets an
    // empty array.
    if (data == body.end() || data->is_null()) {
      result = VLMPluginResult::resultWithStatusMessageAsArray(VLMCommandStatus::OK, Json::array());
    } else {
      // Injected code sends its value as the JSON text of a one-element array: a result of 3
      // arrives as "[3]" and is passed on as an array. Anything that is not an array in JSON text
      // becomes a JSONException result.
      const auto decoded = data->is_string() ? vlm_JSONObject(data->get_ref<const std::string&>()) : std::nullopt;
      result = decoded && decoded->is_array()
                   ? VLMPluginResult::resultWithStatusMessageAsArray(VLMCommandStatus::OK, *decoded)
                   : VLMPluginResult::resultWithStatus(VLMCommandStatus::JSONException);
    }
    delegate->sendPluginResult(result, callbackId);
    return;
  }
  if (body.is_string() && callbackId_) {
    // The page must send JSON text; text that cannot be decoded is dropped without an event.
    const auto decoded = vlm_JSONFragment(body.get_ref<const std::string&>());
    if (decoded) sendEvent(Json{{"type", "message"}, {"data", *decoded}});
  }
}
