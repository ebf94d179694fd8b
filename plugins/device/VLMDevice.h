#pragma once
// What the page may know about the device (service "Device"): maker, model,
// platform, system version, an identifier of this installation, the shell's
// version and whether the device is simulated.
#include <string>

#include "platform/runtime/Json.h"
#include "shell/VLMPlugin.h"

class VLMDevice : public VLMNamedPlugin<VLMDevice> {
 public:
  static constexpr const char* kClassName = "VLMDevice";
  const VLMActionTable& actions() const override;

  void getDeviceInfo(const VLMInvokedUrlCommand& command);

  Json deviceProperties() const;
  // Kept in the standard user defaults under "VLMUUID": made once, a random
  // UUID, so it lasts as long as the application's data.
  static std::string uniqueAppInstanceIdentifier();
  static std::string velumVersion();
};

// Whether the application runs with more rights than a user application
// should have (service "JailbreakDetection"): as root, or with a system
// folder writable. The simulated device answers its scenario's "jailbroken".
class JailbreakDetection : public VLMNamedPlugin<JailbreakDetection> {
 public:
  static constexpr const char* kClassName = "JailbreakDetection";
  const VLMActionTable& actions() const override;

  void isJailbroken(const VLMInvokedUrlCommand& command);
};
