#pragma once
// The simulated device's services, scripted by tests and by the scenario.
#include <mutex>
#include <string>

#include "platform/runtime/Json.h"
#include "platform/services/DeviceInfo.h"
#include "platform/services/DeviceServices.h"
#include "platform/services/FolderPhotoLibrary.h"
#include "platform/services/PermissionStore.h"
#include "platform/services/PosixFileSystemAccess.h"
#include "platform/sim/SimBiometrics.h"
#include "platform/sim/SimKeychain.h"
#include "platform/sim/SimPushNotifications.h"

namespace vlm::sim {

// Fixed device facts, so default headers read the same on every machine.
class SimDeviceInfo : public vlm::services::DeviceInfo {
 public:
  SimDeviceInfo();
  vlm::services::DeviceDescription description() const override;
  // Members "model", "manufacturer", "systemName", "systemVersion", "hostName";
  // a member left out keeps its value.
  void applyScenario(const Json& device);

 private:
  mutable std::mutex mutex_;
  vlm::services::DeviceDescription description_;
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
  // "device": the device facts (see SimDeviceInfo).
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
  vlm::services::PermissionStore& permissions() override { return permissions_; }
  vlm::services::PushNotifications& pushNotifications() override { return push_; }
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
  vlm::services::PermissionStore permissions_;  // in the current sandbox
  SimPushNotifications push_;
};

}  // namespace vlm::sim
