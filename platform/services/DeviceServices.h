#pragma once
// The device's services (keychain, biometrics, location, camera, ...), each an
// interface with a real desktop backend (platform/linux) and a simulated one
// (platform/sim). The view controller hands them to plugins through
// vlm::ui::Platform::services().
namespace vlm::services {

class Keychain;
class Biometrics;
class PhotoLibrary;
class FileSystemAccess;
class HTTPClient;
class DeviceInfo;
class LocaleSettings;

class DeviceServices {
 public:
  virtual ~DeviceServices() = default;

  virtual Keychain& keychain() = 0;
  virtual Biometrics& biometrics() = 0;
  virtual PhotoLibrary& photoLibrary() = 0;
  // The file system beneath the sandbox's folders (FileSystemAccess.h).
  virtual FileSystemAccess& files() = 0;
  virtual HTTPClient& httpClient() = 0;
  virtual DeviceInfo& deviceInfo() = 0;
  virtual LocaleSettings& locale() = 0;
};

}  // namespace vlm::services
