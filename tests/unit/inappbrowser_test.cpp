// The in-app browser: its option text, its toolbar and frames, and the
// plugin's rules on the fake platform (events, before-load interception,
// injected scripts' answers, close of a hidden browser, clearing before load).
#include <gtest/gtest.h>

#include "platform/runtime/MainLoop.h"
#include "platform/runtime/NotificationCenter.h"
#include "plugins/browser/BrowserPlugin.h"
#include "plugins/browser/VLMInAppBrowserLayout.h"
#include "plugins/browser/VLMInAppBrowserOptions.h"
#include "plugins/browser/VLMWKInAppBrowser.h"
#include "shell/VLMCommandQueue.h"
#include "shell/VLMNotifications.h"
#include "tests/support/ShellFixture.h"

namespace {

using vlm::test::feature;
using vlm::test::ShellFixture;
using vlm::ui::Rect;
using Kind = vlm::ui::ToolbarItem::Kind;
using Options = VLMInAppBrowserOptions;

// ---- option text

struct OptionCase {
  // The raw option string as the app's page would pass it to open. The same text is printed when
  // the case fails.
  const char* text;
  // A predicate rather than an expected Options value, so a row can check just the fields its text
  // is about and leave the rest unmentioned.
  std::function<bool(const Options&)> holds;
  // Does double duty: it explains a failure, and namedBy turns it into the name of the generated
  // test. GoogleTest rejects duplicate parameter names, so give a new row its own wording.
  const char* what;
};

// Holds no state. A row is parsed into a fresh Options, so one case cannot influence another.
class OptionParsing : public ::testing::TestWithParam<OptionCase> {};

TEST_P(OptionParsing, ReadsEachValueByItsOptionsType) {
  const auto& c = GetParam();
  EXPECT_TRUE(c.holds(Options::parseOptions(c.text))) << c.text << ": " << c.what;
}

const Options kDefaults;

// The same value text can mean different things by key: yes turns a boolean option on but stays
// the literal text YES as a caption. Rows whose pair must be skipped, such as "location" or
// "a=b=c,location=no=x", expect the default location of true, which shows that the bad pair
// changed nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, OptionParsing,
    ::testing::Values(
        OptionCase{"", [](const Options& o) {
                     // The caption and toolbar colour are unset here, not empty. That differs from
                     // "toolbarcolor=", which sets the field to an empty string that then yields
                     // no colour. An empty beforeload means no interception.
                     return o.location && o.toolbar && !o.lefttoright && o.toolbartranslucent && !o.hidden &&
                            o.toolbarposition == "bottom" && !o.closebuttoncaption && !o.toolbarcolor &&
                            o.beforeload.empty();
                   }, "defaults"},
        OptionCase{"Location=NO", [](const Options& o) { return !o.location; }, "keys and yes/no ignore case"},
        OptionCase{"location=false", [](const Options& o) { return !o.location; }, "false in a boolean option"},
        OptionCase{"hidden=true", [](const Options& o) { return o.hidden; }, "true in a boolean option"},
        OptionCase{"hidden=1,toolbar=0", [](const Options& o) { return o.hidden && !o.toolbar; }, "numbers"},
        OptionCase{"toolbar=0.0", [](const Options& o) { return !o.toolbar; }, "a zero fraction is false"},
        OptionCase{"closebuttoncaption=Fermer", [](const Options& o) { return o.closebuttoncaption == "Fermer"; },
                   "a caption"},
        OptionCase{"closebuttoncaption=YES", [](const Options& o) { return o.closebuttoncaption == "YES"; },
                   "a text option keeps yes as text"},
        OptionCase{"closebuttoncaption=5", [](const Options& o) { return o.closebuttoncaption == "5"; },
                   "a text option keeps a number as text"},
        OptionCase{"closebuttoncolor=000000", [](const Options& o) { return o.closebuttoncolor == "000000"; },
                   "a colour of digits stays text"},
        OptionCase{"toolbarcolor=#FF0000", [](const Options& o) { return o.toolbarcolor == "#FF0000"; },
                   "a colour text unchanged"},
        OptionCase{"toolbarcolor=", [](const Options& o) { return o.toolbarcolor == "" && !colorFromHexString(""); },
                   "an empty colour is no tint"},
        OptionCase{"location", [](const Options& o) { return o.location; }, "no equals sign: skipped"},
        OptionCase{"a=b=c,location=no=x", [](const Options& o) { return o.location; }, "two equals signs: skipped"},
        OptionCase{" location=no", [](const Options& o) { return o.location; }, "a key with a leading space is none"},
        OptionCase{"location=no,location=yes", [](const Options& o) { return o.location; }, "the later pair wins"},
        OptionCase{"toolbarposition=top", [](const Options& o) { return o.toolbarAtTop(); }, "top"},
        OptionCase{"toolbarposition=TOP", [](const Options& o) { return !o.toolbarAtTop(); }, "Top only in lower case"},
        OptionCase{"beforeload=get", [](const Options& o) { return o.beforeload == "get"; }, "get"},
        OptionCase{"beforeload=POST", [](const Options& o) { return o.beforeload == "post"; }, "post"},
        OptionCase{"beforeload=yes", [](const Options& o) { return o.beforeload == "yes"; }, "a true boolean"},
        OptionCase{"beforeload=no", [](const Options& o) { return o.beforeload.empty(); }, "no switches it off"},
        OptionCase{"beforeload=0", [](const Options& o) { return o.beforeload.empty(); }, "zero switches it off"},
        OptionCase{"unknown=1,hidden=yes", [](const Options& o) { return o.hidden; }, "unknown keys skipped"}),
    vlm::test::namedBy([](const OptionCase& c) { return std::string(c.what); }));

struct ColourCase {
  const char* text;
  // Empty means that no tint is applied, which is a different result from black, the colour of a
  // text with no digits.
  std::optional<vlm::ui::Color> colour;
};

TEST(BrowserColour, SkipsTheFirstCharacterAndKeepsThreeLowBytes) {
  // Traced for "#00ff80": the first character is dropped, the bytes 00, ff and 80 become 0/255,
  // 255/255 and 128/255, and alpha is always 1. In the overlong row the last six digits, 0000FF,
  // decide the result, giving blue.
  const ColourCase cases[] = {
      {"#FF0000", vlm::ui::Color{1, 0, 0, 1}},
      {"#00ff80", vlm::ui::Color{0, 1, 128 / 255.0, 1}},
      {"#", vlm::ui::Color{0, 0, 0, 1}},                       // no digits: black
      {"#zz", vlm::ui::Color{0, 0, 0, 1}},                     // no digits: black
      {"#FFFFFFFFFFFFFFFFFFFF0000FF", vlm::ui::Color{0, 0, 1, 1}},  // overlong: the low bytes, no overflow
      {"", std::nullopt},                                      // no tint
  };
  for (const auto& c : cases) EXPECT_EQ(colorFromHexString(c.text), c.colour) << c.text;
}

// ---- toolbar and frames

std::vector<Kind> kinds(const std::vector<vlm::ui::ToolbarItem>& items) {
  // Reduces the items to their kinds so that the order can be compared without listing titles and
  // tints in the expected value.
  std::vector<Kind> out;
  for (const auto& item : items) out.push_back(item.kind);
  return out;
}

TEST(BrowserToolbar, ItemOrderAndCloseIndexFollowTheTwoOptions) {
  struct Case {
    bool hideNavigation, leftToRight;
    std::vector<Kind> items;
    // Position of Close within items. It moves with both options, so code that changes the button
    // later has to look it up and not assume an end of the bar.
    std::size_t closeIndex;
  };
  // Left to right puts Close last and the navigation group first; otherwise Close comes first.
  // Hiding navigation drops Back, FixedSpace and Forward together, so the last position shrinks
  // from 4 to 1, while a leading Close stays at 0.
  const Case cases[] = {
      {true, true, {Kind::FlexibleSpace, Kind::Close}, 1},
      {true, false, {Kind::Close, Kind::FlexibleSpace}, 0},
      {false, true, {Kind::Back, Kind::FixedSpace, Kind::Forward, Kind::FlexibleSpace, Kind::Close}, 4},
      {false, false, {Kind::Close, Kind::FlexibleSpace, Kind::Back, Kind::FixedSpace, Kind::Forward}, 0},
  };
  for (const auto& c : cases) {
    Options options;
    options.hidenavigationbuttons = c.hideNavigation;
    options.lefttoright = c.leftToRight;
    options.closebuttoncaption = "Fermer";
    const auto items = toolbarItems(options);
    EXPECT_EQ(kinds(items), c.items) << c.hideNavigation << c.leftToRight;
    // Fatal on a mismatch, because the next check indexes items with this position.
    ASSERT_EQ(closeButtonIndex(items), c.closeIndex) << c.hideNavigation << c.leftToRight;
    EXPECT_EQ(items[c.closeIndex].title, "Fermer");
  }
}

TEST(BrowserToolbar, CaptionWithoutColourGetsTheDefaultTintAndNoCaptionStaysDone) {
  // Default options have lefttoright off, so Close is item 0 and Back is item 2 after the flexible
  // space. The fixed indexes in this test depend on that order.
  Options plain;
  EXPECT_EQ(toolbarItems(plain)[0].title, "Done");
  EXPECT_FALSE(toolbarItems(plain)[0].tint);
  const auto captioned = toolbarItems(Options::parseOptions("closebuttoncaption=Close"));
  // A caption alone is enough to bring in the default tint; the untouched Done button above has
  // none.
  EXPECT_EQ(captioned[0].tint, kDefaultCloseButtonTint);
  // The close colour is honoured without a caption, and the navigation colour is separate from it:
  // green goes to Close at 0 and blue to Back at 2.
  const auto coloured = toolbarItems(Options::parseOptions("closebuttoncolor=#00FF00,navigationbuttoncolor=#0000FF"));
  EXPECT_EQ(coloured[0].tint, (vlm::ui::Color{0, 1, 0, 1}));
  EXPECT_EQ(coloured[2].tint, (vlm::ui::Color{0, 0, 1, 1}));
}

TEST(BrowserLayout, FramesOfWebViewToolbarAndLocationLine) {
  const Rect bounds{0, 0, 400, 800};
  struct Case {
    bool toolbar, top, location;
    Rect webView;
    std::optional<Rect> toolbarFrame, locationFrame;
  };
  // With the toolbar on top the web view starts at 44 and ends at 779, where the location line
  // begins, so that line stays at the bottom of the window. Without the toolbar its position has
  // no effect: the last row asks for top and the web view still fills all 800.
  const Case cases[] = {
      {true, false, true, {0, 0, 400, 735}, Rect{0, 756, 400, 44}, Rect{5, 735, 395, 21}},
      {true, true, true, {0, 44, 400, 735}, Rect{0, 0, 400, 44}, Rect{5, 779, 395, 21}},
      {true, false, false, {0, 0, 400, 756}, Rect{0, 756, 400, 44}, std::nullopt},
      {true, true, false, {0, 44, 400, 756}, Rect{0, 0, 400, 44}, std::nullopt},
      {false, false, true, {0, 0, 400, 779}, std::nullopt, Rect{5, 779, 395, 21}},
      {false, true, false, {0, 0, 400, 800}, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto layout = browserLayout(bounds, c.toolbar, c.top, c.location);
    EXPECT_EQ(layout.webView, c.webView) << c.toolbar << c.top << c.location;
    EXPECT_EQ(layout.toolbar, c.toolbarFrame) << c.toolbar << c.top << c.location;
    EXPECT_EQ(layout.locationLine, c.locationFrame) << c.toolbar << c.top << c.location;
  }
}

// ---- the plugin on the fake platform

struct Answer {
  // The callback id of the command being answered. Events of an open browser all arrive under the
  // id of its open command.
  std::string id;
  // The tests below expect 1 for a success and 9 for an error.
  int status;
  Json message;
  // True while more answers may follow under the same id; false on the last one, after which the
  // page can drop the callback.
  bool keep;
};

// Runs a controller with both browser plugins on the fake platform. A test sends commands through
// call(), plays the browser page or the user through the fakes, and reads what reached the app's
// page through answers().
class InAppBrowserTest : public ShellFixture {
 protected:
  void SetUp() override {
    // GoogleTest calls SetUp after the object is fully constructed, so this virtual call reaches
    // the extraConfig() of a derived fixture.
    makeBundle(configWith(feature("InAppBrowser", "VLMWKInAppBrowser") + feature("BrowserPlugin", "BrowserPlugin") +
                          extraConfig()));
    loadController();
    // Taken before any browser opens, because browserView() returns the newest web view and will
    // no longer be this one after an open.
    appView = webView();
  }
  // Hook for fixtures that need further configuration text. It is read once, while the bundle is
  // made and before the controller loads, so changing it later has no effect.
  virtual std::string extraConfig() const { return ""; }

  // Sends a batch of one command as JSON text, the form in which the queue takes it, and runs it.
  // The final drain lets work posted to the main loop finish, so answers() is complete on return.
  // A test that must look at the state in between has to do these steps itself.
  void call(const std::string& id, const std::string& action, const Json& args,
            const std::string& service = "InAppBrowser") {
    controller->commandQueue()->enqueueCommandBatch(Json::array({Json::array({id, service, action, args})}).dump());
    controller->commandQueue()->executePending();
    vlm::drainMainLoop();
  }

  // Every nativeCallback the app's page was sent, in order.
  std::vector<Answer> answers() const {
    // Reads the answers back out of the JavaScript evaluated in the app's web view. For example,
    // nativeCallback('InAppBrowser1',1,{"type":"exit"},0, 0) becomes id InAppBrowser1, status 1,
    // the parsed object and keep false.
    std::vector<Answer> out;
    for (const auto& script : appView->evaluatedScripts) {
      // One script may carry several callbacks, so the search goes on behind each match instead of
      // stopping at the first.
      for (std::size_t at = script.find("nativeCallback('"); at != std::string::npos;
           at = script.find("nativeCallback('", at + 1)) {
        // 16 is the length of the searched text including its opening quote, so the id starts
        // right there and runs to the next quote.
        const std::size_t idStart = at + 16, idEnd = script.find('\'', idStart);
        Answer answer{script.substr(idStart, idEnd - idStart), 0, nullptr, false};
        // Steps over the closing quote and the comma after the id, to the first digit of the
        // status.
        std::size_t p = idEnd + 2;
        const std::size_t comma = script.find(',', p);
        answer.status = std::stoi(script.substr(p, comma - p));
        const std::size_t end = script.find(", 0)", comma);
        const std::string rest = script.substr(comma + 1, end - comma - 1);
        // Searched from the right, because the message is JSON and may contain commas of its own;
        // the keep flag follows the last one.
        const std::size_t keepAt = rest.rfind(',');
        answer.message = Json::parse(rest.substr(0, keepAt));
        answer.keep = rest.substr(keepAt + 1) == "1";
        out.push_back(answer);
      }
    }
    return out;
  }
  // Lists the events of one browser in the order sent, whatever their status. Answers whose
  // message is not an object, such as an error text or the array from an injected script, are left
  // out. An object without a type shows up as an empty string.
  std::vector<std::string> eventTypes(const std::string& id) const {
    std::vector<std::string> types;
    for (const auto& answer : answers())
      if (answer.id == id && answer.message.is_object()) types.push_back(answer.message.value("type", ""));
    return types;
  }

  // The web view created last. Before a browser is opened this is the app's own, so call it only
  // after an open that makes one.
  std::shared_ptr<vlm::test::FakeWebView> browserView() const { return platform.lastWebView(); }

  // A top-level navigation of the browser's web view; what it decided.
  std::optional<bool> navigate(const std::string& url, const std::string& method = "GET") {
    // Asks the delegate directly, as the web view would before a load. The URL must parse, since
    // the result is dereferenced unchecked.
    vlm::ui::NavigationAction action;
    action.request.url = *vlm::URL::parse(url);
    // Equal URLs mark this as a navigation of the main document and not of a frame inside it.
    action.request.mainDocumentURL = action.request.url;
    action.request.httpMethod = method;
    // Stays empty if the delegate never answers. Comparing the result with true or false then
    // fails in both cases, so a forgotten decision is not mistaken for a refusal.
    std::optional<bool> decision;
    browserView()->navigationDelegate()->decidePolicyForNavigationAction(*browserView(), action,
                                                                         [&](bool allow) { decision = allow; });
    vlm::drainMainLoop();  // events sent outside a command arrive on a later turn
    return decision;
  }

  std::shared_ptr<vlm::test::FakeWebView> appView;
};

TEST_F(InAppBrowserTest, BrowserPageGetsOnlyItsOwnChannel) {
  call("InAppBrowser1", "open", {"https://example.org/", "_blank", ""});
  // Fatal, because the checks below would otherwise inspect the app's own web view and its
  // configuration.
  ASSERT_NE(browserView(), appView);
  const auto& handlers = browserView()->configuration().scriptMessageHandlers;
  EXPECT_EQ(handlers.size(), 1u);
  EXPECT_TRUE(handlers.count("velum_iab"));
  EXPECT_TRUE(browserView()->configuration().scriptMessageHandlersWithReply.empty());
  EXPECT_TRUE(browserView()->configuration().userScripts.empty());
  EXPECT_TRUE(browserView()->configuration().urlSchemeHandlers.empty());
  // A command array posted on the browser's channel is not a command.
  browserView()->postMessage("velum_iab", Json::array({"X1", "InAppBrowser", "close", Json::array()}));
  vlm::drainMainLoop();
  // Had the array been run as a command there would be an exit event, and had it been passed on as
  // page data there would be a message event. Neither may appear.
  EXPECT_EQ(eventTypes("InAppBrowser1"), std::vector<std::string>{});
}

TEST_F(InAppBrowserTest, OpenWithoutURLAnswersAnErrorAndKeepsTheCallback) {
  call("InAppBrowser1", "open", Json::array());
  const auto all = answers();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].status, 9);
  EXPECT_EQ(all[0].message, "incorrect number of arguments");
  EXPECT_TRUE(all[0].keep);
}

TEST_F(InAppBrowserTest, ForgedOrUnknownIdsCannotAnswerCallbacks) {
  call("InAppBrowser1", "open", {"https://example.org/", "_blank", ""});
  // Makes InAppBrowser2 an id that is waiting for a script's answer. The fake page does not answer
  // by itself, so the test posts the reply further down.
  call("InAppBrowser2", "injectScriptCode", {"1+1"});
  // A baseline, so that the checks count only what the posted messages add.
  const std::size_t before = answers().size();
  // The open: stream, an id of no inject command, an id outside the pattern
  // and one with a format directive: none of them answers anything.
  for (const char* id : {"InAppBrowser1", "InAppBrowser7", "InAppBrowser12345678901", "InAppBrowser%@", "Other2"})
    browserView()->postMessage("velum_iab", Json{{"id", id}, {"d", "[1]"}});
  vlm::drainMainLoop();
  EXPECT_EQ(answers().size(), before);
  // The inject command's own answer goes through, once.
  browserView()->postMessage("velum_iab", Json{{"id", "InAppBrowser2"}, {"d", "[2]"}});
  browserView()->postMessage("velum_iab", Json{{"id", "InAppBrowser2"}, {"d", "[3]"}});
  vlm::drainMainLoop();
  const auto all = answers();
  ASSERT_EQ(all.size(), before + 1);
  EXPECT_EQ(all.back().id, "InAppBrowser2");
  EXPECT_EQ(all.back().message, Json::array({2}));
  EXPECT_FALSE(all.back().keep);
}

TEST_F(InAppBrowserTest, InjectWrapsTheSourceAsAStringLiteral) {
  call("InAppBrowser1", "open", {"https://example.org/", "_blank", ""});
  // The source mixes single quotes, double quotes and a format directive, to show that it is
  // neither expanded as a format nor able to end the literal it is placed in.
  call("InAppBrowser2", "injectScriptCode", {"'%@' + \"x\""});
  const auto& scripts = browserView()->evaluatedScripts;
  ASSERT_GE(scripts.size(), 2u);
  // The source is encoded as a JSON string and handed to eval. The result is wrapped in a
  // one-element array before it is turned into text, so the reply arrives in the "[2]" form used
  // above.
  EXPECT_EQ(scripts.back(), "_vlmMessageHandler('InAppBrowser2',JSON.stringify([eval(\"'%@' + \\\"x\\\"\")]));");
}

TEST_F(InAppBrowserTest, PageMessagesBecomeMessageEventsWhenTheyAreJSON) {
  call("InAppBrowser1", "open", {"https://example.org/", "_blank", ""});
  // The page posts text, and the event carries the parsed value: data is an object and not the
  // string. The second text does not parse and produces no event at all.
  browserView()->postMessage("velum_iab", "{\"a\":1}");
  browserView()->postMessage("velum_iab", "not json");
  vlm::drainMainLoop();
  const auto all = answers();
  ASSERT_EQ(eventTypes("InAppBrowser1"), std::vector<std::string>{"message"});
  EXPECT_EQ(all.back().message["data"], (Json{{"a", 1}}));
  // The event must leave the open callback alive, since later events use the same id.
  EXPECT_TRUE(all.back().keep);
}

TEST_F(InAppBrowserTest, BeforeloadGetInterceptsEachGetOnceAndNotPosts) {
  call("InAppBrowser1", "open", {"https://example.org/", "_blank", "beforeload=get"});
  // The load is held back and only a beforeload event goes out; the app now decides whether to
  // continue.
  EXPECT_EQ(navigate("https://example.org/"), false);
  // Lets a single navigation pass. The next GET, to /next, is therefore stopped again, while the
  // POST between them is never held in this mode.
  call("InAppBrowser3", "loadAfterBeforeload", {"https://example.org/"});
  EXPECT_EQ(navigate("https://example.org/"), true);
  EXPECT_EQ(navigate("https://example.org/form", "POST"), true);
  EXPECT_EQ(navigate("https://example.org/next"), false);
  // One event for each of the four navigations: a held one sends beforeload, an allowed one
  // loadstart.
  EXPECT_EQ(eventTypes("InAppBrowser1"),
            (std::vector<std::string>{"beforeload", "loadstart", "loadstart", "beforeload"}));
}

TEST_F(InAppBrowserTest, BeforeloadNoLeavesLoadsAlone) {
  call("InAppBrowser1", "open", {"https://example.org/", "_blank", "beforeload=no"});
  EXPECT_EQ(navigate("https://example.org/"), true);
  EXPECT_EQ(eventTypes("InAppBrowser1"), std::vector<std::string>{"loadstart"});
}

TEST_F(InAppBrowserTest, BeforeloadPostReportsAnErrorAndStillLoads) {
  call("InAppBrowser1", "open", {"https://example.org/", "_blank", "beforeload=post"});
  EXPECT_EQ(navigate("https://example.org/"), true);
  const auto all = answers();
  EXPECT_EQ(eventTypes("InAppBrowser1"), (std::vector<std::string>{"loaderror", "loadstart"}));
  // The error is sent before loadstart, so it is the last answer but one. Its code is the text
  // "-1", whereas a failed load reports its code as a number.
  EXPECT_EQ(all[all.size() - 2].message["code"], "-1");
  EXPECT_EQ(all[all.size() - 2].message["message"], "beforeload doesn't yet support POST requests");
}

TEST_F(InAppBrowserTest, CloseOfAHiddenBrowserStillSendsExit) {
  // The browser exists but is not on screen, so close has no visible window to dismiss and must
  // send exit all the same.
  call("InAppBrowser1", "open", {"https://example.org/", "_blank", "hidden=yes"});
  call("InAppBrowser2", "hide", Json::array());
  EXPECT_TRUE(log.contains("Tried to hide IAB while already hidden"));
  call("InAppBrowser3", "close", Json::array());
  const auto all = answers();
  EXPECT_EQ(eventTypes("InAppBrowser1"), std::vector<std::string>{"exit"});
  // Exit is the final event, so it releases the callback of the open command. The second close
  // below finds no browser and only logs.
  EXPECT_FALSE(all.back().keep);
  call("InAppBrowser4", "close", Json::array());
  EXPECT_TRUE(log.contains("IAB.close() called but it was already closed."));
}

TEST_F(InAppBrowserTest, ClearingFinishesBeforeTheBrowserLoads) {
  vlm::HTTPCookie session, kept;
  // Has no expiry, which makes it a session cookie and the one that clearsessioncache removes.
  session.name = "session";
  session.domain = kept.domain = "example.org";
  kept.name = "kept";
  platform.cookieStore.cookies.push_back(session);
  // Set before the push, because the store receives a copy. With an expiry an hour ahead this
  // cookie is persistent and must survive.
  kept.expires = std::chrono::system_clock::now() + std::chrono::hours(1);
  platform.cookieStore.cookies.push_back(kept);
  // Done by hand and not through call(), which drains the main loop and would hide the moment
  // between the start of clearing and the load.
  controller->commandQueue()->enqueueCommandBatch(
      Json::array({Json::array({"InAppBrowser1", "InAppBrowser", "open",
                                {"https://example.org/", "_blank", "clearsessioncache=yes"}})})
          .dump());
  controller->commandQueue()->executePending();
  // Not yet: the cookies are still being cleared.
  EXPECT_EQ(browserView()->loads, std::vector<std::string>{});
  // Lets the clearing complete; its completion is what starts the load.
  vlm::drainMainLoop();
  EXPECT_EQ(browserView()->loads, std::vector<std::string>{"request https://example.org/"});
  ASSERT_EQ(platform.cookieStore.cookies.size(), 1u);
  EXPECT_EQ(platform.cookieStore.cookies[0].name, "kept");
}

TEST_F(InAppBrowserTest, SystemTargetOnlyHandsOverAllowedSchemes) {
  // The platform would open all three schemes, so it is the plugin that turns file and custom
  // away.
  platform.openableSchemes = {"https", "file", "custom"};
  call("InAppBrowser1", "open", {"https://example.org/", "_system", ""});
  call("InAppBrowser2", "open", {"file:///etc/passwd", "_system", ""});
  call("InAppBrowser3", "open", {"custom://x", "_system", ""});
  EXPECT_EQ(platform.openedURLs, std::vector<std::string>{"https://example.org/"});
}

TEST_F(InAppBrowserTest, ChromeFollowsTheOptionsAndTheLoads) {
  call("InAppBrowser1", "open", {"https://example.org/", "_blank", "toolbarposition=top,lefttoright=yes"});
  ASSERT_EQ(platform.browserWindows.size(), 1u);
  auto& window = *platform.browserWindows[0];
  EXPECT_TRUE(window.isPresented);
  EXPECT_EQ(window.webView, browserView());
  // Toolbar shown, toolbar on top, location line shown: the last is on by default and need not be
  // in the option text.
  EXPECT_EQ(window.layout, browserLayout(window.frame, true, true, true));
  EXPECT_EQ(closeButtonIndex(window.items), 4u);
  // Set by hand because the location line shows the web view's current URL once the load has
  // finished.
  browserView()->currentURL = vlm::URL::parse("https://example.org/");
  navigate("https://example.org/");
  browserView()->navigationDelegate()->didStartProvisionalNavigation(*browserView());
  EXPECT_EQ(window.locationText, "Loading...");
  EXPECT_TRUE(window.spinning);
  browserView()->navigationDelegate()->didFinishNavigation(*browserView());
  EXPECT_EQ(window.locationText, "https://example.org/");
  EXPECT_FALSE(window.spinning);
  // A failure before any content arrived: the location line changes to the error text, and the app
  // gets an error answer with the numeric code and the description.
  browserView()->navigationDelegate()->didFailProvisionalNavigation(*browserView(), -1004, "refused");
  vlm::drainMainLoop();
  EXPECT_EQ(window.locationText, "Load Error");
  const auto all = answers();
  EXPECT_EQ(all.back().status, 9);
  EXPECT_EQ(all.back().message["code"], -1004);
  EXPECT_EQ(all.back().message["message"], "refused");
  EXPECT_TRUE(log.contains("webView:didFailProvisionalNavigation - -1004: refused"));
}

TEST_F(InAppBrowserTest, ToolbarTapsNavigateAndCloseWithExit) {
  call("InAppBrowser1", "open", {"https://example.org/", "_blank", ""});
  auto window = platform.browserWindows.at(0);
  window->tap(Kind::Back);
  window->tap(Kind::Forward);
  // The fake records back and forward in the same list as requests, so this checks their order as
  // well.
  EXPECT_EQ(browserView()->loads,
            (std::vector<std::string>{"request https://example.org/", "back", "forward"}));
  // Ends the same way as the close command: the window goes away and the app receives a single
  // exit event on a later turn of the main loop.
  window->tap(Kind::Close);
  vlm::drainMainLoop();
  EXPECT_FALSE(window->isPresented);
  EXPECT_EQ(eventTypes("InAppBrowser1"), std::vector<std::string>{"exit"});
  // The browser let go of its page and its channel.
  EXPECT_TRUE(browserView()->configuration().scriptMessageHandlers.empty());
}

TEST_F(InAppBrowserTest, SelfTargetLoadsInTheAppsWebView) {
  call("InAppBrowser1", "open", {"https://example.org/", "_self", ""});
  // No browser window is made; the request goes to the web view that shows the app itself.
  EXPECT_TRUE(platform.browserWindows.empty());
  ASSERT_FALSE(appView->loads.empty());
  EXPECT_EQ(appView->loads.back(), "request https://example.org/");
}

TEST_F(InAppBrowserTest, ScriptFilesFromOutsideTheAppAreRefused) {
  call("InAppBrowser1", "open", {"https://example.org/", "_blank", ""});
  // Opening may already have evaluated scripts, so the refusal is checked as no growth over this
  // count.
  const std::size_t evaluated = browserView()->evaluatedScripts.size();
  call("InAppBrowser2", "injectScriptFile", {"file:///etc/passwd"});
  EXPECT_EQ(browserView()->evaluatedScripts.size(), evaluated);
  EXPECT_EQ(answers().back().status, 9);
  // A file in the www folder of the test's bundle. The script evaluated for it has to mention this
  // URL.
  const std::string inside = "file://" + bundleDir.path() + "/www/index.html";
  call("InAppBrowser3", "injectScriptFile", {inside});
  ASSERT_GT(browserView()->evaluatedScripts.size(), evaluated);
  EXPECT_NE(browserView()->evaluatedScripts.back().find(inside), std::string::npos);
}

class InAppBrowserUserAgentTest : public InAppBrowserTest {
  std::string extraConfig() const override { return vlm::test::preference("AppendUserAgent", "Shop/2"); }
};

TEST_F(InAppBrowserUserAgentTest, AppendUserAgentExtendsTheApplicationName) {
  call("InAppBrowser1", "open", {"https://example.org/", "_blank", ""});
  // The configured text is added after the default name with a space. The custom agent stays
  // empty, because setting it would replace the whole agent.
  EXPECT_EQ(browserView()->configuration().applicationNameForUserAgent, "Velum Shop/2");
  EXPECT_EQ(browserView()->customUserAgent, "");
}

class InAppBrowserOverrideTest : public InAppBrowserTest {
  std::string extraConfig() const override {
    // Both preferences are set on purpose, to show that the override wins and the appended text is
    // ignored.
    return vlm::test::preference("OverrideUserAgent", "Agent/1") + vlm::test::preference("AppendUserAgent", "x");
  }
};

TEST_F(InAppBrowserOverrideTest, OverrideUserAgentReplacesTheWholeAgent) {
  call("InAppBrowser1", "open", {"https://example.org/", "_blank", ""});
  EXPECT_EQ(browserView()->customUserAgent, "Agent/1");
  EXPECT_EQ(browserView()->configuration().applicationNameForUserAgent, "Velum");
}

// ---- the browser sheet

TEST_F(InAppBrowserTest, SheetOpensOneWebPageAndAnswersLoadAndCloseOnce) {
  // Both listeners are registered before the open. They stay silent until their event happens,
  // which is why their answers come last in the expected list.
  call("BrowserPlugin1", "onLoad", Json::array(), "BrowserPlugin");
  call("BrowserPlugin2", "onClose", Json::array(), "BrowserPlugin");
  call("BrowserPlugin3", "open", {"file:///etc/hostname", Json::object()}, "BrowserPlugin");
  call("BrowserPlugin4", "open", Json::array(), "BrowserPlugin");
  // The first valid open. The two before it are refused and must not count as the single allowed
  // browser, while the one after it must be.
  call("BrowserPlugin5", "open", {"https://example.org/", {{"readerMode", true}}}, "BrowserPlugin");
  call("BrowserPlugin6", "open", {"https://example.org/", Json::object()}, "BrowserPlugin");
  auto sheet = browserView();
  EXPECT_TRUE(sheet->configuration().scriptMessageHandlers.empty());
  // Finished twice, and later closed twice: each listener may still be answered only once.
  sheet->finishNavigation();
  sheet->finishNavigation();
  platform.browserWindows.at(0)->tap(Kind::Close);
  platform.browserWindows.at(0)->tap(Kind::Close);
  vlm::drainMainLoop();
  std::vector<std::pair<std::string, Json>> got;
  // Successes are reduced to "OK" whatever message they carry, while errors keep their text, so
  // one list can check ids, outcomes and order together.
  for (const auto& a : answers()) got.emplace_back(a.id, a.status == 1 ? Json("OK") : a.message);
  EXPECT_EQ(got, (std::vector<std::pair<std::string, Json>>{
                     {"BrowserPlugin3", "only http and https URLs can be opened"},
                     {"BrowserPlugin4", "url can't be empty"},
                     {"BrowserPlugin5", "OK"},
                     {"BrowserPlugin6", "only single browser is allowed"},
                     {"BrowserPlugin1", "OK"},
                     {"BrowserPlugin2", "OK"},
                 }));
}

TEST_F(InAppBrowserTest, SheetClosesWhenItHandsAURLBackToTheApp) {
  call("BrowserPlugin1", "onClose", Json::array(), "BrowserPlugin");
  call("BrowserPlugin2", "open", {"https://example.org/", Json::object()}, "BrowserPlugin");
  // The two notifications carry the same URL and differ only in sourceApplication, so that field
  // alone decides whether the sheet closes.
  auto& center = vlm::NotificationCenter::defaultCenter();
  // Another source does not close it; the sheet's own does.
  center.post(VLMPluginHandleOpenURLWithAppSourceAndAnnotationNotification, nullptr,
              Json{{"url", "shop://done"}, {"sourceApplication", "org.example.Other"}});
  EXPECT_TRUE(platform.browserWindows.at(0)->isPresented);
  center.post(VLMPluginHandleOpenURLWithAppSourceAndAnnotationNotification, nullptr,
              Json{{"url", "shop://done"}, {"sourceApplication", kBrowserSheetSourceApplication}});
  vlm::drainMainLoop();
  EXPECT_FALSE(platform.browserWindows.at(0)->isPresented);
  // Closing this way also answers the onClose listener, just as a tap on Close does.
  EXPECT_EQ(answers().back().id, "BrowserPlugin1");
}

}  // namespace
