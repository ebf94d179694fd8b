#pragma once
// The simulated device's quick actions and force touch: firm presses come
// from `velum sim force-touch X Y PRESSURE` and tests; the scenario's
// "forceTouch" (true by default) says whether the device has force touch.
#include "platform/services/QuickActions.h"

namespace vlm::sim {

class SimQuickActions : public vlm::services::QuickActions {
 public:
  bool forceTouchAvailable() override { return available_; }
  void setForceTouchAvailable(bool available) { available_ = available; }

  // A press at (x, y) in the web view with `pressure` between 0 and 1 of the
  // maximum force. False when no one watches presses. Main thread.
  bool press(double x, double y, double pressure);

 private:
  bool available_ = true;
};

}  // namespace vlm::sim
