#include "platform/sim/SimDeviceServices.h"

namespace vlm::sim {

SimDeviceServices::SimDeviceServices(std::string keychainFile) : keychain_(biometrics_, std::move(keychainFile)) {}

void SimDeviceServices::applyScenario(const Json& scenario) {
  if (!scenario.is_object()) return;
  if (auto it = scenario.find("biometrics"); it != scenario.end()) biometrics_.applyScenario(*it);
  if (auto it = scenario.find("keychainFailure"); it != scenario.end()) {
    if (it->is_number_integer()) keychain_.setFailure(it->get<int>());
    if (it->is_null()) keychain_.setFailure(std::nullopt);
  }
}

}  // namespace vlm::sim
