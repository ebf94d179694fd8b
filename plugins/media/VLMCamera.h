#pragma once
// Takes a picture with the device's camera or picks one from the photo
// library (service "Camera") and answers it as Base64 text, as the URL of a
// temporary file, or as a photo-library URL. The capture view and the picker
// belong to the platform (DeviceServices::camera()); decoding, turning,
// scaling and encoding to its image service, with the geometry of
// VLMPictureOptions. Temporary pictures live in a private folder (tmp/camera,
// 0700), each made anew; `cleanup` removes them.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/runtime/Json.h"
#include "plugins/media/VLMPictureOptions.h"
#include "shell/VLMPlugin.h"
#include "shell/VLMPluginResult.h"

namespace vlm::services {
class DeviceServices;
class Images;
struct CaptureResult;
struct LibraryPick;
struct LocationFix;
class LocationUpdates;
}  // namespace vlm::services

class VLMCamera : public VLMNamedPlugin<VLMCamera> {
 public:
  static constexpr const char* kClassName = "VLMCamera";
  const VLMActionTable& actions() const override;

  void takePicture(const VLMInvokedUrlCommand& command);
  void cleanup(const VLMInvokedUrlCommand& command);
  // Popovers anchor library pickers on tablets; a desktop picker is a window of its own.
  void repositionPopover(const VLMInvokedUrlCommand& command) {}

  void dispose() override;

  // Texts the page receives.
  static constexpr const char* kNoCamera = "No camera available";
  static constexpr const char* kNoCameraAccess = "has no access to camera";
  static constexpr const char* kNoImageSelected = "no image selected";
  static constexpr const char* kNoAssetsAccess = "has no access to assets";
  static constexpr const char* kCleanupFailed = "One or more files failed to be deleted.";
  // The folder below the sandbox's tmp/ that holds temporary pictures.
  static constexpr const char* kTemporaryFolder = "camera";
  static constexpr const char* kTemporaryPrefix = "vlm_photo_";

  // The permission the source needs: "camera" or "photos".
  static const char* permissionForSource(int sourceType);

  // The picture as the options want it: decoded, turned upright when asked,
  // scaled (to fit, or cropped), and encoded as JPEG or PNG. nullopt with
  // `error` when the bytes are no picture or cannot be encoded.
  static std::optional<Bytes> encodedPicture(vlm::services::Images& images, const Bytes& data,
                                             const VLMPictureOptions& options, std::string& error);

  // How long a geolocated capture waits for a position before it is answered
  // without GPS data.
  static constexpr int kPositionWaitMilliseconds = 4000;
  // A position fix as the "{GPS}" dictionary of the capture metadata:
  // coordinates with their N/S and E/W references, the altitude when known,
  // the fix's UTC time and date, speed (km/h) and heading when known.
  static Json gpsDictionary(const vlm::services::LocationFix& fix);

 private:
  struct PositionWait;
  struct Command {
    std::optional<std::string> callbackId;
    VLMPictureOptions options;
  };

  vlm::services::DeviceServices* services() const;
  void send(const std::optional<std::string>& callbackId, VLMCommandStatus status, const std::string& message);
  void authorized(Command command);
  void open(Command command);
  void captured(const Command& command, vlm::services::CaptureResult result);
  void picked(const Command& command, vlm::services::LibraryPick pick);
  // Decodes, corrects, scales and encodes on the background runner, then answers.
  // `metadata`: the capture's, merged into a camera JPEG with CameraUsesGeolocation.
  void processInBackground(const Command& command, Bytes data, std::optional<std::string> referenceURL,
                           Json metadata = nullptr);
  void askPermission(const std::string& permission, std::function<void(bool)> answer);

  // Asks the location service for one fix; `then` gets it, or nullopt when
  // location is off, refused or failed, or no fix came in time. Main thread.
  void awaitPosition(std::function<void(std::optional<vlm::services::LocationFix>)> then);

  // The command whose capture view or picker is open.
  std::optional<Command> open_;
  // Geolocated captures waiting for their position.
  std::vector<std::shared_ptr<PositionWait>> positionWaits_;
};
