#pragma once
// Shows or hides the launch view from the page.
#include "shell/VLMPlugin.h"

class VLMLaunchScreen : public VLMNamedPlugin<VLMLaunchScreen> {
 public:
  static constexpr const char* kClassName = "VLMLaunchScreen";
  const VLMActionTable& actions() const override;
  void show(const VLMInvokedUrlCommand& command);
  void hide(const VLMInvokedUrlCommand& command);
};
