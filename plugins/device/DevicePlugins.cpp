/*
 * Adds the five device plugins to the registry that the caller passes in, among them two that
 * share the VLMDevice header.
 */
#include "plugins/device/ThreeDeeTouch.h"
#include "plugins/device/VLMConnection.h"
#include "plugins/device/VLMDevice.h"
#include "plugins/device/VLMNotification.h"
#include "plugins/plugins.h"
#include "shell/VLMPluginRegistry.h"

void registerDevicePlugins(VLMPluginRegistry& registry) {
  registry.add<VLMDevice>();
  registry.add<JailbreakDetection>();
  registry.add<VLMNotification>();
  registry.add<ThreeDeeTouch>();
  registry.add<VLMConnection>();
}
