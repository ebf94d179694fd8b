#pragma once
// The desktop's movie recorder: VP8 (and Opus sound) in a WebM file, taken
// from the `tee` of a running GStreamer pipeline. The capture window attaches
// its pipeline, so its live preview keeps running while the movie records;
// with nothing attached the recorder runs a pipeline of its own
// (source ! tee). Each recording is a branch added to the tee:
//   tee ! queue ! videoconvert ! vp8enc ! webmmux ! filesink
//   microphone ! queue ! audioconvert ! audioresample ! opusenc ! webmmux
// Stopping sends end-of-stream into that branch only, so the muxer writes its
// index and closes the file while the preview goes on.
#include <memory>
#include <string>

#include "platform/services/MovieRecorder.h"

typedef struct _GstElement GstElement;
typedef struct _GstMessage GstMessage;

namespace vlm::linux_backend {

// Where pictures and sound come from, as gst-launch descriptions; "" for the
// desktop's devices (the camera GstDeviceMonitor lists, else videotestsrc; the
// PulseAudio microphone). Tests and the simulated device use test sources.
struct MediaSources {
  std::string video;
  std::string audio;
};

class GstMovieRecorder : public vlm::services::MovieRecorder {
 public:
  explicit GstMovieRecorder(MediaSources sources = {});
  ~GstMovieRecorder() override;

  std::string fileExtension() const override { return "webm"; }
  void start(const vlm::services::MovieRequest& request, Finished finished) override;
  void stop() override;

  // Records from `tee` of the running `pipeline` until detach(). Main thread.
  void attach(GstElement* pipeline, GstElement* tee);
  // A recording still running fails with `reason` (its file is removed).
  void detach(const std::string& reason);
  // The attached pipeline's bus messages that concern the running recording
  // (its errors); true when the message was taken.
  bool takeBusMessage(GstMessage* message);

  struct Recording;

 private:
  MediaSources sources_;
  GstElement* pipeline_ = nullptr;  // attached, referenced
  GstElement* tee_ = nullptr;
  std::shared_ptr<Recording> recording_;
};

// Initialises GStreamer once for the process.
void ensureGStreamer();

// The video source for `sources.video`: its description, else the first
// camera the device monitor lists (a front-facing one first when
// `frontCamera`), else a live videotestsrc. `label` gets its display name.
GstElement* makeVideoSource(const MediaSources& sources, bool frontCamera, std::string& label, std::string& error);

}  // namespace vlm::linux_backend
