#include "shell/VLMPlugin.h"

#include <fstream>
#include <regex>
#include <sstream>

#include "platform/runtime/Bundle.h"
#include "platform/ui/Application.h"
#include "shell/VLMNotifications.h"
#include "webview/VLMWebViewEngineProtocol.h"

void VLMPlugin::initWithWebViewEngine(std::weak_ptr<VLMWebViewEngineProtocol> engine) {
  auto& center = vlm::NotificationCenter::defaultCenter();
  std::weak_ptr<VLMPlugin> weak = weak_from_this();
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
  const auto* action = actions().find(name);
  if (!action) return false;
  (*action)(*this, command);
  return true;
}

void VLMPlugin::dispose() {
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
  std::ifstream in(*path);
  std::stringstream text;
  text << in.rdbuf();
  // Lines of the form "key" = "value"; with \" and \\ escapes.
  static const std::regex entry(R"re("((?:[^"\\]|\\.)*)"\s*=\s*"((?:[^"\\]|\\.)*)"\s*;)re");
  auto unescape = [](std::string s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
      if (s[i] == '\\' && i + 1 < s.size()) {
        ++i;
        out.push_back(s[i] == 'n' ? '\n' : s[i]);
      } else {
        out.push_back(s[i]);
      }
    }
    return out;
  };
  const std::string content = text.str();
  for (std::sregex_iterator it(content.begin(), content.end(), entry), end; it != end; ++it) {
    if (unescape((*it)[1]) == key) return unescape((*it)[2]);
  }
  return key;
}
