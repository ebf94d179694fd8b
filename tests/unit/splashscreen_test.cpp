// The splash screen: its wait and fade figures, the launch image's name and
// place, and the cover over the main view on the fake platform.
#include <gtest/gtest.h>

#include <chrono>

#include "platform/runtime/Bundle.h"
#include "platform/runtime/MainLoop.h"
#include "platform/runtime/Text.h"
#include "platform/ui/ImageView.h"
#include "plugins/ui/SplashScreenFigures.h"
#include "plugins/ui/VLMSplashScreen.h"
#include "shell/VLMNotifications.h"
#include "tests/support/ShellFixture.h"

using vlm::test::feature;
using vlm::test::preference;
using vlm::test::ShellFixture;

namespace {

Json settingsFrom(const std::map<std::string, std::string>& preferences) {
  Json settings = Json::object();
  for (const auto& [key, value] : preferences) settings[vlm::asciiLowercase(key)] = value;
  return settings;
}

struct TimingCase {
  const char* what;
  std::map<std::string, std::string> preferences;
  double fade;
  long long automaticWait;  // the page's load hides the cover
  long long forcedWait;     // the page asks for the hide
  bool atOnce;
};

class SplashTimingTest : public ::testing::TestWithParam<TimingCase> {};

TEST_P(SplashTimingTest, WaitAndFade) {
  const auto& c = GetParam();
  vlm::LogCapture log;  // missing preferences are logged
  const SplashTiming timing = splashTiming(settingsFrom(c.preferences));
  EXPECT_EQ(timing.fadeMilliseconds, c.fade);
  EXPECT_EQ(splashWaitSeconds(timing, false), c.automaticWait);
  EXPECT_EQ(splashWaitSeconds(timing, true), c.forcedWait);
  EXPECT_EQ(splashHidesAtOnce(timing), c.atOnce);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SplashTimingTest,
    ::testing::Values(
        // (3000 - 500) / 1000 = 2.5, cut to whole seconds.
        TimingCase{"defaults", {}, 500, 2, 0, false},
        TimingCase{"a small fade counts as seconds", {{"FadeSplashScreenDuration", "2"}}, 2000, 1, 2, false},
        TimingCase{"no fade and no delay", {{"FadeSplashScreen", "false"}, {"SplashScreenDelay", "0"}}, 0, 0, 0,
                   true},
        TimingCase{"a fade of 0 with no delay", {{"FadeSplashScreenDuration", "0"}, {"SplashScreenDelay", "0"}}, 0,
                   0, 0, true},
        // Without automatic hiding the delay is 0 and every hide waits the fade's length.
        TimingCase{"no automatic hide", {{"AutoHideSplashScreen", "false"}, {"FadeSplashScreenDuration", "2500"}},
                   2500, 2, 2, false},
        TimingCase{"no automatic hide, no fade", {{"AutoHideSplashScreen", "false"}, {"FadeSplashScreen", "false"}},
                   0, 0, 0, true},
        TimingCase{"a fade longer than the delay never waits a negative time",
                   {{"SplashScreenDelay", "1000"}, {"FadeSplashScreenDuration", "2500"}}, 2500, 0, 2, false}),
    vlm::test::namedBy([](const TimingCase& c) { return std::string(c.what); }));

TEST(SplashImageName, ComposedFromDeviceOrientationAndBase) {
  const SplashDevice phone4 = splashDevice(DeviceIdiom::Phone, {320, 480}, 2);
  const SplashDevice phone5 = splashDevice(DeviceIdiom::Phone, {320, 568}, 2);
  const SplashDevice phone6 = splashDevice(DeviceIdiom::Phone, {667, 375}, 2);  // the longer side counts
  const SplashDevice phone6Plus = splashDevice(DeviceIdiom::Phone, {414, 736}, 3);
  const SplashDevice pad = splashDevice(DeviceIdiom::Pad, {768, 1024}, 2);
  const SplashDevice desktop = splashDevice(DeviceIdiom::Unspecified, {1280, 800}, 1);
  const unsigned all = 2 | 4 | 8 | 16, portraitOnly = 2, landscapeOnly = 8 | 16;
  const std::optional<std::string> none, launchImage = "LaunchImage.png";
  struct Case {
    int orientation;
    unsigned mask;
    SplashDevice device;
    std::optional<std::string> file;
    const char* name;
  } cases[] = {
      {1, all, phone4, none, "Default"},
      {1, all, phone5, none, "Default-568h"},
      {1, all, phone6, none, "Default-667h"},
      {1, all, phone6Plus, none, "Default-736h"},
      {1, all, pad, none, "Default-Portrait"},
      {1, all, phone4, launchImage, "LaunchImage-700"},
      {1, all, phone5, launchImage, "LaunchImage-700-568h"},
      {1, all, phone6, launchImage, "LaunchImage-800-667h"},
      {1, all, phone6Plus, launchImage, "LaunchImage-800-Portrait-736h"},
      {1, all, pad, launchImage, "LaunchImage-700-Portrait"},
      // Turned, or locked to one side.
      {3, all, phone6Plus, none, "Default-Landscape-736h"},
      {4, all, pad, none, "Default-Landscape"},
      {1, landscapeOnly, pad, none, "Default-Landscape"},
      {3, portraitOnly, pad, none, "Default-Portrait"},
      {3, portraitOnly, phone6Plus, none, "Default-736h"},
      {1, all, desktop, std::optional<std::string>("Splash.v2.png"), "Splash.v2"},
      {1, all, desktop, none, "Default"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(splashImageName(c.orientation, c.mask, c.device, c.file, false), c.name)
        << "orientation " << c.orientation << " mask " << c.mask << " file " << c.file.value_or("(none)");
  EXPECT_EQ(splashImageName(1, all, pad, none, true), "LaunchStoryboard");
}

TEST(SplashImagePlacement, FillsTheViewWithoutDividingByZero) {
  const SplashDevice desktop = splashDevice(DeviceIdiom::Unspecified, {1280, 800}, 1);
  const SplashDevice pad = splashDevice(DeviceIdiom::Pad, {768, 1024}, 2);
  struct Case {
    vlm::ui::Size image, view, screen;
    bool landscape;
    SplashDevice device;
    vlm::ui::Rect frame;
    bool rotated;
  } cases[] = {
      // The image the size of the screen stays as it is.
      {{1280, 800}, {1280, 800}, {1280, 800}, false, desktop, {0, 0, 1280, 800}, false},
      // A wider view than the image: the width fills it.
      {{640, 640}, {1280, 800}, {1280, 800}, false, desktop, {0, 0, 1280, 1280}, false},
      // A taller view than the image: the height fills it.
      {{800, 400}, {390, 844}, {390, 844}, false, desktop, {0, 0, 1688, 844}, false},
      // No picture, or one without height: nothing to scale.
      {{0, 0}, {1280, 800}, {1280, 800}, false, desktop, {0, 0, 0, 0}, false},
      {{100, 0}, {1280, 800}, {1280, 800}, false, desktop, {0, 0, 100, 0}, false},
      // A landscape status bar turns a phone's portrait image; not a pad's.
      {{320, 480}, {480, 320}, {480, 320}, true, desktop, {0, 0, 480, 320}, true},
      {{1024, 768}, {1024, 768}, {1024, 768}, true, pad, {0, 0, 1024, 768}, false},
  };
  for (const auto& c : cases) {
    const auto placement = splashImagePlacement(c.image, c.view, c.screen, c.landscape, c.device);
    EXPECT_EQ(placement.frame, c.frame) << c.image.width << "x" << c.image.height << " in " << c.view.width << "x"
                                        << c.view.height << " -> " << placement.frame.width << "x"
                                        << placement.frame.height;
    EXPECT_EQ(placement.rotated, c.rotated);
  }
}

// A PNG's signature and header chunk: enough for the size.
std::string pngHeader(std::uint32_t width, std::uint32_t height) {
  std::string bytes("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);
  for (std::uint32_t value : {width, height})
    for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<char>((value >> shift) & 0xff));
  return bytes + std::string("\x08\x02\0\0\0", 5);
}

class SplashScreenTest : public ShellFixture {
 protected:
  void start(const std::string& preferences, std::map<std::string, std::string> files = {}) {
    files.emplace("www/index.html", "<html></html>");
    makeBundle(configWith(feature("SplashScreen", "VLMSplashScreen", true) + preferences), files);
    loadController();
    splash = std::dynamic_pointer_cast<VLMSplashScreen>(controller->getCommandInstance("SplashScreen"));
    ASSERT_TRUE(splash);
  }
  void pageLoads() {
    vlm::NotificationCenter::defaultCenter().post(VLMPageDidLoadNotification);
    vlm::drainMainLoop();
  }
  void page(const std::string& action) {
    webView()->postMessage("velum", Json::array({"INVALID", "SplashScreen", action, Json::array()}));
    vlm::drainMainLoop();
  }
  bool coverUp() const {
    return splash->imageView() && splash->imageView()->superview() == controller->view() &&
           !controller->view()->userInteractionEnabled();
  }
  std::shared_ptr<VLMSplashScreen> splash;
};

TEST_F(SplashScreenTest, CoverIsUpFromTheStartAndTakesTheInput) {
  start(preference("TopActivityIndicator", "whiteLarge"), {{"Default.png", pngHeader(780, 1688)}});
  EXPECT_TRUE(coverUp());
  EXPECT_EQ(splash->currentImageName(), "Default");
  // The picture fills the 390x844 view at its own aspect.
  EXPECT_EQ(splash->imageView()->frame(), (vlm::ui::Rect{0, 0, 390, 844}));
  auto spinner = splash->activityView();
  ASSERT_TRUE(spinner);
  EXPECT_TRUE(spinner->isAnimating());
  EXPECT_EQ(spinner->style(), vlm::ui::ActivityIndicatorStyle::WhiteLarge);
  EXPECT_EQ(spinner->frame(), (vlm::ui::Rect{195 - 18.5, 422 - 18.5, 37, 37}));
  EXPECT_EQ(controller->view()->subviews().back(), spinner);
  EXPECT_FALSE(controller->shouldAutorotate());
  // The launch view is the cover's backdrop and is not hidden by the page's load.
  pageLoads();
  EXPECT_EQ(controller->launchView()->alpha(), 1);
  EXPECT_TRUE(coverUp());
}

TEST_F(SplashScreenTest, MissingImageIsLoggedAndTheSpinnerStays) {
  start("");
  EXPECT_TRUE(log.contains("WARNING: The splashscreen image named Default was not found"));
  EXPECT_FALSE(splash->imageView()->imagePath());
  EXPECT_TRUE(coverUp());
  EXPECT_TRUE(splash->activityView()->superview());
}

TEST_F(SplashScreenTest, NoFadeAndNoDelayRemoveTheCoverOnLoad) {
  start(preference("FadeSplashScreen", "false") + preference("SplashScreenDelay", "0"));
  pageLoads();
  EXPECT_TRUE(splash->destroyed());
  EXPECT_FALSE(splash->imageView());
  EXPECT_TRUE(controller->view()->userInteractionEnabled());
  EXPECT_TRUE(controller->shouldAutorotate());
  EXPECT_EQ(controller->launchView()->alpha(), 0);
}

TEST_F(SplashScreenTest, WithoutAutoHideThePageHidesAndShowsIt) {
  // A fade of 0.05 counts as seconds: 50 ms, and the wait before it 0 s.
  start(preference("AutoHideSplashScreen", "false") + preference("FadeSplashScreenDuration", "0.05"));
  pageLoads();
  EXPECT_TRUE(coverUp());

  // A show right after a hide: the hide's wait and fade must not take the
  // cover away afterwards.
  page("hide");
  page("show");
  vlm::spinUntil([&] { return splash->destroyed(); }, std::chrono::milliseconds(300));
  EXPECT_TRUE(coverUp());
  EXPECT_EQ(splash->imageView()->alpha(), 1);

  page("hide");
  EXPECT_TRUE(vlm::spinUntil([&] { return splash->destroyed(); }, std::chrono::milliseconds(3000)));
  EXPECT_TRUE(controller->view()->userInteractionEnabled());

  // Shown again after it was removed: built anew.
  page("show");
  EXPECT_TRUE(coverUp());
}

}  // namespace
