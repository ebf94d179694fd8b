#pragma once
// The simulated device's location: a fix set by the scenario ("position"),
// by `velum sim location` and by tests, handed to every client whose updates
// run. `velum sim location-error` puts the device into a failing state that
// holds until the next fix.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/runtime/Json.h"
#include "platform/services/LocationProvider.h"

namespace vlm::sim {

class SimLocationProvider : public vlm::services::LocationProvider {
 public:
  enum class ErrorMode {
    Unavailable,  // every client hears "location unknown"; updates go on
    Denied,       // the device refuses location; updates end
    Timeout,      // no fix comes at all, so the page's time limit answers
  };

  SimLocationProvider();
  ~SimLocationProvider() override;

  bool locationServicesEnabled() override { return enabled_; }
  // A client that starts while a fix is known gets it on a later main-loop
  // turn (or the failure of the error mode).
  std::unique_ptr<vlm::services::LocationUpdates> startUpdates(const vlm::services::LocationRequest& request,
                                                               Handlers handlers) override;

  // The device is at `fix`: every running client hears it now (main thread,
  // never inside a plugin command). Ends the error mode. Refused with the
  // reason when the fix is no place on Earth.
  std::optional<std::string> setFix(const vlm::services::LocationFix& fix);
  // "unavailable", "denied" or "timeout"; the reason when `name` is none of them.
  std::optional<std::string> setErrorMode(const std::string& name);
  // Reports `failure` to every running client, as the location service would.
  void fail(const vlm::services::LocationFailure& failure);
  void setLocationServicesEnabled(bool enabled) { enabled_ = enabled; }

  // The scenario's "position": {"latitude", "longitude", "accuracy",
  // "altitude"?, "heading"?, "speed"?} (stamped with the time it is read),
  // and "locationServicesEnabled": false for a device whose location
  // services are switched off.
  void applyScenario(const Json& scenario);

  // The requests of the clients whose updates run, oldest first.
  std::vector<vlm::services::LocationRequest> runningRequests() const;
  const std::optional<vlm::services::LocationFix>& fix() const { return fix_; }

  // A fix from its parts, stamped now: what `velum sim location` sends.
  static vlm::services::LocationFix fixNow(double latitude, double longitude, std::optional<double> accuracy,
                                           std::optional<double> altitude, std::optional<double> heading,
                                           std::optional<double> speed);

 private:
  struct Client;
  class Updates;
  void deliverLater(const std::shared_ptr<Client>& client);

  bool enabled_ = true;
  std::optional<vlm::services::LocationFix> fix_;
  std::optional<ErrorMode> errorMode_;
  std::vector<std::weak_ptr<Client>> clients_;
};

}  // namespace vlm::sim
