#pragma once
// The desktop's capabilities for the permission diagnostics:
//  - camera: a V4L2 device that captures video (/dev/video*);
//  - microphone: an ALSA capture device (/proc/asound/pcm), which every
//    PipeWire or PulseAudio source of the machine's own hardware sits on;
//  - location services: GeoClue on the system bus (running or activatable),
//    and the desktop's location switch where GNOME's schema is installed;
//  - Wi-Fi: NetworkManager's "WirelessEnabled" and an activated Wi-Fi device;
//  - motion activity: none on a desktop;
//  - settings: GNOME Settings' panel for the area, started through GIO.
#include "platform/services/DeviceCapabilities.h"

namespace vlm::linux_backend {

class LinuxDeviceCapabilities : public vlm::services::DeviceCapabilities {
 public:
  bool cameraPresent() override;
  bool microphonePresent() override;
  bool locationServicesEnabled() override;
  bool wifiEnabled() override;
  bool wifiConnected() override;
  bool motionActivityAvailable() override { return false; }
  std::string machine() override;
  bool openSettings(const std::string& area) override;
};

}  // namespace vlm::linux_backend
