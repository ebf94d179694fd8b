#pragma once
// The device's services (keychain, biometrics, location, camera, ...), each an
// interface with a real desktop backend (platform/linux) and a simulated one
// (platform/sim). The view controller hands them to plugins through
// vlm::ui::Platform::services().
namespace vlm::services {

class DeviceServices {
 public:
  virtual ~DeviceServices() = default;
};

}  // namespace vlm::services
