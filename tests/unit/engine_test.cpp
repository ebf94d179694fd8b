// The web view engine: configuration from the settings, the app scheme and the
// start page rewrite, navigation decisions, page lifecycle notifications and
// the bridge channel's resilience to malformed messages.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/runtime/Log.h"
#include "platform/runtime/MainLoop.h"
#include "platform/runtime/Version.h"
#include "platform/runtime/NotificationCenter.h"
#include "platform/ui/Application.h"
#include "shell/VLMNotifications.h"
#include "shell/VLMPlugin.h"
#include "shell/VLMPluginRegistry.h"
#include "shell/VLMViewController.h"
#include "tests/support/ShellFixture.h"
#include "webview/VLMWebViewEngine.h"

namespace {

using vlm::test::feature;
using vlm::test::preference;
using vlm::test::ShellFixture;

// The search resumes after the inserted text, so a replacement that contains the searched text is
// not replaced again. The searched text must not be empty, since an empty one is found at every
// position.
std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

bool endsWith(const std::string& text, const std::string& suffix) {
  // The length is compared first because the subtraction is unsigned and would wrap around for a
  // text shorter than the suffix.
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Answers every navigation question the same way (or not at all).
class PolicyPlugin : public VLMPlugin {
 public:
  // The name is passed in so that one class can be registered under several names. An answer of
  // nullopt means the plugin has no opinion and leaves the decision to others.
  PolicyPlugin(std::string name, std::optional<bool> answer) : name_(std::move(name)), answer_(answer) {}
  std::string className() const override { return name_; }
  std::optional<bool> shouldOverrideLoadWithRequest(const vlm::ui::URLRequest&, vlm::ui::NavigationType) override {
    ++asked;
    return answer_;
  }
  int asked = 0;

 private:
  std::string name_;
  std::optional<bool> answer_;
};

// Counts the resets of its engine's web view.
class ResetProbe : public VLMNamedPlugin<ResetProbe> {
 public:
  static constexpr const char* kClassName = "ResetProbe";
  // Counting, where a flag would do for one reset, lets the test tell a single reset from a
  // repeated one.
  void onReset() override { ++resets; }
  int resets = 0;
};

// Starts the shell on a small bundle and gives access to the concrete engine. Tests change the
// settings through load and then look at what the web view was configured with, what it loaded and
// what was logged.
class EngineTest : public ShellFixture {
 protected:
  // The test plugins are registered before any controller exists, because load may create start-up
  // plugins straight away. The registry is shared by the whole process, so each test registers the
  // same names again.
  EngineTest() {
    auto& registry = VLMPluginRegistry::shared();
    registry.registerClass("AllowAll", [] { return std::make_shared<PolicyPlugin>("AllowAll", true); });
    registry.registerClass("DenyAll", [] { return std::make_shared<PolicyPlugin>("DenyAll", false); });
    registry.registerClass("NoOpinion", [] { return std::make_shared<PolicyPlugin>("NoOpinion", std::nullopt); });
    registry.add<ResetProbe>();
  }

  // May be called several times in one test. Each call builds a new bundle and controller, so a
  // web view obtained before must be fetched again. The assertions end only this function, not the
  // test that called it.
  void load(const std::string& body, const std::map<std::string, std::string>& files = {{"www/index.html", "<html></html>"}}) {
    makeBundle(configWith(body), files);
    loadController();
    ASSERT_NE(webView(), nullptr);
    ASSERT_NE(engine(), nullptr);
  }
  std::shared_ptr<VLMWebViewEngine> engine() const {
    // Null when there is no controller or when its engine is of another class; load checks for
    // that.
    return controller ? std::dynamic_pointer_cast<VLMWebViewEngine>(controller->webViewEngine()) : nullptr;
  }
  std::string bundleURL() const { return "file://" + bundleDir.path(); }
};

// ---- app scheme ----

struct SchemeCase {
  // Settings placed after a content element that is the same for each case.
  std::string config;
  // Both are absent when pages are loaded as files.
  std::optional<std::string> assetsURL, appScheme;
  std::string firstLoad;  // "{bundle}" stands for the bundle's file URL
};

class Scheme : public EngineTest, public ::testing::WithParamInterface<SchemeCase> {};

TEST_P(Scheme, DecidesTheAssetsURLAndHowTheStartPageLoads) {
  const auto& c = GetParam();
  // The start page carries a query and a fragment, so each case also checks that both survive the
  // change to another URL.
  load("<content src=\"index.html?a=1#top\"/>" + c.config);
  EXPECT_EQ(engine()->VLM_ASSETS_URL(), c.assetsURL);
  // No assets URL and the file scheme are the same condition, so the two must agree.
  EXPECT_EQ(engine()->vlmIsFileScheme(), !c.assetsURL.has_value());
  EXPECT_EQ(controller->appScheme(), c.appScheme);

  const auto& scripts = webView()->configuration().userScripts;
  // The version script is there in both modes, and the assets script is added after it under an
  // app scheme. The checks below depend on this order.
  ASSERT_EQ(scripts.size(), c.assetsURL ? 2u : 1u);
  EXPECT_EQ(scripts[0].source, std::string("window.VLM_VERSION = '") + vlm::kVelumVersion + "';");
  if (c.assetsURL) EXPECT_EQ(scripts[1].source, "window.VLM_ASSETS_URL = '" + *c.assetsURL + "';");
  // Stops the test here when nothing was loaded, since front() on an empty list is undefined.
  ASSERT_FALSE(webView()->loads.empty());
  // The bundle directory is not known when the table of cases is written, so its placeholder is
  // filled in here.
  EXPECT_EQ(webView()->loads.front(), replaceAll(c.firstLoad, "{bundle}", bundleURL()));
}

TEST_F(EngineTest, WithoutPluginsLoadsFileURLsAndItsOwnContentOrigin) {
  load(preference("scheme", "myapp") + preference("hostname", "files"));
  // An origin is scheme, host and port together. The same host under https is refused, and so is
  // port 8080 on the right scheme and host.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"file:///tmp/page.html", true},
      {"myapp://files/index.html", true},
      {"MYAPP://FILES/other.html?x#y", true},  // schemes and hosts compare without case
      {"myapp://elsewhere/index.html", false},
      {"myapp://files:8080/index.html", false},
      {"https://files/index.html", false},
      {"https://example.com/", false},
  };
  for (const auto& [text, allowed] : cases) {
    const auto url = vlm::URL::parse(text);
    // Ends the test if a case does not parse, before the empty result would be dereferenced.
    ASSERT_TRUE(url) << text;
    EXPECT_EQ(engine()->defaultResourcePolicyForURL(*url), allowed) << text;
  }
}

// Leaving the scheme out and setting it to file give the same result: a file load that also names
// the directory the page may read. An app scheme gives an ordinary request, with the www directory
// gone from the path. With no hostname set, the host is localhost.
INSTANTIATE_TEST_SUITE_P(
    Cases, Scheme,
    ::testing::Values(
        SchemeCase{"", std::nullopt, std::nullopt, "file {bundle}/www/index.html?a=1#top access {bundle}/www/"},
        SchemeCase{preference("scheme", "file"), std::nullopt, std::nullopt,
                   "file {bundle}/www/index.html?a=1#top access {bundle}/www/"},
        // The web view serves https itself, so the app takes a scheme of its own.
        SchemeCase{preference("scheme", "https"), "app://localhost", "app", "request app://localhost/index.html?a=1#top"},
        SchemeCase{preference("scheme", "myapp") + preference("hostname", "files"), "myapp://files", "myapp",
                   "request myapp://files/index.html?a=1#top"}),
    vlm::test::namedBy([](const SchemeCase& c) { return c.assetsURL.value_or("file"); }));

// A start page written as a URL (a space as %20) is still recognised as the
// start page and served from the root of the app scheme.
TEST_F(EngineTest, EncodedStartPageIsRewrittenUnderAnAppScheme) {
  // The file on disk has a plain space in its name while the setting has %20, so the two match
  // only after decoding. The URL that is loaded keeps the encoded form.
  load("<content src=\"my%20page.html?a=1\"/>" + preference("scheme", "myapp") + preference("hostname", "files"),
       {{"www/my page.html", "<html></html>"}});
  ASSERT_FALSE(webView()->loads.empty());
  EXPECT_EQ(webView()->loads.front(), "request myapp://files/my%20page.html?a=1");
}

// ---- navigation policy ----

struct PolicyCase {
  // The order matters to the cases, which put a refusal both before and after a permission.
  std::vector<std::string> plugins;  // start-up plugins, in document order
  std::string url;
  bool allowed;
  // True when nobody accepted the URL and it is announced for others to open.
  bool handedToOpenURL;
};

class NavigationPolicy : public EngineTest, public ::testing::WithParamInterface<PolicyCase> {};

TEST_P(NavigationPolicy, PluginsDecideFirstThenTheDefaultPolicy) {
  const auto& c = GetParam();
  std::string config;
  // The last argument makes them start-up plugins, so they exist before the navigation is decided.
  for (const auto& name : c.plugins) config += feature(name, name, true);
  load(config);

  std::vector<std::string> opened;
  // The list is declared before the token, so it is destroyed after it and the reference held by
  // the observer stays valid. Information that is not a string is recorded as "?", which makes the
  // comparison below fail.
  auto token = vlm::NotificationCenter::defaultCenter().addObserver(
      VLMPluginHandleOpenURLNotification, nullptr,
      [&](const vlm::Notification& n) { opened.push_back(n.info.is_string() ? n.info.get<std::string>() : "?"); });

  // decide() answers nullopt when the handler is never called or called twice.
  EXPECT_EQ(webView()->decide(c.url), std::optional<bool>(c.allowed));
  // Comparing with a list of one element also rejects a URL that was announced twice.
  if (c.handedToOpenURL) {
    EXPECT_EQ(opened, std::vector<std::string>{c.url});
  } else {
    EXPECT_TRUE(opened.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NavigationPolicy,
    ::testing::Values(PolicyCase{{"AllowAll", "DenyAll"}, "https://example.org/", false, false},
                      PolicyCase{{"DenyAll", "AllowAll"}, "https://example.org/", false, false},
                      PolicyCase{{"NoOpinion", "DenyAll", "AllowAll"}, "file:///tmp/x.html", false, false},
                      PolicyCase{{"AllowAll"}, "https://example.org/", true, false},
                      PolicyCase{{"NoOpinion", "AllowAll"}, "https://example.org/", true, false},
                      PolicyCase{{}, "https://example.org/page?q=1", false, true},
                      PolicyCase{{"NoOpinion"}, "mailto:someone@example.org", false, true},
                      PolicyCase{{"NoOpinion"}, "file:///tmp/page.html", true, false}),
    vlm::test::namedBy([](const PolicyCase& c) { std::string s; for (const auto& p : c.plugins) s += p + " "; return s + c.url; }));

// ---- configuration ----

TEST_F(EngineTest, MediaTypesRequiringUserAction) {
  const std::string invalid =
      "Invalid \"MediaTypesRequiringUserActionForPlayback\" was detected. Fallback to default value of \"all\" types.";
  struct Case {
    std::optional<std::string> value;
    vlm::ui::MediaTypes expected;
    bool warned;
  };
  // A missing setting is treated like an unknown value: it falls back to all types and logs the
  // warning. An explicit "all" gives the same result without the warning.
  for (const auto& c : std::vector<Case>{{std::nullopt, vlm::ui::MediaTypes::All, true},
                                         {"none", vlm::ui::MediaTypes::None, false},
                                         {"audio", vlm::ui::MediaTypes::Audio, false},
                                         {"video", vlm::ui::MediaTypes::Video, false},
                                         {"all", vlm::ui::MediaTypes::All, false},
                                         {"bogus", vlm::ui::MediaTypes::All, true}}) {
    SCOPED_TRACE(c.value.value_or("(absent)"));
    // The warning is written while loading, so the log is cleared first. Otherwise the warning of
    // the first case would still be found in the second.
    log.clear();
    // For the absent case the preference element is left out altogether, which is different from
    // an empty value.
    load(c.value ? preference("MediaTypesRequiringUserActionForPlayback", *c.value) : "");
    EXPECT_EQ(webView()->configuration().mediaTypesRequiringUserActionForPlayback, c.expected);
    EXPECT_EQ(log.contains(invalid), c.warned);
  }
}

TEST_F(EngineTest, UserAgentIsAppendedToOnlyWhenNotOverridden) {
  load(preference("AppendUserAgent", "X"));
  const std::string appended = webView()->configuration().applicationNameForUserAgent;
  EXPECT_TRUE(endsWith(appended, " X")) << appended;
  EXPECT_EQ(webView()->customUserAgent, "");

  load(preference("AppendUserAgent", "X") + preference("OverrideUserAgent", "UA"));
  // The same AppendUserAgent is set in both loads, so the missing suffix here can only come from
  // the override.
  const std::string plain = webView()->configuration().applicationNameForUserAgent;
  EXPECT_FALSE(endsWith(plain, "X")) << plain;
  // Adding the suffix by hand must give the first string exactly, which shows that the base part
  // is the same in both loads.
  EXPECT_EQ(plain + " X", appended);
  EXPECT_EQ(webView()->customUserAgent, "UA");
}

TEST_F(EngineTest, ReplyChannelIsOfferedUnlessTurnedOff) {
  for (const auto& [value, offered] : std::vector<std::pair<std::optional<std::string>, bool>>{
           {std::nullopt, true}, {"true", true}, {"false", false}}) {
    SCOPED_TRACE(value.value_or("(absent)"));
    load(value ? preference("BridgeReplyChannel", *value) : "");
    EXPECT_EQ(webView()->configuration().scriptMessageHandlersWithReply.count("velumReply"), offered ? 1u : 0u);
    // The plain channel has to be there in each case, so switching off the reply channel still
    // leaves the page a way to send commands.
    EXPECT_EQ(webView()->configuration().scriptMessageHandlers.count("velum"), 1u);
  }
}

// ---- page lifecycle ----

TEST_F(EngineTest, ForegroundReloadsOnlyAPageThatIsGone) {
  load("");
  auto web = webView();
  const std::string page = web->currentURL->absoluteString();

  // The platform notification reaches the engine.
  web->loads.clear();
  vlm::NotificationCenter::defaultCenter().post(vlm::ui::UIApplicationWillEnterForegroundNotification);
  EXPECT_TRUE(log.contains("VLMWebViewEngine reloading!"));
  // Counts just the "reload" entries, because another observer of the same notification may add
  // loads of its own.
  EXPECT_EQ(std::count(web->loads.begin(), web->loads.end(), "reload"), 1);

  // The engine's own rule, called directly: the view controller, observing the
  // same notification first, already reloads a blank start page and would hide
  // the about:blank cases on the fake web view, whose URL changes at once.
  struct Case {
    std::optional<std::string> title;
    std::string url;
    bool reloads;
  };
  // A missing title or an about:blank address is enough for a reload. Only a page with a title and
  // a real address is left alone, as in the last case.
  for (const auto& c : std::vector<Case>{{std::nullopt, page, true},
                                         {"Page", "about:blank", true},
                                         {std::nullopt, "about:blank", true},
                                         {"Page", page, false}}) {
    SCOPED_TRACE(c.title.value_or("(no title)") + " " + c.url);
    web->currentTitle = c.title;
    web->currentURL = vlm::URL::parse(c.url);
    // Loads and log are both emptied for each case, so a reload from the case before cannot count.
    web->loads.clear();
    log.clear();
    engine()->onAppWillEnterForeground();
    EXPECT_EQ(log.contains("VLMWebViewEngine reloading!"), c.reloads);
    EXPECT_EQ(web->loads, c.reloads ? std::vector<std::string>{"reload"} : std::vector<std::string>{});
  }
}

TEST_F(EngineTest, ProvisionalNavigationResetsThePluginsOfThatWebView) {
  load(feature("Reset", "ResetProbe", true));
  // The lookup uses the feature name, Reset, while the cast uses the class behind it.
  auto probe = std::dynamic_pointer_cast<ResetProbe>(controller->getCommandInstance("Reset"));
  ASSERT_NE(probe, nullptr);

  std::vector<const void*> senders;
  auto token = vlm::NotificationCenter::defaultCenter().addObserver(
      VLMPluginResetNotification, nullptr, [&](const vlm::Notification& n) { senders.push_back(n.object); });

  webView()->finishNavigation();
  // The comparison checks two things at once: the sender is this web view, and the notification
  // was posted a single time.
  EXPECT_EQ(senders, std::vector<const void*>{webView().get()});
  EXPECT_EQ(probe->resets, 1);

  // A reset of some other web view is none of its business.
  int otherWebView = 0;
  vlm::NotificationCenter::defaultCenter().post(VLMPluginResetNotification, &otherWebView);
  EXPECT_EQ(probe->resets, 1);
}

TEST_F(EngineTest, FinishedNavigationAnnouncesThePageLoad) {
  load("");
  std::vector<const void*> senders;
  auto token = vlm::NotificationCenter::defaultCenter().addObserver(
      VLMPageDidLoadNotification, nullptr, [&](const vlm::Notification& n) { senders.push_back(n.object); });
  webView()->finishNavigation();
  // The web view is the sender here too, so observers can tell whose page has loaded.
  EXPECT_EQ(senders, std::vector<const void*>{webView().get()});
}

TEST_F(EngineTest, FailedNavigationLogsAndShowsTheErrorPage) {
  struct Case {
    bool provisional;
    bool errorPage;
  };
  const std::string description = "net#1 down";
  const std::string message = "Failed to load webpage with error: net#1 down";
  // Both kinds of failure are tried with and without an error page, since they reach the engine
  // through different delegate calls but must end the same way.
  for (const auto& c : std::vector<Case>{{false, true}, {true, true}, {false, false}, {true, false}}) {
    SCOPED_TRACE(std::string(c.provisional ? "provisional" : "committed") + (c.errorPage ? " with" : " without") +
                 " ErrorUrl");
    // The error page is in the bundle in each case, so the setting alone decides whether it is
    // shown.
    load(c.errorPage ? preference("ErrorUrl", "error.html") : "",
         {{"www/index.html", "<html></html>"}, {"www/error.html", "<html>error</html>"}});
    auto web = webView();
    auto delegate = web->navigationDelegate();
    ASSERT_NE(delegate, nullptr);
    // Removes the load of the start page, so that what is left afterwards was caused by the
    // failure.
    web->loads.clear();
    log.clear();

    if (c.provisional) delegate->didFailProvisionalNavigation(*web, description);
    else delegate->didFailNavigation(*web, description);

    EXPECT_TRUE(log.contains(message));
    if (!c.errorPage) {
      // Without the setting the failure is logged and nothing is loaded in place of the page.
      EXPECT_TRUE(web->loads.empty());
      continue;
    }
    // "#" must be encoded, or the rest of the message would become a fragment.
    const std::string errorURL =
        bundleURL() + "/www/error.html?error=Failed%20to%20load%20webpage%20with%20error:%20net%231%20down";
    EXPECT_EQ(web->loads, std::vector<std::string>{"request " + errorURL});
    // The address of the error page is logged as well, in the same encoded form.
    EXPECT_TRUE(log.contains(errorURL));
  }
}

TEST_F(EngineTest, EndedWebContentProcessReloads) {
  load("");
  auto web = webView();
  // The start page load is cleared so that the single "reload" expected below can only come from
  // the ended process.
  web->loads.clear();
  web->navigationDelegate()->webContentProcessDidTerminate(*web);
  EXPECT_EQ(web->loads, std::vector<std::string>{"reload"});
}

// ---- bridge channel ----

TEST_F(EngineTest, MalformedScriptMessagesDoNotStopLaterCommands) {
  load(feature("Logger", "VLMLogger"));
  // Each entry breaks the expected form of id, service, action and arguments differently: not a
  // list, too short, an object, elements of the wrong type, arguments that are no list, null, and
  // a bare string.
  const std::vector<Json> garbage = {
      Json(42),
      Json::array({"cb", "Logger"}),
      Json{{"className", "Logger"}, {"methodName", "logLevel"}},
      Json::array({1, 2, 3, 4}),
      Json::array({"cb", "Logger", "logLevel", "not an array"}),
      Json(nullptr),
      Json("not fetch"),
  };
  int round = 0;
  for (const auto& body : garbage) {
    SCOPED_TRACE(body.dump());
    // The text changes with each round, because the log is not cleared and an earlier line would
    // otherwise satisfy the check.
    const std::string text = "still here " + std::to_string(round++);
    webView()->postMessage("velum", body);
    // The valid command follows at once, before the loop is drained, so it must get through with
    // the malformed one just ahead of it.
    webView()->postMessage("velum", Json::array({"cb1", "Logger", "logLevel", Json::array({"LOG", text})}));
    vlm::drainMainLoop();
    EXPECT_TRUE(log.contains(text));
  }
}

}  // namespace
