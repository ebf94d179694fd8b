#pragma once
// The simulated device's services, scripted by tests and by the scenario.
#include <string>

#include "platform/runtime/Json.h"
#include "platform/services/DeviceServices.h"
#include "platform/services/FolderPhotoLibrary.h"
#include "platform/services/PosixFileSystemAccess.h"
#include "platform/sim/SimBiometrics.h"
#include "platform/sim/SimKeychain.h"

namespace vlm::sim {

class SimDeviceServices : public vlm::services::DeviceServices {
 public:
  // `keychainFile`: where the keychain keeps its items (empty: memory only).
  explicit SimDeviceServices(std::string keychainFile = "");

  // The device members of a scenario: "biometrics" (see SimBiometrics) and
  // "keychainFailure" (a status every keychain operation answers; null clears it).
  // "photos" (the folder the photo library serves; by default the shipped
  // fixtures, tests/fixtures/photos) and "photosAuthorization" ("denied",
  // "restricted", "notDetermined" or "authorized", the default).
  void applyScenario(const Json& scenario);

  vlm::services::Keychain& keychain() override { return keychain_; }
  vlm::services::Biometrics& biometrics() override { return biometrics_; }
  vlm::services::PhotoLibrary& photoLibrary() override { return photoLibrary_; }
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
};

}  // namespace vlm::sim
