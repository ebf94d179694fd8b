#include "platform/sim/SimDeviceServices.h"

#include <algorithm>

#include "platform/runtime/Log.h"
#include "platform/services/HTTPClient.h"

namespace vlm::sim {

SimDeviceInfo::SimDeviceInfo() {
  description_.model = "Velum Simulated Device";
  description_.manufacturer = "Velum";
  description_.systemName = "Velum Simulator";
  description_.systemVersion = "1.0";
  description_.hostName = "velum-sim";
  description_.isVirtual = true;
}

vlm::services::DeviceDescription SimDeviceInfo::description() const {
  std::lock_guard lock(mutex_);
  return description_;
}

void SimDeviceInfo::applyScenario(const Json& device) {
  if (!device.is_object()) return;
  std::lock_guard lock(mutex_);
  auto set = [&](const char* key, std::string& field) {
    if (auto it = device.find(key); it != device.end() && it->is_string()) field = it->get<std::string>();
  };
  set("model", description_.model);
  set("manufacturer", description_.manufacturer);
  set("systemName", description_.systemName);
  set("systemVersion", description_.systemVersion);
  set("hostName", description_.hostName);
  set("platform", description_.platform);
  set("version", description_.systemVersion);  // the name the page reads it under
  if (auto it = device.find("isVirtual"); it != device.end() && it->is_boolean()) description_.isVirtual = it->get<bool>();
}

void SimDeviceInfo::setElevatedRights(bool elevated) {
  std::lock_guard lock(mutex_);
  description_.elevatedRights = elevated;
}

vlm::services::LocalePreferences SimLocaleSettings::preferences() const {
  std::lock_guard lock(mutex_);
  return preferences_;
}

void SimLocaleSettings::set(const std::string& locale, const std::string& timeZone) {
  std::lock_guard lock(mutex_);
  if (!locale.empty()) {
    // A glibc name loses its codeset; an ICU identifier with keywords stays whole.
    const bool icuKeywords = locale.find('=') != std::string::npos;
    const std::string id = icuKeywords ? locale : vlm::services::posixLocaleToIdentifier(locale);
    if (!id.empty()) {
      preferences_.identifier = id;
      std::string tag = id.substr(0, id.find('@'));
      std::replace(tag.begin(), tag.end(), '_', '-');
      preferences_.preferredLanguages = {tag};
    }
  }
  if (!timeZone.empty()) preferences_.timeZone = timeZone;
}

vlm::services::HTTPClient& SimDeviceServices::httpClient() { return vlm::services::sharedHTTPClient(); }

std::string SimDeviceServices::defaultPhotosFolder() {
#ifdef VELUM_SOURCE_DIR
  return std::string(VELUM_SOURCE_DIR) + "/tests/fixtures/photos";
#else
  return "";  // an empty library
#endif
}

SimDeviceServices::SimDeviceServices(std::string keychainFile) : keychain_(biometrics_, std::move(keychainFile)) {}

void SimDeviceServices::applyScenario(const Json& scenario) {
  if (!scenario.is_object()) return;
  if (auto it = scenario.find("biometrics"); it != scenario.end()) biometrics_.applyScenario(*it);
  if (auto it = scenario.find("keychainFailure"); it != scenario.end()) {
    if (it->is_number_integer()) keychain_.setFailure(it->get<int>());
    if (it->is_null()) keychain_.setFailure(std::nullopt);
  }
  if (auto it = scenario.find("device"); it != scenario.end()) deviceInfo_.applyScenario(*it);
  if (auto it = scenario.find("jailbroken"); it != scenario.end() && it->is_boolean())
    deviceInfo_.setElevatedRights(it->get<bool>());
  auto text = [&](const char* key) {
    auto it = scenario.find(key);
    return it != scenario.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  locale_.set(text("locale"), text("timeZone"));
  if (auto it = scenario.find("photos"); it != scenario.end()) {
    if (it->is_string()) photoLibrary_.setFolder(it->get<std::string>());
    if (it->is_null()) photoLibrary_.setFolder(defaultPhotosFolder());
  }
  if (auto it = scenario.find("permissions"); it != scenario.end() && it->is_object()) {
    for (const auto& [name, value] : it->items()) {
      const auto status = value.is_string() ? vlm::services::authorizationStatusFromName(value.get<std::string>())
                                            : std::nullopt;
      if (status && !permissions_.setStatus(name, *status))
        vlm::log("velum-sim: unknown permission \"" + name + "\" in the scenario");
    }
  }
  push_.applyScenario(scenario);
  camera_.applyScenario(scenario);
  if (auto it = scenario.find("photosAuthorization"); it != scenario.end()) {
    // A refusal is a state of the device: it holds until a scenario changes it.
    photoLibrary_.setAuthorizationStatus(
        it->is_string() ? vlm::services::photoAuthorizationStatusFromName(it->get<std::string>()) : std::nullopt);
  }
}

}  // namespace vlm::sim
