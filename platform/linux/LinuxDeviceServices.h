#pragma once
// The desktop's device services: the keychain on the Secret Service and
// biometrics on fprintd, with prompts as small GTK windows.
#include <memory>
#include <mutex>
#include <string>

#include "platform/services/DeviceServices.h"
#include "platform/linux/LinuxDeviceCapabilities.h"
#include "platform/linux/LinuxDeviceInfo.h"
#include "platform/linux/LinuxQuickActions.h"
#include "platform/services/Locale.h"
#include "platform/services/FolderPhotoLibrary.h"
#include "platform/services/PermissionStore.h"

namespace vlm::linux_backend {

class LinuxBiometrics;
class LinuxKeychain;
class LinuxPushNotifications;
class GeoClueLocationProvider;
class LinuxSystemSounds;
class EspeakSpeechSynthesizer;
class LinuxNetworkMonitor;
class LinuxCamera;
class PixbufImages;

class LinuxDeviceServices : public vlm::services::DeviceServices {
 public:
  // Items are scoped to the main bundle's identifier.
  LinuxDeviceServices();
  ~LinuxDeviceServices() override;

  vlm::services::Keychain& keychain() override;
  vlm::services::Biometrics& biometrics() override;
  // The user's Pictures folder (XDG), ~/Pictures when none is configured.
  vlm::services::PhotoLibrary& photoLibrary() override;
  // The real file system, through descriptors (PosixFileSystemAccess).
  vlm::services::FileSystemAccess& files() override;
  // The process's libcurl client.
  vlm::services::HTTPClient& httpClient() override;
  vlm::services::DeviceInfo& deviceInfo() override { return deviceInfo_; }
  // The POSIX locale environment and the system's time zone.
  vlm::services::LocaleSettings& locale() override { return locale_; }
  // The shell's own record in the data directory.
  vlm::services::PermissionStore& permissions() override { return permissions_; }
  // Session-bus notifications, launcher badge and a UnifiedPush distributor.
  vlm::services::PushNotifications& pushNotifications() override;
  // GeoClue 2 on the system bus, for the application's desktop id.
  vlm::services::LocationProvider& location() override;
  // A generated tone, and espeak-ng, through GStreamer's audio output.
  vlm::services::SystemSounds& systemSounds() override;
  vlm::services::SpeechSynthesizer& speechSynthesizer() override;
  // Kept for the desktop entry; firm presses from pressure-reporting input.
  vlm::services::QuickActions& quickActions() override { return quickActions_; }
  // NetworkManager and GNetworkMonitor; made on first use (main thread).
  vlm::services::NetworkMonitor& network() override;
  // V4L2, ALSA, GeoClue, NetworkManager, uname, GNOME Settings.
  vlm::services::DeviceCapabilities& capabilities() override { return capabilities_; }
  // A GTK capture window over GStreamer, and a file chooser on the photo library.
  vlm::services::Camera& camera() override;
  vlm::services::Images& images() override;

 private:
  std::unique_ptr<LinuxBiometrics> biometrics_;
  std::unique_ptr<LinuxKeychain> keychain_;
  std::once_flag photoLibraryOnce_;
  std::unique_ptr<vlm::services::FolderPhotoLibrary> photoLibrary_;
  LinuxDeviceInfo deviceInfo_;
  class EnvironmentLocale : public vlm::services::LocaleSettings {
   public:
    vlm::services::LocalePreferences preferences() const override;
  } locale_;
  vlm::services::PermissionStore permissions_;
  std::unique_ptr<LinuxPushNotifications> push_;
  std::unique_ptr<GeoClueLocationProvider> location_;
  // Made on first use (main thread).
  std::unique_ptr<LinuxSystemSounds> sounds_;
  std::unique_ptr<EspeakSpeechSynthesizer> speech_;
  LinuxQuickActions quickActions_;
  std::unique_ptr<LinuxNetworkMonitor> network_;
  LinuxDeviceCapabilities capabilities_;
  std::unique_ptr<LinuxCamera> camera_;
  std::unique_ptr<PixbufImages> images_;
};

}  // namespace vlm::linux_backend
