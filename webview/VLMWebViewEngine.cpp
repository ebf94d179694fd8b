#include "webview/VLMWebViewEngine.h"

#include <glib.h>

#include <mutex>
#include <optional>
#include <set>
#include <string_view>

#include "platform/runtime/Bundle.h"
#include "platform/runtime/Log.h"
#include "platform/runtime/URL.h"
#include "platform/runtime/Text.h"
#include "platform/runtime/Version.h"
#include "platform/ui/Application.h"
#include "shell/VLMCommandDelegate.h"
#include "shell/VLMCommandDelegateImpl.h"
#include "shell/VLMCommandQueue.h"
#include "shell/VLMNotifications.h"
#include "shell/VLMViewController.h"
#include "webview/VLMURLSchemeHandler.h"
#include "webview/VLMWebViewUIDelegate.h"
#include "shell/VelumPreferences.h"

namespace {

std::string stringSetting(const Json& settings, const char* key) {
  const Json value = velumSettingForKey(settings, key);
  return value.is_string() ? value.get<std::string>() : std::string();
}

bool hasSetting(const Json& settings, const char* key) { return !velumSettingForKey(settings, key).is_null(); }

// Preferences of the phone's web view that WebKitGTK has no counterpart for.
// A boolean one is still read where the phone reads it, so its "not defined"
// line appears as there; a bundle that sets one is told once per process that
// it changes nothing here.
struct PreferenceWithoutEffect {
  const char* key;
  std::optional<bool> boolDefault;  // none: a text preference
};
constexpr PreferenceWithoutEffect kPreferencesWithoutLinuxEffect[] = {
    {"AllowInlineMediaPlayback", false},        // media always plays inline
    {"SuppressesIncrementalRendering", false},  // WebKitGTK always renders incrementally
    {"MediaPlaybackAllowsAirPlay", true},       // no wireless playback
    {"AllowsAirPlayForMediaPlayback", std::nullopt},
    {"PreferredContentMode", std::nullopt},     // one desktop content mode
    {"DisallowOverscroll", false},              // no rubber-band bouncing
    {"WKWebViewDecelerationSpeed", std::nullopt},  // GTK's kinetic scrolling has one rate
    {"Allow3DTouchLinkPreview", true},          // no press-and-hold previews
};

void readPreferenceWithoutEffect(const Json& settings, std::string_view key) {
  for (const auto& preference : kPreferencesWithoutLinuxEffect) {
    if (key != preference.key) continue;
    if (preference.boolDefault) velumBoolSettingForKey(settings, key, *preference.boolDefault);
    if (!hasSetting(settings, preference.key)) return;
    static std::set<std::string_view> told;
    if (told.insert(preference.key).second)
      vlm::log(std::string("The preference \"") + preference.key + "\" has no effect on Linux");
    return;
  }
}

}  // namespace

// ---- process pool ----

VLMWebViewProcessPoolFactory& VLMWebViewProcessPoolFactory::sharedFactory() {
  static VLMWebViewProcessPoolFactory factory;
  return factory;
}

std::shared_ptr<vlm::ui::ProcessPool> VLMWebViewProcessPoolFactory::sharedPool(vlm::ui::WebViewFactory& factory) {
  // The platform and its web views own the pool; holding it weakly here lets
  // it go with them, before the display it draws on is gone.
  auto pool = pool_.lock();
  if (!pool) {
    pool = factory.sharedProcessPool();
    pool_ = pool;
  }
  return pool;
}

// ---- creation ----

void VLMWebViewEngine::initWithFrame(vlm::ui::Rect frame) {
  // The real web view needs the view controller's platform, which registration
  // provides; until pluginInitialize only the frame is kept.
  frame_ = frame;
}

const VLMActionTable& VLMWebViewEngine::actions() const {
  static const VLMActionTable table = VLMActionTable::of<VLMWebViewEngine>(
      {{"allowsBackForwardNavigationGestures", &VLMWebViewEngine::allowsBackForwardNavigationGestures}});
  return table;
}

void VLMWebViewEngine::pluginInitialize() {
  auto controller = viewController();
  if (!controller) return;
  auto& platform = controller->platform();
  const Json& settings = controller->settings();

  const std::string scheme = stringSetting(settings, "scheme");
  vlmIsFileScheme_ = scheme.empty() || scheme == "file";
  if (!vlmIsFileScheme_) {
    const std::string appScheme = platform.handlesURLScheme(scheme) ? "app" : scheme;
    controller->setAppScheme(appScheme);
    std::string host = stringSetting(settings, "hostname");
    if (host.empty()) host = "localhost";
    assetsURL_ = appScheme + "://" + host;
  }

  auto self = std::static_pointer_cast<VLMWebViewEngine>(shared_from_this());
  weakScriptMessageHandler_ = std::make_shared<VLMWebViewWeakScriptMessageHandler>(
      std::static_pointer_cast<vlm::ui::ScriptMessageHandler>(self));

  vlm::ui::WebViewConfiguration configuration = createConfigurationFromSettings(settings);
  configuration.scriptMessageHandlers["velum"] = weakScriptMessageHandler_;
  // Answers through replies are faster, but the page runs them as plain
  // promise callbacks: unlike an evaluated callback script they do not count
  // as a user action, so a page that opens a window or starts media from a
  // bridge answer turns them off.
  if (velumBoolSettingForKey(settings, "BridgeReplyChannel", true))
    configuration.scriptMessageHandlersWithReply["velumReply"] = weakScriptMessageHandler_;
  configuration.userScripts.push_back({std::string("window.VLM_VERSION = '") + vlm::kVelumVersion + "';", true, true});
  if (assetsURL_) configuration.userScripts.push_back({"window.VLM_ASSETS_URL = '" + *assetsURL_ + "';", true, true});
  if (!vlmIsFileScheme_) {
    schemeHandler = std::make_shared<VLMURLSchemeHandler>(controller);
    configuration.urlSchemeHandlers[controller->appScheme().value_or(scheme)] = schemeHandler;
  }
  for (auto& [name, handler] : additionalSchemeHandlers(controller)) configuration.urlSchemeHandlers.emplace(name, handler);

  uiDelegate = std::make_shared<VLMWebViewUIDelegate>(vlm::Bundle::mainBundle().displayName().value_or(""),
                                                      velumBoolSettingForKey(settings, "AllowNewWindows", false),
                                                      controller);

  engineWebView_ = platform.makeWebView(frame_, configuration);
  if (!engineWebView_) return;
  const std::string userAgent = stringSetting(settings, "OverrideUserAgent");
  if (!userAgent.empty()) engineWebView_->setCustomUserAgent(userAgent);
  engineWebView_->setNavigationDelegate(std::static_pointer_cast<vlm::ui::NavigationDelegate>(self));
  engineWebView_->setUIDelegate(uiDelegate);
  updateSettings(settings);

  vlm::log("VLMWebViewEngine will reload WKWebView if required on resume");
  std::weak_ptr<VLMWebViewEngine> weak = self;
  foregroundObserver_ = vlm::NotificationCenter::defaultCenter().addObserver(
      vlm::ui::UIApplicationWillEnterForegroundNotification, nullptr, [weak](const vlm::Notification&) {
        if (auto engine = weak.lock()) engine->onAppWillEnterForeground();
      });
  vlm::log("Using WKWebView");
}

vlm::ui::WebViewConfiguration VLMWebViewEngine::createConfigurationFromSettings(const Json& settings) {
  vlm::ui::WebViewConfiguration configuration;
  auto controller = viewController();
  if (controller) configuration.processPool = VLMWebViewProcessPoolFactory::sharedFactory().sharedPool(controller->platform());

  if (settings.is_object()) {
    readPreferenceWithoutEffect(settings, "AllowInlineMediaPlayback");

    const std::string mediaTypes = stringSetting(settings, "MediaTypesRequiringUserActionForPlayback");
    if (mediaTypes == "none") configuration.mediaTypesRequiringUserActionForPlayback = vlm::ui::MediaTypes::None;
    else if (mediaTypes == "audio") configuration.mediaTypesRequiringUserActionForPlayback = vlm::ui::MediaTypes::Audio;
    else if (mediaTypes == "video") configuration.mediaTypesRequiringUserActionForPlayback = vlm::ui::MediaTypes::Video;
    else if (mediaTypes == "all") configuration.mediaTypesRequiringUserActionForPlayback = vlm::ui::MediaTypes::All;
    else {
      vlm::log("Invalid \"MediaTypesRequiringUserActionForPlayback\" was detected. Fallback to default value of \"all\" types.");
      configuration.mediaTypesRequiringUserActionForPlayback = vlm::ui::MediaTypes::All;
    }

    readPreferenceWithoutEffect(settings, "SuppressesIncrementalRendering");
    readPreferenceWithoutEffect(settings, "MediaPlaybackAllowsAirPlay");
    readPreferenceWithoutEffect(settings, "AllowsAirPlayForMediaPlayback");

    const std::string defaultName = "Velum";
    configuration.applicationNameForUserAgent = defaultName;
    const std::string appended = stringSetting(settings, "AppendUserAgent");
    if (!hasSetting(settings, "OverrideUserAgent") && hasSetting(settings, "AppendUserAgent")) {
      configuration.applicationNameForUserAgent = defaultName + " " + appended;
    }

    readPreferenceWithoutEffect(settings, "PreferredContentMode");
  }

  // Pages loaded from files may read other files and other origins.
  configuration.allowFileAccessFromFileURLs = true;
  configuration.allowUniversalAccessFromFileURLs = true;
  return configuration;
}

void VLMWebViewEngine::updateSettings(const Json& settings) {
  if (!engineWebView_) return;
  engineWebView_->setMinimumFontSize(velumFloatSettingForKey(settings, "MinimumFontSize", 0));
  readPreferenceWithoutEffect(settings, "DisallowOverscroll");
  readPreferenceWithoutEffect(settings, "WKWebViewDecelerationSpeed");
  engineWebView_->setAllowsBackForwardNavigationGestures(
      velumBoolSettingForKey(settings, "AllowBackForwardNavigationGestures", false));
  readPreferenceWithoutEffect(settings, "Allow3DTouchLinkPreview");
}

void VLMWebViewEngine::updateWithInfo(const Json& info) {
  // Delegates and message handlers are objects, not values: they are set
  // through setNavigationDelegate/setUIDelegate/addScriptMessageHandler on the
  // web view. The value part of the info map is the preferences.
  if (!info.is_object()) return;
  auto preferences = info.find("kVLMWebViewEngineWebViewPreferences");
  if (preferences != info.end() && preferences->is_object()) updateSettings(*preferences);
}

void VLMWebViewEngine::allowsBackForwardNavigationGestures(const VLMInvokedUrlCommand& command) {
  const Json value = command.argumentAtIndex(0, false, VLMArgumentClass::Number);
  const bool allow = value.is_boolean() ? value.get<bool>() : (value.is_number() && value.get<double>() != 0);
  if (engineWebView_) engineWebView_->setAllowsBackForwardNavigationGestures(allow);
}

// ---- loading ----

bool VLMWebViewEngine::canLoadRequest(const vlm::ui::URLRequest& request) const {
  // WebKitGTK loads file URLs with read access granted by its settings.
  return true;
}

void VLMWebViewEngine::loadRequest(const vlm::ui::URLRequest& request) {
  if (!engineWebView_) return;
  auto controller = viewController();
  if (!canLoadRequest(request)) {
    engineWebView_->loadHTMLString(
        "<!doctype html><title>Error</title><div style='font-size:2em'>   <p>The WebView engine '" + className() +
            "' is unable to load the request: " + request.url.absoluteString() +
            "</p>   <p>Most likely the cause of the error is that the loading of file urls is not supported in iOS " +
            (controller ? controller->platform().systemVersion() : std::string()) + ".</p></div>",
        std::nullopt);
    return;
  }
  const vlm::URL& url = request.url;
  if (url.isFileURL() && vlmIsFileScheme_) {
    auto folder = vlm::URL::fileURLWithPath(url.path().substr(0, url.path().rfind('/') + 1));
    engineWebView_->loadFileURL(url, folder);
    return;
  }
  if (url.isFileURL() && assetsURL_ && controller) {
    std::string startPath;
    const std::string& startPage = controller->startPage();
    auto delegate = commandDelegate();
    // The start page is written as a URL; its file is found by the decoded
    // path, as the view controller found it when it made `url`.
    std::string pagePath = startPage.substr(0, startPage.find_first_of("?#"));
    if (auto decoded = vlm::percentDecode(pagePath)) pagePath = std::move(*decoded);
    if (delegate) startPath = delegate->pathForResource(pagePath).value_or("");
    std::optional<vlm::URL> rewritten;
    if (!startPath.empty() && url.path() == startPath) {
      rewritten = vlm::URL::parse(*assetsURL_ + "/" + startPage);
    } else if (auto base = vlm::URL::parse(*assetsURL_)) {
      rewritten = base->appendingPathComponent(url.path());
    }
    if (rewritten && url.hasQuery()) rewritten = rewritten->resolve("?" + url.query());
    if (rewritten && url.hasFragment()) rewritten = rewritten->resolve("#" + url.fragment());
    if (rewritten) {
      engineWebView_->loadRequest({*rewritten, std::nullopt, request.timeoutInterval});
      return;
    }
  }
  engineWebView_->loadRequest(request);
}

void VLMWebViewEngine::loadHTMLString(const std::string& html, const std::optional<vlm::URL>& baseURL) {
  if (engineWebView_) engineWebView_->loadHTMLString(html, baseURL);
}

void VLMWebViewEngine::evaluateJavaScript(const std::string& script, vlm::ui::WebView::EvaluationCompletion completion) {
  if (!engineWebView_) {
    if (completion) completion(std::nullopt, std::string("no web view"));
    return;
  }
  engineWebView_->evaluateJavaScript(script, std::move(completion));
}

std::optional<vlm::URL> VLMWebViewEngine::URL() const {
  return engineWebView_ ? engineWebView_->URL() : std::nullopt;
}

// ---- bridge messages ----

void VLMWebViewEngine::didReceiveScriptMessage(vlm::ui::WebView&, const std::string& name, const Json& body) {
  if (name != "velum") return;
  auto controller = viewController();
  auto queue = controller ? controller->commandQueue() : nullptr;
  if (!queue) return;
  // A page in batch mode asks the shell to fetch its queued commands.
  if (body.is_string() && body.get_ref<const std::string&>() == "fetch") {
    queue->fetchCommandsFromJs();
    return;
  }
  executeMessage(*queue, body);
}

// Commands on the reply channel: a message is one command, or an array of
// commands the page sent in one go. A lone command's first result resolves
// the promise the page's postMessage returned, whenever it comes; a group's
// reply carries the first results its commands give while they run here.
// Everything else is as on the plain channel.
void VLMWebViewEngine::didReceiveScriptMessageWithReply(vlm::ui::WebView&, const std::string& name, const Json& body,
                                                        std::unique_ptr<vlm::ui::ScriptMessageReply> reply) {
  if (name != "velumReply") return;
  // The page-side script's first message, sent while the page loads so that
  // its first command does not pay for the channel's start: answered at
  // once, it runs nothing.
  if (body.is_string() && body.get_ref<const std::string&>() == "warmup") {
    reply->returnString("");
    return;
  }
  auto controller = viewController();
  auto queue = controller ? controller->commandQueue() : nullptr;
  auto delegate = controller ? controller->commandDelegateImpl() : nullptr;
  if (!queue || !delegate) return;
  if (body.is_array() && !body.empty() && body[0].is_array()) {
    std::vector<std::string> callbackIds;
    callbackIds.reserve(body.size());
    for (const auto& command : body) {
      const bool hasId = command.is_array() && !command.empty() && command[0].is_string();
      callbackIds.push_back(hasId ? command[0].get<std::string>() : std::string());
    }
    delegate->beginReplyBatch(callbackIds);
    for (const auto& command : body) executeMessage(*queue, command);
    reply->returnString(delegate->endReplyBatch());
    return;
  }
  if (body.is_array() && !body.empty() && body[0].is_string()) {
    const auto& callbackId = body[0].get_ref<const std::string&>();
    if (VLMCommandDelegateImpl::isValidCallbackId(callbackId)) delegate->awaitReply(callbackId, std::move(reply));
  }
  // Without a usable callback id the reply goes unanswered here and resolves
  // undefined: no result could ever reach it.
  executeMessage(*queue, body);
}

void VLMWebViewEngine::executeMessage(VLMCommandQueue& queue, const Json& body) {
  auto command = VLMInvokedUrlCommand::commandFromJson(body);
  if (!command) {
    vlm::log("ERROR: Classname and/or methodName not found for command.");
    return;
  }
  try {
    queue.execute(*command);
  } catch (const std::exception& e) {
    vlm::log(std::string("ERROR: exception in '") + command->className() + "." + command->methodName() + "': " + e.what());
  }
}

// ---- navigation ----

bool VLMWebViewEngine::defaultResourcePolicyForURL(const vlm::URL& url) const {
  if (url.isFileURL()) return true;
  // The shell's own local content origin: a bundle that serves its pages
  // through the app scheme and lists no navigation filter still gets its own
  // start page.
  if (!assetsURL_) return false;
  const auto origin = vlm::URL::parse(*assetsURL_);
  return origin && vlm::asciiLowercase(url.scheme()) == vlm::asciiLowercase(origin->scheme()) &&
         vlm::asciiLowercase(url.host()) == vlm::asciiLowercase(origin->host()) && url.port() == origin->port();
}

void VLMWebViewEngine::decidePolicyForNavigationAction(vlm::ui::WebView&, const vlm::ui::NavigationAction& action,
                                                       std::function<void(bool)> decisionHandler) {
  auto controller = viewController();
  bool anyPluginAnswered = false;
  if (controller) {
    // A snapshot: a plugin may register others while it decides.
    const auto plugins = controller->pluginObjects().entries();
    for (const auto& [className, plugin] : plugins) {
      if (!plugin) continue;
      auto answer = plugin->shouldOverrideLoadWithRequest(action.request, action.navigationType);
      if (!answer) continue;
      anyPluginAnswered = true;
      if (!*answer) {
        decisionHandler(false);
        return;
      }
    }
  }
  if (anyPluginAnswered) {
    decisionHandler(true);
    return;
  }
  if (defaultResourcePolicyForURL(action.request.url)) {
    decisionHandler(true);
    return;
  }
  vlm::NotificationCenter::defaultCenter().post(VLMPluginHandleOpenURLNotification, nullptr,
                                                action.request.url.absoluteString());
  decisionHandler(false);
}

void VLMWebViewEngine::didStartProvisionalNavigation(vlm::ui::WebView& webView) {
  // The page that waits for these answers is on its way out.
  if (auto controller = viewController()) {
    if (auto delegate = controller->commandDelegateImpl()) delegate->dropPendingReplies();
  }
  vlm::NotificationCenter::defaultCenter().post(VLMPluginResetNotification, &webView);
}

void VLMWebViewEngine::didFinishNavigation(vlm::ui::WebView& webView) {
  vlm::NotificationCenter::defaultCenter().post(VLMPageDidLoadNotification, &webView);
}

void VLMWebViewEngine::didFailProvisionalNavigation(vlm::ui::WebView& webView, const std::string& errorDescription) {
  didFailNavigation(webView, errorDescription);
}

void VLMWebViewEngine::didFailNavigation(vlm::ui::WebView& webView, const std::string& errorDescription) {
  const std::string message = "Failed to load webpage with error: " + errorDescription;
  vlm::log(message);
  auto controller = viewController();
  auto errorPage = controller ? controller->errorURL() : std::nullopt;
  if (!errorPage) return;
  if (auto url = errorPage->resolve("?error=" + vlm::percentEncodeFragment(message))) {
    vlm::log(url->absoluteString());
    webView.loadRequest({*url, std::nullopt, 60});
  }
}

void VLMWebViewEngine::webContentProcessDidTerminate(vlm::ui::WebView& webView) { webView.reload(); }

void VLMWebViewEngine::onAppWillEnterForeground() {
  if (!engineWebView_) return;
  const auto url = engineWebView_->URL();
  const bool shouldReloadWebView = !engineWebView_->title() || (url && url->absoluteString() == "about:blank");
  if (shouldReloadWebView) {
    vlm::log("VLMWebViewEngine reloading!");
    engineWebView_->reload();
  }
}

// ---- schemes served by plugin folders ----

namespace {

struct AdditionalSchemes {
  std::mutex mutex;
  std::map<std::string, VLMWebViewEngine::AdditionalSchemeFactory> factories;
};

AdditionalSchemes& additionalSchemes() {
  static auto* schemes = new AdditionalSchemes;  // never destroyed: registration outlives every engine
  return *schemes;
}

}  // namespace

void VLMWebViewEngine::registerAdditionalScheme(const std::string& scheme, AdditionalSchemeFactory factory) {
  auto& schemes = additionalSchemes();
  std::lock_guard lock(schemes.mutex);
  schemes.factories[scheme] = std::move(factory);
}

std::map<std::string, std::shared_ptr<vlm::ui::URLSchemeHandler>> VLMWebViewEngine::additionalSchemeHandlers(
    const std::shared_ptr<VLMViewController>& controller) {
  std::map<std::string, VLMWebViewEngine::AdditionalSchemeFactory> factories;
  {
    auto& schemes = additionalSchemes();
    std::lock_guard lock(schemes.mutex);
    factories = schemes.factories;
  }
  std::map<std::string, std::shared_ptr<vlm::ui::URLSchemeHandler>> handlers;
  for (const auto& [scheme, factory] : factories) {
    if (auto handler = factory ? factory(controller) : nullptr) handlers.emplace(scheme, handler);
  }
  return handlers;
}
