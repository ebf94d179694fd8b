#include "plugins/media/VLMCamera.h"
#include "plugins/media/VLMMediaStream.h"
#include "plugins/plugins.h"
#include "shell/VLMPluginRegistry.h"

void registerMediaPlugins(VLMPluginRegistry& registry) {
  registry.add<VLMCamera>();
  registry.add<VLMMediaStream>();
}
