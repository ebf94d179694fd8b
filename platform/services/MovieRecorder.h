#pragma once
// Records one movie from the device's camera into a file. The capture view
// starts it with the shutter and stops it with a second press; the recorder
// itself stops at the request's time limit. `finished` is called exactly once,
// on the main thread, when the file is complete (empty error) or the
// recording failed (the error text; no partial file is left behind).
#include <functional>
#include <string>

namespace vlm::services {

struct MovieRequest {
  std::string path;               // the file to write (the recorder's container format)
  double maxMilliseconds = 0;     // stop after this long; 0 or less: no limit
  bool frontCamera = false;
  bool audio = false;             // also record the microphone
};

class MovieRecorder {
 public:
  using Finished = std::function<void(std::string error)>;
  virtual ~MovieRecorder() = default;
  // The file extension of what the recorder writes, without the dot ("webm").
  virtual std::string fileExtension() const = 0;
  virtual void start(const MovieRequest& request, Finished finished) = 0;
  // Ends the running recording; its `finished` follows once the file is closed.
  virtual void stop() = 0;
};

}  // namespace vlm::services
