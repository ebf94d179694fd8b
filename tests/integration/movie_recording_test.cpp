// The desktop movie recorder through real GStreamer pipelines: a second from
// test sources encoded as VP8 (with Opus sound when asked for) in WebM, read
// back by GStreamer's discoverer; recording from the tee of a pipeline that
// keeps running, as the capture window's preview does; a microphone that
// cannot open leaves the movie silent; a file that cannot be written and a
// pipeline taken away answer errors and leave no file.
#include <gtest/gtest.h>

#include <gst/gst.h>
#include <gst/pbutils/pbutils.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>

#include "platform/linux/GstMovieRecorder.h"
#include "platform/runtime/Log.h"
#include "platform/runtime/MainLoop.h"
#include "tests/support/ShellFixture.h"

namespace {

namespace svc = vlm::services;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

const vlm::linux_backend::MediaSources kTestSources{"videotestsrc is-live=true", "audiotestsrc is-live=true"};

// What the discoverer reads from a movie file.
struct Movie {
  bool readable = false;
  double seconds = 0;
  std::string container;
  std::vector<std::string> videos, audios;  // the streams' media types
};

std::string mediaType(GstDiscovererStreamInfo* stream) {
  GstCaps* caps = gst_discoverer_stream_info_get_caps(stream);
  std::string name = caps ? gst_structure_get_name(gst_caps_get_structure(caps, 0)) : "";
  if (caps) gst_caps_unref(caps);
  return name;
}

Movie discover(const std::string& path) {
  Movie movie;
  GError* error = nullptr;
  GstDiscoverer* discoverer = gst_discoverer_new(10 * GST_SECOND, &error);
  if (!discoverer) return movie;
  const std::string uri = "file://" + path;
  if (GstDiscovererInfo* info = gst_discoverer_discover_uri(discoverer, uri.c_str(), &error)) {
    movie.readable = gst_discoverer_info_get_result(info) == GST_DISCOVERER_OK;
    movie.seconds = static_cast<double>(gst_discoverer_info_get_duration(info)) / GST_SECOND;
    GstDiscovererStreamInfo* container = gst_discoverer_info_get_stream_info(info);
    movie.container = mediaType(container);
    gst_discoverer_stream_info_unref(container);
    GList* videos = gst_discoverer_info_get_video_streams(info);
    for (GList* item = videos; item; item = item->next)
      movie.videos.push_back(mediaType(GST_DISCOVERER_STREAM_INFO(item->data)));
    gst_discoverer_stream_info_list_free(videos);
    GList* audios = gst_discoverer_info_get_audio_streams(info);
    for (GList* item = audios; item; item = item->next)
      movie.audios.push_back(mediaType(GST_DISCOVERER_STREAM_INFO(item->data)));
    gst_discoverer_stream_info_list_free(audios);
    gst_discoverer_info_unref(info);
  }
  g_clear_error(&error);
  g_object_unref(discoverer);
  return movie;
}

class MovieRecording : public ::testing::Test {
 protected:
  void SetUp() override { vlm::adoptMainThread(); }

  // Starts a recording; its answer lands in `answer`.
  void start(const std::string& path, double milliseconds, bool audio = false) {
    answer.reset();
    svc::MovieRequest request;
    request.path = path;
    request.maxMilliseconds = milliseconds;
    request.audio = audio;
    recorder.start(request, [this](std::string e) { answer = std::move(e); });
  }
  // Records until the recorder's own time limit and answers its error ("" when fine).
  std::string record(const std::string& path, double milliseconds, bool audio = false) {
    start(path, milliseconds, audio);
    EXPECT_TRUE(vlm::spinUntil([&] { return answer.has_value(); }, 20s));
    return answer.value_or("no answer");
  }
  static bool hasData(const std::string& path) {
    std::error_code ignored;
    const auto size = fs::file_size(path, ignored);
    return !ignored && size > 0;
  }

  vlm::test::TempDir folder;
  vlm::linux_backend::GstMovieRecorder recorder{kTestSources};
  std::optional<std::string> answer;
};

TEST_F(MovieRecording, OneSecondIsAVp8WebmOfThatLengthWithOpusSoundWhenAsked) {
  struct Case {
    bool audio;
    std::vector<std::string> audios;
  };
  for (const Case& c : {Case{false, {}}, Case{true, {"audio/x-opus"}}}) {
    const std::string path = folder.path() + (c.audio ? "/sound.webm" : "/silent.webm");
    ASSERT_EQ(record(path, 1000, c.audio), "");
    const Movie movie = discover(path);
    EXPECT_TRUE(movie.readable) << path;
    EXPECT_NEAR(movie.seconds, 1.0, 0.35) << path;
    EXPECT_EQ(movie.container, "video/webm");
    EXPECT_EQ(movie.videos, std::vector<std::string>{"video/x-vp8"});
    EXPECT_EQ(movie.audios, c.audios) << path;
  }
}

TEST_F(MovieRecording, SecondStopAndUnwritableFile) {
  // Stopping by hand before the limit ends it at once with a usable file.
  const std::string path = folder.path() + "/stopped.webm";
  start(path, 60000);
  // The muxer writes the file's header once the first frames are encoded.
  ASSERT_TRUE(vlm::spinUntil([&] { return hasData(path); }, 10s));
  recorder.stop();
  recorder.stop();  // a second stop while closing changes nothing
  ASSERT_TRUE(vlm::spinUntil([&] { return answer.has_value(); }, 10s));
  EXPECT_EQ(*answer, "");
  EXPECT_TRUE(discover(path).readable);

  const std::string unwritable = folder.path() + "/missing/folder/movie.webm";
  EXPECT_NE(record(unwritable, 500), "");
  EXPECT_FALSE(fs::exists(unwritable));
}

TEST_F(MovieRecording, MicrophoneThatCannotOpenGivesAMovieWithoutSound) {
  vlm::LogCapture log;
  vlm::linux_backend::GstMovieRecorder silent{{"videotestsrc is-live=true", "pulsesrc server=unix:/nonexistent/pulse"}};
  const std::string path = folder.path() + "/no-microphone.webm";
  svc::MovieRequest request;
  request.path = path;
  request.maxMilliseconds = 500;
  request.audio = true;
  silent.start(request, [this](std::string e) { answer = std::move(e); });
  ASSERT_TRUE(vlm::spinUntil([&] { return answer.has_value(); }, 20s));
  EXPECT_EQ(*answer, "");
  const Movie movie = discover(path);
  EXPECT_EQ(movie.videos, std::vector<std::string>{"video/x-vp8"});
  EXPECT_TRUE(movie.audios.empty());
  EXPECT_TRUE(log.contains("Camera: the movie is recorded without sound: the microphone could not be opened"));
}

// The capture window's shape: a live source into a tee whose preview branch
// runs before, during and after the recording, which the microphone joins.
TEST_F(MovieRecording, RecordsFromATeeWhilePreviewGoesOn) {
  gst_init(nullptr, nullptr);
  GError* error = nullptr;
  GstElement* pipeline = gst_parse_launch(
      "videotestsrc is-live=true ! tee name=split allow-not-linked=true ! queue ! fakesink name=preview "
      "signal-handoffs=true",
      &error);
  ASSERT_TRUE(pipeline) << (error ? error->message : "");
  std::atomic<int> previewFrames{0};
  GstElement* preview = gst_bin_get_by_name(GST_BIN(pipeline), "preview");
  g_signal_connect(preview, "handoff", G_CALLBACK(+[](GstElement*, GstBuffer*, GstPad*, gpointer data) {
                     ++*static_cast<std::atomic<int>*>(data);
                   }),
                   &previewFrames);
  GstElement* tee = gst_bin_get_by_name(GST_BIN(pipeline), "split");
  ASSERT_NE(gst_element_set_state(pipeline, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
  // The preview has run a while before the shutter, which the movie's length must not count.
  ASSERT_TRUE(vlm::spinUntil([&] { return previewFrames >= 15; }, 10s));
  recorder.attach(pipeline, tee);

  const std::string path = folder.path() + "/tee.webm";
  ASSERT_EQ(record(path, 1000, true), "");
  const int framesAfterRecording = previewFrames;
  EXPECT_TRUE(vlm::spinUntil([&] { return previewFrames >= framesAfterRecording + 5; }, 5s))
      << "the preview stopped with the recording";
  const Movie movie = discover(path);
  EXPECT_TRUE(movie.readable);
  EXPECT_NEAR(movie.seconds, 1.0, 0.35);
  EXPECT_EQ(movie.videos, std::vector<std::string>{"video/x-vp8"});
  EXPECT_EQ(movie.audios, std::vector<std::string>{"audio/x-opus"}) << "a microphone joining a running pipeline";

  // A second recording from the same tee; the pipeline taken away fails it.
  const std::string second = folder.path() + "/detached.webm";
  start(second, 60000);
  ASSERT_TRUE(vlm::spinUntil([&] { return hasData(second); }, 10s));
  recorder.detach("The capture view was closed");
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(*answer, "The capture view was closed");
  EXPECT_FALSE(fs::exists(second));
  EXPECT_GE(previewFrames, framesAfterRecording + 5);

  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(tee);
  gst_object_unref(preview);
  gst_object_unref(pipeline);
}

}  // namespace
