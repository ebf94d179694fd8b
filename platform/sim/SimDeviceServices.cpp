/*
 * Simulates a device's facts, locale, network and hardware switches, and spreads one JSON scenario
 * over them and the other simulated services. SimDeviceServices owns the services and wires them
 * together; its applyScenario picks out the members and passes each to the service concerned. The
 * members read here keep their state when left out, so scenarios may be partial and applied one
 * after another. Device facts and locale sit behind mutexes and are handed out as copies, while
 * the capabilities are atomics. A network change runs from setPath through a hook into the
 * capabilities' Wi-Fi flag before observers hear of it.
 */
#include "platform/sim/SimDeviceServices.h"

#include <sys/utsname.h>

#include <algorithm>

#include "platform/runtime/Log.h"
#include "platform/services/HTTPClient.h"

namespace vlm::sim {

// The platform text and the elevated rights are not set here; they start at DeviceDescription's
// own defaults.
SimDeviceInfo::SimDeviceInfo() {
  description_.model = "Velum Simulated Device";
  description_.manufacturer = "Velum";
  description_.systemName = "Velum Simulator";
  description_.systemVersion = "1.0";
  description_.hostName = "velum-sim";
  description_.isVirtual = true;
}

// Returns a copy made under the lock, so a reader sees all of an applyScenario or none of it.
vlm::services::DeviceDescription SimDeviceInfo::description() const {
  std::lock_guard lock(mutex_);
  return description_;
}

void SimDeviceInfo::applyScenario(const Json& device) {
  if (!device.is_object()) return;
  std::lock_guard lock(mutex_);
  // A member of another type counts as left out: {"model": 5} keeps the old model. "version" is
  // applied after "systemVersion" and writes the same field, so it wins when both are given.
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
    // "de_DE@collation=phonebook" contains '=' and is kept as it is; "fr_FR.UTF-8" goes through
    // the conversion and becomes "fr_FR".
    const std::string id = icuKeywords ? locale : vlm::services::posixLocaleToIdentifier(locale);
    // Identifier and languages change together; a name that converts to nothing leaves both alone.
    if (!id.empty()) {
      preferences_.identifier = id;
      // The language tag drops the keywords and uses hyphens: "de_DE@collation=phonebook" gives
      // "de-DE". Without an '@', find returns npos and substr takes the whole identifier.
      std::string tag = id.substr(0, id.find('@'));
      std::replace(tag.begin(), tag.end(), '_', '-');
      preferences_.preferredLanguages = {tag};
    }
  }
  if (!timeZone.empty()) preferences_.timeZone = timeZone;
}

const char* SimNetworkMonitor::kWords = "wifi, ethernet, 2g, 3g, 4g, 5g or none";

std::optional<vlm::services::NetworkPath> SimNetworkMonitor::pathForWord(std::string_view word) {
  using vlm::services::NetworkLink;
  namespace radio = vlm::services::radio;
  struct Entry {
    const char* word;
    NetworkLink link;
    const char* radio;
  };
  // Keep these words in step with kWords, which only serves messages. "wifi" must stay, because
  // path_ is initialised by dereferencing its lookup.
  static constexpr Entry kPaths[] = {
      {"wifi", NetworkLink::WiFi, ""},          {"ethernet", NetworkLink::Ethernet, ""},
      {"2g", NetworkLink::Cellular, radio::Edge}, {"3g", NetworkLink::Cellular, radio::WCDMA},
      {"4g", NetworkLink::Cellular, radio::LTE},  {"5g", NetworkLink::Cellular, radio::NR},
      {"none", NetworkLink::None, ""},
  };
  for (const auto& entry : kPaths) {
    // Words match exactly, case included; "WiFi" finds nothing and the caller gets nullopt.
    if (word != entry.word) continue;
    vlm::services::NetworkPath path;
    path.link = entry.link;
    // "3g" gives a reachable cellular path with WCDMA, while "none" is the one word that gives an
    // unreachable path.
    path.reachable = entry.link != NetworkLink::None;
    path.radioAccessTechnology = entry.radio;
    return path;
  }
  return std::nullopt;
}

void SimNetworkMonitor::setPath(const vlm::services::NetworkPath& path) {
  // The order matters: the hook reads the new path through currentPath, and observers are told
  // last, so one that asks wifiConnected gets an answer that fits the new path.
  path_ = path;
  if (onSet_) onSet_();
  notifyPathChanged();
}

// Both must hold: with Wi-Fi switched off by a scenario this is false even while the simulated
// path is Wi-Fi.
bool SimDeviceCapabilities::wifiConnected() { return wifi_ && wifiLink_; }

// Reports the host's real processor name, such as "x86_64", or an empty text if uname fails.
std::string SimDeviceCapabilities::machine() {
  utsname name{};
  return ::uname(&name) == 0 ? name.machine : "";
}

bool SimDeviceCapabilities::openSettings(const std::string& area) {
  vlm::log("velum-sim: settings " + area);
  return true;
}

void SimDeviceCapabilities::applyScenario(const Json& capabilities) {
  if (!capabilities.is_object()) return;
  auto set = [&](const char* key, std::atomic<bool>& field) {
    if (auto it = capabilities.find(key); it != capabilities.end() && it->is_boolean()) field = it->get<bool>();
  };
  set("camera", camera_);
  set("microphone", microphone_);
  set("locationServices", location_);
  set("wifi", wifi_);
  set("motion", motion_);
}

vlm::services::HTTPClient& SimDeviceServices::httpClient() { return vlm::services::sharedHTTPClient(); }

std::string SimDeviceServices::defaultPhotosFolder() {
#ifdef VELUM_SOURCE_DIR
  // The folder lies in the source tree named at build time, so the pictures are found only where
  // that tree exists.
  return std::string(VELUM_SOURCE_DIR) + "/tests/fixtures/photos";
#else
  return "";  // an empty library
#endif
}

SimDeviceServices::SimDeviceServices(std::string keychainFile) : keychain_(biometrics_, std::move(keychainFile)) {
  // Done in the body because permissions_ is declared after photoLibrary_ and does not exist yet
  // when the library is built.
  photoLibrary_.setConsent(&permissions_);
  // Wi-Fi diagnostics read the link from any thread: kept beside the path.
  network_.onSet_ = [this] {
    capabilities_.wifiLink_ = network_.currentPath().link == vlm::services::NetworkLink::WiFi;
  };
}

void SimDeviceServices::applyScenario(const Json& scenario) {
  if (!scenario.is_object()) return;
  if (auto it = scenario.find("biometrics"); it != scenario.end()) biometrics_.applyScenario(*it);
  // Three cases: an integer sets the failure, null clears it, and a missing member or another type
  // leaves the current one in force.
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
  // A missing or non-text member becomes an empty text, which set takes as "keep the current
  // value".
  locale_.set(text("locale"), text("timeZone"));
  if (auto it = scenario.find("photos"); it != scenario.end()) {
    if (it->is_string()) photoLibrary_.setFolder(it->get<std::string>());
    if (it->is_null()) photoLibrary_.setFolder(defaultPhotosFolder());
  }
  if (auto it = scenario.find("permissions"); it != scenario.end() && it->is_object()) {
    for (const auto& [name, value] : it->items()) {
      // A value that is not text gives no status and is passed over silently; only a permission
      // name the store refuses is logged.
      const auto status = value.is_string() ? vlm::services::authorizationStatusFromName(value.get<std::string>())
                                            : std::nullopt;
      if (status && !permissions_.setStatus(name, *status))
        vlm::log("velum-sim: unknown permission \"" + name + "\" in the scenario");
    }
  }
  // These services get the whole scenario and look up their own members.
  push_.applyScenario(scenario);
  location_.applyScenario(scenario);
  if (auto it = scenario.find("forceTouch"); it != scenario.end() && it->is_boolean())
    quickActions_.setForceTouchAvailable(it->get<bool>());
  if (auto it = scenario.find("capabilities"); it != scenario.end()) capabilities_.applyScenario(*it);
  if (auto it = scenario.find("network"); it != scenario.end() && it->is_string()) {
    // An unknown word is logged and the device stays on its current network.
    if (auto path = SimNetworkMonitor::pathForWord(it->get<std::string>())) {
      network_.setPath(*path);
    } else {
      vlm::log("velum-sim: unknown network \"" + it->get<std::string>() + "\" in the scenario (" +
               SimNetworkMonitor::kWords + ")");
    }
  }
  camera_.applyScenario(scenario);
  if (auto it = scenario.find("photosAuthorization"); it != scenario.end()) {
    // A refusal is a state of the device: it holds until a scenario changes it.
    photoLibrary_.setAuthorizationStatus(
        it->is_string() ? vlm::services::photoAuthorizationStatusFromName(it->get<std::string>()) : std::nullopt);
  }
}

}  // namespace vlm::sim
