#pragma once
// The device's camera and its picture-library picker, as the camera plugin
// sees them: show a capture view (or a picker), get back the bytes of one
// picture or video, or a cancel. Both calls are made on the main thread and
// answer exactly once on the main thread; a second call while one is open
// first answers the open one as cancelled. For a movie the capture window
// stays open while its recorder runs, and reports its buttons instead.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/runtime/Json.h"
#include "platform/services/MovieRecorder.h"

namespace vlm::services {

enum class CaptureOutcome {
  Taken,      // `data` holds the picture as the camera encoded it (JPEG or PNG)
  Cancelled,  // the user closed the view
  Failed,     // the camera could not deliver (`error` says why); e.g. it vanished
};

struct CaptureResult {
  CaptureOutcome outcome = CaptureOutcome::Cancelled;
  Bytes data;
  // The capture's metadata in the image I/O shape: {"{Exif}": {...}, "{TIFF}": {...}}.
  Json metadata = Json::object();
  std::string error;
};

struct CaptureRequest {
  bool frontCamera = false;
};

// What the capture window of a movie reports, on the main thread.
struct MovieWindowEvents {
  std::function<void()> shutter;                   // the shutter was pressed
  std::function<void()> cancel;                    // the cancel button, or the window's close button
  std::function<void(std::string error)> failed;   // the camera stopped; the window is closed
};

enum class PickedMediaKind { Picture, Video };

struct LibraryPick {
  CaptureOutcome outcome = CaptureOutcome::Cancelled;
  PickedMediaKind kind = PickedMediaKind::Picture;
  std::string path;          // the file the user chose
  std::string referenceURL;  // its photo-library URL when it lies in the library, else ""
  std::string error;
};

enum class MediaDeviceKind { Video, Audio };
enum class CameraFacing { Unknown, Front, Back };

// A capture device as the media-stream plugin describes it.
struct MediaDeviceDescription {
  MediaDeviceKind kind = MediaDeviceKind::Video;
  std::string typeName;  // the device's class ("Video/Source", "Audio/Source")
  std::string label;     // its display name
  CameraFacing facing = CameraFacing::Unknown;
};

class Camera {
 public:
  using CaptureCompletion = std::function<void(CaptureResult)>;
  using PickCompletion = std::function<void(LibraryPick)>;

  virtual ~Camera() = default;

  // Whether a camera is there to capture with at all.
  virtual bool isCameraAvailable() = 0;
  virtual void takePicture(const CaptureRequest& request, CaptureCompletion completion) = 0;
  // mediaType: 0 pictures, 1 videos, 2 both.
  virtual void pickFromLibrary(unsigned mediaType, PickCompletion completion) = 0;
  // Closes whatever is open; a still's completion answers Cancelled, a
  // recording of the movie window fails.
  virtual void dismiss() = 0;
  // Opens the capture window for a movie: the live preview of the camera
  // `request` picks, a shutter and a cancel button whose presses go to
  // `events`. It stays open until dismiss().
  virtual void presentMovieWindow(const CaptureRequest& request, MovieWindowEvents events) = 0;
  // The open movie window's shutter shows a recording (the red inner disc) or not.
  virtual void showRecording(bool recording) = 0;
  // Records what the movie window shows.
  virtual MovieRecorder& movieRecorder() = 0;
  // The cameras and microphones there are now. May block briefly; any thread.
  virtual std::vector<MediaDeviceDescription> mediaDevices() = 0;
};

}  // namespace vlm::services
