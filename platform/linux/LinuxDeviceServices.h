#pragma once
// The desktop's device services: the keychain on the Secret Service and
// biometrics on fprintd, with prompts as small GTK windows.
#include <memory>
#include <string>

#include "platform/services/DeviceServices.h"

namespace vlm::linux_backend {

class LinuxBiometrics;
class LinuxKeychain;

class LinuxDeviceServices : public vlm::services::DeviceServices {
 public:
  // Items are scoped to the main bundle's identifier.
  LinuxDeviceServices();
  ~LinuxDeviceServices() override;

  vlm::services::Keychain& keychain() override;
  vlm::services::Biometrics& biometrics() override;

 private:
  std::unique_ptr<LinuxBiometrics> biometrics_;
  std::unique_ptr<LinuxKeychain> keychain_;
};

}  // namespace vlm::linux_backend
