// Access patterns and the navigation filter: how an "href" becomes patterns,
// which URLs a list admits and which schemes it lets through, and what the
// filter does with each navigation (load, hand to another application, refuse).
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "platform/runtime/Log.h"
#include "platform/runtime/URL.h"
#include "shell/VLMViewController.h"
#include "tests/support/ShellFixture.h"
#include "webview/VLMIntentAndNavigationFilter.h"
#include "webview/VLMWhitelist.h"

namespace {

using vlm::test::ShellFixture;
using Filter = VLMIntentAndNavigationFilter;
using FilterValue = VLMIntentAndNavigationFilterValue;
using vlm::ui::NavigationType;

// Throws on text that does not parse, so a mistyped URL in a table stops the test with the text in
// the message and an empty optional is not dereferenced.
vlm::URL url(const std::string& text) {
  auto parsed = vlm::URL::parse(text);
  if (!parsed) throw std::runtime_error("test URL does not parse: " + text);
  return *parsed;
}

// ---- regular expressions from patterns ----

TEST(WhitelistPattern, RegexFromPatternEscapesAndExpandsWildcards) {
  // The expected regex is written as a C++ literal, so "\\." here is a backslash and a dot in the
  // result. Each expectation ends in "$" and none begins with "^": this function anchors the end
  // only, and the start has to be held by whoever matches with the result.
  struct Case {
    std::string pattern;
    bool wildcards;
    std::string regex;
  };
  for (const auto& c : std::vector<Case>{
           {"example.org", false, "example\\.org$"},
           {"a+b?(c)[d]{e}|^$\\", false, "a\\+b\\?\\(c\\)\\[d\\]\\{e\\}\\|\\^\\$\\\\$"},
           {"/a/b", false, "\\/a\\/b$"},
           // Without wildcards a star is a star.
           {"/docs/*", false, "\\/docs\\/\\*$"},
           // A trailing "/*" may be left out altogether.
           {"/docs/*", true, "\\/docs(\\/.*)?$"},
           {"/*", true, "(\\/.*)?$"},
           {"/a*b/*.html", true, "\\/a.*b\\/.*\\.html$"},
           {"/a/*x", true, "\\/a\\/.*x$"},
           // An escaped backslash before the star must not pass for an escaped star.
           {"\\*", true, "\\\\.*$"},
           {"", true, "$"},
       }) {
    EXPECT_EQ(VLMWhitelistPattern::regexFromPattern(c.pattern, c.wildcards), c.regex)
        << c.pattern << " wildcards=" << c.wildcards;
  }
}

TEST(WhitelistPattern, PartsLeftOutOrWildMatchAnything) {
  // The arguments are scheme, host, port and path. Both an absent part and a part that is wholly a
  // wildcard are stored as no constraint, which the has... checks below confirm one by one.
  const VLMWhitelistPattern any(std::nullopt, std::string("*"), std::string("*"), std::string("/*"));
  EXPECT_FALSE(any.hasScheme());
  EXPECT_FALSE(any.hasHost());
  EXPECT_FALSE(any.port().has_value());
  EXPECT_FALSE(any.hasPath());
  // This URL has no "//" and so no host to offer. It still matches, because a part without a
  // constraint is not compared, even where the URL lacks it.
  EXPECT_TRUE(any.matches(url("weird-scheme:opaque")));

  const VLMWhitelistPattern exact(std::string("HTTPS"), std::string("Example.org"), std::string("8443"),
                                  std::string("/A/*"));
  // The port is handed over as text and kept as a number, so the comparison is with the integer
  // 8443.
  EXPECT_EQ(exact.port(), 8443);
  EXPECT_TRUE(exact.matches(url("https://example.org:8443/A/b")));
  EXPECT_TRUE(exact.matches(url("https://EXAMPLE.ORG:8443/A")));
  EXPECT_FALSE(exact.matches(url("https://example.org:8443/a/b"))) << "paths keep their case";
  EXPECT_FALSE(exact.matches(url("https://example.org/A/b"))) << "a port in the pattern needs one in the URL";
  EXPECT_FALSE(exact.matches(url("https://example.org.evil:8443/A/b"))) << "the host is anchored at its end";
  EXPECT_FALSE(exact.matches(url("https://xexample.org:8443/A/b"))) << "the host is anchored at its start";
  EXPECT_FALSE(exact.matches(url("https://exampleXorg:8443/A/b"))) << "a dot in the pattern is a dot";
}

// ---- lists ----

struct ListCase {
  std::vector<std::string> entries;
  std::string url;
  bool allowed;
};

// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the namespace of
// ListCase. Without it a failing case would be shown as raw bytes.
void PrintTo(const ListCase& c, std::ostream* os) {
  *os << c.url << " against {";
  for (const auto& entry : c.entries) *os << '"' << entry << "\" ";
  *os << "}";
}

// Holds no state: each case builds its own list from its entries, so the cases do not influence
// one another.
class WhitelistURLs : public ::testing::TestWithParam<ListCase> {};

TEST_P(WhitelistURLs, AdmitsWhatTheEntriesName) {
  const auto& c = GetParam();
  const VLMWhitelist list(c.entries);
  // The second argument switches off the logging of refusals, so rows that expect false leave no
  // error lines in the test output.
  EXPECT_EQ(list.URLIsAllowed(url(c.url), false), c.allowed);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WhitelistURLs,
    ::testing::Values(
        // A "*." host covers the name itself and every name below it.
        ListCase{{"https://*.example.org/*"}, "https://example.org/", true},
        ListCase{{"https://*.example.org/*"}, "https://sub.example.org/any/path?q=1", true},
        ListCase{{"https://*.example.org/*"}, "https://a-b.sub.example.org/x", true},
        ListCase{{"https://*.example.org/*"}, "https://Sub.EXAMPLE.org/x", true},
        ListCase{{"https://*.example.org/*"}, "http://sub.example.org/", false},
        ListCase{{"https://*.example.org/*"}, "https://xexample.org/", false},
        ListCase{{"https://*.example.org/*"}, "https://example.org.evil.net/", false},
        // Paths.
        ListCase{{"https://example.org/docs/*"}, "https://example.org/docs", true},
        ListCase{{"https://example.org/docs/*"}, "https://example.org/docs/", true},
        ListCase{{"https://example.org/docs/*"}, "https://example.org/docs/a/b", true},
        ListCase{{"https://example.org/docs/*"}, "https://example.org/docsx", false},
        ListCase{{"https://example.org/docs/*"}, "https://example.org/", false},
        ListCase{{"https://example.org/a b/*"}, "https://example.org/a%20b/c", true},
        // A bare host: http and https, any port, any path; no other scheme.
        ListCase{{"example.org"}, "http://example.org/", true},
        ListCase{{"example.org"}, "https://example.org:8443/a/b?q#f", true},
        ListCase{{"example.org"}, "ftp://example.org/", false},
        ListCase{{"example.org"}, "https://other.org/", false},
        // An explicit port.
        ListCase{{"http://example.org:8080"}, "http://example.org:8080/x", true},
        ListCase{{"http://example.org:8080"}, "http://example.org/x", false},
        ListCase{{"http://example.org:8080"}, "http://example.org:8081/x", false},
        // Local files have no host.
        ListCase{{"file://"}, "file:///tmp/page.html", true},
        ListCase{{"file://"}, "file:///etc/hosts", true},
        ListCase{{"file:///tmp/*"}, "file:///tmp/a/b.html", true},
        ListCase{{"file:///tmp/*"}, "file:///etc/hosts", false},
        ListCase{{"file://"}, "http://example.org/", false},
        // "*" admits everything, and what follows it changes nothing.
        ListCase{{"*", "https://only.example"}, "tel:+123", true},
        ListCase{{"*", "https://only.example"}, "https://elsewhere.example/", true},
        // An empty href names no part: every http and https URL.
        ListCase{{""}, "http://any.example/a", true},
        ListCase{{""}, "https://any.example:1/", true},
        ListCase{{""}, "ftp://any.example/", false},
        ListCase{{""}, "tel:123", false},
        // Other schemes need an entry of their own.
        ListCase{{"tel:*"}, "tel:+123", true},
        ListCase{{"tel:"}, "tel:+123", true},
        ListCase{{"tel:*"}, "sms:+123", false},
        ListCase{{"TEL:*"}, "tel:+123", false},
        ListCase{{"ftp://files.example/*"}, "ftp://files.example/pub/a", true},
        // The scheme "*" lets every scheme through to the host check.
        ListCase{{"*://*.example.org"}, "myapp://a.example.org/x", true},
        ListCase{{"*://*.example.org"}, "https://example.org/x", true},
        ListCase{{"*://*.example.org"}, "mailto:someone@example.org", false},
        // Network URLs are also checked as host and path alone, under the
        // placeholder scheme, whatever their scheme and port.
        ListCase{{"vlm-default-scheme://example.org/pub/*"}, "ftp://example.org:2121/pub/a%20b", true},
        ListCase{{"vlm-default-scheme://example.org/pub/*"}, "https://example.org/other", false},
        ListCase{{}, "https://example.org/", false}),
    vlm::test::namedBy([](const ListCase& c) { return c.url; }));

// Keeps two things apart: the set of schemes collected from entries, and the answer of
// schemeIsAllowed, which also accepts four network schemes that need not be in that set.
TEST(Whitelist, SchemesOfEntriesAreLetThroughAndNetworkSchemesAlways) {
  const VLMWhitelist list({"tel:*", "http://example.org", "example.net", "sms:"});
  ASSERT_TRUE(list.permittedSchemes().has_value());
  EXPECT_EQ(*list.permittedSchemes(), (std::set<std::string>{"tel", "http", "sms"}));
  ASSERT_TRUE(list.whitelist().has_value());
  EXPECT_EQ(list.whitelist()->size(), 5u) << "an entry without a scheme adds one pattern for http and one for https";

  // https, ftp and ftps pass without being in the collected set. Passing here does not admit a
  // URL, since a pattern must still match it.
  for (const std::string scheme : {"http", "https", "ftp", "ftps", "tel", "sms"}) {
    EXPECT_TRUE(list.schemeIsAllowed(scheme)) << scheme;
  }
  // "TEL" fails because the lookup is case-sensitive, and the placeholder scheme is not accepted
  // as a real one although patterns may use it.
  for (const std::string scheme : {"mailto", "file", "TEL", "vlm-default-scheme"}) {
    EXPECT_FALSE(list.schemeIsAllowed(scheme)) << scheme;
  }
  // An empty list still lets the network schemes through its scheme check.
  EXPECT_TRUE(VLMWhitelist().schemeIsAllowed("ftps"));
  EXPECT_FALSE(VLMWhitelist().schemeIsAllowed("mailto"));

  // One entry with the scheme "*" replaces the whole set by no value, which means no limit. An
  // empty set means something else: network schemes only, as the default-constructed list shows.
  const VLMWhitelist wild({"tel:*", "*://example.org"});
  EXPECT_FALSE(wild.permittedSchemes().has_value());
  EXPECT_TRUE(wild.schemeIsAllowed("anything"));
}

TEST(Whitelist, StarAloneOpensEverythingAndEndsTheList) {
  // The capture has to exist before the list, because the constructor already writes the message
  // looked for below.
  vlm::LogCapture log;
  VLMWhitelist list({"https://example.org", "*"});
  EXPECT_TRUE(log.contains("Unlimited access to network resources"));
  EXPECT_FALSE(list.whitelist().has_value());
  EXPECT_FALSE(list.permittedSchemes().has_value());

  // Drops the message from construction, so that the empty log further down speaks for the later
  // entries alone.
  log.clear();
  list.addWhiteListEntry("https://other.example");
  list.addWhiteListEntry("*");
  EXPECT_FALSE(list.whitelist().has_value());
  EXPECT_TRUE(log.lines().empty()) << "entries after \"*\" are ignored, a second \"*\" included";
  EXPECT_TRUE(list.URLIsAllowed(url("data:text/plain,x")));
  EXPECT_TRUE(log.lines().empty());
}

TEST(Whitelist, RefusalsAreLoggedOnlyWhenAsked) {
  vlm::LogCapture log;
  const VLMWhitelist list({"https://example.org/*", "tel:*"});
  const auto refused = url("https://evil.example/a?b=1");
  // Building the message does not log it: the log is still empty after the silent check that
  // follows.
  EXPECT_EQ(list.errorStringForURL(refused), "ERROR whitelist rejection: url='https://evil.example/a?b=1'");

  EXPECT_FALSE(list.URLIsAllowed(refused, false));
  EXPECT_TRUE(log.lines().empty());

  // Leaving out the second argument means logging is on. Comparing the whole log also proves that
  // one refusal writes exactly one line.
  EXPECT_FALSE(list.URLIsAllowed(refused));
  EXPECT_EQ(log.lines(), std::vector<std::string>{"ERROR whitelist rejection: url='https://evil.example/a?b=1'"});

  // A scheme refused before any pattern is looked at is logged the same way.
  log.clear();
  // mailto is neither a network scheme nor the scheme of an entry, so the answer falls before the
  // patterns are tried.
  EXPECT_FALSE(list.URLIsAllowed(url("mailto:a@example.org")));
  EXPECT_EQ(log.lines(), std::vector<std::string>{"ERROR whitelist rejection: url='mailto:a@example.org'"});

  log.clear();
  EXPECT_TRUE(list.URLIsAllowed(url("https://example.org/x")));
  EXPECT_TRUE(list.URLIsAllowed(url("tel:1")));
  EXPECT_TRUE(log.lines().empty());
}

// ---- filter values and decisions ----

TEST(NavigationFilter, FilterValuePrefersNavigationThenIntent) {
  const VLMWhitelist navigations({"https://app.example/*"});
  const VLMWhitelist intents({"https://*.example/*", "tel:*"});
  vlm::LogCapture log;
  struct Case {
    std::string url;
    FilterValue expected;
  };
  for (const auto& c : std::vector<Case>{{"https://app.example/page", FilterValue::NavigationAllowed},
                                         {"https://maps.example/x", FilterValue::IntentAllowed},
                                         {"tel:123", FilterValue::IntentAllowed},
                                         {"https://elsewhere.org/", FilterValue::NoneAllowed},
                                         {"sms:1", FilterValue::NoneAllowed}}) {
    // The intents list goes before the navigations list. Both are pointers to the same type, so a
    // swap would compile, and the first row would then give IntentAllowed.
    EXPECT_EQ(Filter::filterUrl(url(c.url), &intents, &navigations), c.expected) << c.url;
  }
  // Pins the numbers behind the names, so reordering the enumerators fails here even though the
  // code would still compile.
  EXPECT_EQ(static_cast<int>(FilterValue::IntentAllowed), 0);
  EXPECT_EQ(static_cast<int>(FilterValue::NavigationAllowed), 1);
  EXPECT_EQ(static_cast<int>(FilterValue::NoneAllowed), 2);
  // Without lists (before the configuration was read) nothing is admitted.
  EXPECT_EQ(Filter::filterUrl(url("https://app.example/"), nullptr, nullptr), FilterValue::NoneAllowed);
  EXPECT_TRUE(log.lines().empty()) << "filtering never logs";
}

// The two kinds of entry are interleaved on purpose, and one allow-navigation has no href. That
// one must be skipped: taken as an empty href it would admit every http and https URL, as the list
// cases above show.
const std::string kNavigationConfig =
    "<feature name=\"IntentAndNavigationFilter\"><param name=\"ios-package\" value=\"VLMIntentAndNavigationFilter\" "
    "onload=\"true\"/></feature>"
    "<allow-navigation href=\"https://app.example.org/*\"/>"
    "<allow-intent href=\"tel:*\"/>"
    "<allow-navigation/>"
    "<allow-intent href=\"https://maps.example.org/*\"/>";

// Gives the tests below a controller started from the configuration above, with the filter created
// by its feature entry and not by the test.
class NavigationFilterShell : public ShellFixture {
 protected:
  // The bundle must be written before the controller loads it. Clearing the log comes last, so
  // that lines written during start-up do not count in tests that compare the log exactly.
  void load(const std::string& extraConfig = "") {
    makeBundle(configWith(kNavigationConfig + extraConfig));
    loadController();
    platform.openableSchemes = {"tel", "https"};
    log.clear();
  }
  // The cast gives null when the object found is of another type, so tests assert on the result
  // before they use it.
  std::shared_ptr<Filter> filter() const {
    return std::dynamic_pointer_cast<Filter>(controller->pluginObjects().find(Filter::kClassName));
  }
};

TEST_F(NavigationFilterShell, ListsComeFromTheConfigurationAndStartWithTheAppsOwnPages) {
  load();
  ASSERT_NE(filter(), nullptr) << "created at start-up by its feature entry";
  EXPECT_EQ(filter()->allowNavigations(), (std::vector<std::string>{"file://", "https://app.example.org/*"}));
  EXPECT_EQ(filter()->allowIntents(), (std::vector<std::string>{"tel:*", "https://maps.example.org/*"}));
  ASSERT_NE(filter()->allowNavigationsWhitelist(), nullptr);
  ASSERT_NE(filter()->allowIntentsWhitelist(), nullptr);
  // The overload with one argument uses the filter's own two lists.
  EXPECT_EQ(filter()->filterUrl(url("https://maps.example.org/q")), FilterValue::IntentAllowed);
}

TEST_F(NavigationFilterShell, AnAppSchemeJoinsTheNavigations) {
  load("<preference name=\"scheme\" value=\"myapp\"/>");
  ASSERT_NE(filter(), nullptr);
  ASSERT_EQ(controller->appScheme(), std::optional<std::string>("myapp"));
  EXPECT_EQ(filter()->allowNavigations(),
            (std::vector<std::string>{"file://", "myapp://", "https://app.example.org/*"}));
  EXPECT_EQ(filter()->filterUrl(url("myapp://localhost/index.html")), FilterValue::NavigationAllowed);
}

// answer is whether the web view may load the URL, opened whether it was handed to another
// application. A false answer with opened false is a plain refusal, with or without log lines.
struct DecisionCase {
  std::string name;
  std::string url;
  std::optional<std::string> mainDocumentURL;
  NavigationType type;
  bool answer;
  bool opened;
  std::vector<std::string> logs;  // "{url}" stands for the URL
};

void PrintTo(const DecisionCase& c, std::ostream* os) { *os << c.name << ": " << c.url; }

// Uses WithParamInterface because the shell fixture is already a GoogleTest test class;
// TestWithParam would bring in a second Test base.
class NavigationDecision : public NavigationFilterShell, public ::testing::WithParamInterface<DecisionCase> {};

TEST_P(NavigationDecision, LoadsOpensElsewhereOrRefuses) {
  const auto& c = GetParam();
  load();
  ASSERT_NE(filter(), nullptr);
  vlm::ui::URLRequest request{url(c.url), std::nullopt, 60};
  if (c.mainDocumentURL) request.mainDocumentURL = url(*c.mainDocumentURL);

  // Compares with a filled optional, so a filter that gave no answer would fail even the rows that
  // expect false.
  EXPECT_EQ(filter()->shouldOverrideLoadWithRequest(request, c.type), std::optional<bool>(c.answer));
  EXPECT_EQ(platform.openedURLs, c.opened ? std::vector<std::string>{c.url} : std::vector<std::string>{});
  std::vector<std::string> expectedLogs;
  // The loop copies each line, so the replacement leaves the table untouched. The 5 is the length
  // of "{url}"; a log template without that marker would make replace throw.
  for (auto line : c.logs) expectedLogs.push_back(line.replace(line.find("{url}"), 5, c.url));
  // Order counts as well: a refused link must log the internal line before the external one.
  EXPECT_EQ(log.lines(), expectedLogs);
}

const std::string kInternal = "ERROR Internal navigation rejected - <allow-navigation> not set for url='{url}'";
const std::string kExternal = "ERROR External navigation rejected - <allow-intent> not set for url='{url}'";

INSTANTIATE_TEST_SUITE_P(
    Cases, NavigationDecision,
    ::testing::Values(
        DecisionCase{"NavigationLoads", "https://app.example.org/next", std::nullopt, NavigationType::LinkActivated,
                     true, false, {}},
        DecisionCase{"NavigationLoadsForAnyType", "https://app.example.org/form", std::nullopt,
                     NavigationType::FormSubmitted, true, false, {}},
        DecisionCase{"LinkToIntentOpensElsewhere", "tel:+15550100", std::nullopt, NavigationType::LinkActivated,
                     false, true, {}},
        DecisionCase{"TopLevelScriptNavigationOpens", "https://maps.example.org/q?x=1",
                     "https://maps.example.org/q?x=1", NavigationType::Other, false, true, {}},
        DecisionCase{"SubframeRedirectDoesNotOpen", "https://maps.example.org/q", "https://app.example.org/page",
                     NavigationType::Other, false, false, {}},
        DecisionCase{"ScriptNavigationWithoutMainDocumentDoesNotOpen", "tel:1", std::nullopt, NavigationType::Other,
                     false, false, {}},
        DecisionCase{"FormSubmissionNeverOpens", "https://maps.example.org/q", "https://maps.example.org/q",
                     NavigationType::FormSubmitted, false, false, {}},
        DecisionCase{"ReloadNeverOpens", "tel:1", "tel:1", NavigationType::Reload, false, false, {}},
        DecisionCase{"BackForwardNeverOpens", "tel:1", "tel:1", NavigationType::BackForward, false, false, {}},
        DecisionCase{"RefusedLinkLogsBoth", "https://evil.example/x", std::nullopt, NavigationType::LinkActivated,
                     false, false, {kInternal, kExternal}},
        DecisionCase{"RefusedScriptNavigationLogsInternalOnly", "https://evil.example/x", "https://evil.example/x",
                     NavigationType::Other, false, false, {kInternal}},
        DecisionCase{"RefusedFormLogsInternalOnly", "mailto:a@b.example", std::nullopt,
                     NavigationType::FormSubmitted, false, false, {kInternal}}),
    [](const ::testing::TestParamInfo<DecisionCase>& info) { return info.param.name; });

// The engine asks the filter about every navigation, and the filter always
// answers, so the engine's own default policy never runs.
TEST_F(NavigationFilterShell, TheEngineFollowsTheFilter) {
  load();
  ASSERT_NE(webView(), nullptr);
  const std::string page = "file://" + bundleDir.path() + "/www/index.html";
  EXPECT_EQ(webView()->decide(page), std::optional<bool>(true));
  EXPECT_EQ(webView()->decide("https://app.example.org/a"), std::optional<bool>(true));
  EXPECT_TRUE(platform.openedURLs.empty());

  // The answer is false although the link succeeds: the URL goes to another application, so the
  // web view must not load it too.
  EXPECT_EQ(webView()->decide("tel:+15550100"), std::optional<bool>(false));
  EXPECT_EQ(platform.openedURLs, std::vector<std::string>{"tel:+15550100"});

  // Both messages appear, as in the table's row for a refused link.
  EXPECT_EQ(webView()->decide("https://evil.example/"), std::optional<bool>(false));
  EXPECT_TRUE(log.contains("ERROR Internal navigation rejected - <allow-navigation> not set for url='https://evil.example/'"));
  EXPECT_TRUE(log.contains("ERROR External navigation rejected - <allow-intent> not set for url='https://evil.example/'"));
  // The one entry is still the tel URL, so the refused page was not handed on.
  EXPECT_EQ(platform.openedURLs.size(), 1u);
}

}  // namespace
