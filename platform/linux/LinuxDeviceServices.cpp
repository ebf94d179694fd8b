/*
 * Owns the desktop's services and hands them out by reference, so callers must not outlive this
 * object with them. Some are built with the object, while sounds, speech, network, camera and
 * photo library wait for their first use. The HTTP client and file system are the process's shared
 * ones and are not owned here. The keychain works with the biometrics made before it, and the
 * camera reaches the photo library through a callback.
 */
#include "platform/linux/LinuxDeviceServices.h"

#include <glib.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "platform/linux/EspeakSpeechSynthesizer.h"
#include "platform/linux/LinuxBiometrics.h"
#include "platform/linux/LinuxCamera.h"
#include "platform/linux/PixbufImages.h"
#include "platform/linux/LinuxKeychain.h"
#include "platform/linux/LinuxLocation.h"
#include "platform/linux/LinuxNetworkMonitor.h"
#include "platform/linux/LinuxPushNotifications.h"
#include "platform/linux/LinuxSystemSounds.h"
#include "platform/runtime/Bundle.h"
#include "platform/services/PosixFileSystemAccess.h"
#include "platform/services/HTTPClient.h"

namespace vlm::linux_backend {

namespace {

// The IANA name in a path below a zoneinfo folder, "" otherwise.
std::string zoneFromPath(const std::string& path) {
  const auto at = path.find("zoneinfo/");
  // Skips the 9 characters of "zoneinfo/": "/usr/share/zoneinfo/Europe/Paris" gives
  // "Europe/Paris".
  return at == std::string::npos ? "" : path.substr(at + 9);
}

// TZ when it names a zone, else /etc/timezone, else the zone /etc/localtime
// links to; "UTC" when none of them says.
std::string systemTimeZone() {
  if (const char* tz = std::getenv("TZ"); tz && *tz) {
    // POSIX allows a leading colon, so ":Europe/Paris" gives "Europe/Paris". A path is cut to its
    // zone; one outside a zoneinfo folder becomes empty and the search goes on to the files.
    std::string name = tz[0] == ':' ? tz + 1 : tz;
    if (!name.empty() && name[0] == '/') name = zoneFromPath(name);
    if (!name.empty()) return name;
  }
  std::ifstream file("/etc/timezone");
  std::string line;
  if (std::getline(file, line) && !line.empty()) return line;
  char target[512];
  // readlink adds no terminating zero, so the string below is built from the returned length. A
  // negative length, as when /etc/localtime is not a link, leads to "UTC".
  const ssize_t length = ::readlink("/etc/localtime", target, sizeof target - 1);
  if (length > 0) {
    const std::string zone = zoneFromPath(std::string(target, static_cast<std::size_t>(length)));
    if (!zone.empty()) return zone;
  }
  return "UTC";
}

}  // namespace

vlm::services::LocalePreferences LinuxDeviceServices::EnvironmentLocale::preferences() const {
  // The environment does not change while the shell runs.
  static const vlm::services::LocalePreferences preferences =
      vlm::services::localeFromEnvironment([](const char* name) { return std::getenv(name); }, systemTimeZone());
  return preferences;
}

// Members are initialised in the order the class declares them, not the order here. biometrics_
// must stay declared before keychain_, which is given a reference to it; destruction then also
// takes the keychain first.
LinuxDeviceServices::LinuxDeviceServices()
    : biometrics_(std::make_unique<LinuxBiometrics>(gtkBiometricPromptPresenter())),
      keychain_(std::make_unique<LinuxKeychain>(vlm::Bundle::mainBundle().bundleIdentifier(), *biometrics_)),
      push_(std::make_unique<LinuxPushNotifications>(vlm::Bundle::mainBundle().bundleIdentifier())),
      location_(std::make_unique<GeoClueLocationProvider>(vlm::Bundle::mainBundle().bundleIdentifier())),
      images_(std::make_unique<PixbufImages>()) {}

// Defined here, where the service types are complete; the header only forward-declares them, and
// unique_ptr cannot delete an incomplete type.
LinuxDeviceServices::~LinuxDeviceServices() = default;

vlm::services::Keychain& LinuxDeviceServices::keychain() { return *keychain_; }
vlm::services::Biometrics& LinuxDeviceServices::biometrics() { return *biometrics_; }

vlm::services::PushNotifications& LinuxDeviceServices::pushNotifications() { return *push_; }

vlm::services::LocationProvider& LinuxDeviceServices::location() { return *location_; }

vlm::services::SystemSounds& LinuxDeviceServices::systemSounds() {
  // Made without a lock, unlike the photo library, so first use must stay on the main thread.
  if (!sounds_) sounds_ = std::make_unique<LinuxSystemSounds>();
  return *sounds_;
}

vlm::services::SpeechSynthesizer& LinuxDeviceServices::speechSynthesizer() {
  if (!speech_) speech_ = std::make_unique<EspeakSpeechSynthesizer>();
  return *speech_;
}

vlm::services::NetworkMonitor& LinuxDeviceServices::network() {
  if (!network_) network_ = std::make_unique<LinuxNetworkMonitor>();
  return *network_;
}

vlm::services::Camera& LinuxDeviceServices::camera() {
  if (!camera_) {
    // The callback puts off making the library until the camera needs it. It calls photoLibrary()
    // for that effect, then returns the member, because the accessor's return type is only the
    // PhotoLibrary interface.
    camera_ = std::make_unique<LinuxCamera>([this]() -> vlm::services::FolderPhotoLibrary& {
      photoLibrary();
      return *photoLibrary_;
    });
  }
  return *camera_;
}

vlm::services::Images& LinuxDeviceServices::images() { return *images_; }

vlm::services::HTTPClient& LinuxDeviceServices::httpClient() { return vlm::services::sharedHTTPClient(); }

vlm::services::PhotoLibrary& LinuxDeviceServices::photoLibrary() {
  // Made on first use: the folder is looked up when a page first asks for a photo.
  std::call_once(photoLibraryOnce_, [this] {
    // GLib returns null when no Pictures folder is configured; home "/home/user" then gives
    // "/home/user/Pictures".
    const char* pictures = g_get_user_special_dir(G_USER_DIRECTORY_PICTURES);
    photoLibrary_ = std::make_unique<vlm::services::FolderPhotoLibrary>(
        pictures && *pictures ? std::string(pictures) : std::string(g_get_home_dir()) + "/Pictures");
    photoLibrary_->setConsent(&permissions_);
  });
  return *photoLibrary_;
}

vlm::services::FileSystemAccess& LinuxDeviceServices::files() {
  // One real file system: the same instance as everywhere else in the process.
  return vlm::services::defaultFileSystemAccess();
}

}  // namespace vlm::linux_backend
