/*
 * Adds the two demo plugins to the registry that the caller passes in.
 */
#include "plugins/demo/BridgeDemo.h"
#include "plugins/demo/CaptureDemo.h"
#include "plugins/plugins.h"
#include "shell/VLMPluginRegistry.h"

void registerDemoPlugins(VLMPluginRegistry& registry) {
  registry.add<BridgeDemo>();
  registry.add<CaptureDemo>();
}
