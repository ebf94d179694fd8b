#pragma once
// Lets the page write to the system log.
#include "shell/VLMPlugin.h"

class VLMLogger : public VLMNamedPlugin<VLMLogger> {
 public:
  static constexpr const char* kClassName = "VLMLogger";
  const VLMActionTable& actions() const override;
  void logLevel(const VLMInvokedUrlCommand& command);
};
