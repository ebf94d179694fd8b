// The desktop camera: a GTK capture window over GStreamer (videotestsrc where
// no camera is attached), its preview, shutter and cancel, the JPEG it takes
// with metadata that exiv2 reads back, a screenshot of the window, and the
// movie window driving the capture view's recording.
// Needs a display: run under xvfb-run -a.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <exiv2/exiv2.hpp>

#include <filesystem>

#include "platform/linux/LinuxCamera.h"
#include "platform/linux/PixbufImages.h"
#include "platform/runtime/MainLoop.h"
#include "platform/services/FolderPhotoLibrary.h"
#include "plugins/media/CameraViewController.h"
#include "tests/support/ShellFixture.h"

namespace {

namespace svc = vlm::services;
using namespace std::chrono_literals;

class CameraCapture : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY"))
      GTEST_SKIP() << "no display: run the integration tests under xvfb-run -a";
    vlm::adoptMainThread();
  }

  // Opens a capture and waits for its first frame.
  void open(std::optional<svc::CaptureResult>& result) {
    camera.takePicture({}, [&result](svc::CaptureResult r) { result = std::move(r); });
    ASSERT_TRUE(vlm::spinUntil([&] { return camera.hasPreviewFrame() || result.has_value(); }, 15s));
    ASSERT_FALSE(result.has_value()) << result->error;
  }

  vlm::test::TempDir folder;
  svc::FolderPhotoLibrary photos{folder.path()};
  vlm::linux_backend::LinuxCamera camera{[this]() -> svc::FolderPhotoLibrary& { return photos; }};
  vlm::linux_backend::PixbufImages images;
};

TEST_F(CameraCapture, ShutterTakesAFrameAsJpegWithMetadataExiv2Reads) {
  std::optional<svc::CaptureResult> result;
  open(result);
  const std::string screenshot = std::string(VELUM_BINARY_DIR) + "/camera-capture-window.png";
  // The window has a size once GTK has laid it out, a turn or two later.
  EXPECT_TRUE(vlm::spinUntil([&] { return camera.snapshotToPNG(screenshot); }, 10s));

  ASSERT_TRUE(camera.pressShutter());
  ASSERT_TRUE(result);
  ASSERT_EQ(result->outcome, svc::CaptureOutcome::Taken) << result->error;
  std::string error;
  const auto picture = images.decode(result->data, error);
  ASSERT_TRUE(picture) << error;
  const svc::ImageSize size = picture->pixelSize();
  EXPECT_GT(size.width, 0);
  EXPECT_EQ(result->metadata["{Exif}"]["PixelXDimension"], size.width);
  EXPECT_EQ(result->metadata["{Exif}"]["PixelYDimension"], size.height);

  Json metadata = result->metadata;
  metadata["{GPS}"] = {{"LatitudeRef", "S"}, {"Latitude", 33.5125},   {"LongitudeRef", "E"},
                       {"Longitude", 151.25}, {"AltitudeRef", "1"}, {"Altitude", 12.5},
                       {"TimeStamp", "10:20:30.250000"}, {"DateStamp", "2024:01:02"}};
  const auto tagged = images.writeMetadata(result->data, metadata, error);
  ASSERT_TRUE(tagged) << error;

  auto image = Exiv2::ImageFactory::open(tagged->data(), static_cast<long>(tagged->size()));
  image->readMetadata();
  const Exiv2::ExifData& exif = image->exifData();
  auto text = [&](const char* key) {
    const auto it = exif.findKey(Exiv2::ExifKey(key));
    return it == exif.end() ? std::string("<none>") : it->toString();
  };
  EXPECT_EQ(text("Exif.Image.Make"), "Velum");
  EXPECT_EQ(text("Exif.Image.Model"), result->metadata["{TIFF}"]["Model"].get<std::string>());
  EXPECT_EQ(text("Exif.Photo.DateTimeOriginal"), result->metadata["{Exif}"]["DateTimeOriginal"].get<std::string>());
  EXPECT_EQ(text("Exif.Photo.PixelXDimension"), std::to_string(static_cast<int>(size.width)));
  EXPECT_EQ(text("Exif.GPSInfo.GPSLatitudeRef"), "S");
  EXPECT_EQ(text("Exif.GPSInfo.GPSLatitude"), "33/1 30/1 450000/10000");
  EXPECT_EQ(text("Exif.GPSInfo.GPSLongitudeRef"), "E");
  EXPECT_EQ(text("Exif.GPSInfo.GPSLongitude"), "151/1 15/1 0/10000");
  EXPECT_EQ(text("Exif.GPSInfo.GPSAltitudeRef"), "1");
  EXPECT_EQ(text("Exif.GPSInfo.GPSAltitude"), "12500000/1000000");
  EXPECT_EQ(text("Exif.GPSInfo.GPSTimeStamp"), "10/1 20/1 30250000/1000000");
  EXPECT_EQ(text("Exif.GPSInfo.GPSDateStamp"), "2024:01:02");
  // The pixels are kept.
  const auto again = images.decode(*tagged, error);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->pixelSize(), size);
}

TEST_F(CameraCapture, CancelAndANewCaptureEachAnswerTheOpenOneAsCancelled) {
  std::optional<svc::CaptureResult> first, second;
  open(first);
  open(second);  // replaces the first
  ASSERT_TRUE(first);
  EXPECT_EQ(first->outcome, svc::CaptureOutcome::Cancelled);
  EXPECT_FALSE(second);
  camera.dismiss();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->outcome, svc::CaptureOutcome::Cancelled);
  EXPECT_FALSE(camera.pressShutter());
}

struct MovieHost : vlm::CaptureViewHost {
  std::vector<Json> states;
  std::vector<std::string> errors;
  void receiveImage(const svc::CaptureResult&) override {}
  void receiveError(const std::string& message) override { errors.push_back(message); }
  void sendPluginResult(const Json& message, bool) override { states.push_back(message); }
};

// The window's own buttons drive the capture view: the shutter starts and
// stops a movie while the preview runs, and the window closes once the file
// is complete; Cancel while recording closes it and removes the file.
TEST_F(CameraCapture, MovieWindowShutterRecordsAndCancelDropsTheMovie) {
  vlm::linux_backend::LinuxCamera movieCamera{[this]() -> svc::FolderPhotoLibrary& { return photos; },
                                              {"videotestsrc is-live=true", ""}};
  MovieHost host;
  const std::string movies = folder.path() + "/NoCloud";
  for (const bool cancel : {false, true}) {
    host = {};
    bool dismissed = false;
    vlm::CameraViewController view{host, movieCamera, movies};
    view.setTask("mediaRecorder");
    view.setOnDismiss([&dismissed] { dismissed = true; });
    view.present();
    ASSERT_TRUE(movieCamera.isCaptureOpen());
    ASSERT_TRUE(vlm::spinUntil([&] { return movieCamera.hasPreviewFrame(); }, 15s));
    ASSERT_TRUE(movieCamera.pressShutter());
    ASSERT_EQ(host.states, std::vector<Json>{Json({{"state", "recording"}})});
    const std::string path = view.moviePath();
    ASSERT_TRUE(vlm::spinUntil([&] { return std::filesystem::exists(path) && std::filesystem::file_size(path) > 0; },
                               10s));
    ASSERT_TRUE(cancel ? movieCamera.pressCancel() : movieCamera.pressShutter());
    ASSERT_TRUE(vlm::spinUntil([&] { return dismissed; }, 10s));
    EXPECT_FALSE(movieCamera.isCaptureOpen());
    EXPECT_TRUE(host.errors.empty());
    if (cancel) {
      EXPECT_EQ(host.states.size(), 1u);
      EXPECT_FALSE(std::filesystem::exists(path));
    } else {
      ASSERT_EQ(host.states.size(), 2u);
      EXPECT_EQ(host.states[1], Json({{"state", "inactive"}, {"url", "file://" + path}}));
      EXPECT_GT(std::filesystem::file_size(path), 0u);
    }
  }
}

}  // namespace
