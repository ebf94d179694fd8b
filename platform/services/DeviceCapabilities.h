#pragma once
// What the machine and its desktop offer, as the permission diagnostics ask
// it: a camera, a microphone, location services, Wi-Fi, motion activity,
// the processor, and the desktop's settings. The desktop backend reads V4L2
// devices, ALSA capture devices, GeoClue and NetworkManager on the system
// bus, uname, and opens settings panels through GIO (platform/linux); the
// simulated device has them all unless its scenario says otherwise.
#include <string>

namespace vlm::services {

class DeviceCapabilities {
 public:
  virtual ~DeviceCapabilities() = default;

  // Safe from any thread; each reads the system when asked, so call them off
  // the main thread.
  virtual bool cameraPresent() = 0;
  virtual bool microphonePresent() = 0;
  virtual bool locationServicesEnabled() = 0;
  virtual bool wifiEnabled() = 0;    // the radio is switched on
  virtual bool wifiConnected() = 0;  // a Wi-Fi link is up
  virtual bool motionActivityAvailable() = 0;
  virtual std::string machine() = 0;  // uname's machine: "x86_64", "aarch64", ...

  // Opens the desktop's settings for `area` ("privacy", "location", "camera",
  // "microphone", "notifications", "wifi"); false when nothing could be
  // opened. Main thread.
  virtual bool openSettings(const std::string& area) = 0;
};

// The architecture word of a uname machine: "X86", "X86_64", "ARMv8",
// "ARMv7", "ARMv6", otherwise "unknown".
std::string architectureName(const std::string& machine);

}  // namespace vlm::services
