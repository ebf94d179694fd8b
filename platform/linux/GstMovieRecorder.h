#pragma once
// The desktop's movie recorder: the camera (the first "Video/Source" the
// device monitor lists, else videotestsrc) encoded by GStreamer as VP8 in a
// WebM file: source ! videoconvert ! vp8enc ! webmmux ! filesink. Stopping
// sends end-of-stream so the muxer closes the file properly. The movie has
// no sound track yet (`audio` is not recorded) and the first camera is used
// whatever `frontCamera` says: the desktop does not tell cameras' facing apart.
#include <memory>
#include <string>

#include "platform/services/MovieRecorder.h"

namespace vlm::linux_backend {

class GstMovieRecorder : public vlm::services::MovieRecorder {
 public:
  // `sourceDescription`: a gst-launch description of the video source to use
  // instead of the camera (tests pass "videotestsrc is-live=true"); "" picks
  // the camera.
  explicit GstMovieRecorder(std::string sourceDescription = "");
  ~GstMovieRecorder() override;

  std::string fileExtension() const override { return "webm"; }
  void start(const vlm::services::MovieRequest& request, Finished finished) override;
  void stop() override;

  struct Recording;

 private:
  std::string sourceDescription_;
  std::shared_ptr<Recording> recording_;
};

}  // namespace vlm::linux_backend
