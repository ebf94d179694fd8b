/*
 * Adds the general Diagnostic plugin and the nine area modules to the given registry; a new module
 * needs its own add line here to be registered with them.
 */
#include "plugins/diagnostic/Diagnostic.h"
#include "plugins/diagnostic/DiagnosticModules.h"
#include "plugins/plugins.h"
#include "shell/VLMPluginRegistry.h"

void registerDiagnosticPlugins(VLMPluginRegistry& registry) {
  registry.add<Diagnostic>();
  registry.add<Diagnostic_Location>();
  registry.add<Diagnostic_Wifi>();
  registry.add<Diagnostic_Camera>();
  registry.add<Diagnostic_Notifications>();
  registry.add<Diagnostic_Microphone>();
  registry.add<Diagnostic_Contacts>();
  registry.add<Diagnostic_Calendar>();
  registry.add<Diagnostic_Reminders>();
  registry.add<Diagnostic_Motion>();
}
