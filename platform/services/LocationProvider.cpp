/*
 * Checks a position fix and reports the first problem found, finiteness before ranges.
 */
#include "platform/services/LocationProvider.h"

#include <cmath>

namespace vlm::services {

std::optional<std::string> locationFixProblem(const LocationFix& fix) {
  const double values[] = {fix.latitude, fix.longitude, fix.altitude, fix.accuracy,
                           fix.altitudeAccuracy, fix.heading, fix.speed, fix.timestamp};
  // NaN compares false with every bound, so it would slip through the range checks below. Altitude
  // accuracy, heading and speed get only this test, since negative values there mean unknown.
  for (double value : values)
    if (!std::isfinite(value)) return std::string("a position needs finite numbers");
  if (fix.latitude < -90 || fix.latitude > 90) return std::string("the latitude must lie between -90 and 90");
  if (fix.longitude < -180 || fix.longitude > 180) return std::string("the longitude must lie between -180 and 180");
  if (fix.accuracy < 0) return std::string("the accuracy must be 0 or more metres");
  return std::nullopt;
}

}  // namespace vlm::services
