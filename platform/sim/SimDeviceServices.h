#pragma once
// The simulated device's services, scripted by tests and by the scenario.
#include <mutex>
#include <string>

#include "platform/runtime/Json.h"
#include "platform/services/DeviceInfo.h"
#include "platform/services/DeviceServices.h"
#include "platform/services/FolderPhotoLibrary.h"
#include "platform/services/Locale.h"
#include "platform/services/PermissionStore.h"
#include "platform/services/PosixFileSystemAccess.h"
#include "platform/sim/SimBiometrics.h"
#include "platform/sim/SimKeychain.h"
#include "platform/linux/PixbufImages.h"
#include "platform/sim/SimCamera.h"
#include "platform/sim/SimPushNotifications.h"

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
  SimCamera camera_{photoLibrary_};
  vlm::linux_backend::PixbufImages images_;
};

}  // namespace vlm::sim
