/*
 * Implements what plugins share: creation subscribes the plugin to app and shell notifications and
 * turns them into virtual hooks, performAction runs a command through the class's action table,
 * and helpers reach the web view, localized strings and permission alerts. Engine, view controller
 * and command delegate are held weakly, so each use has to lock them and cope with null.
 */
#include "shell/VLMPlugin.h"

#include "platform/runtime/Bundle.h"
#include "platform/runtime/StringsFile.h"
#include "platform/ui/Application.h"
#include "shell/VLMNotifications.h"
#include "shell/VLMViewController.h"
#include "shell/VLMWebViewEngineProtocol.h"

void VLMPlugin::initWithWebViewEngine(std::weak_ptr<VLMWebViewEngineProtocol> engine) {
  auto& center = vlm::NotificationCenter::defaultCenter();
  // The plugin must already be owned by a shared_ptr; otherwise this is empty and none of the
  // hooks below would run.
  std::weak_ptr<VLMPlugin> weak = weak_from_this();
  // Wraps a hook call so that the observer does not extend the plugin's life; a notification that
  // arrives after its end is dropped.
  auto forward = [weak](auto method) {
    return [weak, method](const vlm::Notification& notification) {
      if (auto self = weak.lock()) method(*self, notification);
    };
  };
  keepObserver(center.addObserver(vlm::ui::UIApplicationWillTerminateNotification, nullptr,
                                  forward([](VLMPlugin& p, const vlm::Notification&) { p.onAppTerminate(); })));
  keepObserver(center.addObserver(vlm::ui::UIApplicationDidReceiveMemoryWarningNotification, nullptr,
                                  forward([](VLMPlugin& p, const vlm::Notification&) { p.onMemoryWarning(); })));
  keepObserver(center.addObserver(VLMPluginHandleOpenURLNotification, nullptr,
                                  forward([](VLMPlugin& p, const vlm::Notification& n) {
                                    if (!n.info.is_string()) return;
                                    if (auto url = vlm::URL::parse(n.info.get<std::string>())) p.handleOpenURL(*url);
                                  })));
  keepObserver(center.addObserver(VLMPluginHandleOpenURLWithAppSourceAndAnnotationNotification, nullptr,
                                  forward([](VLMPlugin& p, const vlm::Notification& n) {
                                    p.handleOpenURLWithApplicationSourceAndAnnotation(n.info);
                                  })));
  // Only resets of this plugin's own web view concern it.
  auto engineRef = engine.lock();
  auto webView = engineRef ? engineRef->engineWebView() : nullptr;
  // Without a web view there is no sender to match, so onReset is not subscribed.
  if (webView) {
    keepObserver(center.addObserver(VLMPluginResetNotification, webView.get(),
                                    forward([](VLMPlugin& p, const vlm::Notification&) { p.onReset(); })));
  }
  webViewEngine_ = std::move(engine);
}

const VLMActionTable& VLMPlugin::actions() const {
  static const VLMActionTable none;
  return none;
}

bool VLMPlugin::performAction(const std::string& name, const VLMInvokedUrlCommand& command) {
  // The entry found casts this object to the class its table was built for, without a check, so
  // actions() must return a table made for the plugin's own class or a base of it.
  const auto* action = actions().find(name);
  if (!action) return false;
  (*action)(*this, command);
  return true;
}

void VLMPlugin::dispose() {
  // From here on askToAllow answers false at once; the engine reference and the observers stay.
  viewController_.reset();
  commandDelegate_.reset();
}

std::shared_ptr<vlm::ui::WebView> VLMPlugin::webView() const {
  auto engine = webViewEngine();
  return engine ? engine->engineWebView() : nullptr;
}

std::string VLMPlugin::pluginLocalizedString(const std::string& key) const {
  auto path = vlm::Bundle::mainBundle().pathForResource("Localizable", "strings", className() + ".bundle");
  if (!path) return key;
  return vlm::lookupStringsFile(*path, key).value_or(key);
}

void VLMPlugin::askToAllow(std::string title, std::string message, std::string allow, std::string deny,
                           std::function<void(bool granted)> answer) const {
  auto controller = viewController();
  if (!controller) return answer(false);
  vlm::ui::Alert alert;
  alert.title = std::move(title);
  alert.message = std::move(message);
  alert.buttons = {std::move(allow), std::move(deny)};
  // Index 0 is the allow button because it is listed first; any other index counts as a refusal.
  alert.completion = [answer = std::move(answer)](std::size_t button, const std::string&) { answer(button == 0); };
  controller->platform().presentAlert(std::move(alert));
}
