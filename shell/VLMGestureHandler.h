#pragma once
// Swallows long presses on the web view when the configuration asks for it.
#include "shell/VLMPlugin.h"

class VLMGestureHandler : public VLMNamedPlugin<VLMGestureHandler> {
 public:
  static constexpr const char* kClassName = "VLMGestureHandler";
  static constexpr double kMinimumPressDuration = 0.45;
  static constexpr double kMinimumPressDuration3DTouch = 0.15;
  static constexpr double kAllowableMovement = 200;

  void pluginInitialize() override;
};
