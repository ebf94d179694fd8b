/*
 * Adds both HTTP plugin types to the registry it is handed, `VelumHttpPlugin` first.
 */
#include "plugins/http/TEVXMLHttpRequest.h"
#include "plugins/http/VelumHttpPlugin.h"
#include "plugins/plugins.h"
#include "shell/VLMPluginRegistry.h"

void registerHttpPlugins(VLMPluginRegistry& registry) {
  registry.add<VelumHttpPlugin>();
  registry.add<TEVXMLHttpRequest>();
}
