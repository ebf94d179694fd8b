#include "platform/linux/GstMovieRecorder.h"

#include <gst/gst.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <utility>

#include "platform/linux/GObjectPtr.h"

namespace vlm::linux_backend {

namespace svc = vlm::services;

namespace {

GstElement* cameraElement() {
  auto monitor = adoptGObject(gst_device_monitor_new());
  gst_device_monitor_add_filter(monitor.get(), "Video/Source", nullptr);
  GList* devices = gst_device_monitor_get_devices(monitor.get());
  GstElement* source = nullptr;
  for (GList* item = devices; item && !source; item = item->next)
    source = gst_device_create_element(GST_DEVICE(item->data), nullptr);
  g_list_free_full(devices, gst_object_unref);
  return source;
}

}  // namespace

struct GstMovieRecorder::Recording {
  GstElement* pipeline = nullptr;
  guint busWatch = 0;
  guint timer = 0;
  std::string path;
  Finished finished;
  bool stopping = false;

  // Ends the recording once: closes the pipeline, and on failure removes the file.
  void finish(const std::string& error) {
    if (timer) g_source_remove(timer);
    timer = 0;
    if (busWatch) g_source_remove(busWatch);
    busWatch = 0;
    if (pipeline) {
      gst_element_set_state(pipeline, GST_STATE_NULL);
      gst_object_unref(pipeline);
      pipeline = nullptr;
    }
    auto done = std::exchange(finished, nullptr);
    if (!done) return;  // answered already
    if (!error.empty()) std::remove(path.c_str());
    done(error);
  }

  void stop() {
    if (!pipeline || stopping) return;
    stopping = true;
    if (timer) g_source_remove(timer);
    timer = 0;
    // The muxer writes its index and closes the file on end-of-stream; the
    // bus watch finishes when EOS reaches the sink.
    gst_element_send_event(pipeline, gst_event_new_eos());
  }
};

GstMovieRecorder::GstMovieRecorder(std::string sourceDescription) : sourceDescription_(std::move(sourceDescription)) {}

GstMovieRecorder::~GstMovieRecorder() {
  if (auto recording = std::exchange(recording_, nullptr)) {
    recording->finished = nullptr;
    recording->finish("");
  }
}

void GstMovieRecorder::start(const svc::MovieRequest& request, Finished finished) {
  static std::once_flag once;
  std::call_once(once, [] { gst_init(nullptr, nullptr); });
  if (recording_) {
    auto old = std::exchange(recording_, nullptr);
    old->finish("The recording was replaced by a new one");
  }
  auto recording = std::make_shared<Recording>();
  recording->path = request.path;
  recording->finished = std::move(finished);
  recording_ = recording;

  GErrorHolder error;
  GstElement* source = nullptr;
  if (!sourceDescription_.empty())
    source = gst_parse_bin_from_description(sourceDescription_.c_str(), TRUE, error.out());
  else if (!(source = cameraElement()))
    source = gst_element_factory_make("videotestsrc", nullptr), g_object_set(source, "is-live", TRUE, nullptr);
  GstElement* convert = gst_element_factory_make("videoconvert", nullptr);
  GstElement* encoder = gst_element_factory_make("vp8enc", nullptr);
  GstElement* muxer = gst_element_factory_make("webmmux", nullptr);
  GstElement* sink = gst_element_factory_make("filesink", nullptr);
  if (!source || !convert || !encoder || !muxer || !sink) {
    for (GstElement* element : {source, convert, encoder, muxer, sink})
      if (element) gst_object_unref(element);
    return recording->finish(error ? "The camera could not be opened: " + error.message()
                                   : std::string("The movie encoder (vp8enc, webmmux) is not installed"));
  }
  // Realtime encoding: the camera delivers frames as they happen.
  g_object_set(encoder, "deadline", static_cast<gint64>(1), nullptr);
  g_object_set(sink, "location", request.path.c_str(), nullptr);
  recording->pipeline = gst_pipeline_new("velum-movie");
  gst_bin_add_many(GST_BIN(recording->pipeline), source, convert, encoder, muxer, sink, nullptr);
  if (!gst_element_link_many(source, convert, encoder, muxer, sink, nullptr))
    return recording->finish("The movie pipeline could not be linked");

  auto bus = adoptGObject(gst_pipeline_get_bus(GST_PIPELINE(recording->pipeline)));
  recording->busWatch = gst_bus_add_watch(
      bus.get(),
      [](GstBus*, GstMessage* message, gpointer data) -> gboolean {
        auto* self = static_cast<Recording*>(data);
        if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS) {
          self->busWatch = 0;
          self->finish("");
          return G_SOURCE_REMOVE;
        }
        if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
          GErrorHolder error;
          gst_message_parse_error(message, error.out(), nullptr);
          self->busWatch = 0;
          self->finish("The recording failed: " + error.message());
          return G_SOURCE_REMOVE;
        }
        return G_SOURCE_CONTINUE;
      },
      recording.get());
  if (gst_element_set_state(recording->pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
    return recording->finish("The camera could not be started");
  if (request.maxMilliseconds > 0)
    recording->timer = g_timeout_add(
        static_cast<guint>(std::min(request.maxMilliseconds, 24.0 * 3600 * 1000)),
        [](gpointer data) -> gboolean {
          auto* self = static_cast<Recording*>(data);
          self->timer = 0;
          self->stop();
          return G_SOURCE_REMOVE;
        },
        recording.get());
}

void GstMovieRecorder::stop() {
  if (recording_) recording_->stop();
}

}  // namespace vlm::linux_backend
