// The catalogue of plugin classes the application can create by name.
#include "app/plugins.h"

#include "plugins/plugins.h"
#include "shell/VLMPluginRegistry.h"
#include "webview/VLMWebViewPlugins.h"

// Passes the caller's registry to one register function per plugin group, in a fixed order; the
// function keeps nothing itself, so a new group needs its own call here.
void registerApplicationPlugins(VLMPluginRegistry& registry) {
  registerShellPlugins(registry);
  registerWebViewPlugins(registry);
  registerDemoPlugins(registry);
  registerFilesPlugins(registry);
  registerStoragePlugins(registry);
  registerHttpPlugins(registry);
  registerBrowserPlugins(registry);
  registerLocationPlugins(registry);
  registerDevicePlugins(registry);
  registerPushPlugins(registry);
  registerMediaPlugins(registry);
}
