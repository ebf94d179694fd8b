/*
 * Runs the desktop's camera and library picker. Taking a picture or presenting a movie window
 * builds a CaptureWindow, and openWindow() gives it a GStreamer pipeline and a GTK window. Frames
 * travel from the appsink on a streaming thread through dispatchToMain() to the preview, and the
 * newest one is what a still encodes as JPEG. Cancel, a closed still window, a failed camera, a
 * taken picture and dismiss() all end in CaptureWindow::finish(), which tears down once and then
 * answers the caller. Raw session pointers are handed to GTK and GStreamer, so capture_ has to own
 * the session until finish() has run.
 */
#include "platform/linux/LinuxCamera.h"

#include <gst/gst.h>
#include <gst/app/gstappsink.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>

#include "platform/linux/GObjectPtr.h"
#include "platform/linux/LinuxWidgets.h"
#include "platform/runtime/Log.h"
#include "platform/runtime/MainLoop.h"
#include "platform/services/FolderPhotoLibrary.h"

namespace vlm::linux_backend {

namespace svc = vlm::services;

namespace {

// Has to run before GStreamer or GTK is used here; openWindow() and mediaDevices() call it first
// for that reason. The GTK check leaves an application's running toolkit alone.
void ensureCaptureToolkits() {
  ensureGStreamer();
  // The app has GTK running already; a process that only captures does not.
  if (!gtk_is_initialized()) gtk_init();
}

// Finds a parent for a new dialog: the first visible toplevel that is not `except`, or null when
// there is none. The returned pointer is borrowed, since the reference taken from the list is
// dropped on return, so use it at once and do not unref it.
GtkWindow* visibleAppWindow(GtkWindow* except) {
  GListModel* toplevels = gtk_window_get_toplevels();
  for (guint i = 0; i < g_list_model_get_n_items(toplevels); ++i) {
    auto window = adoptGObject(static_cast<GtkWindow*>(g_list_model_get_item(toplevels, i)));
    if (window.get() != except && gtk_widget_get_visible(GTK_WIDGET(window.get()))) return window.get();
  }
  return nullptr;
}

// The capture window's look: a black view under a black bar with white buttons.
void installCaptureStyle() {
  // The flag is set only once a display exists, so a call made without one leaves the style to be
  // installed by a later call. After that the provider is added once per process, however many
  // windows open.
  static bool installed = false;
  GdkDisplay* display = gdk_display_get_default();
  if (installed || !display) return;
  installed = true;
  auto provider = adoptGObject(gtk_css_provider_new());
  gtk_css_provider_load_from_data(provider.get(),
                                  ".velum-capture { background: black; }"
                                  ".velum-capture-bar button { color: white; background: none; border: none;"
                                  " box-shadow: none; }",
                                  -1);
  gtk_style_context_add_provider_for_display(display, GTK_STYLE_PROVIDER(provider.get()),
                                             GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

// The shutter's face, 66 points: the outer ring, the oval (3, 3, 60, 60)
// stroked 6 wide, around the inner disc, the oval (8, 8, 50, 50), filled
// white, or red while a movie records.
void drawShutter(GtkDrawingArea*, cairo_t* cr, int width, int height, gpointer data) {
  // `data` points at the session's `recording` flag, which is read anew on each draw. A change
  // therefore shows only after the widget is queued for drawing, as showRecording() does.
  const bool recording = *static_cast<const bool*>(data);
  // The smaller side sets the scale and the rest is split evenly, keeping the face round and
  // centred. At 132 by 66 the scale is 1 and the drawing moves right by (132 - 66) / 2 = 33.
  const double scale = std::min(width, height) / 66.0;
  cairo_translate(cr, (width - 66 * scale) / 2, (height - 66 * scale) / 2);
  cairo_scale(cr, scale, scale);
  cairo_set_source_rgb(cr, 1, 1, 1);
  // Radius 30 stroked 6 wide covers radii 27 to 33, so the ring just touches the 66 unit edge. The
  // disc of radius 25 below leaves a gap of 2 units inside it.
  cairo_arc(cr, 33, 33, 30, 0, 2 * G_PI);
  cairo_set_line_width(cr, 6);
  cairo_stroke(cr);
  if (recording) cairo_set_source_rgb(cr, 1, 0, 0);
  cairo_arc(cr, 33, 33, 25, 0, 2 * G_PI);
  cairo_fill(cr);
}

// Local time in the form Exif uses, with colons in the date too, for example 2024:03:09 14:05:07.
// That is 19 characters, well inside the buffer, and it carries no time zone.
std::string exifDateTimeNow() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y:%m:%d %H:%M:%S", &local);
  return text;
}

}  // namespace

// One open capture window: source ! tee ! queue ! videoconvert ! appsink.
// The appsink hands frames over on GStreamer's streaming thread; they reach
// the window on the main thread only. For a movie the recorder adds its
// branch to the tee.
struct LinuxCamera::CaptureWindow : std::enable_shared_from_this<CaptureWindow> {
  CaptureCompletion completion;      // a still
  bool movie = false;
  svc::MovieWindowEvents events;     // a movie
  GstMovieRecorder* recorder = nullptr;  // a movie: attached to the tee while open
  bool recording = false;            // the shutter shows the red inner disc
  GtkWidget* window = nullptr;
  GtkWidget* preview = nullptr;
  GtkWidget* shutter = nullptr;
  GtkWidget* shutterFace = nullptr;
  GstElement* pipeline = nullptr;
  // The GLib source id of the bus watch, 0 when there is none. It must be zeroed whenever the
  // source goes away, or finish() would remove an id that no longer exists.
  guint busWatch = 0;
  // Filled in by makeVideoSource() and written as the picture's TIFF Model.
  std::string cameraLabel;
  // Set by the first finish() and never cleared. The camera may still hold the session after that,
  // so its methods test this flag as well as the pointer.
  std::atomic<bool> closed{false};
  // The newest frame, RGBA, main thread.
  GBytes* frame = nullptr;
  // The size of `frame` in pixels. It is replaced together with the frame, because takeFrame()
  // reads the bytes by these numbers.
  int width = 0, height = 0;

  ~CaptureWindow() {
    if (frame) g_bytes_unref(frame);
  }

  // Closes the window once. A still answers `result`; a movie's recording
  // fails, and a camera that stopped (Failed) is reported to the movie's events.
  void finish(svc::CaptureResult result) {
    // The exchange lets only the first caller through. Later calls, such as dismiss() after the
    // user has already cancelled, return without answering a second time.
    if (closed.exchange(true)) return;
    auto keep = shared_from_this();  // what the recording's end calls may drop the last owner
    const bool failed = result.outcome == svc::CaptureOutcome::Failed;
    if (busWatch) g_source_remove(busWatch);
    busWatch = 0;
    // The recorder is detached while the pipeline and its tee still exist, since its branch hangs
    // on them. Clearing the pointer first means nothing called from here reaches the recorder
    // through this window again.
    if (auto* movieRecorder = std::exchange(recorder, nullptr))
      movieRecorder->detach(failed ? result.error : "The capture view was closed");
    if (pipeline) {
      // Going to NULL stops the streaming threads, so show() can no longer be called with this
      // object's raw pointer. It must come before the unref, as GStreamer elements may not be
      // disposed of while running.
      gst_element_set_state(pipeline, GST_STATE_NULL);
      gst_object_unref(pipeline);
      pipeline = nullptr;
    }
    if (window) {
      // The close-request handler carries a raw pointer to this session, so it is taken off before
      // the window is destroyed.
      g_signal_handlers_disconnect_by_data(window, this);
      gtk_window_destroy(GTK_WINDOW(window));
      window = nullptr;
    }
    // A movie learns only of a failure here. A plain close, as from dismiss(), says nothing to its
    // events beyond what the recorder's detach reports.
    if (movie && failed) {
      if (auto report = std::exchange(events.failed, nullptr)) report(result.error);
    }
    // The answer comes last, when pipeline and window are gone, so the completion may open another
    // capture straight away. Moving it out first guarantees a single call.
    if (auto done = std::exchange(completion, nullptr)) done(std::move(result));
  }

  // A still is taken and the window closes. A movie only passes the press on; the button's look
  // changes when showRecording() is called. The extra owner is needed because either path can call
  // out to code that dismisses the camera.
  void pressShutter() {
    auto keep = shared_from_this();
    if (!movie) return void(takeFrame());
    if (events.shutter) events.shutter();
  }

  // For a still this closes the window with a default result. For a movie it only tells the
  // events, and the window stays open until dismiss() or a camera failure ends it.
  void pressCancel() {
    auto keep = shared_from_this();
    if (!movie) return finish({});
    if (events.cancel) events.cancel();
  }

  // Runs on GStreamer's streaming thread, so it may not touch widgets or `frame`. It copies the
  // pixels and leaves the rest to the main thread. `flow` is set to end of stream when no sample
  // can be pulled; a frame that cannot be used is skipped and the stream goes on.
  void show(GstFlowReturn& flow, GstAppSink* sink) {
    GstSample* sample = gst_app_sink_pull_sample(sink);
    if (!sample) {
      flow = GST_FLOW_EOS;
      return;
    }
    int w = 0, h = 0;
    GstStructure* caps = gst_caps_get_structure(gst_sample_get_caps(sample), 0);
    gst_structure_get_int(caps, "width", &w);
    gst_structure_get_int(caps, "height", &h);
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    GstMapInfo map;
    GBytes* bytes = nullptr;
    if (w > 0 && h > 0 && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
      // RGBA rows are packed at 4 bytes a pixel, so a 640 by 480 frame needs 640 * 480 * 4 =
      // 1228800 bytes. A smaller buffer is not used. g_bytes_new copies, which is why the buffer
      // can be unmapped and the sample released right after.
      if (map.size >= static_cast<gsize>(w) * h * 4) bytes = g_bytes_new(map.data, static_cast<gsize>(w) * h * 4);
      gst_buffer_unmap(buffer, &map);
    }
    gst_sample_unref(sample);
    if (!bytes) return;
    // A weak reference, so frames still waiting in the main loop do not keep a closed window's
    // session alive.
    std::weak_ptr<CaptureWindow> weak = weak_from_this();
    vlm::dispatchToMain([weak, bytes, w, h] {
      auto self = weak.lock();
      // The lambda owns the one reference to `bytes`. It is either released here, when the window
      // is gone or closed and its widgets must not be used, or handed to `frame` below.
      if (!self || self->closed) return g_bytes_unref(bytes);
      if (self->frame) g_bytes_unref(self->frame);
      self->frame = bytes;
      self->width = w, self->height = h;
      auto texture = adoptGObject(gdk_memory_texture_new(w, h, GDK_MEMORY_R8G8B8A8, bytes, static_cast<gsize>(w) * 4));
      gtk_picture_set_paintable(GTK_PICTURE(self->preview), GDK_PAINTABLE(texture.get()));
      // The shutter starts insensitive, so it can be clicked only when there is a frame for
      // takeFrame() to use.
      gtk_widget_set_sensitive(self->shutter, TRUE);
    });
  }

  // Encodes the newest preview frame; no separate exposure is made. Returns false, leaving the
  // window open, when no frame has arrived. Otherwise the window closes, with Failed and the
  // encoder's message if the JPEG could not be written.
  bool takeFrame() {
    if (!frame) return false;
    // The pixbuf reads the frame with the same packing show() checked: 8 bits a channel with
    // alpha, and width * 4 bytes a row.
    auto pixbuf = adoptGObject(gdk_pixbuf_new_from_bytes(frame, GDK_COLORSPACE_RGB, TRUE, 8, width, height, width * 4));
    gchar* data = nullptr;
    gsize size = 0;
    GErrorHolder error;
    svc::CaptureResult result;
    if (pixbuf && gdk_pixbuf_save_to_buffer(pixbuf.get(), &data, &size, "jpeg", error.out(), "quality", "100", nullptr)) {
      result.outcome = svc::CaptureOutcome::Taken;
      result.data.assign(reinterpret_cast<std::uint8_t*>(data), reinterpret_cast<std::uint8_t*>(data) + size);
      const std::string now = exifDateTimeNow();
      // Grouped by dictionary name. All three dates share one timestamp, so they cannot differ by
      // a second, and the pixel dimensions are those of the encoded frame.
      result.metadata = {{"{TIFF}", {{"Make", "Velum"}, {"Model", cameraLabel}, {"DateTime", now}}},
                         {"{Exif}", {{"DateTimeOriginal", now}, {"DateTimeDigitized", now},
                                     {"PixelXDimension", width}, {"PixelYDimension", height}}}};
      g_free(data);
    } else {
      result.outcome = svc::CaptureOutcome::Failed;
      result.error = error.message();
    }
    finish(std::move(result));
    return true;
  }
};

// One open file chooser and the answer it owes. The signal handler holds a raw pointer to it, so
// picker_ keeps it alive while the chooser is open.
struct LinuxCamera::Picker {
  GObjectPtr<GtkFileChooserNative> chooser;
  PickCompletion completion;
  LibraryAccess library;
  // May run twice, first from the chooser's response and later from dismiss(), which still finds
  // picker_ set. The second run finds neither chooser nor completion and does nothing.
  void finish(svc::LibraryPick pick) {
    if (chooser) gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(chooser.get()));
    chooser.reset();
    if (auto done = std::exchange(completion, nullptr)) done(std::move(pick));
  }
};

LinuxCamera::LinuxCamera(LibraryAccess library, MediaSources sources)
    : library_(std::move(library)), sources_(sources), recorder_(std::move(sources)) {}

// Closing here, while all members still exist, matters because finish() detaches recorder_ from
// the pipeline. Pending completions are answered during destruction.
LinuxCamera::~LinuxCamera() { dismiss(); }

bool LinuxCamera::isCameraAvailable() {
  ensureCaptureToolkits();
  // The test source stands in where no camera is attached, so a capture
  // window always has a picture to show.
  return gst_element_factory_find("videotestsrc") != nullptr || gst_element_factory_find("v4l2src") != nullptr;
}

void LinuxCamera::takePicture(const svc::CaptureRequest& request, CaptureCompletion completion) {
  auto session = std::make_shared<CaptureWindow>();
  session->completion = std::move(completion);
  openWindow(request, std::move(session));
}

void LinuxCamera::presentMovieWindow(const svc::CaptureRequest& request, svc::MovieWindowEvents events) {
  auto session = std::make_shared<CaptureWindow>();
  session->movie = true;
  session->events = std::move(events);
  openWindow(request, std::move(session));
}

// Does nothing for a still or a closed window, whose widgets are gone. The redraw is what makes
// drawShutter() pick up the new flag.
void LinuxCamera::showRecording(bool recording) {
  if (!capture_ || capture_->closed || !capture_->movie) return;
  capture_->recording = recording;
  gtk_widget_set_tooltip_text(capture_->shutter, recording ? "Stop Recording" : "Record");
  gtk_widget_queue_draw(capture_->shutterFace);
}

// Builds the pipeline and window for a session that already has its completion or events. Each
// failure goes through session->finish(), so the caller gets its answer by the same route as a
// normal end, possibly before this returns.
void LinuxCamera::openWindow(const svc::CaptureRequest& request, std::shared_ptr<CaptureWindow> session) {
  // The previous window must be finished first: there is one recorder_, and it has to leave the
  // old tee before it is attached to a new one.
  dismiss();
  ensureCaptureToolkits();
  // Stored before anything can fail or call back, because this is the owner behind the raw
  // pointers given out below.
  capture_ = session;

  std::string error;
  GstElement* source = makeVideoSource(sources_, request.frontCamera, session->cameraLabel, error);
  GstElement* tee = gst_element_factory_make("tee", nullptr);
  GstElement* queue = gst_element_factory_make("queue", nullptr);
  GstElement* convert = gst_element_factory_make("videoconvert", nullptr);
  GstElement* sink = gst_element_factory_make("appsink", nullptr);
  // Nothing is in a bin yet, so each element that was made has to be released by hand. Once
  // gst_bin_add_many has run, the pipeline owns them and releasing it is enough.
  if (!source || !tee || !queue || !convert || !sink) {
    for (GstElement* element : {source, tee, queue, convert, sink})
      if (element) gst_object_unref(element);
    svc::CaptureResult failed;
    failed.outcome = svc::CaptureOutcome::Failed;
    failed.error = error.empty() ? "No camera available" : error;
    return session->finish(std::move(failed));
  }
  session->pipeline = gst_pipeline_new("velum-camera");
  gst_bin_add_many(GST_BIN(session->pipeline), source, tee, queue, convert, sink, nullptr);
  auto caps = GHandle<GstCaps, gst_caps_unref>(gst_caps_from_string("video/x-raw,format=RGBA"));
  // A recording's branch comes and goes; the tee keeps feeding the preview meanwhile.
  g_object_set(tee, "allow-not-linked", TRUE, nullptr);
  gst_element_link_many(source, tee, queue, convert, nullptr);
  gst_element_link_filtered(convert, sink, caps.get());
  // Only the newest frame matters for the preview, so a slow window never holds up the recording.
  g_object_set(queue, "leaky", 2, "max-size-buffers", 2, nullptr);
  // The sink holds one frame and discards it for a newer one, and without sync it hands frames
  // over on arrival rather than waiting for the clock.
  g_object_set(sink, "max-buffers", 1, "drop", TRUE, "sync", FALSE, nullptr);
  GstAppSinkCallbacks callbacks{};
  callbacks.new_sample = [](GstAppSink* sink, gpointer data) {
    GstFlowReturn flow = GST_FLOW_OK;
    static_cast<CaptureWindow*>(data)->show(flow, sink);
    return flow;
  };
  // The sink copies the callbacks but only borrows the session. That holds because finish() stops
  // the pipeline before the session is let go.
  gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, session.get(), nullptr);
  // Attached before the pipeline starts. A still never gets a recorder, so its bus messages go
  // straight to the checks below.
  if (session->movie) {
    session->recorder = &recorder_;
    recorder_.attach(session->pipeline, tee);
  }

  // A camera that fails or vanishes mid-capture ends the capture with its
  // error; a recording's own failure ends only the recording.
  auto bus = adoptGObject(gst_pipeline_get_bus(GST_PIPELINE(session->pipeline)));
  session->busWatch = gst_bus_add_watch(
      bus.get(),
      [](GstBus*, GstMessage* message, gpointer data) -> gboolean {
        auto* self = static_cast<CaptureWindow*>(data);
        // The recorder sees each message first, so errors it claims as its own do not close the
        // window. What it leaves counts against the camera, and end of stream is then treated as a
        // failure too.
        if (self->recorder && self->recorder->takeBusMessage(message)) return G_SOURCE_CONTINUE;
        if (GST_MESSAGE_TYPE(message) != GST_MESSAGE_ERROR && GST_MESSAGE_TYPE(message) != GST_MESSAGE_EOS)
          return G_SOURCE_CONTINUE;
        svc::CaptureResult failed;
        failed.outcome = svc::CaptureOutcome::Failed;
        failed.error = "The camera stopped";
        if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
          GErrorHolder error;
          gst_message_parse_error(message, error.out(), nullptr);
          failed.error = "The camera stopped: " + error.message();
        }
        self->busWatch = 0;  // removed by returning G_SOURCE_REMOVE
        self->finish(std::move(failed));
        return G_SOURCE_REMOVE;
      },
      session.get());

  installCaptureStyle();
  session->window = gtk_window_new();
  GtkWindow* window = GTK_WINDOW(session->window);
  gtk_window_set_title(window, "Camera");
  gtk_window_set_modal(window, TRUE);
  gtk_window_set_default_size(window, 640, 540);
  if (GtkWindow* parent = visibleAppWindow(window)) gtk_window_set_transient_for(window, parent);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_widget_add_css_class(box, "velum-capture");
  session->preview = gtk_picture_new();
  gtk_picture_set_content_fit(GTK_PICTURE(session->preview), GTK_CONTENT_FIT_COVER);
  gtk_widget_set_vexpand(session->preview, TRUE);
  gtk_widget_set_hexpand(session->preview, TRUE);
  gtk_box_append(GTK_BOX(box), session->preview);
  GtkWidget* bar = gtk_center_box_new();
  gtk_widget_add_css_class(bar, "velum-capture-bar");
  gtk_widget_set_margin_top(bar, 12);
  gtk_widget_set_margin_bottom(bar, 12);
  gtk_widget_set_margin_start(bar, 12);
  gtk_widget_set_margin_end(bar, 12);
  GtkWidget* cancel = gtk_button_new_with_label("Cancel");
  session->shutter = gtk_button_new();
  session->shutterFace = gtk_drawing_area_new();
  gtk_drawing_area_set_content_width(GTK_DRAWING_AREA(session->shutterFace), 66);
  gtk_drawing_area_set_content_height(GTK_DRAWING_AREA(session->shutterFace), 66);
  // Points into the session itself, so `recording` must stay at a fixed address for as long as the
  // face can be drawn.
  gtk_drawing_area_set_draw_func(GTK_DRAWING_AREA(session->shutterFace), drawShutter, &session->recording, nullptr);
  gtk_button_set_child(GTK_BUTTON(session->shutter), session->shutterFace);
  gtk_widget_set_tooltip_text(session->shutter, session->movie ? "Record" : "Take Picture");
  gtk_widget_set_sensitive(session->shutter, FALSE);  // until the first frame
  gtk_center_box_set_start_widget(GTK_CENTER_BOX(bar), cancel);
  gtk_center_box_set_center_widget(GTK_CENTER_BOX(bar), session->shutter);
  gtk_box_append(GTK_BOX(box), bar);
  gtk_window_set_child(window, box);

  g_signal_connect(cancel, "clicked", G_CALLBACK(+[](GtkButton*, gpointer data) {
                     static_cast<CaptureWindow*>(data)->pressCancel();
                   }),
                   session.get());
  g_signal_connect(session->shutter, "clicked", G_CALLBACK(+[](GtkButton*, gpointer data) {
                     static_cast<CaptureWindow*>(data)->pressShutter();
                   }),
                   session.get());
  g_signal_connect(window, "close-request", G_CALLBACK(+[](GtkWindow*, gpointer data) -> gboolean {
                     auto* self = static_cast<CaptureWindow*>(data);
                     // A movie's window stays until the capture view has ended the recording.
                     if (self->movie) {
                       self->pressCancel();
                       return TRUE;
                     }
                     // Clearing the pointer keeps finish() from destroying the window a second
                     // time; returning FALSE lets GTK's own handler do it.
                     self->window = nullptr;  // GTK destroys it
                     self->finish({});
                     return FALSE;
                   }),
                   session.get());
  gtk_window_present(window);
  // Started last, when the preview and shutter that frames will touch exist. On failure finish()
  // also removes the bus watch, so an error message waiting on the bus is not reported as well.
  if (gst_element_set_state(session->pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    svc::CaptureResult failed;
    failed.outcome = svc::CaptureOutcome::Failed;
    failed.error = "The camera could not be started";
    session->finish(std::move(failed));
  }
}

// Lists devices without starting the monitor, which makes GStreamer probe for them during the
// call. The result is a snapshot and does not follow later plugging or unplugging.
std::vector<svc::MediaDeviceDescription> LinuxCamera::mediaDevices() {
  ensureCaptureToolkits();
  auto monitor = adoptGObject(gst_device_monitor_new());
  gst_device_monitor_add_filter(monitor.get(), "Video/Source", nullptr);
  gst_device_monitor_add_filter(monitor.get(), "Audio/Source", nullptr);
  std::vector<svc::MediaDeviceDescription> found;
  GList* devices = gst_device_monitor_get_devices(monitor.get());
  for (GList* item = devices; item; item = item->next) {
    GstDevice* device = GST_DEVICE(item->data);
    svc::MediaDeviceDescription description;
    description.typeName = toString(GCharPtr(gst_device_get_device_class(device)));
    // The class string decides the kind: Audio/Source contains "Audio" and becomes Audio, while
    // Video/Source falls through to Video.
    description.kind = description.typeName.find("Audio") != std::string::npos ? svc::MediaDeviceKind::Audio
                                                                               : svc::MediaDeviceKind::Video;
    description.label = toString(GCharPtr(gst_device_get_display_name(device)));
    if (GstStructure* properties = gst_device_get_properties(device)) {
      // The string belongs to `properties`, so it is compared before the structure is freed.
      // Without this property, or with another value, the facing keeps its default.
      const char* location = gst_structure_get_string(properties, "api.libcamera.location");
      if (location && g_str_equal(location, "front")) description.facing = svc::CameraFacing::Front;
      if (location && g_str_equal(location, "back")) description.facing = svc::CameraFacing::Back;
      gst_structure_free(properties);
    }
    found.push_back(std::move(description));
  }
  g_list_free_full(devices, gst_object_unref);
  return found;
}

// A window that closed by itself leaves capture_ set until the next dismiss(), so the pointer
// alone does not mean open.
bool LinuxCamera::isCaptureOpen() const { return capture_ && !capture_->closed; }

bool LinuxCamera::hasPreviewFrame() const { return capture_ && !capture_->closed && capture_->frame; }

bool LinuxCamera::snapshotToPNG(const std::string& path) const {
  if (!capture_ || capture_->closed || !capture_->window) return false;
  GtkWidget* content = gtk_window_get_child(GTK_WINDOW(capture_->window));
  auto texture = renderWidget(content, GTK_WINDOW(capture_->window));
  return texture && gdk_texture_save_to_png(texture.get(), path.c_str());
}

bool LinuxCamera::pressShutter() {
  // A local owner, since the press can lead to dismiss() and drop capture_ during the call.
  auto capture = capture_;
  // Like the button, which stays insensitive until the first frame.
  if (!capture || capture->closed || !capture->frame) return false;
  capture->pressShutter();
  return true;
}

bool LinuxCamera::pressCancel() {
  auto capture = capture_;
  if (!capture || capture->closed) return false;
  capture->pressCancel();
  return true;
}

// `mediaType` 0 offers pictures, 1 videos, and any other value both, under the picture title. An
// open capture window or earlier picker is dismissed first, which answers its completion.
void LinuxCamera::pickFromLibrary(unsigned mediaType, PickCompletion completion) {
  dismiss();
  auto picker = std::make_shared<Picker>();
  picker->completion = std::move(completion);
  picker->library = library_;
  picker_ = picker;
  picker->chooser = adoptGObject(gtk_file_chooser_native_new(mediaType == 1 ? "Choose a Video" : "Choose a Picture",
                                                             visibleAppWindow(nullptr), GTK_FILE_CHOOSER_ACTION_OPEN,
                                                             "_Choose", "_Cancel"));
  GtkFileFilter* filter = gtk_file_filter_new();
  if (mediaType != 1) gtk_file_filter_add_mime_type(filter, "image/*");
  if (mediaType != 0) gtk_file_filter_add_mime_type(filter, "video/*");
  gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(picker->chooser.get()), filter);
  g_object_unref(filter);
  auto folder = adoptGObject(g_file_new_for_path(library_().folder().c_str()));
  gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(picker->chooser.get()), folder.get(), nullptr);
  std::weak_ptr<Picker> weak = picker;
  g_signal_connect(picker->chooser.get(), "response", G_CALLBACK(+[](GtkNativeDialog* dialog, int response, gpointer data) {
                     auto* self = static_cast<Picker*>(data);
                     // Stays at its defaults unless a file was accepted and has a local path, so
                     // cancelling and choosing a file without one give the same answer.
                     svc::LibraryPick pick;
                     if (response == GTK_RESPONSE_ACCEPT) {
                       auto file = adoptGObject(gtk_file_chooser_get_file(GTK_FILE_CHOOSER(dialog)));
                       GCharPtr path(file ? g_file_get_path(file.get()) : nullptr);
                       if (path) {
                         pick.outcome = svc::CaptureOutcome::Taken;
                         pick.path = path.get();
                         // Only the file name is used for the guess, as no data is passed. A name
                         // ending in .mp4 typically gives video/mp4 and marks the pick as a video;
                         // a type that is not video leaves the default kind.
                         GCharPtr type(g_content_type_guess(path.get(), nullptr, 0, nullptr));
                         GCharPtr mime(type ? g_content_type_get_mime_type(type.get()) : nullptr);
                         if (mime && g_str_has_prefix(mime.get(), "video/")) pick.kind = svc::PickedMediaKind::Video;
                         // Only a file that the library knows as an item gets a reference URL; one
                         // chosen from elsewhere has just its path.
                         if (auto item = self->library().itemForPath(pick.path)) pick.referenceURL = item->url();
                       }
                     }
                     self->finish(std::move(pick));
                   }),
                   picker.get());
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(picker->chooser.get()));
}

void LinuxCamera::dismiss() {
  // Each member is emptied before finish() runs the completion, so a completion that calls
  // dismiss() again finds nothing left to close here.
  if (auto capture = std::exchange(capture_, nullptr)) capture->finish({});
  if (auto picker = std::exchange(picker_, nullptr)) picker->finish({});
}

}  // namespace vlm::linux_backend
