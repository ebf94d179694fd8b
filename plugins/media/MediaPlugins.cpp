#include "plugins/media/VLMCamera.h"
#include "plugins/plugins.h"
#include "shell/VLMPluginRegistry.h"

void registerMediaPlugins(VLMPluginRegistry& registry) { registry.add<VLMCamera>(); }
