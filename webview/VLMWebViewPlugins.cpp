#include "shell/VLMPluginRegistry.h"
#include "webview/VLMWebViewEngine.h"

void registerWebViewPlugins(VLMPluginRegistry& registry) { registry.add<VLMWebViewEngine>(); }
