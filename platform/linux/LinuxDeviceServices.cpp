#include "platform/linux/LinuxDeviceServices.h"

#include <glib.h>

#include "platform/linux/LinuxBiometrics.h"
#include "platform/linux/LinuxKeychain.h"
#include "platform/linux/LinuxPushNotifications.h"
#include "platform/runtime/Bundle.h"
#include "platform/services/PosixFileSystemAccess.h"
#include "platform/services/HTTPClient.h"

namespace vlm::linux_backend {

LinuxDeviceServices::LinuxDeviceServices()
    : biometrics_(std::make_unique<LinuxBiometrics>(gtkBiometricPromptPresenter())),
      keychain_(std::make_unique<LinuxKeychain>(vlm::Bundle::mainBundle().bundleIdentifier(), *biometrics_)),
      push_(std::make_unique<LinuxPushNotifications>(vlm::Bundle::mainBundle().bundleIdentifier())) {}

LinuxDeviceServices::~LinuxDeviceServices() = default;

vlm::services::Keychain& LinuxDeviceServices::keychain() { return *keychain_; }
vlm::services::Biometrics& LinuxDeviceServices::biometrics() { return *biometrics_; }

vlm::services::PushNotifications& LinuxDeviceServices::pushNotifications() { return *push_; }

vlm::services::HTTPClient& LinuxDeviceServices::httpClient() { return vlm::services::sharedHTTPClient(); }

vlm::services::PhotoLibrary& LinuxDeviceServices::photoLibrary() {
  // Made on first use: the folder is looked up when a page first asks for a photo.
  std::call_once(photoLibraryOnce_, [this] {
    const char* pictures = g_get_user_special_dir(G_USER_DIRECTORY_PICTURES);
    photoLibrary_ = std::make_unique<vlm::services::FolderPhotoLibrary>(
        pictures && *pictures ? std::string(pictures) : std::string(g_get_home_dir()) + "/Pictures");
  });
  return *photoLibrary_;
}

vlm::services::FileSystemAccess& LinuxDeviceServices::files() {
  // One real file system: the same instance as everywhere else in the process.
  return vlm::services::defaultFileSystemAccess();
}

}  // namespace vlm::linux_backend
