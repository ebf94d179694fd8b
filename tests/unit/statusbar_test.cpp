// The status bar: the web view's place for overlay and inset layouts, the
// strip's colour and style, and the events the page hears.
#include <gtest/gtest.h>

#include "platform/runtime/MainLoop.h"
#include "platform/ui/StatusBar.h"
#include "plugins/ui/StatusBarFigures.h"
#include "plugins/ui/VLMStatusBar.h"
#include "tests/support/ShellFixture.h"

using vlm::test::feature;
using vlm::test::preference;
using vlm::test::ShellFixture;
using vlm::ui::Color;
using vlm::ui::Rect;

namespace {

TEST(StatusBarTopOffset, OverlayAndInset) {
  struct Case {
    bool overlay;
    double barHeight, safeAreaTop, offset;
  } cases[] = {
      {false, 20, 0, 20},   // inset: below a 20-point bar
      {false, 0, 0, 0},     // inset with the bar hidden
      {true, 20, 0, 0},     // overlay without a safe area
      {true, 44, 44, 0},    // overlay under a notch's bar
      {true, 40, 40, 20},   // the double-height bar
      {true, 64, 44, 20},   // a bar taller than the inset pushes down by the difference
      {true, 30, 44, 0},    // a bar shorter than the inset does not
  };
  for (const auto& c : cases)
    EXPECT_EQ(statusBarTopOffset(c.overlay, c.barHeight, c.safeAreaTop), c.offset)
        << "overlay " << c.overlay << " bar " << c.barHeight << " inset " << c.safeAreaTop;
  EXPECT_EQ(webViewFrameBelow({0, 0, 390, 844}, 20), (Rect{0, 20, 390, 824}));
}

TEST(StatusBarArguments, OverlayValueAndNames) {
  // JSON false is not a number, but it is no "yes" either.
  const std::pair<Json, bool> overlays[] = {
      {true, true}, {false, false}, {1, true}, {0, false}, {"false", false}, {"true", true}, {nullptr, true},
  };
  for (const auto& [value, expected] : overlays) EXPECT_EQ(statusBarOverlayArgument(value), expected) << value;

  EXPECT_EQ(statusBarStyleNamed("BlackOpaque"), vlm::ui::StatusBarStyle::LightContent);
  EXPECT_EQ(statusBarStyleNamed("default"), vlm::ui::StatusBarStyle::Default);
  EXPECT_EQ(statusBarStyleNamed("dark"), std::nullopt);
  EXPECT_EQ(statusBarColorNamed("darkGray"), (Color{1 / 3.0, 1 / 3.0, 1 / 3.0, 1}));
  EXPECT_EQ(statusBarColorNamed("chartreuse"), std::nullopt);
}

class StatusBarTest : public ShellFixture {
 protected:
  void start(const std::string& preferences = "") {
    makeBundle(configWith(feature("StatusBar", "VLMStatusBar", true) + preferences));
    loadController();
    plugin = std::dynamic_pointer_cast<VLMStatusBar>(controller->getCommandInstance("StatusBar"));
    ASSERT_TRUE(plugin);
  }
  void page(const std::string& action, Json args = Json::array(), const std::string& id = "StatusBar0") {
    webView()->postMessage("velum", Json::array({id, "StatusBar", action, args}));
    vlm::drainMainLoop();
  }
  // The messages sent to `id` so far, in order.
  std::vector<Json> eventsFor(const std::string& id) const {
    std::vector<Json> events;
    const std::string head = "velum.require('velum/exec').nativeCallback('" + id + "',1,";
    for (const auto& script : webView()->evaluatedScripts) {
      if (script.rfind(head, 0) != 0) continue;
      const std::string tail = ",1, 0)";  // kept open
      EXPECT_EQ(script.substr(script.size() - tail.size()), tail) << script;
      events.push_back(Json::parse(script.substr(head.size(), script.size() - head.size() - tail.size())));
    }
    return events;
  }
  vlm::ui::StatusBar& bar() { return platform.statusBar(); }
  bool stripShown() const {
    auto strip = plugin->statusBarBackgroundView();
    return strip && strip->superview() == controller->view() && !strip->hidden();
  }
  std::shared_ptr<VLMStatusBar> plugin;
};

TEST_F(StatusBarTest, InsetAndOverlayLayouts) {
  start(preference("StatusBarBackgroundColor", "#336699"));
  EXPECT_EQ(webView()->frame(), (Rect{0, 0, 390, 844}));  // overlay at start
  EXPECT_FALSE(stripShown());

  page("overlaysWebView", Json::array({false}));
  EXPECT_EQ(webView()->frame(), (Rect{0, 20, 390, 824}));
  ASSERT_TRUE(stripShown());
  EXPECT_EQ(plugin->statusBarBackgroundView()->frame(), (Rect{0, 0, 390, 20}));
  EXPECT_EQ(plugin->statusBarBackgroundView()->backgroundColor(), (Color{0.2, 0.4, 0.6, 1}));

  // Hidden, the bar takes no room; shown again, the inset comes back.
  page("hide");
  EXPECT_TRUE(bar().hidden());
  EXPECT_EQ(webView()->frame(), (Rect{0, 0, 390, 844}));
  EXPECT_FALSE(stripShown());
  page("show");
  EXPECT_EQ(webView()->frame(), (Rect{0, 20, 390, 824}));
  EXPECT_TRUE(stripShown());

  page("overlaysWebView", Json::array({true}));
  EXPECT_EQ(webView()->frame(), (Rect{0, 0, 390, 844}));
  EXPECT_FALSE(stripShown());
}

TEST_F(StatusBarTest, OverlayPreferenceAppliesWhenThePageIsReady) {
  start(preference("StatusBarOverlaysWebView", "false"));
  EXPECT_EQ(webView()->frame(), (Rect{0, 0, 390, 844}));
  page("_ready");
  EXPECT_EQ(webView()->frame(), (Rect{0, 20, 390, 824}));
  EXPECT_TRUE(stripShown());
}

TEST_F(StatusBarTest, OnlySixDigitColoursChangeTheStrip) {
  start(preference("StatusBarBackgroundColor", ""));  // an empty preference changes nothing
  EXPECT_EQ(plugin->statusBarBackgroundColor(), std::nullopt);
  struct Case {
    Json argument;
    std::optional<Color> color;  // nullopt: unchanged from the one before
  } cases[] = {
      {"#FF0000", Color{1, 0, 0, 1}},
      {"#FFF", std::nullopt},
      {"", std::nullopt},
      {"#GG0000", std::nullopt},
      {"#00FF0000", std::nullopt},
      {"00FF00", std::nullopt},
      {42, Color{0, 0, 0, 1}},  // not a text: black
      {"#00ff00", Color{0, 1, 0, 1}},
  };
  std::optional<Color> expected;
  for (const auto& c : cases) {
    page("backgroundColorByHexString", Json::array({c.argument}));
    if (c.color) expected = c.color;
    EXPECT_EQ(plugin->statusBarBackgroundColor(), expected) << c.argument;
  }
  EXPECT_TRUE(log.contains("StatusBar: the colour \"#FFF\" is not \"#RRGGBB\"; the background stays as it was"));

  page("backgroundColorByName", Json::array({"blue"}));
  EXPECT_EQ(plugin->statusBarBackgroundColor(), (Color{0, 0, 1, 1}));
  page("backgroundColorByName", Json::array({"chartreuse"}));
  EXPECT_EQ(plugin->statusBarBackgroundColor(), (Color{0, 0, 1, 1}));
  page("backgroundColorByName", Json::array({7}));
  EXPECT_EQ(plugin->statusBarBackgroundColor(), (Color{0, 0, 0, 1}));
}

TEST_F(StatusBarTest, StylesFromPreferenceAndPage) {
  start(preference("StatusBarStyle", "blackopaque"));
  EXPECT_EQ(bar().style(), vlm::ui::StatusBarStyle::LightContent);
  page("styleDefault");
  EXPECT_EQ(bar().style(), vlm::ui::StatusBarStyle::Default);
  page("styleBlackOpaque");
  EXPECT_EQ(bar().style(), vlm::ui::StatusBarStyle::LightContent);
}

TEST_F(StatusBarTest, TapAndVisibilityReachThePageAfterReady) {
  start();
  page("_ready", Json::array(), "StatusBar1");
  bar().tap();
  page("hide");
  page("show");
  vlm::drainMainLoop();
  const std::vector<Json> events{true, Json{{"type", "tap"}}, false, true};
  EXPECT_EQ(eventsFor("StatusBar1"), events);

  // A new page has to say it is ready again: until then taps go nowhere.
  plugin->onReset();
  bar().tap();
  vlm::drainMainLoop();
  EXPECT_EQ(eventsFor("StatusBar1"), events);
}

}  // namespace
