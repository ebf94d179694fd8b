#pragma once
// The simulated device's camera and library picker, scripted: a capture
// returns the picture file last set (scenario "camera", `velum sim camera
// FILE`), or is cancelled when that is "cancel"; library pickers take the
// scenario's "libraryPicks" in order (a path, or "cancel"; none left cancels).
// "mediaDevices" lists its cameras and microphones:
// [{"kind": "video"|"audio", "label": TEXT, "facing": "front"|"back"}].
#include <deque>
#include <mutex>
#include <optional>
#include <string>

#include "platform/services/Camera.h"

namespace vlm::services {
class FolderPhotoLibrary;
}

namespace vlm::sim {

class SimCamera : public vlm::services::Camera {
 public:
  static constexpr const char* kCancel = "cancel";

  explicit SimCamera(vlm::services::FolderPhotoLibrary& library) : library_(library) {}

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
};

}  // namespace vlm::sim
