// The desktop movie recorder through the real GStreamer pipeline: about a
// second from videotestsrc, encoded as VP8 in WebM, read back by GStreamer's
// discoverer; a file that cannot be written answers an error.
#include <gtest/gtest.h>

#include <gst/pbutils/pbutils.h>

#include <chrono>
#include <filesystem>
#include <optional>

#include "platform/linux/GstMovieRecorder.h"
#include "platform/runtime/MainLoop.h"
#include "tests/support/ShellFixture.h"

namespace {

namespace svc = vlm::services;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

class MovieRecording : public ::testing::Test {
 protected:
  void SetUp() override { vlm::adoptMainThread(); }

  // Records until the recorder's own time limit and answers its error ("" when fine).
  std::string record(const std::string& path, double milliseconds) {
    std::optional<std::string> error;
    svc::MovieRequest request;
    request.path = path;
    request.maxMilliseconds = milliseconds;
    recorder.start(request, [&error](std::string e) { error = std::move(e); });
    EXPECT_TRUE(vlm::spinUntil([&] { return error.has_value(); }, 20s));
    return error.value_or("no answer");
  }

  vlm::test::TempDir folder;
  vlm::linux_backend::GstMovieRecorder recorder{"videotestsrc is-live=true"};
};

TEST_F(MovieRecording, OneSecondOfTestSourceIsAVp8WebmOfThatLength) {
  const std::string path = folder.path() + "/movie.webm";
  ASSERT_EQ(record(path, 1000), "");
  ASSERT_TRUE(fs::exists(path));

  GError* error = nullptr;
  GstDiscoverer* discoverer = gst_discoverer_new(10 * GST_SECOND, &error);
  ASSERT_TRUE(discoverer) << (error ? error->message : "");
  const std::string uri = "file://" + path;
  GstDiscovererInfo* info = gst_discoverer_discover_uri(discoverer, uri.c_str(), &error);
  ASSERT_TRUE(info) << (error ? error->message : "");
  EXPECT_EQ(gst_discoverer_info_get_result(info), GST_DISCOVERER_OK);
  const double seconds = static_cast<double>(gst_discoverer_info_get_duration(info)) / GST_SECOND;
  EXPECT_NEAR(seconds, 1.0, 0.35);

  GList* videos = gst_discoverer_info_get_video_streams(info);
  ASSERT_EQ(g_list_length(videos), 1u);
  GstCaps* caps = gst_discoverer_stream_info_get_caps(GST_DISCOVERER_STREAM_INFO(videos->data));
  EXPECT_STREQ(gst_structure_get_name(gst_caps_get_structure(caps, 0)), "video/x-vp8");
  gst_caps_unref(caps);
  GstDiscovererStreamInfo* container = gst_discoverer_info_get_stream_info(info);
  GstCaps* containerCaps = gst_discoverer_stream_info_get_caps(container);
  EXPECT_STREQ(gst_structure_get_name(gst_caps_get_structure(containerCaps, 0)), "video/webm");
  gst_caps_unref(containerCaps);
  gst_discoverer_stream_info_unref(container);
  gst_discoverer_stream_info_list_free(videos);
  gst_discoverer_info_unref(info);
  g_object_unref(discoverer);
}

TEST_F(MovieRecording, SecondStopAndUnwritableFile) {
  // Stopping by hand before the limit ends it at once with a usable file.
  const std::string path = folder.path() + "/stopped.webm";
  std::optional<std::string> error;
  svc::MovieRequest request;
  request.path = path;
  request.maxMilliseconds = 60000;
  recorder.start(request, [&error](std::string e) { error = std::move(e); });
  // The muxer writes the file's header once the first frames are encoded.
  ASSERT_TRUE(vlm::spinUntil([&] {
    std::error_code ignored;
    return fs::file_size(path, ignored) > 0 && fs::file_size(path, ignored) != static_cast<std::uintmax_t>(-1);
  }, 10s));
  recorder.stop();
  recorder.stop();  // a second stop while closing changes nothing
  ASSERT_TRUE(vlm::spinUntil([&] { return error.has_value(); }, 10s));
  EXPECT_EQ(*error, "");
  EXPECT_GT(fs::file_size(path), 0u);

  const std::string unwritable = folder.path() + "/missing/folder/movie.webm";
  EXPECT_NE(record(unwritable, 500), "");
  EXPECT_FALSE(fs::exists(unwritable));
}

}  // namespace
