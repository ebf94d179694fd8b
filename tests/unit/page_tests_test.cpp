// `velum test`'s report (TAP while cases arrive, JUnit XML, the exit status)
// and the rule that decides whether a bundle may run under automation.
#include <gtest/gtest.h>

#include <sstream>

#include "app/PageTests.h"
#include "app/WebDriverCommand.h"
#include "tests/support/ShellFixture.h"

namespace {

// A run in which no case was reported still succeeds if the page said it was done. A timeout fails
// the run even when each case so far had passed, since later cases may never have run.
TEST(PageTestReport, ExitStatusNeedsDoneAndEveryCasePassed) {
  struct Case {
    const char* name;
    std::vector<bool> results;
    bool done;
    int status;
  };
  for (const Case& c : {Case{"all passed, done", {true, true}, true, 0},
                        Case{"nothing reported, done", {}, true, 0},
                        Case{"one failed", {true, false}, true, 1},
                        Case{"all passed, timed out", {true}, false, 1}}) {
    std::ostringstream tap;
    PageTestReport report(tap);
    for (bool passed : c.results) report.record("case", passed, "");
    if (c.done) report.finishDone();
    else report.finishTimedOut("the page did not call velum.test.done() within 1 s");
    EXPECT_EQ(report.exitStatus(), c.status) << c.name;
  }
}

// TAP is read line by line and treats # as the start of a directive, so a line break in a name
// becomes a space and # is escaped. The details lose their carriage return and final line break,
// and each line is indented to stay inside the YAML block. The plan 1..2 comes last because the
// number of cases is known only at the end.
TEST(PageTestReport, TapKeepsEveryCaseOnOneLineAndDetailsInAYamlBlock) {
  std::ostringstream tap;
  PageTestReport report(tap);
  report.record("first\nsecond # not a directive", false, "line one\r\nline two\n");
  report.record("passes", true, "details of a passing case are not shown");
  report.finishDone();
  EXPECT_EQ(tap.str(),
            "TAP version 13\n"
            "not ok 1 - first second \\# not a directive\n"
            "  ---\n  message: |-\n    line one\n    line two\n  ...\n"
            "ok 2 - passes\n"
            "1..2\n");
}

// The first finish decides. A later case is neither stored nor printed, and a later done neither
// turns the failure into a success nor adds a plan line. The version line is there even though no
// case was recorded.
TEST(PageTestReport, NothingCountsAfterTheRunEnded) {
  std::ostringstream tap;
  PageTestReport report(tap);
  report.finishTimedOut("too slow");
  report.record("late", false, "");
  report.finishDone();
  EXPECT_TRUE(report.cases().empty());
  EXPECT_EQ(report.exitStatus(), 1);
  EXPECT_EQ(tap.str(), "TAP version 13\nBail out! too slow\n");
}

TEST(PageTestReport, JUnitEscapesMarkupAndCountsATimeoutAsAFailure) {
  std::ostringstream tap;
  PageTestReport report(tap);
  // The text holds a control character that XML 1.0 forbids even in escaped form, so escaping
  // alone would still give an unreadable report.
  report.record("a <b> & \"c\"", false, "first line\nsecond\x01line");
  report.record("ok", true, "");
  report.finishTimedOut("no done");
  const std::string xml = report.junitXML("org.example.app");
  // Two recorded cases plus the timeout, which is written as a case of its own named
  // velum.test.done(): three tests, of which the first and the timeout failed.
  EXPECT_NE(xml.find("<testsuite name=\"org.example.app\" tests=\"3\" failures=\"2\">"), std::string::npos) << xml;
  EXPECT_NE(xml.find("name=\"a &lt;b&gt; &amp; &quot;c&quot;\">"), std::string::npos) << xml;
  // The message is the first line; the body keeps all of it, with the control
  // character XML cannot carry replaced.
  EXPECT_NE(xml.find("<failure message=\"first line\">first line\nsecond\xEF\xBF\xBDline</failure>"),
            std::string::npos)
      << xml;
  EXPECT_NE(xml.find("name=\"velum.test.done()\">\n      <failure message=\"no done\">"), std::string::npos) << xml;
}

// Neither the preference name nor its value depends on upper or lower case. Any other value, a
// missing preference and a missing config.xml all refuse.
TEST(AutomationRule, OnlyAnExplicitTrueAllowsIt) {
  struct Case {
    std::string config;  // empty: no config.xml at all
    bool allowed;
  };
  const std::string head = "<?xml version=\"1.0\"?><widget id=\"org.example.app\" version=\"1.0.0\">";
  for (const Case& c : {Case{head + vlm::test::preference("AllowAutomation", "true") + "</widget>", true},
                        Case{head + vlm::test::preference("allowautomation", "TRUE") + "</widget>", true},
                        Case{head + vlm::test::preference("AllowAutomation", "false") + "</widget>", false},
                        Case{head + vlm::test::preference("AllowAutomation", "yes please") + "</widget>", false},
                        Case{head + "</widget>", false},
                        Case{"", false}}) {
    // A new directory for each case, so the config.xml of the one before cannot decide this one.
    vlm::test::TempDir bundle;
    if (!c.config.empty()) bundle.write("config.xml", c.config);
    const auto refusal = automationRefusal(bundle.path());
    EXPECT_EQ(!refusal.has_value(), c.allowed) << c.config;
    // The message has to tell the two causes apart: a config that cannot be read, or one that does
    // not allow automation.
    if (refusal) EXPECT_NE(refusal->find(c.config.empty() ? "cannot read" : "AllowAutomation"), std::string::npos);
  }
}

}  // namespace

namespace {

constexpr const char* kVelum = "/usr/bin/velum";
constexpr const char* kBundle = "/apps/demo";

// The one capability a session request should end up with; the binary defaults to velum so that
// cases name it only when it differs.
Json browserOptions(Json args, Json binary = kVelum) {
  return Json{{"webkitgtk:browserOptions", {{"binary", binary}, {"args", args}}}};
}

// The whole of alwaysMatch is compared, so browserName, version and platform must be gone, not
// just joined by the new options. The empty firstMatch entry passes through as it was.
TEST(WebDriverSession, SeleniumDefaultsBecomeVelumOnTheSimulatedDevice) {
  // What Selenium 4.8's WebKitGTKOptions sends with nothing set.
  const Json request = Json::parse(R"({"capabilities": {"firstMatch": [{}],
      "alwaysMatch": {"browserName": "MiniBrowser", "version": "", "platform": "ANY"}}})");
  const Json adapted = sessionRequestForVelum(request, kVelum, kBundle);
  EXPECT_EQ(adapted["capabilities"]["alwaysMatch"],
            browserOptions({"run", kBundle, "--device", "sim", "--automation"}));
  EXPECT_EQ(adapted["capabilities"]["firstMatch"], Json::array({Json::object()}));
}

// Arguments that are given stay in their order, and --automation is appended only if it is not
// there yet. A binary at another path still counts as velum and keeps that path, and options
// without a binary get the default one. Options for a different browser must come back untouched,
// without --automation.
TEST(WebDriverSession, GivenOptionsKeepTheirArgumentsAndGainAutomationOnce) {
  struct Case {
    const char* name;
    Json always;
    Json expected;
  };
  const Json own = {"run", "/mine", "--device", "linux"};
  const Json ownWithAutomation = {"run", "/mine", "--device", "linux", "--automation"};
  for (const Case& c : {
           Case{"velum without --automation", browserOptions(own), browserOptions(ownWithAutomation)},
           Case{"velum with --automation", browserOptions(ownWithAutomation), browserOptions(ownWithAutomation)},
           Case{"velum by another path", browserOptions(own, "/opt/velum/bin/velum"),
                browserOptions(ownWithAutomation, "/opt/velum/bin/velum")},
           Case{"no binary: velum", Json{{"webkitgtk:browserOptions", {{"args", own}}}},
                browserOptions(ownWithAutomation)},
           Case{"another browser is left alone", browserOptions({"--x"}, "/usr/bin/MiniBrowser"),
                browserOptions({"--x"}, "/usr/bin/MiniBrowser")},
       }) {
    // The comparison below goes through nlohmann::json, which sorts object members by name, so
    // both sides end up in the same order.
    const Json adapted = sessionRequestForVelum(Json{{"capabilities", {{"alwaysMatch", c.always}}}}, kVelum, kBundle);
    // Capabilities are a JSON object: the order of its members is no one's business.
    EXPECT_EQ(nlohmann::json::parse(adapted["capabilities"]["alwaysMatch"].dump()),
              nlohmann::json::parse(c.expected.dump()))
        << c.name;
  }
}

// WebDriver rejects a request that has the same capability in alwaysMatch and in a firstMatch
// entry. The options are therefore completed where they stand, and alwaysMatch stays empty. Only
// --automation is added: the given bundle is kept and no device is filled in.
TEST(WebDriverSession, OptionsInFirstMatchAreNotDoubledInAlwaysMatch) {
  const Json request{{"capabilities", {{"firstMatch", Json::array({browserOptions({"run", "/mine"})})}}}};
  const Json adapted = sessionRequestForVelum(request, kVelum, kBundle);
  EXPECT_EQ(adapted["capabilities"]["alwaysMatch"], Json::object());
  EXPECT_EQ(adapted["capabilities"]["firstMatch"][0], browserOptions({"run", "/mine", "--automation"}));
}

}  // namespace
