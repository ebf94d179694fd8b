/*
 * Adds the push plugin to the registry that is passed in.
 */
#include "plugins/plugins.h"
#include "plugins/push/PushPlugin.h"
#include "shell/VLMPluginRegistry.h"

void registerPushPlugins(VLMPluginRegistry& registry) { registry.add<PushPlugin>(); }
