/*
 * Adds four plugins to the registry the caller passes in, each by its type; a new plugin of this
 * folder needs a line here.
 */
#include "plugins/location/VLMAppRate.h"
#include "plugins/location/VLMGlobalization.h"
#include "plugins/location/VLMLocation.h"
#include "plugins/location/RequestLocationAccuracy.h"
#include "plugins/plugins.h"
#include "shell/VLMPluginRegistry.h"

void registerLocationPlugins(VLMPluginRegistry& registry) {
  registry.add<VLMGlobalization>();
  registry.add<VLMAppRate>();
  registry.add<VLMLocation>();
  registry.add<RequestLocationAccuracy>();
}
