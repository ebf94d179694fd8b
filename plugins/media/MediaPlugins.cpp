#include "plugins/media/VLMTTS.h"
#include "plugins/plugins.h"
#include "shell/VLMPluginRegistry.h"

void registerMediaPlugins(VLMPluginRegistry& registry) { registry.add<VLMTTS>(); }
