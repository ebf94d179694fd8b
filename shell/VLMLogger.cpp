/*
 * Writes a page's message to the system log, as it stands for level "LOG" and with the level in
 * front otherwise: "WARN" and "low disk" give "WARN: low disk".
 */
#include "shell/VLMLogger.h"

#include "platform/runtime/Log.h"

const VLMActionTable& VLMLogger::actions() const {
  static const VLMActionTable table = VLMActionTable::of<VLMLogger>({{"logLevel", &VLMLogger::logLevel}});
  return table;
}

void VLMLogger::logLevel(const VLMInvokedUrlCommand& command) {
  const Json level = command.argumentAtIndex(0, "", VLMArgumentClass::String);
  const Json message = command.argumentAtIndex(1, "", VLMArgumentClass::String);
  if (level == "LOG") {
    vlm::log(message.get<std::string>());
  } else {
    vlm::log(level.get<std::string>() + ": " + message.get<std::string>());
  }
}
