#include "platform/linux/LinuxDeviceServices.h"

#include "platform/linux/LinuxBiometrics.h"
#include "platform/linux/LinuxKeychain.h"
#include "platform/runtime/Bundle.h"

namespace vlm::linux_backend {

LinuxDeviceServices::LinuxDeviceServices()
    : biometrics_(std::make_unique<LinuxBiometrics>(gtkBiometricPromptPresenter())),
      keychain_(std::make_unique<LinuxKeychain>(vlm::Bundle::mainBundle().bundleIdentifier(), *biometrics_)) {}

LinuxDeviceServices::~LinuxDeviceServices() = default;

vlm::services::Keychain& LinuxDeviceServices::keychain() { return *keychain_; }
vlm::services::Biometrics& LinuxDeviceServices::biometrics() { return *biometrics_; }

}  // namespace vlm::linux_backend
