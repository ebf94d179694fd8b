/*
 * Plays mono 16-bit samples through a GStreamer pipeline: an appsrc feeds conversion and
 * resampling, then an audio sink or a silent one. A successful start builds the pipeline, push
 * stamps samples and queues them, and endOfStream lets the queue drain. The bus watch then reports
 * the outcome through `done`. Samples pushed before start has set the source are dropped, and stop
 * discards `done`, so a stopped playback reports nothing.
 */
#include "platform/linux/PcmPlayer.h"

#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <atomic>
#include <mutex>
#include <string>

#include "platform/linux/GObjectPtr.h"
#include "platform/runtime/Log.h"

namespace vlm::linux_backend {

struct PcmPlayer::State {
  int sampleRate = 0;
  AudioOutput output = AudioOutput::Automatic;
  std::function<void(bool)> done;
  std::function<void()> firstBuffer;
  GObjectPtr<GstElement> pipeline;
  GstAppSrc* source = nullptr;  // owned by the pipeline
  guint busWatch = 0;
  // Also held by stop, so the source cannot be released while a push or endOfStream is using it.
  std::mutex pushMutex;  // timestamps of pushes from the synthesis thread
  // Running total from which the next buffer's timestamp is computed.
  std::uint64_t samplesPushed = 0;

  ~State() { tearDown(); }

  // Can be called repeatedly. The watch goes first so that no message still queued on the bus
  // reaches `done`; GStreamer requires the NULL state before the last reference is dropped.
  void tearDown() {
    if (busWatch) g_source_remove(busWatch);
    busWatch = 0;
    if (pipeline) gst_element_set_state(pipeline.get(), GST_STATE_NULL);
    pipeline.reset();
    source = nullptr;
  }
};

namespace {

void initGStreamerOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    GErrorHolder error;
    if (!gst_init_check(nullptr, nullptr, error.out()))
      vlm::log("PcmPlayer: GStreamer cannot start: " + error.message());
  });
}

GstElement* makeSink(AudioOutput output) {
  if (output == AudioOutput::Automatic) {
    if (GstElement* sink = gst_element_factory_make("autoaudiosink", nullptr)) return sink;
  }
  GstElement* sink = gst_element_factory_make("fakesink", nullptr);
  // Keep the pace of real playback, so "finished" means the same on both outputs.
  if (sink) g_object_set(sink, "sync", TRUE, nullptr);
  return sink;
}

// Answers a finished or failed playback once, on the main thread (the bus
// watch runs in the default main context).
gboolean onBusMessage(GstBus*, GstMessage* message, gpointer data) {
  // The watch holds only a weak reference, so it does not keep the state alive.
  auto state = static_cast<std::weak_ptr<PcmPlayer::State>*>(data)->lock();
  if (!state) return G_SOURCE_REMOVE;
  bool played;
  switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_EOS:
      played = true;
      break;
    case GST_MESSAGE_ERROR: {
      GErrorHolder error;
      gst_message_parse_error(message, error.out(), nullptr);
      vlm::log("PcmPlayer: audio output failed: " + error.message());
      played = false;
      break;
    }
    // Other messages, such as state changes, leave the watch in place.
    default:
      return G_SOURCE_CONTINUE;
  }
  // Clearing the id keeps a later tearDown from removing a source that is already gone. The
  // pipeline itself stays until then.
  state->busWatch = 0;  // this return removes it
  // Moved out before the call, so `done` may call stop or destroy the player while it runs; the
  // local `state` keeps the struct alive.
  auto done = std::move(state->done);
  state->done = nullptr;
  if (done) done(played);
  return G_SOURCE_REMOVE;
}

}  // namespace

PcmPlayer::PcmPlayer(int sampleRate, AudioOutput output, std::function<void(bool)> done)
    : state_(std::make_shared<State>()) {
  state_->sampleRate = sampleRate;
  state_->output = output;
  state_->done = std::move(done);
}

PcmPlayer::~PcmPlayer() { stop(); }

// Must be set before start, which copies the observer into the pad probe.
void PcmPlayer::onFirstBuffer(std::function<void()> observer) { state_->firstBuffer = std::move(observer); }

bool PcmPlayer::start() {
  initGStreamerOnce();
  auto build = [this](AudioOutput output) -> bool {
    state_->tearDown();
    GstElement* pipeline = gst_pipeline_new("velum-pcm");
    GstElement* source = gst_element_factory_make("appsrc", nullptr);
    GstElement* convert = gst_element_factory_make("audioconvert", nullptr);
    GstElement* resample = gst_element_factory_make("audioresample", nullptr);
    GstElement* sink = makeSink(output);
    state_->pipeline = sinkGObject(pipeline);
    if (!pipeline || !source || !convert || !resample || !sink) {
      // These elements are not in the pipeline yet, so nothing else would free them. Sinking the
      // floating reference and dropping it does.
      for (GstElement* element : {source, convert, resample, sink})
        if (element) gst_object_unref(gst_object_ref_sink(element));
      return false;
    }
    GstCaps* caps =
        gst_caps_new_simple("audio/x-raw", "format", G_TYPE_STRING, "S16LE", "layout", G_TYPE_STRING, "interleaved",
                            "rate", G_TYPE_INT, state_->sampleRate, "channels", G_TYPE_INT, 1, nullptr);
    g_object_set(source, "caps", caps, "format", GST_FORMAT_TIME, nullptr);
    gst_caps_unref(caps);
    gst_bin_add_many(GST_BIN(pipeline), source, convert, resample, sink, nullptr);
    if (!gst_element_link_many(source, convert, resample, sink, nullptr)) return false;
    state_->source = GST_APP_SRC(source);

    if (state_->firstBuffer) {
      GObjectPtr<GstPad> pad = adoptGObject(gst_element_get_static_pad(sink, "sink"));
      if (pad) {
        // The probe runs on a GStreamer streaming thread, not the main one, and removes itself
        // after the first buffer.
        gst_pad_add_probe(
            pad.get(), GST_PAD_PROBE_TYPE_BUFFER,
            [](GstPad*, GstPadProbeInfo*, gpointer data) -> GstPadProbeReturn {
              (*static_cast<std::function<void()>*>(data))();
              return GST_PAD_PROBE_REMOVE;
            },
            new std::function<void()>(state_->firstBuffer),
            [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
      }
    }
    GstBus* bus = gst_element_get_bus(pipeline);
    state_->busWatch = gst_bus_add_watch_full(bus, G_PRIORITY_DEFAULT, onBusMessage, new std::weak_ptr<State>(state_),
                                              [](gpointer data) { delete static_cast<std::weak_ptr<State>*>(data); });
    gst_object_unref(bus);
    // An asynchronous state change counts as started; a later failure arrives on the bus and gives
    // done(false).
    return gst_element_set_state(pipeline, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE;
  };
  if (build(state_->output)) return true;
  // No usable audio device: play to the clock without one.
  if (state_->output == AudioOutput::Automatic && build(AudioOutput::Silent)) {
    vlm::log("PcmPlayer: no audio output; playing silently");
    return true;
  }
  state_->tearDown();
  return false;
}

void PcmPlayer::push(const std::int16_t* samples, std::size_t count) {
  std::lock_guard lock(state_->pushMutex);
  if (!state_->source || count == 0) return;
  // The samples are copied, so the caller may reuse its memory after the call.
  GstBuffer* buffer = gst_buffer_new_memdup(samples, count * sizeof(std::int16_t));
  const auto rate = static_cast<guint64>(state_->sampleRate);
  // Computed from the total, so rounding does not build up. At 16000 Hz with 800 samples already
  // pushed, a push of 400 starts at 50 ms and lasts 25 ms.
  GST_BUFFER_PTS(buffer) = gst_util_uint64_scale(state_->samplesPushed, GST_SECOND, rate);
  GST_BUFFER_DURATION(buffer) = gst_util_uint64_scale(count, GST_SECOND, rate);
  state_->samplesPushed += count;
  gst_app_src_push_buffer(state_->source, buffer);  // takes the buffer
}

void PcmPlayer::endOfStream() {
  std::lock_guard lock(state_->pushMutex);
  // The end marker queues behind earlier buffers, so done(true) follows the last of them.
  if (state_->source) gst_app_src_end_of_stream(state_->source);
}

void PcmPlayer::stop() {
  std::lock_guard lock(state_->pushMutex);
  state_->done = nullptr;
  state_->tearDown();
}

}  // namespace vlm::linux_backend
