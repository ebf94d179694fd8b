/*
 * Adds the in-app browser and the browser sheet to the registry of plugins.
 */
#include "plugins/browser/BrowserPlugin.h"
#include "plugins/browser/VLMWKInAppBrowser.h"
#include "plugins/plugins.h"
#include "shell/VLMPluginRegistry.h"

void registerBrowserPlugins(VLMPluginRegistry& registry) {
  registry.add<VLMWKInAppBrowser>();
  registry.add<BrowserPlugin>();
}
