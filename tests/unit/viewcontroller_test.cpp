// The root view controller (start page, plugin lookup, orientations, launch
// view, lifecycle events), the application delegate's open-URL path and the
// framework plugins that ride on them (timer, logger, open-URL, gestures).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "platform/runtime/Log.h"
#include "platform/runtime/MainLoop.h"
#include "platform/runtime/NotificationCenter.h"
#include "platform/runtime/Sandbox.h"
#include "platform/ui/Application.h"
#include "shell/VLMAppDelegate.h"
#include "shell/VLMNotifications.h"
#include "shell/VLMPlugin.h"
#include "shell/VLMPluginRegistry.h"
#include "shell/VLMTimer.h"
#include "shell/VLMViewController.h"
#include "tests/support/ShellFixture.h"

namespace fs = std::filesystem;

namespace {

using vlm::test::FakePlatform;
using vlm::test::feature;
using vlm::test::preference;
using vlm::test::ShellFixture;

// The text goes into the XML attribute as it is, so it must not contain characters that need
// escaping there.
std::string content(const std::string& src) { return "<content src=\"" + src + "\"/>"; }

std::string infoPlist(const std::string& dictBody) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" + dictBody + "</dict></plist>\n";
}

// The search goes on behind the inserted text, so a replacement that contains the searched text
// does not loop: "a" to "aa" turns "a" into "aa" and stops. The searched text must not be empty,
// because an empty one is found at every position and the loop would not end.
std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// The tests compare scripts character by character, so spacing and punctuation here must match
// what the controller evaluates.
std::string wrappedEvent(const std::string& js) {
  return "try{velum.require('velum/exec').nativeEvalAndFetch(function(){" + js +
         "})}catch(e){console.log('exception nativeEvalAndFetch : '+e);};";
}

// The URL is placed between double quotes as given, so the caller passes it already escaped for a
// script string.
std::string openURLScript(const std::string& quotedUrl) {
  return "document.addEventListener('deviceready',function(){if (typeof handleOpenURL === 'function') { "
         "handleOpenURL(\"" +
         quotedUrl + "\");}});";
}

// regex_match needs the whole line to fit, so a pattern has to cover the line from start to end.
// This is why the pattern for "mid" ends in ".*".
bool anyLineMatches(const vlm::LogCapture& log, const std::string& pattern) {
  const std::regex re(pattern);
  for (const auto& line : log.lines()) {
    if (std::regex_match(line, re)) return true;
  }
  return false;
}

// A plugin under any class name; remembers the order plugins were initialized in.
class ProbePlugin : public VLMPlugin {
 public:
  explicit ProbePlugin(std::string name) : name_(std::move(name)) {}
  std::string className() const override { return name_; }
  void pluginInitialize() override { initialized().push_back(name_); }
  // A static inside the function is shared by all probes and outlives each test, so it has to be
  // emptied before a test reads it.
  static std::vector<std::string>& initialized() {
    static std::vector<std::string> names;
    return names;
  }

 private:
  std::string name_;
};

class ControllerTest : public ShellFixture {
 protected:
  ControllerTest() {
    for (const char* name : {"ProbeA", "ProbeB", "ProbeC"}) {
      // The lambda copies only the pointer. That is enough because it points to a string literal,
      // which lives as long as the program, so the factory can still be called long after this
      // loop.
      VLMPluginRegistry::shared().registerClass(name, [name] { return std::make_shared<ProbePlugin>(name); });
    }
    // Removes names left by earlier tests in the same process, which would otherwise break the
    // exact comparisons of the start-up order.
    ProbePlugin::initialized().clear();
  }

  std::string bundleFileURL(const std::string& relative) const { return "file://" + bundleDir.path() + "/" + relative; }
};

// ---- start page ----

struct StartPageCase {
  std::string config;
  std::map<std::string, std::string> files;
  std::string expectedLoad;  // "{bundle}" stands for the bundle's file URL
  std::vector<std::string> expectedLogs;
};

class StartPage : public ControllerTest, public ::testing::WithParamInterface<StartPageCase> {};

// The fake web view records each load as text: "file" with the URL and the folder it may access,
// "request" with a URL, or "html" with the markup. Exactly one entry is expected, so a failed
// attempt at the missing page must not show up as a load of its own.
TEST_P(StartPage, LoadsWhatTheConfigurationNames) {
  const auto& c = GetParam();
  makeBundle(configWith(c.config), c.files);
  loadController();
  const std::string bundle = "file://" + bundleDir.path();
  ASSERT_NE(webView(), nullptr);
  ASSERT_EQ(webView()->loads.size(), 1u);
  EXPECT_EQ(webView()->loads[0], replaceAll(c.expectedLoad, "{bundle}", bundle));
  for (const auto& line : c.expectedLogs) EXPECT_TRUE(log.contains(replaceAll(line, "{bundle}", bundle))) << line;
}

const std::string kMissing = "ERROR: Start Page at 'www/missing.html' was not found.";
// Spaces become %20, while the colon, the slash and the apostrophes stay as they are in the error
// page's query.
const std::string kMissingEncoded = "ERROR:%20Start%20Page%20at%20'www/missing.html'%20was%20not%20found.";

// The cases with a missing page show the order of fallbacks: the page named in the configuration,
// then the ErrorUrl page with the message in its query, and last the message as inline HTML. The
// error is logged in each of them.
INSTANTIATE_TEST_SUITE_P(
    Cases, StartPage,
    ::testing::Values(
        // The query and fragment survive the bundle lookup of the page's path.
        StartPageCase{content("index.html?x=1#y"),
                      {{"www/index.html", "<html></html>"}},
                      "file {bundle}/www/index.html?x=1#y access {bundle}/www/",
                      {}},
        StartPageCase{content("sub/page.html"),
                      {{"www/sub/page.html", "<html></html>"}},
                      "file {bundle}/www/sub/page.html access {bundle}/www/sub/",
                      {}},
        // The page is named as a URL: its file is found by the decoded name.
        StartPageCase{content("my%20page.html"),
                      {{"www/my page.html", "<html></html>"}},
                      "file {bundle}/www/my%20page.html access {bundle}/www/",
                      {}},
        // A full URL is loaded as it is.
        StartPageCase{content("https://example.org/app"), {}, "request https://example.org/app", {}},
        StartPageCase{content("missing.html"),
                      {{"www/index.html", "<html></html>"}},
                      "html <html><body> " + kMissing + " </body></html>",
                      {kMissing}},
        // An error page that does not exist either falls back to the inline text.
        StartPageCase{content("missing.html") + preference("ErrorUrl", "nothere.html"),
                      {{"www/index.html", "<html></html>"}},
                      "html <html><body> " + kMissing + " </body></html>",
                      {kMissing}},
        StartPageCase{content("missing.html") + preference("ErrorUrl", "error.html"),
                      {{"www/error.html", "<html>error</html>"}},
                      "file {bundle}/www/error.html?error=" + kMissingEncoded + " access {bundle}/www/",
                      {kMissing, "{bundle}/www/error.html?error=" + kMissingEncoded}}),
    vlm::test::namedBy([](const StartPageCase& c) { return c.expectedLoad; }));

// ---- plugin lookup ----

TEST_F(ControllerTest, ServiceNamesFindOnePluginInstanceInAnyCase) {
  // "Probe" maps to a registered class and "x" to one that is not registered, so the two kinds of
  // failed lookup can be told apart below.
  makeBundle(configWith(feature("Probe", "ProbeA") + feature("x", "NoSuchClass")));
  loadController();

  auto first = controller->getCommandInstance("Probe");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->className(), "ProbeA");
  for (const char* name : {"probe", "PROBE", "pRoBe", "Probe"}) {
    EXPECT_EQ(controller->getCommandInstance(name), first) << name;
  }
  // After five lookups the plugin has been initialized once, so the instance is kept and not made
  // anew for each spelling.
  EXPECT_EQ(ProbePlugin::initialized(), std::vector<std::string>{"ProbeA"});
  EXPECT_EQ(first->viewController(), controller);
  EXPECT_NE(first->webView(), nullptr);

  // The log is emptied first because the next checks differ just there: a name the configuration
  // lacks gives null silently, while a name mapped to an unknown class gives null and a log line.
  log.clear();
  EXPECT_EQ(controller->getCommandInstance("Unmapped"), nullptr);
  EXPECT_TRUE(log.lines().empty());

  EXPECT_EQ(controller->getCommandInstance("x"), nullptr);
  EXPECT_TRUE(log.contains("VLMPlugin class NoSuchClass (pluginName: x) does not exist."));
}

TEST_F(ControllerTest, StartupPluginsAreCreatedInDocumentOrderAndTimed) {
  // The names are chosen so that sorting would show: by service name or by class name ProbeA would
  // come first, but the document puts ProbeB first. "mid" is not marked for start-up, so it must
  // be neither created nor timed.
  makeBundle(configWith(feature("zeta", "ProbeB", true) + feature("mid", "ProbeC") + feature("alpha", "ProbeA", true)));
  loadController();

  EXPECT_EQ(ProbePlugin::initialized(), (std::vector<std::string>{"ProbeB", "ProbeA"}));
  EXPECT_TRUE(anyLineMatches(log, R"(\[VLMTimer\]\[zeta\] [0-9.]+ms)"));
  EXPECT_TRUE(anyLineMatches(log, R"(\[VLMTimer\]\[alpha\] [0-9.]+ms)"));
  EXPECT_TRUE(anyLineMatches(log, R"(\[VLMTimer\]\[TotalPluginStartup\] [0-9.]+ms)"));
  EXPECT_FALSE(anyLineMatches(log, R"(\[VLMTimer\]\[mid\].*)"));
  // The instances made at start-up are the ones later lookups answer.
  auto zeta = controller->getCommandInstance("ZETA");
  ASSERT_NE(zeta, nullptr);
  EXPECT_EQ(zeta->className(), "ProbeB");
  // The lookup of "ZETA" must not have created another instance.
  EXPECT_EQ(ProbePlugin::initialized().size(), 2u);
}

TEST_F(ControllerTest, MemoryWarningWaitsForPendingPluginOperations) {
  makeBundle(configWith(feature("Busy", "ProbeA", true)));
  loadController();
  auto busy = controller->getCommandInstance("Busy");
  ASSERT_NE(busy, nullptr);

  busy->hasPendingOperation = true;
  controller->didReceiveMemoryWarning();
  EXPECT_TRUE(log.contains("Plugin 'ProbeA' has a pending operation, memory purge is delayed for didReceiveMemoryWarning."));
  // While one plugin has a pending operation, the warning is not counted at all.
  EXPECT_EQ(controller->memoryWarningsReceived(), 0);

  busy->hasPendingOperation = false;
  log.clear();
  controller->didReceiveMemoryWarning();
  // The count is 1 and not 2, so the warning held back earlier is not made up for: only the new
  // one gets through.
  EXPECT_EQ(controller->memoryWarningsReceived(), 1);
  EXPECT_TRUE(log.lines().empty());
}

// ---- orientations ----

struct OrientationCase {
  std::optional<std::string> plist;  // nullopt: no Info.plist at all
  std::vector<int> orientations;
  // One bit per orientation, at the position of its number: orientations 4 and 3 give 16 + 8 = 24.
  // The order matters in the list but not in the mask.
  unsigned mask;
};

class Orientations : public ControllerTest, public ::testing::WithParamInterface<OrientationCase> {};

TEST_P(Orientations, FollowTheInfoPlist) {
  const auto& c = GetParam();
  std::map<std::string, std::string> files{{"www/index.html", "<html></html>"}};
  // Without this entry the bundle is made with no property list, which is a case of its own and
  // must also end in portrait.
  if (c.plist) files["Info.plist"] = *c.plist;
  makeBundle(configWith(""), files);
  loadController();
  EXPECT_EQ(controller->supportedOrientations(), c.orientations);
  EXPECT_EQ(controller->supportedInterfaceOrientations(), c.mask);
}

std::string orientationsPlist(const std::vector<std::string>& names) {
  std::string body = "<key>UISupportedInterfaceOrientations</key><array>";
  for (const auto& name : names) body += "<string>" + name + "</string>";
  return infoPlist(body + "</array>");
}

// Unknown names are dropped and the others keep their order. Names are matched with their exact
// case, so the lower-case spelling counts as unknown. Whenever nothing usable is left, the result
// is portrait, {1} with mask 2.
INSTANTIATE_TEST_SUITE_P(
    Cases, Orientations,
    ::testing::Values(
        OrientationCase{std::nullopt, {1}, 1u << 1},
        OrientationCase{infoPlist("<key>CFBundleName</key><string>x</string>"), {1}, 1u << 1},
        OrientationCase{orientationsPlist({"UIInterfaceOrientationPortrait"}), {1}, 1u << 1},
        OrientationCase{orientationsPlist({"UIInterfaceOrientationPortraitUpsideDown"}), {2}, 1u << 2},
        OrientationCase{orientationsPlist({"UIInterfaceOrientationLandscapeLeft", "UIInterfaceOrientationLandscapeRight"}),
                        {4, 3},
                        (1u << 4) | (1u << 3)},
        OrientationCase{orientationsPlist({"Sideways", "UIInterfaceOrientationLandscapeRight"}), {3}, 1u << 3},
        OrientationCase{orientationsPlist({"Sideways", "uiinterfaceorientationportraitupsidedown"}), {1}, 1u << 1},
        OrientationCase{orientationsPlist({}), {1}, 1u << 1}),
    vlm::test::namedBy([](const OrientationCase& c) { return "mask " + std::to_string(c.mask); }));

// ---- launch view ----

TEST_F(ControllerTest, LaunchViewIsTransparentUntilShownAndHiddenWhenThePageLoads) {
  // A delay of 0 lets the launch view go within finishNavigation(), so the test can check it
  // without turning the main loop.
  makeBundle(configWith(preference("SplashScreenDelay", "0")));
  loadController();
  auto launch = controller->launchView();
  ASSERT_NE(launch, nullptr);
  EXPECT_EQ(launch->alpha(), 0);
  EXPECT_EQ(launch->superview(), controller->view());
  // The web view stays hidden until its page has loaded, so an unfinished page does not show.
  EXPECT_TRUE(webView()->hidden());

  controller->showLaunchScreen(true);
  EXPECT_EQ(launch->alpha(), 1);
  webView()->finishNavigation();
  EXPECT_FALSE(webView()->hidden());
  EXPECT_EQ(launch->alpha(), 0);
}

TEST_F(ControllerTest, SplashScreenDelayHoldsTheLaunchViewBack) {
  makeBundle(configWith(preference("SplashScreenDelay", "300")));
  loadController();
  auto launch = controller->launchView();
  ASSERT_NE(launch, nullptr);
  controller->showLaunchScreen(true);

  // The time is taken before the navigation ends, so the measured span cannot come out shorter
  // than the real delay.
  const auto loaded = std::chrono::steady_clock::now();
  webView()->finishNavigation();
  vlm::drainMainLoop();
  // The delay concerns only the launch view: the web view behind it is shown as soon as the page
  // has loaded.
  EXPECT_FALSE(webView()->hidden());
  EXPECT_EQ(launch->alpha(), 1);
  ASSERT_TRUE(vlm::spinUntil([&] { return launch->alpha() == 0; }, std::chrono::milliseconds(3000)));
  // The bound is 250 ms for a delay of 300 ms, which leaves room for timer inaccuracy, while 3000
  // ms above only limits how long a failing test waits.
  EXPECT_GE(std::chrono::steady_clock::now() - loaded, std::chrono::milliseconds(250));
}

TEST_F(ControllerTest, AutoHideOffKeepsTheLaunchViewUp) {
  // The delay is set to 0 so that a launch view still up at the end can only be due to the
  // switched-off hiding.
  makeBundle(configWith(preference("AutoHideSplashScreen", "false") + preference("SplashScreenDelay", "0")));
  loadController();
  controller->showLaunchScreen(true);
  webView()->finishNavigation();
  EXPECT_FALSE(webView()->hidden());
  EXPECT_EQ(controller->launchView()->alpha(), 1);
}

// Views that remember every opacity animation they were asked for.
class AnimationRecordingView : public vlm::ui::View {
 public:
  using View::View;
  // The call is passed on to the base class after it is recorded, so the opacity still changes as
  // it would in a plain view.
  void animateAlpha(double alpha, double seconds) override {
    animations.emplace_back(alpha, seconds);
    View::animateAlpha(alpha, seconds);
  }
  std::vector<std::pair<double, double>> animations;
};

class AnimationRecordingPlatform : public FakePlatform {
 public:
  // Views the controller asks for come from here, which is what lets LaunchFade cast the launch
  // view to the recording type.
  std::shared_ptr<vlm::ui::View> makeView(vlm::ui::Rect frame) override {
    return std::make_shared<AnimationRecordingView>(frame);
  }
};

class LaunchFade : public ControllerTest, public ::testing::WithParamInterface<std::pair<std::optional<std::string>, double>> {
 protected:
  ~LaunchFade() override {
    // The controller must go before the platform it was made on.
    controller.reset();
    vlm::drainMainLoop();
  }
  // This is a member of the derived class while the controller belongs to a base class. Derived
  // members are destroyed first, so without the reset in the destructor the controller would
  // outlive its platform.
  AnimationRecordingPlatform recording;
};

TEST_P(LaunchFade, LastsAtLeastAQuarterSecond) {
  const auto& [duration, seconds] = GetParam();
  // The preference is in milliseconds and the animation in seconds: "1000" gives 1.0, while "100"
  // would be 0.1 and is raised to 0.25, which is also the default.
  makeBundle(configWith(preference("SplashScreenDelay", "0") +
                        (duration ? preference("FadeSplashScreenDuration", *duration) : "")));
  controller = VLMViewController::create(recording);
  // Called for its effect and not for its result: asking for the view makes the controller build
  // it, and the launch view and web view are there from then on.
  controller->view();
  auto launch = std::dynamic_pointer_cast<AnimationRecordingView>(controller->launchView());
  ASSERT_NE(launch, nullptr);
  ASSERT_NE(recording.lastWebView(), nullptr);

  controller->showLaunchScreen(true);
  recording.lastWebView()->finishNavigation();
  using Animation = std::pair<double, double>;
  // Showing and hiding each take one animation, and both use the same duration. An extra animation
  // would fail the comparison as well.
  EXPECT_EQ(launch->animations, (std::vector<Animation>{{1.0, seconds}, {0.0, seconds}}));
}

INSTANTIATE_TEST_SUITE_P(Durations, LaunchFade,
                         ::testing::Values(std::pair<std::optional<std::string>, double>{std::nullopt, 0.25},
                                           std::pair<std::optional<std::string>, double>{"100", 0.25},
                                           std::pair<std::optional<std::string>, double>{"1000", 1.0}),
    vlm::test::namedBy([](const std::pair<std::optional<std::string>, double>& c) { return c.first.value_or("default") + " ms"; }));

// ---- lifecycle ----

class Lifecycle : public ControllerTest {
 protected:
  // Starts through the application and its delegate instead of loadController(), because these
  // tests need the path from an application event to the controller. The controller is the one the
  // delegate made.
  void launch(const std::string& config = "") {
    makeBundle(configWith(config));
    delegate = std::make_shared<VLMAppDelegate>();
    app = std::make_unique<vlm::ui::Application>(platform, delegate);
    ASSERT_TRUE(app->launch());
    controller = delegate->viewController;
    ASSERT_NE(controller, nullptr);
    ASSERT_NE(webView(), nullptr);
  }
  // The test's own references are let go first, and then the loop is drained while the fixture's
  // platform still exists, so work that was queued meanwhile does not run after it is gone.
  ~Lifecycle() override {
    controller.reset();
    app.reset();
    delegate.reset();
    vlm::drainMainLoop();
  }

  std::shared_ptr<VLMAppDelegate> delegate;
  std::unique_ptr<vlm::ui::Application> app;
};

struct LifecycleEvent {
  const char* name;
  void (vlm::ui::Application::*post)();
  std::string js;
  // True when the script must be evaluated before the call that posts the event returns, and false
  // when it may only come with the next turn of the main loop.
  bool immediate;
};

const std::vector<LifecycleEvent> kLifecycleEvents = {
    {"resign", &vlm::ui::Application::resignActive, "velum.fireDocumentEvent('resign');", true},
    {"pause", &vlm::ui::Application::enterBackground, "velum.fireDocumentEvent('pause', null, true);", true},
    {"resume", &vlm::ui::Application::enterForeground, "velum.fireDocumentEvent('resume');", false},
    {"active", &vlm::ui::Application::becomeActive, "velum.fireDocumentEvent('active');", false},
};

TEST_F(Lifecycle, PlatformNotificationsBecomeDocumentEvents) {
  launch();
  auto web = webView();
  // Together with the URL of the start page, a title makes the page count as present, so the
  // events must not load it again.
  web->currentTitle = "Page";
  for (const auto& event : kLifecycleEvents) {
    SCOPED_TRACE(event.name);
    // Work left from the launch or from the previous event is finished before the scripts are
    // cleared, so it cannot be mistaken for this event's script.
    vlm::drainMainLoop();
    web->evaluatedScripts.clear();
    const auto loadsBefore = web->loads.size();

    ((*app).*event.post)();
    if (event.immediate) {
      EXPECT_EQ(web->evaluatedScripts, std::vector<std::string>{wrappedEvent(event.js)});
    } else {
      // This check before draining is what separates a deferred event from an immediate one.
      EXPECT_TRUE(web->evaluatedScripts.empty());
      vlm::drainMainLoop();
      EXPECT_EQ(web->evaluatedScripts, std::vector<std::string>{wrappedEvent(event.js)});
    }
    // The page is there, so nothing is loaded again.
    EXPECT_EQ(web->loads.size(), loadsBefore);
  }
}

TEST_F(Lifecycle, EventsReloadAnEmptyPageFirst) {
  launch(content("index.html?v=2"));
  auto web = webView();
  web->currentTitle = "Page";
  // The complete load text is kept, including the query "?v=2", because the reload must repeat the
  // start page exactly as it was first loaded.
  const std::string startLoad = web->loads.at(0);
  ASSERT_EQ(startLoad.rfind("file file://", 0), 0u) << startLoad;

  // How many loads had happened when each script was evaluated.
  std::vector<std::size_t> loadsAtEvaluation;
  // The evaluator notes how many loads had been made when a script ran, since the final lists
  // alone would not show which came first.
  web->evaluator = [&](const std::string&) -> std::optional<Json> {
    loadsAtEvaluation.push_back(web->loads.size());
    return Json(nullptr);
  };
  // Counting from 0, "resign" and "resume" meet a web view without a URL, and "pause" and "active"
  // meet the blank page. Each kind of emptiness is thus tried with one immediate and one deferred
  // event.
  int round = 0;
  for (const auto& event : kLifecycleEvents) {
    SCOPED_TRACE(event.name);
    vlm::drainMainLoop();
    // Alternate between a web view with no URL and one showing a blank page.
    if (round++ % 2) web->currentURL = vlm::URL::parse("about:blank");
    else web->currentURL.reset();
    // Emptied for each round, so that a count of at least 1 at evaluation means the reload came
    // before the script.
    web->loads.clear();
    loadsAtEvaluation.clear();

    ((*app).*event.post)();
    vlm::drainMainLoop();
    ASSERT_EQ(loadsAtEvaluation.size(), 1u);
    ASSERT_FALSE(web->loads.empty());
    EXPECT_EQ(web->loads.front(), startLoad);
    EXPECT_GE(loadsAtEvaluation[0], 1u);
  }
}

TEST_F(Lifecycle, WillTerminateEmptiesTheTemporaryFolder) {
  launch();
  const fs::path tmp = vlm::Sandbox::temporary();
  ASSERT_TRUE(fs::is_directory(tmp));
  // Creates missing parent folders first, so nested files can be written in one call.
  auto write = [](const fs::path& path) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "x";
  };
  write(tmp / "a.txt");
  // A name with a leading dot is included because a cleanup that lists only visible files would
  // leave it behind.
  write(tmp / ".hidden");
  write(tmp / "sub" / "b.txt");
  write(tmp / "sub" / "deeper" / "c.txt");
  fs::create_directories(tmp / "empty");
  const fs::path kept = fs::path(vlm::Sandbox::documents()) / "keep.txt";
  write(kept);
  // A link to a folder elsewhere goes, but what it points at stays.
  fs::create_directory_symlink(vlm::Sandbox::documents(), tmp / "documents-link");

  app->terminate();
  // The folder itself has to stay, and only its contents go.
  EXPECT_TRUE(fs::is_directory(tmp));
  EXPECT_TRUE(fs::is_empty(tmp));
  // This file lies in the folder the link pointed to, so it would be lost if the cleanup followed
  // links.
  EXPECT_TRUE(fs::exists(kept));
}

TEST_F(Lifecycle, OpenURLPostsBothNotificationsInOrder) {
  launch();
  std::vector<std::pair<std::string, Json>> posted;
  auto& center = vlm::NotificationCenter::defaultCenter();
  auto record = [&](const vlm::Notification& n) { posted.emplace_back(n.name, n.info); };
  auto plain = center.addObserver(VLMPluginHandleOpenURLNotification, nullptr, record);
  auto annotated = center.addObserver(VLMPluginHandleOpenURLWithAppSourceAndAnnotationNotification, nullptr, record);

  // Without a URL the call reports false and neither notification is posted.
  EXPECT_FALSE(app->openURL(std::nullopt, Json{{"sourceApplication", "org.other"}}));
  EXPECT_TRUE(posted.empty());

  const std::string url = "velumtest://open/item?id=7";
  EXPECT_TRUE(app->openURL(vlm::URL::parse(url), Json{{"sourceApplication", "org.other"}, {"annotation", {{"k", 1}}}}));
  ASSERT_EQ(posted.size(), 2u);
  EXPECT_EQ(posted[0].first, "VLMPluginHandleOpenURLNotification");
  // The first notification carries the URL as a bare string. The second carries an object with the
  // URL, the source application and the annotation, so observers of the two must read the info
  // differently.
  EXPECT_EQ(posted[0].second, url);
  EXPECT_EQ(posted[1].first, "VLMPluginHandleOpenURLWithAppSourceAndAnnotationNotification");
  ASSERT_TRUE(posted[1].second.is_object());
  EXPECT_EQ(posted[1].second.value("url", ""), url);
  EXPECT_EQ(posted[1].second.value("sourceApplication", ""), "org.other");
  EXPECT_EQ(posted[1].second["annotation"], (Json{{"k", 1}}));
}

// ---- framework plugins ----

TEST(Timer, NamesMatchInAnyCaseAndKeepTheirStartingSpelling) {
  vlm::LogCapture log;
  // Timers are kept by the class and not by an object, so those left by other tests are removed
  // first.
  VLMTimer::clearAll();
  VLMTimer::start("A");
  VLMTimer::start("a");
  // The message uses the spelling of the refused call, while the running timer keeps the spelling
  // "A" it was started with.
  EXPECT_TRUE(log.contains("Timer called 'a' already exists."));
  VLMTimer::stop("a");
  EXPECT_TRUE(anyLineMatches(log, R"(\[VLMTimer\]\[A\] [0-9.]+ms)"));
  EXPECT_FALSE(anyLineMatches(log, R"(\[VLMTimer\]\[a\].*)"));

  log.clear();
  // Stopping removed the timer, so a second stop is reported just like a name that was never
  // started.
  VLMTimer::stop("a");
  VLMTimer::stop("x");
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"Timer called 'a' does not exist.", "Timer called 'x' does not exist."}));
}

TEST_F(ControllerTest, LoggerWritesPageMessagesWithTheirLevel) {
  makeBundle(configWith(feature("Logger", "VLMLogger")));
  loadController();
  struct Case {
    Json arguments;
    std::string expected, absent;
  };
  // The arguments are the level and then the message. "LOG" is written without a prefix, and the
  // other levels are put in front of the text.
  for (const auto& c : std::vector<Case>{{Json::array({"LOG", "hi"}), "hi", "LOG: hi"},
                                         {Json::array({"WARN", "careful"}), "WARN: careful", "careful"},
                                         {Json::array({"ERROR", "bad"}), "ERROR: bad", "bad"}}) {
    SCOPED_TRACE(c.expected);
    log.clear();
    webView()->postMessage("velum", Json::array({"cb1", "Logger", "logLevel", c.arguments}));
    EXPECT_TRUE(log.contains(c.expected));
    // "careful" must be absent although "WARN: careful" is there, so this check relies on
    // contains() comparing whole lines and not parts of them.
    EXPECT_FALSE(log.contains(c.absent));
  }
}

class OpenURLPlugin : public ControllerTest {
 protected:
  void SetUp() override {
    // The plugin is marked for start-up, so it is already listening when a URL arrives before the
    // page has loaded. Created on first use, it would miss that URL.
    makeBundle(configWith(feature("HandleOpenURL", "VLMHandleOpenURL", true)));
    loadController();
    ASSERT_NE(webView(), nullptr);
  }
  // Posts the notification directly, so these tests do not need an application or its delegate.
  static void open(const std::string& url) {
    vlm::NotificationCenter::defaultCenter().post(VLMPluginHandleOpenURLNotification, nullptr, url);
  }
  // Other scripts evaluated in the web view are filtered out, so the tests can compare the exact
  // list of deliveries in order.
  std::vector<std::string> openScripts() const {
    std::vector<std::string> found;
    for (const auto& script : webView()->evaluatedScripts) {
      if (script.find("handleOpenURL") != std::string::npos) found.push_back(script);
    }
    return found;
  }
};

TEST_F(OpenURLPlugin, HoldsTheLastURLUntilThePageLoads) {
  open("velumtest://first");
  // There is room for one waiting URL: the second replaces the first, which is not delivered later
  // either.
  open("velumtest://second");
  EXPECT_TRUE(openScripts().empty());

  webView()->finishNavigation();
  EXPECT_EQ(openScripts(), std::vector<std::string>{openURLScript("velumtest://second")});

  // A later page load does not deliver it again.
  webView()->finishNavigation();
  EXPECT_EQ(openScripts().size(), 1u);
}

TEST_F(OpenURLPlugin, DeliversAtOnceAfterThePageLoaded) {
  webView()->finishNavigation();
  // With no URL waiting, a page load must not evaluate an empty call.
  EXPECT_TRUE(openScripts().empty());
  open("velumtest://now?x=1");
  EXPECT_EQ(openScripts(), std::vector<std::string>{openURLScript("velumtest://now?x=1")});
}

TEST_F(OpenURLPlugin, EscapesQuotesAndBackslashesInTheURL) {
  webView()->finishNavigation();
  // Both literals are raw, so they show the real characters: the quotes arrive as \" and the
  // single backslash as \\. Without this the first quote would end the string inside the script.
  open(R"(velumtest://q?a="x"&b=\)");
  EXPECT_EQ(openScripts(), std::vector<std::string>{openURLScript(R"(velumtest://q?a=\"x\"&b=\\)")});
}

// For the two preferences nullopt leaves the entry out of the configuration, which is tested apart
// from "false".
struct GestureCase {
  std::optional<std::string> suppressLongPress, suppress3DTouch;
  std::optional<double> duration;  // nullopt: no gesture at all
};

class GestureHandler : public ControllerTest, public ::testing::WithParamInterface<GestureCase> {};

TEST_P(GestureHandler, SwallowsLongPressesWhenAsked) {
  const auto& c = GetParam();
  std::string config = feature("GestureHandler", "VLMGestureHandler", true);
  if (c.suppressLongPress) config += preference("SuppressesLongPressGesture", *c.suppressLongPress);
  if (c.suppress3DTouch) config += preference("Suppresses3DTouchGesture", *c.suppress3DTouch);
  makeBundle(configWith(config));
  loadController();
  ASSERT_NE(controller->getCommandInstance("GestureHandler"), nullptr);
  const auto& gestures = webView()->longPressGestures();
  // Without a gesture there is no duration to compare, so the test ends here, before the checks
  // that read element 0.
  if (!c.duration) {
    EXPECT_TRUE(gestures.empty());
    return;
  }
  ASSERT_EQ(gestures.size(), 1u);
  // The duration is the only thing that tells the two settings apart: 0.15 seconds when 3D touch
  // is suppressed as well, and 0.45 when it is not.
  EXPECT_DOUBLE_EQ(gestures[0].minimumPressDuration, *c.duration);
}

// The long press preference decides whether there is a gesture at all. With it off or unset,
// suppressing 3D touch has no effect.
INSTANTIATE_TEST_SUITE_P(Cases, GestureHandler,
                         ::testing::Values(GestureCase{"true", "true", 0.15}, GestureCase{"true", std::nullopt, 0.45},
                                           GestureCase{"true", "false", 0.45}, GestureCase{"false", "true", std::nullopt},
                                           GestureCase{std::nullopt, "true", std::nullopt},
                                           GestureCase{std::nullopt, std::nullopt, std::nullopt}),
    vlm::test::namedBy([](const GestureCase& c) { return "long press " + c.suppressLongPress.value_or("unset") + " 3D touch " + c.suppress3DTouch.value_or("unset"); }));

}  // namespace
