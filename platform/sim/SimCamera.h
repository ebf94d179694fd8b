#pragma once
// The simulated device's camera and library picker, scripted: a capture
// returns the picture file last set (scenario "camera", `velum sim camera
// FILE`), or is cancelled when that is "cancel"; library pickers take the
// scenario's "libraryPicks" in order (a path, or "cancel"; none left cancels).
// "mediaDevices" lists its cameras and microphones:
// [{"kind": "video"|"audio", "label": TEXT, "facing": "front"|"back"}].
// A movie is real: the desktop's capture window and recorder, with a live
// test picture and a test tone for camera and microphone; its shutter and
// cancel are pressed with `velum sim shutter` and `velum sim capture-cancel`.
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/services/Camera.h"

namespace vlm::services {
class FolderPhotoLibrary;
}

namespace vlm::linux_backend {
class LinuxCamera;
}

namespace vlm::sim {

class SimCamera : public vlm::services::Camera {
 public:
  static constexpr const char* kCancel = "cancel";

  // The gst-launch descriptions of the movie window's camera and microphone.
  static constexpr const char* kMovieVideo = "videotestsrc is-live=true pattern=ball";
  static constexpr const char* kMovieAudio = "audiotestsrc is-live=true wave=sine";

  explicit SimCamera(vlm::services::FolderPhotoLibrary& library);
  ~SimCamera() override;

  // "camera" and "libraryPicks" of a scenario.
  void applyScenario(const Json& scenario);
  // The picture the next captures return, or "cancel".
  void setPicture(const std::string& pathOrCancel);

  bool isCameraAvailable() override { return true; }
  void takePicture(const vlm::services::CaptureRequest& request, CaptureCompletion completion) override;
  void pickFromLibrary(unsigned mediaType, PickCompletion completion) override;
  void dismiss() override;
  // "mediaDevices" of the scenario, else a front and a back camera and a microphone.
  std::vector<vlm::services::MediaDeviceDescription> mediaDevices() override;
  // Logs "velum-sim: capture view (movie)".
  void presentMovieWindow(const vlm::services::CaptureRequest& request,
                          vlm::services::MovieWindowEvents events) override;
  void showRecording(bool recording) override;
  vlm::services::MovieRecorder& movieRecorder() override;

  // The open movie window's buttons; false when none is open (the shutter
  // also while the window shows no picture yet).
  bool pressShutter();
  bool pressCancel();
  bool isMovieWindowOpen() const;
  // Writes what the open movie window shows to a PNG; false when none is open
  // or it is not drawn yet.
  bool snapshotToPNG(const std::string& path) const;

 private:
  void answerOpenAsCancelled();

  vlm::services::FolderPhotoLibrary& library_;
  std::mutex mutex_;
  std::string picture_;
  std::deque<std::string> picks_;
  std::optional<std::vector<vlm::services::MediaDeviceDescription>> devices_;
  // What is open: answered on a later main-loop turn, as a view would.
  CaptureCompletion openCapture_;
  PickCompletion openPick_;
  std::unique_ptr<vlm::linux_backend::LinuxCamera> movieCamera_;
};

}  // namespace vlm::sim
