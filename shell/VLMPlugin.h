#pragma once
// The base class of every plugin. A JavaScript action "A" is a member function
// taking the command, listed under "A" in the class's own action table.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/runtime/Json.h"
#include "platform/runtime/NotificationCenter.h"
#include "platform/ui/WebView.h"
#include "shell/VLMInvokedUrlCommand.h"

class VLMCommandDelegate;
class VLMViewController;
class VLMWebViewEngineProtocol;

class VLMPlugin;

// Action name -> member function. Built once per class with `of`.
class VLMActionTable {
 public:
  using Action = std::function<void(VLMPlugin&, const VLMInvokedUrlCommand&)>;

  template <class Plugin>
  static VLMActionTable of(std::initializer_list<std::pair<const char*, void (Plugin::*)(const VLMInvokedUrlCommand&)>> actions) {
    VLMActionTable table;
    for (const auto& [name, method] : actions) {
      auto m = method;
      table.actions_.emplace(name, [m](VLMPlugin& plugin, const VLMInvokedUrlCommand& command) {
        (static_cast<Plugin&>(plugin).*m)(command);
      });
    }
    return table;
  }

  const Action* find(const std::string& name) const {
    auto it = actions_.find(name);
    return it == actions_.end() ? nullptr : &it->second;
  }

 private:
  std::unordered_map<std::string, Action> actions_;
};

class VLMPlugin : public std::enable_shared_from_this<VLMPlugin> {
 public:
  VLMPlugin() = default;
  virtual ~VLMPlugin() = default;
  VLMPlugin(const VLMPlugin&) = delete;
  VLMPlugin& operator=(const VLMPlugin&) = delete;

  // Creation: observes the shell's notifications, then keeps the engine.
  virtual void initWithWebViewEngine(std::weak_ptr<VLMWebViewEngineProtocol> engine);

  // The class name the registry created it under ("VLMLogger", "BridgeDemo").
  virtual std::string className() const = 0;
  // The class's JavaScript actions. The base has none.
  virtual const VLMActionTable& actions() const;
  // Runs action `name`; false when the class has no such action.
  bool performAction(const std::string& name, const VLMInvokedUrlCommand& command);

  // Hooks; the base ones do nothing.
  virtual void pluginInitialize() {}
  virtual void dispose();
  virtual void handleOpenURL(const vlm::URL& url) {}
  virtual void handleOpenURLWithApplicationSourceAndAnnotation(const Json& info) {}
  virtual void onAppTerminate() {}
  virtual void onMemoryWarning() {}
  virtual void onReset() {}

  // Optional hooks the shell asks about: nullopt means "not implemented", so
  // callers can tell no answer from false.
  virtual std::optional<bool> shouldOverrideLoadWithRequest(const vlm::ui::URLRequest& request,
                                                            vlm::ui::NavigationType navigationType) {
    return std::nullopt;
  }
  virtual std::optional<bool> overrideSchemeTask(const std::shared_ptr<vlm::ui::URLSchemeTask>& task) {
    return std::nullopt;
  }
  virtual bool stopSchemeTask(const std::shared_ptr<vlm::ui::URLSchemeTask>& task) { return false; }

  bool hasPendingOperation = false;

  std::shared_ptr<VLMWebViewEngineProtocol> webViewEngine() const { return webViewEngine_.lock(); }
  std::shared_ptr<VLMViewController> viewController() const { return viewController_.lock(); }
  std::shared_ptr<VLMCommandDelegate> commandDelegate() const { return commandDelegate_.lock(); }
  void setViewController(std::weak_ptr<VLMViewController> controller) { viewController_ = std::move(controller); }
  void setCommandDelegate(std::weak_ptr<VLMCommandDelegate> delegate) { commandDelegate_ = std::move(delegate); }
  void setWebViewEngine(std::weak_ptr<VLMWebViewEngineProtocol> engine) { webViewEngine_ = std::move(engine); }
  std::shared_ptr<vlm::ui::WebView> webView() const;

  // The string of `key` in <bundle>/<ClassName>.bundle/Localizable.strings
  // (the key itself when there is none).
  std::string pluginLocalizedString(const std::string& key) const;

  // Asks the person whether to allow something, in a shell alert whose first
  // button (`allow`) grants it; `answer` hears false at once when no view
  // controller is there to show it.
  void askToAllow(std::string title, std::string message, std::string allow, std::string deny,
                  std::function<void(bool granted)> answer) const;

 protected:
  // Observers that live as long as the plugin.
  void keepObserver(vlm::ObserverToken token) { observers_.push_back(std::move(token)); }

 private:
  std::weak_ptr<VLMWebViewEngineProtocol> webViewEngine_;
  std::weak_ptr<VLMViewController> viewController_;
  std::weak_ptr<VLMCommandDelegate> commandDelegate_;
  std::vector<vlm::ObserverToken> observers_;
};

// A plugin class's name, for classes that declare `static constexpr const char* kClassName`.
template <class Self, class Base = VLMPlugin>
class VLMNamedPlugin : public Base {
 public:
  std::string className() const override { return Self::kClassName; }
};
