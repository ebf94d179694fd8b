/*
 * Keeps one process-wide map from class name to factory, which registerShellPlugins fills with the
 * shell's classes and create consults for a new instance.
 */
#include "shell/VLMPluginRegistry.h"

#include "shell/VLMGestureHandler.h"
#include "shell/VLMHandleOpenURL.h"
#include "shell/VLMLaunchScreen.h"
#include "shell/VLMLogger.h"

VLMPluginRegistry& VLMPluginRegistry::shared() {
  static VLMPluginRegistry registry;
  return registry;
}

void VLMPluginRegistry::registerClass(const std::string& className, Factory factory) {
  // Registering a name again replaces its factory; plugins already created are unaffected.
  factories_[className] = std::move(factory);
}

bool VLMPluginRegistry::hasClass(const std::string& className) const { return factories_.count(className) > 0; }

std::shared_ptr<VLMPlugin> VLMPluginRegistry::create(const std::string& className) const {
  auto it = factories_.find(className);
  // Each call runs the factory, so reusing instances is left to the caller.
  return it == factories_.end() ? nullptr : it->second();
}

void registerShellPlugins(VLMPluginRegistry& registry) {
  registry.add<VLMLogger>();
  registry.add<VLMLaunchScreen>();
  registry.add<VLMHandleOpenURL>();
  registry.add<VLMGestureHandler>();
}
