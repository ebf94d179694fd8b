/*
 * Plays a device's camera and photo picker from scripted state. applyScenario and setPicture store
 * the answers in picture_, picks_ and devices_ under mutex_; takePicture and pickFromLibrary park
 * the caller's completion, copy the scripted answer and queue a main-loop task that delivers it.
 * openCapture_ and openPick_ are touched without the mutex, so calls that open, answer or dismiss
 * belong on the main loop's thread. Opening something new first cancels what is still waiting, and
 * movie calls are handed on to movieCamera_.
 */
#include "platform/sim/SimCamera.h"

#include <fstream>
#include <iterator>

#include "platform/linux/LinuxCamera.h"
#include "platform/runtime/Log.h"
#include "platform/runtime/MainLoop.h"
#include "platform/runtime/MimeTypes.h"
#include "platform/runtime/PrivateFiles.h"
#include "platform/services/FolderPhotoLibrary.h"

namespace vlm::sim {

namespace svc = vlm::services;

namespace {

// The slash test keeps a dot in a folder name from counting: "/a.b/clip" gives "", "/a.b/clip.mov"
// gives "mov".
std::string extensionOf(const std::string& path) {
  const auto slash = path.rfind('/');
  const auto dot = path.rfind('.');
  return dot == std::string::npos || (slash != std::string::npos && dot < slash) ? "" : path.substr(dot + 1);
}

}  // namespace

// The library is held by reference and must outlive this object.
SimCamera::SimCamera(svc::FolderPhotoLibrary& library)
    : library_(library),
      movieCamera_(std::make_unique<vlm::linux_backend::LinuxCamera>(
          [this]() -> svc::FolderPhotoLibrary& { return library_; },
          vlm::linux_backend::MediaSources{kMovieVideo, kMovieAudio})) {}

// Defined here because LinuxCamera is only forward-declared in the header, and unique_ptr needs
// the complete type to delete it.
SimCamera::~SimCamera() = default;

// Keys that are absent leave earlier settings in place. setPicture locks mutex_ itself, so it must
// stay outside the locked sections: the mutex is not recursive.
void SimCamera::applyScenario(const Json& scenario) {
  if (!scenario.is_object()) return;
  if (auto it = scenario.find("camera"); it != scenario.end() && it->is_string()) setPicture(it->get<std::string>());
  if (auto it = scenario.find("mediaDevices"); it != scenario.end() && it->is_array()) {
    std::vector<svc::MediaDeviceDescription> devices;
    for (const auto& entry : *it) {
      if (!entry.is_object()) continue;
      svc::MediaDeviceDescription device;
      const bool audio = entry.value("kind", "video") == "audio";
      device.kind = audio ? svc::MediaDeviceKind::Audio : svc::MediaDeviceKind::Video;
      device.typeName = audio ? "Audio/Source" : "Video/Source";
      device.label = entry.value("label", "");
      const std::string facing = entry.value("facing", "");
      device.facing = facing == "front" ? svc::CameraFacing::Front
                      : facing == "back" ? svc::CameraFacing::Back
                                         : svc::CameraFacing::Unknown;
      devices.push_back(std::move(device));
    }
    std::lock_guard lock(mutex_);
    // An empty array still sets the optional, so mediaDevices then reports no devices rather than
    // the built-in three.
    devices_ = std::move(devices);
  }
  if (auto it = scenario.find("libraryPicks"); it != scenario.end()) {
    std::lock_guard lock(mutex_);
    // A present key replaces the whole queue, even when its value is neither a string nor an
    // array.
    picks_.clear();
    if (it->is_string()) picks_.push_back(it->get<std::string>());
    if (it->is_array()) {
      for (const auto& pick : *it)
        if (pick.is_string()) picks_.push_back(pick.get<std::string>());
    }
  }
}

std::vector<svc::MediaDeviceDescription> SimCamera::mediaDevices() {
  std::lock_guard lock(mutex_);
  if (devices_) return *devices_;
  return {{svc::MediaDeviceKind::Video, "Video/Source", "Front Camera", svc::CameraFacing::Front},
          {svc::MediaDeviceKind::Video, "Video/Source", "Back Camera", svc::CameraFacing::Back},
          {svc::MediaDeviceKind::Audio, "Audio/Source", "Built-in Microphone", svc::CameraFacing::Unknown}};
}

void SimCamera::setPicture(const std::string& pathOrCancel) {
  std::lock_guard lock(mutex_);
  picture_ = pathOrCancel;
}

// Each member is emptied before its completion runs, so the queued task finds nothing left to
// answer and a completion that opens a new capture does not have it wiped afterwards.
void SimCamera::answerOpenAsCancelled() {
  if (auto capture = std::exchange(openCapture_, nullptr)) capture({});
  if (auto pick = std::exchange(openPick_, nullptr)) pick({});
}

void SimCamera::dismiss() {
  answerOpenAsCancelled();
  movieCamera_->dismiss();
}

void SimCamera::presentMovieWindow(const svc::CaptureRequest& request, svc::MovieWindowEvents events) {
  answerOpenAsCancelled();
  vlm::log("velum-sim: capture view (movie)");
  movieCamera_->presentMovieWindow(request, std::move(events));
}

void SimCamera::showRecording(bool recording) { movieCamera_->showRecording(recording); }

svc::MovieRecorder& SimCamera::movieRecorder() { return movieCamera_->movieRecorder(); }

bool SimCamera::pressShutter() { return movieCamera_->pressShutter(); }

bool SimCamera::pressCancel() { return movieCamera_->pressCancel(); }

bool SimCamera::isMovieWindowOpen() const { return movieCamera_->isCaptureOpen(); }

bool SimCamera::snapshotToPNG(const std::string& path) const { return movieCamera_->snapshotToPNG(path); }

void SimCamera::takePicture(const svc::CaptureRequest&, CaptureCompletion completion) {
  answerOpenAsCancelled();
  movieCamera_->dismiss();
  openCapture_ = std::move(completion);
  // Copied at the call, so a later setPicture changes the next capture and not this one.
  std::string picture;
  {
    std::lock_guard lock(mutex_);
    picture = picture_;
  }
  vlm::dispatchToMain([this, picture] {
    auto completion = std::exchange(openCapture_, nullptr);
    if (!completion) return;  // dismissed meanwhile
    svc::CaptureResult result;
    // The untouched result means cancelled, the same value answerOpenAsCancelled sends.
    if (picture == kCancel) return completion(result);
    result.outcome = svc::CaptureOutcome::Failed;
    if (picture.empty()) {
      result.error = "The simulated camera has no picture: set one with velum sim camera FILE";
    } else if (std::string error; auto bytes = vlm::readWholeFile(picture, error)) {
      result.outcome = svc::CaptureOutcome::Taken;
      result.data = std::move(*bytes);
      result.metadata = {{"{TIFF}", {{"Make", "Velum"}, {"Model", "Simulated Camera"}}}};
    } else {
      // error was declared in the if condition above and is still in scope in this branch.
      result.error = "The simulated camera cannot read " + picture + ": " + error;
    }
    completion(std::move(result));
  });
}

void SimCamera::pickFromLibrary(unsigned, PickCompletion completion) {
  answerOpenAsCancelled();
  openPick_ = std::move(completion);
  // Stays "cancel" when the queue is empty. An entry is used up by the call itself, even if the
  // picker is dismissed before its answer arrives.
  std::string pick = kCancel;
  {
    std::lock_guard lock(mutex_);
    if (!picks_.empty()) {
      pick = picks_.front();
      picks_.pop_front();
    }
  }
  vlm::dispatchToMain([this, pick] {
    auto completion = std::exchange(openPick_, nullptr);
    if (!completion) return;
    svc::LibraryPick result;
    if (pick == kCancel) return completion(result);
    result.outcome = svc::CaptureOutcome::Taken;
    // The path is passed on without opening the file, and the requested media type does not filter
    // it.
    result.path = pick;
    result.kind = vlm::mimeTypeForExtension(extensionOf(pick)).starts_with("video/") ? svc::PickedMediaKind::Video
                                                                                     : svc::PickedMediaKind::Picture;
    // A pick outside the library still succeeds, just without a reference URL.
    if (auto item = library_.itemForPath(pick)) result.referenceURL = item->url();
    completion(std::move(result));
  });
}

}  // namespace vlm::sim
