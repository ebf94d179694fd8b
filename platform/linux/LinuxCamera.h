#pragma once
// The desktop's camera: a GTK capture window with a live GStreamer preview
// (the first video source GstDeviceMonitor finds, a V4L2 or PipeWire camera;
// videotestsrc where there is none), a shutter and a cancel button. The
// library picker is the GTK file chooser on the photo library's folder,
// filtered to pictures and videos.
#include <functional>
#include <memory>
#include <string>

#include "platform/services/Camera.h"

namespace vlm::services {
class FolderPhotoLibrary;
}

namespace vlm::linux_backend {

class LinuxCamera : public vlm::services::Camera {
 public:
  using LibraryAccess = std::function<vlm::services::FolderPhotoLibrary&()>;
  explicit LinuxCamera(LibraryAccess library);
  ~LinuxCamera() override;

  bool isCameraAvailable() override;
  void takePicture(const vlm::services::CaptureRequest& request, CaptureCompletion completion) override;
  void pickFromLibrary(unsigned mediaType, PickCompletion completion) override;
  void dismiss() override;
  // GstDeviceMonitor's "Video/Source" and "Audio/Source" devices (V4L2,
  // PipeWire, PulseAudio); a camera's facing from libcamera's location.
  std::vector<vlm::services::MediaDeviceDescription> mediaDevices() override;

  // The open capture window's shutter, as a click on it would (tests drive
  // the window with it); false when no frame has arrived yet.
  bool pressShutter();
  // Whether the open capture window shows a camera frame yet.
  bool hasPreviewFrame() const;
  // Writes what the open capture window shows to a PNG; false when none is open.
  bool snapshotToPNG(const std::string& path) const;

  struct CaptureWindow;
  struct Picker;

 private:
  LibraryAccess library_;
  std::shared_ptr<CaptureWindow> capture_;
  std::shared_ptr<Picker> picker_;
};

}  // namespace vlm::linux_backend
