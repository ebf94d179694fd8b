#pragma once
// A DeviceServices that hands every service on to another one. Derive from it
// to replace one or two services and keep the rest, for example the simulated
// device with the desktop's location provider in it.
#include "platform/services/DeviceServices.h"

namespace vlm::services {

class ForwardingDeviceServices : public DeviceServices {
 public:
  explicit ForwardingDeviceServices(DeviceServices& inner) : inner_(inner) {}

  Keychain& keychain() override { return inner_.keychain(); }
  Biometrics& biometrics() override { return inner_.biometrics(); }
  PhotoLibrary& photoLibrary() override { return inner_.photoLibrary(); }
  FileSystemAccess& files() override { return inner_.files(); }
  HTTPClient& httpClient() override { return inner_.httpClient(); }
  DeviceInfo& deviceInfo() override { return inner_.deviceInfo(); }
  LocaleSettings& locale() override { return inner_.locale(); }
  PermissionStore& permissions() override { return inner_.permissions(); }
  PushNotifications& pushNotifications() override { return inner_.pushNotifications(); }
  LocationProvider& location() override { return inner_.location(); }
  SystemSounds& systemSounds() override { return inner_.systemSounds(); }
  SpeechSynthesizer& speechSynthesizer() override { return inner_.speechSynthesizer(); }
  QuickActions& quickActions() override { return inner_.quickActions(); }
  NetworkMonitor& network() override { return inner_.network(); }
  DeviceCapabilities& capabilities() override { return inner_.capabilities(); }
  Camera& camera() override { return inner_.camera(); }
  Images& images() override { return inner_.images(); }

 private:
  DeviceServices& inner_;
};

}  // namespace vlm::services
