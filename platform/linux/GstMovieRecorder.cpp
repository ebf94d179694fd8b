/*
 * Records video, with sound if asked, into a WebM file by hanging an encoding branch on a tee. The
 * tee belongs to a running pipeline given to attach(), or to one that start() builds around its
 * own source. Stopping takes two steps: stop() sends end-of-stream down the branch, and when it
 * reaches the file sink a probe has the main thread call Recording::finish(). Errors go straight
 * to finish(), which takes the branch out and answers the callback. The Recording holds its own
 * references to pipeline and tee, so it does not depend on those the recorder got from attach().
 */
#include "platform/linux/GstMovieRecorder.h"

#include <gst/gst.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/linux/GObjectPtr.h"
#include "platform/runtime/Log.h"
#include "platform/runtime/MainLoop.h"

namespace vlm::linux_backend {

namespace svc = vlm::services;

// Callers may come here repeatedly and from several threads; call_once makes latecomers wait until
// the first initialisation is complete.
void ensureGStreamer() {
  static std::once_flag once;
  std::call_once(once, [] { gst_init(nullptr, nullptr); });
}

namespace {

bool isFrontFacing(GstDevice* device) {
  GstStructure* properties = gst_device_get_properties(device);
  if (!properties) return false;
  // Devices without this property give a null location and count as not front-facing.
  const char* location = gst_structure_get_string(properties, "api.libcamera.location");
  const bool front = location && g_str_equal(location, "front");
  gst_structure_free(properties);
  return front;
}

// Takes the first device, unless the front camera is wanted and one is found. With no front camera
// the first device is still used, so the request is a preference and not a condition. The label is
// left alone when no source can be made.
GstElement* cameraElement(bool frontCamera, std::string& label) {
  auto monitor = adoptGObject(gst_device_monitor_new());
  gst_device_monitor_add_filter(monitor.get(), "Video/Source", nullptr);
  GList* devices = gst_device_monitor_get_devices(monitor.get());
  GstDevice* chosen = devices ? GST_DEVICE(devices->data) : nullptr;
  for (GList* item = devices; item && frontCamera; item = item->next) {
    if (isFrontFacing(GST_DEVICE(item->data))) {
      chosen = GST_DEVICE(item->data);
      break;
    }
  }
  GstElement* source = chosen ? gst_device_create_element(chosen, nullptr) : nullptr;
  if (source) label = toString(GCharPtr(gst_device_get_display_name(chosen)));
  // `chosen` is borrowed from this list, so the element and the label have to be made before the
  // list and its references go.
  g_list_free_full(devices, gst_object_unref);
  return source;
}

// TRUE gives the bin ghost pads for its unlinked inner pads, so a description of several elements
// can be linked like a single source.
GstElement* parsedSource(const std::string& description, std::string& error) {
  GErrorHolder parseError;
  GstElement* source = gst_parse_bin_from_description(description.c_str(), TRUE, parseError.out());
  if (!source) error = parseError.message();
  return source;
}

// The microphone, opened (READY) so that one that cannot start is known
// before the movie depends on it; nullptr with `problem` set otherwise.
GstElement* openMicrophone(const std::string& description, std::string& problem) {
  GstElement* source = nullptr;
  if (!description.empty()) {
    if (!(source = parsedSource(description, problem))) return nullptr;
  } else if (!(source = gst_element_factory_make("pulsesrc", nullptr))) {
    problem = "pulsesrc is not installed";
    return nullptr;
  }
  // Going to READY makes the element open its device, which shows a missing or busy microphone
  // without any data flowing yet.
  if (gst_element_set_state(source, GST_STATE_READY) == GST_STATE_CHANGE_FAILURE) {
    gst_element_set_state(source, GST_STATE_NULL);
    gst_object_unref(source);
    problem = "the microphone could not be opened";
    return nullptr;
  }
  return source;
}

// For elements that no bin has taken yet. Once added, an element belongs to its bin and must not
// be released here. Null entries are those whose factory was not found.
void unrefAll(std::initializer_list<GstElement*> elements) {
  for (GstElement* element : elements)
    if (element) gst_object_unref(element);
}

}  // namespace

// Tries the configured description, then a camera, then a test picture. A configured description
// that fails is an error and does not fall back to the others. The label stays "Test Source"
// unless a camera was opened. The caller gets an element that is in no bin yet.
GstElement* makeVideoSource(const MediaSources& sources, bool frontCamera, std::string& label, std::string& error) {
  ensureGStreamer();
  label = "Test Source";
  if (!sources.video.empty()) {
    GstElement* source = parsedSource(sources.video, error);
    if (!source) error = "The camera could not be opened: " + error;
    return source;
  }
  if (GstElement* camera = cameraElement(frontCamera, label)) return camera;
  GstElement* test = gst_element_factory_make("videotestsrc", nullptr);
  if (!test) {
    error = "No camera available";
    return nullptr;
  }
  // A live source delivers frames at the pace of the clock, as a camera does, instead of as fast
  // as the encoder takes them.
  g_object_set(test, "is-live", TRUE, nullptr);
  return test;
}

// One recording from start() to its answer. It is held by a shared pointer so that the
// end-of-stream probe can keep a weak one and notice when the recording is gone. The bus watch and
// the timer hold plain pointers instead, so finish() has to remove them.
struct GstMovieRecorder::Recording {
  GstElement* pipeline = nullptr;  // referenced
  GstElement* tee = nullptr;       // referenced
  bool ownPipeline = false;
  guint busWatch = 0;
  GstPad* teePad = nullptr;         // the tee's request pad feeding the branch (owned)
  GstPad* branchPad = nullptr;      // the branch queue's sink pad (referenced)
  GstElement* microphone = nullptr;  // held by the pipeline
  std::vector<GstElement*> branch;   // held by the pipeline, sources first
  guint timer = 0;
  std::string path;
  Finished finished;
  bool stopping = false;

  // Tells whether an error came from this recording. An element may be a bin, such as a microphone
  // made from a description, so a message from something nested inside a branch element counts
  // too.
  bool owns(GstObject* object) const {
    if (ownPipeline) return true;
    return std::any_of(branch.begin(), branch.end(), [object](GstElement* element) {
      return object == GST_OBJECT(element) || gst_object_has_as_ancestor(object, GST_OBJECT(element));
    });
  }

  // The tee's pad goes first, so that no frame is pushed into elements being shut down. After
  // stop() the pads are already unlinked, and the unlink here just answers FALSE.
  void removeBranch() {
    if (teePad) {
      if (branchPad) gst_pad_unlink(teePad, branchPad);
      gst_element_release_request_pad(tee, teePad);
      gst_object_unref(teePad);
      teePad = nullptr;
    }
    for (GstElement* element : branch) {
      // The state has to be NULL before the removal, because the bin's reference may be the last
      // one and an element must not be disposed of while it is active.
      gst_element_set_state(element, GST_STATE_NULL);
      gst_bin_remove(GST_BIN(pipeline), element);
    }
    branch.clear();
    microphone = nullptr;
    if (branchPad) gst_object_unref(branchPad);
    branchPad = nullptr;
  }

  // Ends the recording once: takes the branch away (the file sink closes the
  // file) and on failure removes the file.
  void finish(const std::string& error) {
    // The timer and the bus watch carry a plain pointer to this object, so both go before anything
    // else is taken down.
    if (timer) g_source_remove(timer);
    timer = 0;
    if (busWatch) g_source_remove(busWatch);
    busWatch = 0;
    if (pipeline) {
      // A pipeline of our own stops as a whole. An attached one keeps running for the camera and
      // loses just the branch.
      if (ownPipeline) gst_element_set_state(pipeline, GST_STATE_NULL);
      removeBranch();
      gst_object_unref(pipeline);
      pipeline = nullptr;
    }
    if (tee) gst_object_unref(tee);
    tee = nullptr;
    // The callback is moved out before it is called, so a second finish(), even one made from
    // inside the callback, finds none and returns.
    auto done = std::exchange(finished, nullptr);
    if (!done) return;  // answered already
    if (!error.empty()) std::remove(path.c_str());
    done(error);
  }

  // Asks for the end and returns; the answer comes later through finish(). Without a tee pad the
  // recording is not linked yet or has already ended, so there is nothing to stop, and a repeated
  // call is ignored.
  void stop() {
    if (!teePad || stopping) return;
    stopping = true;
    if (timer) g_source_remove(timer);
    timer = 0;
    // The tee's pad is unlinked between two buffers and the branch gets
    // end-of-stream; the muxer then writes its index and the file sink's
    // probe (start) finishes the recording.
    gst_pad_add_probe(
        teePad, GST_PAD_PROBE_TYPE_IDLE,
        [](GstPad* pad, GstPadProbeInfo*, gpointer data) -> GstPadProbeReturn {
          // This may run on a streaming thread. The probe holds its own reference to the branch
          // pad, released when the probe goes, so the pad is still there even if the recording has
          // dropped its reference.
          auto* branchPad = static_cast<GstPad*>(data);
          gst_pad_unlink(pad, branchPad);
          gst_pad_send_event(branchPad, gst_event_new_eos());
          return GST_PAD_PROBE_REMOVE;
        },
        gst_object_ref(branchPad), gst_object_unref);
    // The microphone is not behind the tee, so the event sent above does not reach it. The muxer
    // waits for end-of-stream on all its inputs before it completes the file, so the sound needs
    // one of its own.
    if (microphone) gst_element_send_event(microphone, gst_event_new_eos());
  }
};

GstMovieRecorder::GstMovieRecorder(MediaSources sources) : sources_(std::move(sources)) {}

// The callback is cleared first, so a recording in progress ends unanswered. With recording_
// already empty, detach() then merely drops the references.
GstMovieRecorder::~GstMovieRecorder() {
  if (auto recording = std::exchange(recording_, nullptr)) {
    recording->finished = nullptr;
    recording->finish("");
  }
  detach("");
}

// Takes references of its own to both elements. A recording that runs on the previously attached
// pipeline is ended with an error first.
void GstMovieRecorder::attach(GstElement* pipeline, GstElement* tee) {
  detach("The camera was replaced");
  pipeline_ = GST_ELEMENT(gst_object_ref(pipeline));
  tee_ = GST_ELEMENT(gst_object_ref(tee));
}

// Ends the recording only if it runs on the attached pipeline; one with a pipeline of its own
// carries on.
void GstMovieRecorder::detach(const std::string& reason) {
  if (recording_ && pipeline_ && recording_->pipeline == pipeline_) recording_->finish(reason);
  if (pipeline_) gst_object_unref(pipeline_);
  if (tee_) gst_object_unref(tee_);
  pipeline_ = tee_ = nullptr;
}

// For whoever reads the attached pipeline's bus. True means the error came from the movie branch
// and has ended the recording, so it need not be treated as a failure of the camera. Other
// messages, and errors from outside the branch, give false.
bool GstMovieRecorder::takeBusMessage(GstMessage* message) {
  if (GST_MESSAGE_TYPE(message) != GST_MESSAGE_ERROR || !recording_ || !recording_->pipeline ||
      !recording_->owns(GST_MESSAGE_SRC(message)))
    return false;
  GErrorHolder error;
  gst_message_parse_error(message, error.out(), nullptr);
  recording_->finish("The recording failed: " + error.message());
  return true;
}

// Failures are reported through the callback, which can therefore run before start() returns. Each
// early return goes through finish(), which cleans up whatever has been built by then.
void GstMovieRecorder::start(const svc::MovieRequest& request, Finished finished) {
  ensureGStreamer();
  if (auto old = std::exchange(recording_, nullptr)) old->finish("The recording was replaced by a new one");
  auto recording = std::make_shared<Recording>();
  recording->path = request.path;
  recording->finished = std::move(finished);
  recording_ = recording;

  // A file that cannot be written fails here, before the branch joins a
  // pipeline whose bus would report it as the camera's error.
  if (FILE* file = std::fopen(request.path.c_str(), "wb")) {
    // Opening with "wb" has already emptied an existing file of that name, and any later failure
    // removes it.
    std::fclose(file);
  } else {
    return recording->finish("The movie file cannot be written: " + request.path);
  }
  GstElement* queue = gst_element_factory_make("queue", nullptr);
  GstElement* convert = gst_element_factory_make("videoconvert", nullptr);
  GstElement* encoder = gst_element_factory_make("vp8enc", nullptr);
  GstElement* muxer = gst_element_factory_make("webmmux", nullptr);
  GstElement* sink = gst_element_factory_make("filesink", nullptr);
  // A missing plugin gives a null element. The others are in no bin yet, so they are released here
  // by hand.
  if (!queue || !convert || !encoder || !muxer || !sink) {
    unrefAll({queue, convert, encoder, muxer, sink});
    return recording->finish("The movie encoder (vp8enc, webmmux) is not installed");
  }

  // With an attached pipeline the picture is whatever its tee carries: the configured video source
  // and request.frontCamera play no part.
  if (pipeline_) {
    recording->pipeline = GST_ELEMENT(gst_object_ref(pipeline_));
    recording->tee = GST_ELEMENT(gst_object_ref(tee_));
  } else {
    std::string label, error;
    GstElement* source = makeVideoSource(sources_, request.frontCamera, label, error);
    GstElement* tee = gst_element_factory_make("tee", nullptr);
    if (!source || !tee) {
      unrefAll({source, tee, queue, convert, encoder, muxer, sink});
      return recording->finish(error.empty() ? "No camera available" : error);
    }
    // Once stop() has unlinked the branch, this tee has no consumer. Without the setting it would
    // report that to the source as an error, and the source would stop with it.
    g_object_set(tee, "allow-not-linked", TRUE, nullptr);
    recording->ownPipeline = true;
    recording->pipeline = GST_ELEMENT(gst_object_ref_sink(gst_pipeline_new("velum-movie")));
    gst_bin_add_many(GST_BIN(recording->pipeline), source, tee, nullptr);
    // The bin has taken over the source and the tee, so the recording needs a reference of its
    // own, and the failure path below no longer releases those two.
    recording->tee = GST_ELEMENT(gst_object_ref(tee));
    if (!gst_element_link(source, tee)) {
      unrefAll({queue, convert, encoder, muxer, sink});
      return recording->finish("The camera could not be linked");
    }
  }

  // Realtime encoding: the camera delivers frames as they happen. The branch
  // joins a pipeline that may have run for a while: the muxer starts the
  // movie's clock at its first frame.
  g_object_set(encoder, "deadline", static_cast<gint64>(1), nullptr);
  g_object_set(muxer, "offset-to-zero", TRUE, nullptr);
  // A sink that waited for a first frame would take a running pipeline back
  // to PAUSED, where a live microphone that joins it never starts.
  g_object_set(sink, "location", request.path.c_str(), "async", FALSE, nullptr);
  gst_bin_add_many(GST_BIN(recording->pipeline), queue, convert, encoder, muxer, sink, nullptr);
  // Noted right after the elements join the bin, so that from here on a failure takes them out
  // through removeBranch().
  recording->branch = {queue, convert, encoder, muxer, sink};
  if (!gst_element_link_many(queue, convert, encoder, muxer, sink, nullptr))
    return recording->finish("The movie pipeline could not be linked");

  // Sound is optional: without a microphone or an encoder the movie is recorded silently and the
  // reason is logged. Only a failure to link the sound elements or start them ends the recording.
  if (request.audio) {
    std::string problem;
    GstElement* microphone = openMicrophone(sources_.audio, problem);
    GstElement* audioQueue = gst_element_factory_make("queue", nullptr);
    GstElement* audioConvert = gst_element_factory_make("audioconvert", nullptr);
    GstElement* resample = gst_element_factory_make("audioresample", nullptr);
    GstElement* audioEncoder = gst_element_factory_make("opusenc", nullptr);
    if (microphone && audioQueue && audioConvert && resample && audioEncoder) {
      gst_bin_add_many(GST_BIN(recording->pipeline), microphone, audioQueue, audioConvert, resample, audioEncoder,
                       nullptr);
      // Put in front to keep the sources-first order. Walked backwards, the list starts with the
      // file sink and ends with the microphone.
      recording->branch.insert(recording->branch.begin(),
                               {microphone, audioQueue, audioConvert, resample, audioEncoder});
      recording->microphone = microphone;
      if (!gst_element_link_many(microphone, audioQueue, audioConvert, resample, audioEncoder, muxer, nullptr))
        return recording->finish("The sound of the movie could not be linked");
    } else {
      unrefAll({microphone, audioQueue, audioConvert, resample, audioEncoder});
      vlm::log("Camera: the movie is recorded without sound: " +
               (problem.empty() ? std::string("the Opus encoder is not installed") : problem));
    }
  }

  // End-of-stream at the file sink means the muxer has written everything.
  GstPad* sinkPad = gst_element_get_static_pad(sink, "sink");
  // The probe runs on a streaming thread, which cannot shut down the elements it is running in,
  // since setting them to NULL waits for that thread. So finish() is sent to the main thread, with
  // a weak pointer in case the recording is gone by then. The event itself is passed on to the
  // sink.
  gst_pad_add_probe(
      sinkPad, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM,
      [](GstPad*, GstPadProbeInfo* info, gpointer data) -> GstPadProbeReturn {
        if (GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(info)) != GST_EVENT_EOS) return GST_PAD_PROBE_OK;
        std::weak_ptr<Recording> weak = *static_cast<std::weak_ptr<Recording>*>(data);
        vlm::dispatchToMain([weak] {
          if (auto self = weak.lock()) self->finish("");
        });
        return GST_PAD_PROBE_OK;
      },
      new std::weak_ptr<Recording>(recording), [](gpointer data) { delete static_cast<std::weak_ptr<Recording>*>(data); });
  gst_object_unref(sinkPad);

  recording->branchPad = gst_element_get_static_pad(queue, "sink");
  // From here on stop() has an effect, since it needs this pad. The pad is requested from the tee
  // and has to be given back, which removeBranch() does.
  recording->teePad = gst_element_request_pad_simple(recording->tee, "src_%u");
  // No one else reads the bus of a pipeline made here, so the recording watches it itself. Errors
  // of an attached pipeline arrive through takeBusMessage().
  if (recording->ownPipeline) {
    auto bus = adoptGObject(gst_pipeline_get_bus(GST_PIPELINE(recording->pipeline)));
    recording->busWatch = gst_bus_add_watch(
        bus.get(),
        [](GstBus*, GstMessage* message, gpointer data) -> gboolean {
          if (GST_MESSAGE_TYPE(message) != GST_MESSAGE_ERROR) return G_SOURCE_CONTINUE;
          auto* self = static_cast<Recording*>(data);
          GErrorHolder error;
          gst_message_parse_error(message, error.out(), nullptr);
          self->busWatch = 0;  // removed by returning G_SOURCE_REMOVE
          self->finish("The recording failed: " + error.message());
          return G_SOURCE_REMOVE;
        },
        recording.get());
    // Nothing is running yet, so the link can be made before the pipeline starts; in an attached
    // pipeline it has to come last.
    if (gst_pad_link(recording->teePad, recording->branchPad) != GST_PAD_LINK_OK)
      return recording->finish("The movie pipeline could not be linked");
    if (gst_element_set_state(recording->pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
      return recording->finish("The camera could not be started");
  } else {
    // The branch runs before the tee feeds it, sinks first.
    for (auto element = recording->branch.rbegin(); element != recording->branch.rend(); ++element) {
      // Elements added to a running pipeline do not follow its state by themselves. Going from the
      // sink upwards means that each element finds the next one ready when it begins to push, the
      // microphone last of all.
      if (!gst_element_sync_state_with_parent(*element))
        return recording->finish("The movie encoder could not be started");
    }
    if (gst_pad_link(recording->teePad, recording->branchPad) != GST_PAD_LINK_OK)
      return recording->finish("The movie pipeline could not be linked");
  }
  // Zero or less means no limit. Longer requests are cut to 24 hours, 86,400,000 ms, which fits a
  // guint. The timer calls stop() and not finish(), so a movie that reaches its limit is still
  // completed properly.
  if (request.maxMilliseconds > 0)
    recording->timer = g_timeout_add(
        static_cast<guint>(std::min(request.maxMilliseconds, 24.0 * 3600 * 1000)),
        [](gpointer data) -> gboolean {
          auto* self = static_cast<Recording*>(data);
          // Cleared first, so that stop() does not remove the source that is running now;
          // returning G_SOURCE_REMOVE does that.
          self->timer = 0;
          self->stop();
          return G_SOURCE_REMOVE;
        },
        recording.get());
}

// Returns before the file is complete; the callback given to start() tells when it is. Does
// nothing when no recording was started.
void GstMovieRecorder::stop() {
  if (recording_) recording_->stop();
}

}  // namespace vlm::linux_backend
