/*
 * Adds the splash screen and status bar plugins to the given registry.
 */
#include "plugins/plugins.h"
#include "plugins/ui/VLMSplashScreen.h"
#include "plugins/ui/VLMStatusBar.h"
#include "shell/VLMPluginRegistry.h"

void registerUIPlugins(VLMPluginRegistry& registry) {
  registry.add<VLMSplashScreen>();
  registry.add<VLMStatusBar>();
}
