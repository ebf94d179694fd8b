#include "plugins/device/VLMConnection.h"
#include "plugins/device/VLMDevice.h"
#include "plugins/plugins.h"
#include "shell/VLMPluginRegistry.h"

void registerDevicePlugins(VLMPluginRegistry& registry) {
  registry.add<VLMDevice>();
  registry.add<JailbreakDetection>();
  registry.add<VLMConnection>();
}
