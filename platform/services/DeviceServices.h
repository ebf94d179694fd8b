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
class PermissionStore;
class PushNotifications;
class LocationProvider;
class SystemSounds;
class SpeechSynthesizer;
class QuickActions;
class NetworkMonitor;
class DeviceCapabilities;
class Camera;
class Images;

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
  // What the user allowed (PermissionStore.h), kept in the data directory.
  virtual PermissionStore& permissions() = 0;
  // Notification centre and push transport (PushNotifications.h).
  virtual PushNotifications& pushNotifications() = 0;
  // Position fixes (LocationProvider.h).
  virtual LocationProvider& location() = 0;
  // The shell's own short sounds, such as the beep (SystemSounds.h).
  virtual SystemSounds& systemSounds() = 0;
  // Text to speech (SpeechSynthesizer.h).
  virtual SpeechSynthesizer& speechSynthesizer() = 0;
  // The home-screen quick actions and firm presses (QuickActions.h).
  virtual QuickActions& quickActions() = 0;
  // The network path: reachability and the kind of link (NetworkMonitor.h).
  virtual NetworkMonitor& network() = 0;
  // Camera, microphone, location services, Wi-Fi, ... (DeviceCapabilities.h).
  virtual DeviceCapabilities& capabilities() = 0;
  // The capture view and the picture-library picker (Camera.h).
  virtual Camera& camera() = 0;
  // Decoding, drawing and encoding pictures (Images.h).
  virtual Images& images() = 0;
};

}  // namespace vlm::services
