// The capture view's state handling over a fake camera and a fake recorder:
// a movie's window opens, its shutter starts the recording and a second press,
// the time limit or an error ends it, and the window closes; a still goes to
// the host as an image or an error.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "plugins/media/CameraViewController.h"
#include "tests/support/ShellFixture.h"

namespace {

namespace svc = vlm::services;
namespace fs = std::filesystem;

struct RecordingHost : vlm::CaptureViewHost {
  std::vector<std::pair<Json, bool>> results;
  std::vector<std::string> errors;
  std::vector<svc::CaptureResult> images;
  void receiveImage(const svc::CaptureResult& picture) override { images.push_back(picture); }
  void receiveError(const std::string& message) override { errors.push_back(message); }
  void sendPluginResult(const Json& message, bool keep) override { results.emplace_back(message, keep); }
};

// Writes the file when it starts; stop() (or the test, as the time limit
// would) finishes it.
struct FakeRecorder : svc::MovieRecorder {
  svc::MovieRequest request;
  Finished finished;
  int stops = 0;
  std::string fileExtension() const override { return "webm"; }
  void start(const svc::MovieRequest& r, Finished done) override {
    request = r;
    finished = std::move(done);
    std::ofstream(r.path) << "movie";
  }
  void stop() override {
    ++stops;
    end("");
  }
  void end(const std::string& error) {
    auto done = std::exchange(finished, nullptr);
    if (!done) return;  // answered already
    if (!error.empty()) fs::remove(request.path);
    done(error);
  }
};

struct FakeCamera : svc::Camera {
  svc::CaptureRequest request;
  CaptureCompletion completion;
  FakeRecorder recorder;
  svc::MovieWindowEvents movieWindow;  // set while the movie window is open
  bool movieWindowOpen = false;
  std::vector<bool> recordingShown;
  bool isCameraAvailable() override { return true; }
  void takePicture(const svc::CaptureRequest& r, CaptureCompletion done) override {
    request = r;
    completion = std::move(done);
  }
  void pickFromLibrary(unsigned, PickCompletion) override {}
  void dismiss() override {
    if (auto done = std::exchange(completion, nullptr)) done({});
    if (std::exchange(movieWindowOpen, false)) recorder.end("The capture view was closed");
  }
  std::vector<svc::MediaDeviceDescription> mediaDevices() override { return {}; }
  void presentMovieWindow(const svc::CaptureRequest& r, svc::MovieWindowEvents events) override {
    request = r;
    movieWindow = std::move(events);
    movieWindowOpen = true;
  }
  void showRecording(bool recording) override { recordingShown.push_back(recording); }
  svc::MovieRecorder& movieRecorder() override { return recorder; }
};

class CaptureView : public ::testing::Test {
 protected:
  void SetUp() override {
    view.setTask("mediaRecorder");
    view.setOnDismiss([this] { ++dismissals; });
  }
  vlm::test::TempDir library;
  RecordingHost host;
  FakeCamera camera;
  FakeRecorder& recorder = camera.recorder;
  vlm::CameraViewController view{host, camera, library.path() + "/NoCloud"};
  int dismissals = 0;
};

TEST_F(CaptureView, WindowShutterStartsAndSecondPressStopsWithTheFileURL) {
  view.setTime(5000);
  view.setAudio(true);
  view.setCamDirection("frontcamera");
  view.present();
  ASSERT_TRUE(camera.movieWindowOpen);
  EXPECT_TRUE(camera.request.frontCamera);
  EXPECT_TRUE(host.results.empty()) << "opening the window records nothing yet";
  camera.movieWindow.shutter();
  ASSERT_TRUE(view.isRecording());
  EXPECT_EQ(camera.recordingShown, std::vector<bool>{true}) << "the red inner disc";
  ASSERT_EQ(host.results.size(), 1u);
  EXPECT_EQ(host.results[0].first, Json({{"state", "recording"}}));
  EXPECT_TRUE(host.results[0].second) << "the recording state keeps the callback";
  // A new UUID-named WebM file in the NoCloud folder, created on demand.
  const fs::path path = recorder.request.path;
  EXPECT_EQ(path.parent_path(), fs::path(library.path() + "/NoCloud"));
  EXPECT_EQ(path.extension(), ".webm");
  EXPECT_EQ(path.stem().string().size(), 36u);
  EXPECT_EQ(recorder.request.maxMilliseconds, 5000);
  EXPECT_TRUE(recorder.request.audio);
  EXPECT_TRUE(recorder.request.frontCamera);
  EXPECT_EQ(dismissals, 0);

  camera.movieWindow.shutter();
  EXPECT_FALSE(view.isRecording());
  EXPECT_EQ(recorder.stops, 1);
  EXPECT_FALSE(camera.movieWindowOpen) << "the window closes once the file is complete";
  ASSERT_EQ(host.results.size(), 2u);
  EXPECT_EQ(host.results[1].first, Json({{"state", "inactive"}, {"url", "file://" + path.string()}}));
  EXPECT_FALSE(host.results[1].second);
  EXPECT_TRUE(fs::exists(path));
  EXPECT_TRUE(host.errors.empty());
  EXPECT_EQ(dismissals, 1);
}

TEST_F(CaptureView, TimeLimitOrFailureEndsTheRecording) {
  struct Case {
    std::string error;
  };
  for (const Case& c : {Case{""}, Case{"The recording failed: device vanished"}}) {
    host = {};
    dismissals = 0;
    view.shutterPressed();
    const std::string path = recorder.request.path;
    recorder.end(c.error);  // the recorder's own limit or a pipeline error
    EXPECT_FALSE(view.isRecording());
    EXPECT_EQ(dismissals, 1);
    if (c.error.empty()) {
      ASSERT_EQ(host.results.size(), 2u);
      EXPECT_EQ(host.results[1].first["state"], "inactive");
      EXPECT_TRUE(host.errors.empty());
    } else {
      EXPECT_EQ(host.results.size(), 1u) << "no inactive state after a failure";
      EXPECT_EQ(host.errors, std::vector<std::string>{c.error});
      EXPECT_FALSE(fs::exists(path));
    }
  }
}

TEST_F(CaptureView, CancelDuringRecordingAnswersNothingAndRemovesTheFile) {
  view.present();
  camera.movieWindow.shutter();
  const std::string path = recorder.request.path;
  camera.movieWindow.cancel();
  EXPECT_FALSE(view.isRecording());
  EXPECT_EQ(host.results.size(), 1u);
  EXPECT_TRUE(host.errors.empty());
  EXPECT_FALSE(fs::exists(path));
  EXPECT_FALSE(camera.movieWindowOpen);
  EXPECT_EQ(dismissals, 1);
}

TEST_F(CaptureView, CameraStoppingEndsTheMovieWindowWithOneError) {
  // Before the shutter: the window's failure is the host's error.
  view.present();
  camera.movieWindowOpen = false;  // the window closed itself
  camera.movieWindow.failed("The camera stopped: gone");
  EXPECT_EQ(host.errors, std::vector<std::string>{"The camera stopped: gone"});
  EXPECT_EQ(dismissals, 1);

  // While recording: the recording's failure answers, the window's report adds nothing.
  host = {};
  view.present();
  camera.movieWindow.shutter();
  const std::string path = recorder.request.path;
  camera.movieWindowOpen = false;
  recorder.end("The recording failed: gone");
  camera.movieWindow.failed("The camera stopped: gone");
  EXPECT_EQ(host.errors, std::vector<std::string>{"The recording failed: gone"});
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ(dismissals, 2);
}

TEST(CaptureViewLifetime, DestroyedWhileRecordingClosesTheWindowAndLeavesNoFile) {
  // Through its window, or driven by its host without one: either way a view
  // that is gone leaves no movie behind, since nobody is left to take it.
  for (const bool window : {true, false}) {
    SCOPED_TRACE(window ? "window" : "no window");
    vlm::test::TempDir library;
    RecordingHost host;
    FakeCamera camera;
    std::string path;
    {
      vlm::CameraViewController view{host, camera, library.path()};
      view.setTask("mediaRecorder");
      if (window) {
        view.present();
        camera.movieWindow.shutter();
      } else {
        view.shutterPressed();
      }
      path = camera.recorder.request.path;
      ASSERT_TRUE(fs::exists(path));
    }
    EXPECT_FALSE(camera.movieWindowOpen);
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(host.results.size(), 1u) << "a view that is gone answers nothing more";
    EXPECT_TRUE(host.errors.empty());
    if (window) camera.movieWindow.shutter();  // a late press from the window reaches nobody
    EXPECT_EQ(host.results.size(), 1u);
  }
}

TEST_F(CaptureView, StillGoesToTheHostAsImageOrError) {
  view.setTask("imageCapture");
  view.setCamDirection("frontcamera");
  view.shutterPressed();  // the still's shutter is the capture window's own
  EXPECT_TRUE(host.results.empty());

  view.present();
  EXPECT_TRUE(camera.request.frontCamera);
  svc::CaptureResult taken;
  taken.outcome = svc::CaptureOutcome::Taken;
  taken.data = {0xFF, 0xD8, 0xFF, 0xD9};
  std::exchange(camera.completion, nullptr)(taken);
  ASSERT_EQ(host.images.size(), 1u);
  EXPECT_EQ(host.images[0].data, taken.data);

  view.present();
  svc::CaptureResult failed;
  failed.outcome = svc::CaptureOutcome::Failed;
  failed.error = "The camera stopped";
  std::exchange(camera.completion, nullptr)(failed);
  EXPECT_EQ(host.errors, std::vector<std::string>{"The camera stopped"});

  view.present();
  view.cancelPressed();
  EXPECT_EQ(host.images.size(), 1u);
  EXPECT_EQ(host.errors.size(), 1u);
  EXPECT_EQ(dismissals, 3);
}

}  // namespace
