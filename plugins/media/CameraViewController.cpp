/*
 * Runs one capture, still or movie, and reports it to the host. present() opens the window; a
 * still ends in the camera's callback, while a movie goes through shutterPressed() and the
 * recorder to recordingFinished(). These endings meet in dismiss(), which closes a movie window
 * and tells the owner. Callbacks check the shared alive_ flag before touching the view, as they
 * may arrive after it is destroyed.
 */
#include "plugins/media/CameraViewController.h"

#include <filesystem>
#include <system_error>

#include "platform/runtime/Log.h"
#include "platform/runtime/URL.h"
#include "platform/runtime/UUID.h"

namespace vlm {

namespace fs = std::filesystem;
namespace svc = vlm::services;

CameraViewController::CameraViewController(CaptureViewHost& host, svc::Camera& camera, std::string movieFolder)
    : host_(host), camera_(camera), recorder_(camera.movieRecorder()), movieFolder_(std::move(movieFolder)) {}

// The flag is cleared first, so a callback set off by closing or stopping below no longer reaches
// the members.
CameraViewController::~CameraViewController() {
  *alive_ = false;
  // Closing the window fails a recording still running; either way the
  // recording's end removes its file, as the view is no longer there to take it.
  if (movieOpen_ || stillOpen_)
    camera_.dismiss();
  else if (videoStarted_)
    recorder_.stop();
}

void CameraViewController::setTask(const std::string& task) {
  task_ = task == "mediaRecorder" ? CaptureTask::MediaRecorder : CaptureTask::ImageCapture;
}

void CameraViewController::present() {
  svc::CaptureRequest request;
  request.frontCamera = frontCamera_;
  std::weak_ptr<bool> alive = alive_;
  if (task_ == CaptureTask::MediaRecorder) {
    auto live = [alive] {
      auto flag = alive.lock();
      return flag && *flag;
    };
    svc::MovieWindowEvents events;
    events.shutter = [this, live] {
      if (live()) shutterPressed();
    };
    events.cancel = [this, live] {
      if (live()) cancelPressed();
    };
    events.failed = [this, live](std::string error) {
      if (live()) movieWindowFailed(error);
    };
    movieOpen_ = true;
    return camera_.presentMovieWindow(request, std::move(events));
  }
  stillOpen_ = true;
  camera_.takePicture(request, [this, alive](svc::CaptureResult result) {
    // A missing flag and a false one both mean that the view is gone.
    if (auto live = alive.lock(); !live || !*live) return;
    stillOpen_ = false;
    switch (result.outcome) {
      case svc::CaptureOutcome::Taken:
        host_.receiveImage(result);
        break;
      case svc::CaptureOutcome::Failed:
        host_.receiveError(result.error);
        break;
      // A cancelled still sends nothing to the host; the owner learns of it only through
      // onDismiss_.
      case svc::CaptureOutcome::Cancelled:
        break;
    }
    dismiss();
  });
}

void CameraViewController::shutterPressed() {
  if (task_ != CaptureTask::MediaRecorder) return;
  if (videoStarted_) {
    // The recorder answers through recordingFinished once the file is closed.
    recorder_.stop();
    return;
  }
  std::error_code error;
  fs::create_directories(movieFolder_, error);
  // A folder that cannot be created is only logged, and the recording is still attempted.
  if (error) vlm::log("Camera: cannot create " + movieFolder_ + ": " + error.message());
  moviePath_ = (fs::path(movieFolder_) / (vlm::randomUUID() + "." + recorder_.fileExtension())).string();
  // Set before the recorder starts, so a second press stops this recording instead of starting
  // another.
  videoStarted_ = true;
  cancelled_ = false;
  camera_.showRecording(true);
  host_.sendPluginResult({{"state", "recording"}}, true);
  svc::MovieRequest request;
  request.path = moviePath_;
  request.maxMilliseconds = time_;
  request.frontCamera = frontCamera_;
  request.audio = audio_;
  std::weak_ptr<bool> alive = alive_;
  // The path is captured by value because moviePath_ no longer exists once the view is gone.
  recorder_.start(request, [this, alive, path = moviePath_](std::string error) {
    if (auto live = alive.lock(); live && *live) return recordingFinished(error);
    // The view went away while it recorded: nobody is left to take the file.
    std::error_code ignored;
    fs::remove(path, ignored);
  });
}

void CameraViewController::cancelPressed() {
  if (videoStarted_) {
    // The flag makes recordingFinished() delete the file and send no result.
    cancelled_ = true;
    recorder_.stop();
    return;
  }
  // The capture window answers its cancel, which dismisses the view.
  if (task_ == CaptureTask::ImageCapture && stillOpen_) return camera_.dismiss();
  dismiss();
}

// Cancellation is tested before the error, so a cancelled recording that also failed is not
// reported.
void CameraViewController::recordingFinished(const std::string& error) {
  videoStarted_ = false;
  if (cancelled_) {
    std::error_code ignored;
    fs::remove(moviePath_, ignored);
    moviePath_.clear();
  } else if (!error.empty()) {
    moviePath_.clear();
    host_.receiveError(error);
  } else {
    host_.sendPluginResult({{"state", "inactive"}, {"url", URL::fileURLWithPath(moviePath_).absoluteString()}}, false);
  }
  dismiss();
}

void CameraViewController::movieWindowFailed(const std::string& error) {
  // A recording that was running has answered already through its recorder.
  if (!movieOpen_) return;
  // Cleared before dismiss(), so the failed window is not closed a second time.
  movieOpen_ = false;
  host_.receiveError(error);
  dismiss();
}

void CameraViewController::dismiss() {
  // The flag is cleared before the window closes, so a failure event caused by closing is ignored
  // by movieWindowFailed().
  if (std::exchange(movieOpen_, false)) camera_.dismiss();
  if (onDismiss_) onDismiss_();
}

}  // namespace vlm
