/*
 * Hands a simulated firm press to the installed handler as a ForcePress, with 1 as the maximum
 * force.
 */
#include "platform/sim/SimQuickActions.h"

#include <glib.h>

namespace vlm::sim {

bool SimQuickActions::press(double x, double y, double pressure) {
  if (!handler_) return false;
  vlm::services::ForcePress event;
  event.force = pressure;
  event.maximumPossibleForce = 1;
  event.x = x;
  event.y = y;
  // GLib counts in microseconds, so 2500000 becomes 2.5 seconds.
  event.timestamp = static_cast<double>(g_get_monotonic_time()) / G_USEC_PER_SEC;
  handler_(event);
  return true;
}

}  // namespace vlm::sim
