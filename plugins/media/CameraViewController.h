#pragma once
// The capture view's logic: one still ("imageCapture") or one movie
// ("mediaRecorder"), handed to a host plugin through CaptureViewHost. The
// window and the pipeline live behind services::Camera (and the camera's
// MovieRecorder), so the state handling runs without a display.
#include <functional>
#include <memory>
#include <string>

#include "platform/runtime/Json.h"
#include "platform/services/Camera.h"

namespace vlm {

// What a plugin implements to receive the capture view's results.
class CaptureViewHost {
 public:
  virtual ~CaptureViewHost() = default;
  // The still the camera took (JPEG bytes and their metadata).
  virtual void receiveImage(const services::CaptureResult& picture) = 0;
  // The capture or the recording failed.
  virtual void receiveError(const std::string& message) = 0;
  // A state report: {"state": "recording"} (keep) and {"state": "inactive", "url": ...}.
  virtual void sendPluginResult(const Json& message, bool keep) = 0;
};

enum class CaptureTask { ImageCapture, MediaRecorder };

class CameraViewController {
 public:
  // `movieFolder` is where movies go: <Library>/NoCloud of the sandbox.
  CameraViewController(CaptureViewHost& host, services::Camera& camera, std::string movieFolder);
  ~CameraViewController();

  // "imageCapture" or "mediaRecorder"; anything else is a still.
  void setTask(const std::string& task);
  void setTime(double milliseconds) { time_ = milliseconds; }
  void setAudio(bool audio) { audio_ = audio; }
  // "frontcamera" selects the front camera; anything else the default one.
  void setCamDirection(const std::string& direction) { frontCamera_ = direction == "frontcamera"; }
  // Called when the view goes away (after a result, an error or a cancel).
  void setOnDismiss(std::function<void()> onDismiss) { onDismiss_ = std::move(onDismiss); }

  CaptureTask task() const { return task_; }
  bool isRecording() const { return videoStarted_; }
  // The movie file being recorded, "" when none.
  const std::string& moviePath() const { return moviePath_; }

  // Opens the camera's capture window. For a still its shutter takes it; for
  // a movie its shutter and cancel come back as shutterPressed() and
  // cancelPressed().
  void present();
  // The shutter for a movie: starts the recording, a second press stops it.
  void shutterPressed();
  // The cancel button: stops a running recording without answering it, removes its file.
  void cancelPressed();

 private:
  void recordingFinished(const std::string& error);
  void movieWindowFailed(const std::string& error);
  void dismiss();

  CaptureViewHost& host_;
  services::Camera& camera_;
  services::MovieRecorder& recorder_;
  std::string movieFolder_;
  CaptureTask task_ = CaptureTask::ImageCapture;
  double time_ = 0;
  bool audio_ = false;
  bool frontCamera_ = false;
  bool videoStarted_ = false;
  bool cancelled_ = false;
  bool stillOpen_ = false;  // the camera's capture window is open for a still
  bool movieOpen_ = false;  // ... for a movie
  std::string moviePath_;
  std::function<void()> onDismiss_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace vlm
