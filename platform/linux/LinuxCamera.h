#pragma once
// The desktop's camera: a GTK capture window with a live GStreamer preview
// (the first video source GstDeviceMonitor finds, a V4L2 or PipeWire camera,
// a front-facing one when asked for; videotestsrc where there is none), a
// shutter and a cancel button. For a movie the preview's pipeline has a tee
// from which the GstMovieRecorder records while the preview goes on. The
// library picker is the GTK file chooser on the photo library's folder,
// filtered to pictures and videos.
#include <functional>
#include <memory>
#include <string>

#include "platform/linux/GstMovieRecorder.h"
#include "platform/services/Camera.h"

namespace vlm::services {
class FolderPhotoLibrary;
}

namespace vlm::linux_backend {

class LinuxCamera : public vlm::services::Camera {
 public:
  using LibraryAccess = std::function<vlm::services::FolderPhotoLibrary&()>;
  // `sources`: test sources in place of the camera and the microphone.
  explicit LinuxCamera(LibraryAccess library, MediaSources sources = {});
  ~LinuxCamera() override;

  bool isCameraAvailable() override;
  void takePicture(const vlm::services::CaptureRequest& request, CaptureCompletion completion) override;
  void pickFromLibrary(unsigned mediaType, PickCompletion completion) override;
  void dismiss() override;
  // GstDeviceMonitor's "Video/Source" and "Audio/Source" devices (V4L2,
  // PipeWire, PulseAudio); a camera's facing from libcamera's location.
  std::vector<vlm::services::MediaDeviceDescription> mediaDevices() override;
  void presentMovieWindow(const vlm::services::CaptureRequest& request,
                          vlm::services::MovieWindowEvents events) override;
  void showRecording(bool recording) override;
  vlm::services::MovieRecorder& movieRecorder() override { return recorder_; }

  // The open capture window's shutter, as a click on it would (tests and the
  // simulated device drive the window with it); false when no window is open
  // or no frame has arrived yet.
  bool pressShutter();
  // The open movie window's cancel button; false when none is open.
  bool pressCancel();
  bool isCaptureOpen() const;
  // Whether the open capture window shows a camera frame yet.
  bool hasPreviewFrame() const;
  // Writes what the open capture window shows to a PNG; false when none is open.
  bool snapshotToPNG(const std::string& path) const;

  struct CaptureWindow;
  struct Picker;

 private:
  void openWindow(const vlm::services::CaptureRequest& request, std::shared_ptr<CaptureWindow> session);

  LibraryAccess library_;
  MediaSources sources_;
  GstMovieRecorder recorder_;
  std::shared_ptr<CaptureWindow> capture_;
  std::shared_ptr<Picker> picker_;
};

}  // namespace vlm::linux_backend
