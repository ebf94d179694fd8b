/*
 * Adds the media plugin types to the registry it is given, one after the other.
 */
#include "plugins/media/VLMCamera.h"
#include "plugins/media/VLMMediaStream.h"
#include "plugins/media/VLMTTS.h"
#include "plugins/plugins.h"
#include "shell/VLMPluginRegistry.h"

void registerMediaPlugins(VLMPluginRegistry& registry) {
  registry.add<VLMTTS>();
  registry.add<VLMCamera>();
  registry.add<VLMMediaStream>();
}
