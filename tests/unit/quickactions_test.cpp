// Quick actions and firm presses: the icon words, the call that tells the page
// of a picked action, the one-event-a-second rule, and the service through the
// bridge on the simulated device.
#include <gtest/gtest.h>

#include "platform/runtime/MainLoop.h"
#include "platform/services/QuickActions.h"
#include "plugins/device/ThreeDeeTouch.h"
#include "tests/support/ShellFixture.h"

namespace svc = vlm::services;
using vlm::test::ShellFixture;

namespace {

// A type of nullopt marks a word the lookup must refuse, not map to some default icon.
struct IconCase {
  const char* word;
  std::optional<int> type;
};

class IconWordTest : public ::testing::TestWithParam<IconCase> {};

TEST_P(IconWordTest, SelectsTheIconTypeInAnyCase) {
  EXPECT_EQ(svc::shortcutIconTypeFromString(GetParam().word), GetParam().type);
}

// The misses sit close to the hits: "homes" is one letter longer than "home", and "home " ends in
// a space. A lookup that matched prefixes or trimmed its input would fail here.
INSTANTIATE_TEST_SUITE_P(Words, IconWordTest,
                         ::testing::Values(IconCase{"compose", 0}, IconCase{"Home", 9}, IconCase{"MARKLOCATION", 10},
                                           IconCase{"capturevideo", 21}, IconCase{"update", 28},
                                           IconCase{"homes", std::nullopt}, IconCase{"", std::nullopt},
                                           IconCase{"home ", std::nullopt}),
                         vlm::test::namedBy([](const IconCase& c) { return std::string(c.word); }));

// The item is filled by position: type, title, subtitle, then two optional icon values that the
// expected calls do not carry.
struct CallCase {
  svc::ShortcutItem item;
  const char* call;
};

class HomeIconCallTest : public ::testing::TestWithParam<CallCase> {};

TEST_P(HomeIconCallTest, EncodesEachValueAsJSON) { EXPECT_EQ(homeIconPressedCall(GetParam().item), GetParam().call); }

// A missing title or subtitle goes out as the text "(null)", not as JSON null or a left-out key.
// In the second item the quote, the line break and the backslash are escaped, while the apostrophe
// and the closing script tag pass through unchanged, and its icon type 3 does not show up at all.
INSTANTIATE_TEST_SUITE_P(
    Items, HomeIconCallTest,
    ::testing::Values(
        CallCase{{"x", "T", std::nullopt, std::nullopt, std::nullopt},
                 R"js(ThreeDeeTouch.onHomeIconPressed({"type":"x","title":"T","subtitle":"(null)"}))js"},
        CallCase{{"it's", "say \"hi\"\n", "a\\b</script>", 3, std::nullopt},
                 R"js(ThreeDeeTouch.onHomeIconPressed({"type":"it's","title":"say \"hi\"\n","subtitle":"a\\b</script>"}))js"},
        CallCase{{"only", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
                 R"js(ThreeDeeTouch.onHomeIconPressed({"type":"only","title":"(null)","subtitle":"(null)"}))js"}),
    vlm::test::namedBy([](const CallCase& c) { return c.item.type; }));

// The fractions matter: 12.7 must be reported as "12", which tells cutting off from rounding.
svc::ForcePress press(double force, double max, double timestamp) {
  svc::ForcePress p;
  p.force = force;
  p.maximumPossibleForce = max;
  p.x = 12.7;
  p.y = 30.2;
  p.timestamp = timestamp;
  return p;
}

TEST(ForceTouchEvent, FirmPressesAreReportedAtMostOnceASecond) {
  // forceTouchEvent changes this variable: it holds the press time of the last reported event.
  // Starting from 0, the press at 100.0 is far past the one-second gap.
  double last = 0;
  // Two firm presses half a second apart: one event.
  auto first = forceTouchEvent(press(3.0, 4.0, 100.0), last, 1700000000.5);
  ASSERT_TRUE(first);
  // Each value is text. The force is a percentage, 3.0 / 4.0 giving "75", and the timestamp is the
  // third argument with six decimals, not the press's own time of 100.0.
  EXPECT_EQ(*first, (Json{{"force", "75"}, {"x", "12"}, {"y", "30"}, {"timestamp", "1700000000.500000"}}));
  EXPECT_FALSE(forceTouchEvent(press(4.0, 4.0, 100.5), last, 0));
  EXPECT_FALSE(forceTouchEvent(press(4.0, 4.0, 100.99), last, 0));
  // A light press a second later is no event and does not restart the second.
  EXPECT_FALSE(forceTouchEvent(press(2.9, 4.0, 101.2), last, 0));
  // 101.3 is 1.3 seconds after the reported press at 100.0, so it passes. It would not if one of
  // the refused presses, such as the one at 100.99, had moved the time. The force is cut off, not
  // rounded: 3.996 / 4.0 is 99.9 percent and becomes "99".
  auto second = forceTouchEvent(press(3.996, 4.0, 101.3), last, 0);
  ASSERT_TRUE(second);
  EXPECT_EQ((*second)["force"], "99");
  EXPECT_EQ(last, 101.3);
}

TEST(ForceTouchEvent, NoEventWithoutAForceScale) {
  // The force is a share of the maximum, so a maximum of zero or less gives no usable percentage.
  // NaN needs its own case because every ordered comparison with it is false, and a plain "max <=
  // 0" test would let it through.
  for (double max : {0.0, -1.0, std::nan("")}) {
    double last = 0;
    EXPECT_FALSE(forceTouchEvent(press(1.0, max, 50), last, 0)) << max;
    // A press that yields no event must not hold back the next real one.
    EXPECT_EQ(last, 0);
  }
}

class ThreeDeeTouchTest : public ShellFixture {
 protected:
  void SetUp() override {
    // The bundle, with the config entry for the plugin, has to exist before the controller is
    // loaded.
    makeBundle(configWith(vlm::test::feature("ThreeDeeTouch", "ThreeDeeTouch")));
    loadController();
  }
  // Sends one command as the page does; answers its callback id.
  std::string post(const std::string& action, Json args = Json::array()) {
    // Counting gives each command its own callback id, so its answers can be told apart from those
    // of earlier commands.
    const std::string id = "ThreeDeeTouch" + std::to_string(++sent_);
    webView()->postMessage("velum", Json::array({id, "ThreeDeeTouch", action, args}));
    vlm::drainMainLoop();
    return id;
  }
  // Sends one command and answers [status, message] of its first result,
  // which may come from the background.
  std::pair<int, Json> send(const std::string& action, Json args = Json::array()) {
    const std::string id = post(action, std::move(args));
    vlm::spinUntil([&] { return answerTo(id).has_value(); });
    // Without an answer the result is status -1 with null, so the caller's comparison fails
    // instead of reading an empty optional.
    return answerTo(id).value_or(std::pair<int, Json>{-1, nullptr});
  }
  // Searches the scripts run in the page for callbacks to this id, passes over the first skip
  // matches and takes the next one apart. With skip 1 it gives the second answer, which is how
  // later events on a kept callback are read.
  std::optional<std::pair<int, Json>> answerTo(const std::string& id, std::size_t skip = 0) {
    const std::string head = "velum.require('velum/exec').nativeCallback('" + id + "',";
    for (const auto& script : webView()->evaluatedScripts) {
      // The order of the two conditions matters: skip is only counted down for scripts that match
      // the id.
      if (script.rfind(head, 0) != 0 || skip-- > 0) continue;
      const std::string rest = script.substr(head.size());
      const auto comma = rest.find(',');
      // The message lies between the first comma and the second-last one, so commas inside it do
      // no harm. With "1,[2,3],p,q)" those commas are at 1 and 7, and the 5 characters from
      // position 2 are "[2,3]".
      const std::string message = rest.substr(comma + 1, rest.rfind(',', rest.rfind(',') - 1) - comma - 1);
      return std::pair<int, Json>{std::stoi(rest.substr(0, comma)), Json::parse(message)};
    }
    return std::nullopt;
  }
  // Null when the controller's command object is of another type, so callers check it before use.
  std::shared_ptr<ThreeDeeTouch> plugin() {
    return std::dynamic_pointer_cast<ThreeDeeTouch>(controller->getCommandInstance("ThreeDeeTouch"));
  }
  std::size_t evaluationsOf(const std::string& js) {
    const auto& scripts = webView()->evaluatedScripts;
    return static_cast<std::size_t>(std::count(scripts.begin(), scripts.end(), js));
  }
  int sent_ = 0;
};

}  // namespace

TEST_F(ThreeDeeTouchTest, PickedActionsWaitForTheReadyPageInOrder) {
  auto touch = plugin();
  ASSERT_TRUE(touch);
  touch->callJavascriptFunctionWhenAvailable("first()");
  touch->callJavascriptFunctionWhenAvailable("second()");
  vlm::drainMainLoop();
  EXPECT_EQ(evaluationsOf("first()"), 0u);

  // The ready message releases the held calls. The checks after it want "second()" directly behind
  // "first()", with no other script in between.
  post("deviceIsReady");
  const auto& scripts = webView()->evaluatedScripts;
  const auto first = std::find(scripts.begin(), scripts.end(), "first()");
  ASSERT_NE(first, scripts.end());
  EXPECT_EQ(std::next(first) != scripts.end() ? *std::next(first) : "", "second()");

  // Once ready, a call goes at once; a new page must say it is ready again.
  touch->callJavascriptFunctionWhenAvailable("third()");
  // The main loop is not drained here, so the call must have been evaluated before the function
  // returned.
  EXPECT_EQ(evaluationsOf("third()"), 1u);
  webView()->finishNavigation();
  touch->callJavascriptFunctionWhenAvailable("fourth()");
  EXPECT_EQ(evaluationsOf("fourth()"), 0u);
  post("deviceIsReady");
  EXPECT_EQ(evaluationsOf("fourth()"), 1u);
  // The second ready message must not replay calls that were already delivered.
  EXPECT_EQ(evaluationsOf("first()"), 1u);
}

TEST_F(ThreeDeeTouchTest, QuickActionsAreKeptAndBadOnesRefused) {
  auto& kept = platform.deviceServices->quickActions();
  // The outer array is the command's argument list and the inner one its first argument, the list
  // of actions.
  const auto [status, message] = send(
      "configureQuickActions",
      Json::array({Json::array({Json{{"type", "new"}, {"title", "New"}, {"subtitle", "A note"}, {"iconType", "Compose"}},
                                Json{{"type", "x"}, {"iconType", "homes"}, {"iconTemplate", "ignored"}},
                                Json{{"type", "y"}, {"title", 5}, {"iconTemplate", "star"}}})}));
  EXPECT_EQ(status, 1);
  // A wrong icon word is only logged; the action itself is still kept, without an icon.
  EXPECT_TRUE(log.contains("Invalid iconType passed to the 3D Touch plugin. So not adding one."));
  auto items = kept.shortcutItems();
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].title, "New");
  EXPECT_EQ(items[0].subtitle, "A note");
  EXPECT_EQ(items[0].iconType, 0);
  EXPECT_EQ(items[1].iconType, std::nullopt);
  EXPECT_EQ(items[1].iconTemplate, std::nullopt);  // an iconType, even a wrong one, rules out the template
  // The title 5 is not text, so it is dropped rather than converted, and the action stays.
  EXPECT_EQ(items[2].title, std::nullopt);
  EXPECT_EQ(items[2].iconTemplate, "star");

  // Each refusal names its fault and leaves the kept actions alone.
  const Json refused[] = {
      Json::array({"not a list"}),
      Json::array({Json::array({Json{{"title", "no type"}}})}),
      Json::array({Json::array({Json{{"type", ""}}})}),
      Json::array({Json::array({Json{{"type", "ok"}}, "text"})}),
  };
  // The last list starts with a good action, so one bad entry must refuse the whole list and
  // nothing of it may be stored.
  for (const auto& args : refused) {
    const auto [code, text] = send("configureQuickActions", args);
    EXPECT_EQ(code, 9) << args;
    EXPECT_TRUE(text.is_string() && !text.get<std::string>().empty()) << args;
  }
  EXPECT_EQ(kept.shortcutItems().size(), 3u);
  EXPECT_EQ(kept.shortcutItemOfType("y")->iconTemplate, "star");
}

TEST_F(ThreeDeeTouchTest, AvailabilityAndPressesComeFromTheDevice) {
  auto& sim = platform.deviceServices->simQuickActions();
  EXPECT_EQ(send("isAvailable"), (std::pair<int, Json>{1, true}));
  platform.deviceServices->applyScenario(Json{{"forceTouch", false}});
  // The changed setting must show without reloading the plugin.
  EXPECT_EQ(send("isAvailable"), (std::pair<int, Json>{1, false}));

  EXPECT_FALSE(sim.press(1, 2, 0.9));  // nobody watches yet
  EXPECT_EQ(send("watchForceTouches").first, 0);
  // A second watcher takes the events over; presses are not reported twice.
  send("watchForceTouches");
  const std::string secondId = "ThreeDeeTouch" + std::to_string(sent_);
  // The return value says that somebody watches, not that an event was sent: the next press also
  // gives true although the one-second rule swallows it.
  EXPECT_TRUE(sim.press(10, 20, 0.9));
  EXPECT_TRUE(sim.press(10, 20, 0.95));  // within the same second
  vlm::drainMainLoop();
  // Skipping one passes over the watcher's first answer, the one with status 0 that came when
  // watching began.
  const auto event = answerTo(secondId, 1);
  ASSERT_TRUE(event);
  EXPECT_EQ(event->first, 1);
  EXPECT_EQ(event->second["force"], "90");
  EXPECT_EQ(event->second["x"], "10");
  EXPECT_FALSE(answerTo(secondId, 2));
  // The first watcher has its opening answer and nothing more, since the second one took over
  // before the presses.
  EXPECT_FALSE(answerTo("ThreeDeeTouch" + std::to_string(sent_ - 1), 1));
}
