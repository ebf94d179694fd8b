#pragma once
// The simulated device's services, scripted by tests and by the scenario.
#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>
#include <string>

#include "platform/runtime/Json.h"
#include "platform/services/DeviceCapabilities.h"
#include "platform/services/DeviceInfo.h"
#include "platform/services/DeviceServices.h"
#include "platform/services/FolderPhotoLibrary.h"
#include "platform/services/Locale.h"
#include "platform/services/NetworkMonitor.h"
#include "platform/services/PermissionStore.h"
#include "platform/services/PosixFileSystemAccess.h"
#include "platform/sim/SimBiometrics.h"
#include "platform/sim/SimKeychain.h"
#include "platform/sim/SimLocation.h"
#include "platform/linux/PixbufImages.h"
#include "platform/sim/SimCamera.h"
#include "platform/sim/SimPushNotifications.h"
#include "platform/sim/SimSounds.h"
#include "platform/sim/SimQuickActions.h"

namespace vlm::sim {

// Fixed device facts, so default headers read the same on every machine.
class SimDeviceInfo : public vlm::services::DeviceInfo {
 public:
  SimDeviceInfo();
  vlm::services::DeviceDescription description() const override;
  // Members "model", "manufacturer", "systemName", "systemVersion", "hostName",
  // "platform" (texts) and "isVirtual" (true by default); a member left out
  // keeps its value.
  void applyScenario(const Json& device);
  // The scenario's "jailbroken".
  void setElevatedRights(bool elevated);

 private:
  mutable std::mutex mutex_;
  vlm::services::DeviceDescription description_;
};

// A fixed locale, "en_US" in "UTC", so formats read the same on every machine.
class SimLocaleSettings : public vlm::services::LocaleSettings {
 public:
  vlm::services::LocalePreferences preferences() const override;
  // `locale`: an ICU or POSIX locale name ("fr_FR", "de_DE@collation=phonebook");
  // `timeZone`: an IANA name. An empty text keeps the current value.
  void set(const std::string& locale, const std::string& timeZone);

 private:
  mutable std::mutex mutex_;
  vlm::services::LocalePreferences preferences_;
};

// The network the simulated device is on: Wi-Fi until the scenario's
// "network" or `velum sim network` says otherwise. Main thread.
class SimNetworkMonitor : public vlm::services::NetworkMonitor {
 public:
  vlm::services::NetworkPath currentPath() override { return path_; }
  // Every set is reported to the observers, also one that changes nothing.
  void setPath(const vlm::services::NetworkPath& path);
  // The path of a word: "wifi", "ethernet", "2g", "3g", "4g", "5g" or "none".
  static std::optional<vlm::services::NetworkPath> pathForWord(std::string_view word);
  static const char* kWords;  // the words above, for messages

 private:
  friend class SimDeviceServices;
  vlm::services::NetworkPath path_ = *pathForWord("wifi");
  std::function<void()> onSet_;
};

// A device with a camera, a microphone, location services, Wi-Fi switched
// on and motion activity, on the machine's own processor; Wi-Fi is connected
// while the simulated network is Wi-Fi. The scenario's "capabilities" turns
// parts off. Settings panels are only logged ("velum-sim: settings AREA").
class SimDeviceCapabilities : public vlm::services::DeviceCapabilities {
 public:
  bool cameraPresent() override { return camera_; }
  bool microphonePresent() override { return microphone_; }
  bool locationServicesEnabled() override { return location_; }
  bool wifiEnabled() override { return wifi_; }
  bool wifiConnected() override;
  bool motionActivityAvailable() override { return motion_; }
  std::string machine() override;
  bool openSettings(const std::string& area) override;
  // {"camera": false, "microphone": false, "locationServices": false, "wifi": false, "motion": false}
  void applyScenario(const Json& capabilities);

 private:
  std::atomic<bool> camera_{true}, microphone_{true}, location_{true}, wifi_{true}, motion_{true};
  std::atomic<bool> wifiLink_{true};
  friend class SimDeviceServices;
};

class SimDeviceServices : public vlm::services::DeviceServices {
 public:
  // `keychainFile`: where the keychain keeps its items (empty: memory only).
  explicit SimDeviceServices(std::string keychainFile = "");

  // The device members of a scenario: "biometrics" (see SimBiometrics) and
  // "keychainFailure" (a status every keychain operation answers; null clears it).
  // "photos" (the folder the photo library serves; by default the shipped
  // fixtures, tests/fixtures/photos) and "photosAuthorization" ("denied",
  // "restricted", "notDetermined" or "authorized", the default).
  // "device": the device facts (see SimDeviceInfo); "jailbroken": true or false. "locale" and "timeZone"
  // (see SimLocaleSettings).
  // "permissions": {"notifications": "authorized"|"denied"|"notDetermined", ...}
  // (the start state of the permission store); "launchNotification" and
  // "pushRegistrationError" (see SimPushNotifications).
  // "position" and "locationServicesEnabled" (see SimLocationProvider).
  // "forceTouch": whether the device tells firm presses apart (true by default).
  // "network": one of SimNetworkMonitor's words. "capabilities": see SimDeviceCapabilities.
  void applyScenario(const Json& scenario);

  vlm::services::Keychain& keychain() override { return keychain_; }
  vlm::services::Biometrics& biometrics() override { return biometrics_; }
  vlm::services::PhotoLibrary& photoLibrary() override { return photoLibrary_; }
  // The real client: the simulated device still talks to real (local) servers.
  vlm::services::HTTPClient& httpClient() override;
  vlm::services::DeviceInfo& deviceInfo() override { return deviceInfo_; }
  vlm::services::LocaleSettings& locale() override { return locale_; }
  SimLocaleSettings& simLocale() { return locale_; }
  vlm::services::PermissionStore& permissions() override { return permissions_; }
  vlm::services::PushNotifications& pushNotifications() override { return push_; }
  vlm::services::Camera& camera() override { return camera_; }
  SimCamera& simCamera() { return camera_; }
  vlm::services::Images& images() override { return images_; }
  SimPushNotifications& simPushNotifications() { return push_; }
  vlm::services::LocationProvider& location() override { return location_; }
  SimLocationProvider& simLocation() { return location_; }
  vlm::services::SystemSounds& systemSounds() override { return sounds_; }
  SimSystemSounds& simSystemSounds() { return sounds_; }
  vlm::services::SpeechSynthesizer& speechSynthesizer() override { return speech_; }
  SimSpeechSynthesizer& simSpeechSynthesizer() { return speech_; }
  vlm::services::QuickActions& quickActions() override { return quickActions_; }
  SimQuickActions& simQuickActions() { return quickActions_; }
  vlm::services::NetworkMonitor& network() override { return network_; }
  SimNetworkMonitor& simNetwork() { return network_; }
  vlm::services::DeviceCapabilities& capabilities() override { return capabilities_; }
  SimDeviceInfo& simDeviceInfo() { return deviceInfo_; }
  vlm::services::FolderPhotoLibrary& simPhotoLibrary() { return photoLibrary_; }
  // The simulated device keeps its files on the real file system, as the desktop does.
  vlm::services::FileSystemAccess& files() override { return vlm::services::defaultFileSystemAccess(); }
  // The folder of pictures the simulated device starts with.
  static std::string defaultPhotosFolder();
  SimKeychain& simKeychain() { return keychain_; }
  SimBiometrics& simBiometrics() { return biometrics_; }

 private:
  SimBiometrics biometrics_;  // before the keychain, which proves presence through it
  SimKeychain keychain_;
  vlm::services::FolderPhotoLibrary photoLibrary_{defaultPhotosFolder()};
  SimDeviceInfo deviceInfo_;
  SimLocaleSettings locale_;
  vlm::services::PermissionStore permissions_;  // in the current sandbox
  SimPushNotifications push_;
  SimLocationProvider location_;
  SimSystemSounds sounds_;
  SimSpeechSynthesizer speech_;
  SimQuickActions quickActions_;  // in the current sandbox
  SimNetworkMonitor network_;
  SimDeviceCapabilities capabilities_;
  SimCamera camera_{photoLibrary_};
  vlm::linux_backend::PixbufImages images_;
};

}  // namespace vlm::sim
