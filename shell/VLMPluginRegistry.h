#pragma once
// Creates plugins (and engines) by class name. The configuration document
// names classes; nothing else creates plugins.
#include <functional>
#include <map>
#include <memory>
#include <string>

class VLMPlugin;

class VLMPluginRegistry {
 public:
  using Factory = std::function<std::shared_ptr<VLMPlugin>()>;

  static VLMPluginRegistry& shared();

  void registerClass(const std::string& className, Factory factory);
  template <class Plugin>
  void add() {
    registerClass(Plugin::kClassName, [] { return std::make_shared<Plugin>(); });
  }
  bool hasClass(const std::string& className) const;
  // A new instance, or null when no class has that name.
  std::shared_ptr<VLMPlugin> create(const std::string& className) const;

 private:
  std::map<std::string, Factory> factories_;
};

// The framework's own plugin classes (shell/); webview/VLMWebViewPlugins.h
// has the engine's.
void registerShellPlugins(VLMPluginRegistry& registry);
