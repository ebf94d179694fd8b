#pragma once
// The desktop's quick actions and force touch. The quick actions become the
// actions of the application's desktop entry (`velum install`). Firm presses
// come from input that GTK reports pressure for (a stylus on a tablet or a
// screen); a mouse or a touchpad reports none.
#include "platform/services/QuickActions.h"

namespace vlm::linux_backend {

class LinuxQuickActions : public vlm::services::QuickActions {
 public:
  ~LinuxQuickActions() override;
  // True when a device of the default seat reports pressure: a pen, or a
  // tool the seat has seen with a pressure axis.
  bool forceTouchAvailable() override;
  void setForcePressHandler(ForcePressHandler handler) override;

 private:
  void detach();
  void* gesture_ = nullptr;  // the GtkGestureStylus on the main web view, owned by it
  void* widget_ = nullptr;   // the web view it is attached to (weak pointer)
};

}  // namespace vlm::linux_backend
