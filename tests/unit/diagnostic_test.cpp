// Permission diagnostics: the status strings of each kind and state, and the
// answers of the modules through the bridge on the simulated device.
#include <gtest/gtest.h>

#include <chrono>

#include "platform/runtime/MainLoop.h"
#include "platform/runtime/UserDefaults.h"
#include "platform/services/DeviceCapabilities.h"
#include "plugins/diagnostic/Diagnostic.h"
#include "plugins/diagnostic/DiagnosticModules.h"
#include "tests/support/ShellFixture.h"

using vlm::services::AuthorizationStatus;
using vlm::test::ShellFixture;

namespace {

// One row of the table below. Kind and text together make the test name, so keep each pair
// distinct: gtest wants unique names within a suite.
struct StatusCase {
  DiagnosticKind kind;
  AuthorizationStatus status;
  const char* text;
};

class DiagnosticStatusTest : public testing::TestWithParam<StatusCase> {};

TEST_P(DiagnosticStatusTest, StringOfKindAndState) {
  EXPECT_EQ(diagnosticStatus(GetParam().kind, GetParam().status), GetParam().text);
}

// Short names for the table rows. The bridge tests further down store the same states through
// setPermission.
constexpr auto ND = AuthorizationStatus::NotDetermined;
constexpr auto Denied = AuthorizationStatus::Denied;
constexpr auto Granted = AuthorizationStatus::Authorized;
constexpr auto WhenInUse = AuthorizationStatus::AuthorizedWhenInUse;
constexpr auto Provisional = AuthorizationStatus::Provisional;

// A denied permission reads "denied_always" for each kind listed with it. Motion's "not_requested"
// and "not_available" are not in this table; MotionIsRequestedOnceAfterInstallation checks them
// through the bridge.
INSTANTIATE_TEST_SUITE_P(
    Kinds, DiagnosticStatusTest,
    testing::Values(StatusCase{DiagnosticKind::Location, ND, "not_determined"},
                    StatusCase{DiagnosticKind::Location, Denied, "denied_always"},
                    StatusCase{DiagnosticKind::Location, Granted, "authorized"},
                    StatusCase{DiagnosticKind::Location, WhenInUse, "authorized_when_in_use"},
                    StatusCase{DiagnosticKind::Camera, ND, "not_determined"},
                    StatusCase{DiagnosticKind::Camera, Denied, "denied_always"},
                    StatusCase{DiagnosticKind::Camera, Granted, "authorized"},
                    // Only location has a when-in-use string; elsewhere it is answered, as unknown.
                    StatusCase{DiagnosticKind::Camera, WhenInUse, "unknown"},
                    StatusCase{DiagnosticKind::Photos, Denied, "denied_always"},
                    StatusCase{DiagnosticKind::Contacts, Granted, "authorized"},
                    StatusCase{DiagnosticKind::Calendar, ND, "not_determined"},
                    StatusCase{DiagnosticKind::Reminders, Denied, "denied_always"},
                    StatusCase{DiagnosticKind::Microphone, Granted, "authorized"},
                    StatusCase{DiagnosticKind::Notifications, Granted, "authorized"},
                    StatusCase{DiagnosticKind::Notifications, Provisional, "unknown"},
                    StatusCase{DiagnosticKind::Motion, Denied, "denied_always"}),
    vlm::test::namedBy([](const StatusCase& c) {
      return std::string(diagnosticPermissionName(c.kind)) + "_" + c.text;
    }));

TEST(DiagnosticTextTest, ConsoleScriptKeepsTheMessageText) {
  // A quote, a backslash or a line break must not end the script's string.
  EXPECT_EQ(diagnosticConsoleScript("log", "Debug enabled"), R"(console.log("Diagnostic[native]: Debug enabled"))");
  // The input holds quotes, a backslash, a real line break and then text that would close the
  // call. Each quote gains a backslash, the backslash is doubled and the line break becomes \n, so
  // alert(1) stays inside the string literal.
  EXPECT_EQ(diagnosticConsoleScript("error", "say \"hi\"\\\n\");alert(1);//"),
            R"(console.error("Diagnostic[native]: say \"hi\"\\\n\");alert(1);//"))");
}

TEST(DiagnosticTextTest, ArchitectureOfMachine) {
  // Several spellings map to one family name each. A machine that is not recognised, and an empty
  // name, both give "unknown".
  const std::pair<const char*, const char*> cases[] = {
      {"x86_64", "X86_64"}, {"i686", "X86"}, {"aarch64", "ARMv8"}, {"armv7l", "ARMv7"},
      {"armv6l", "ARMv6"},  {"riscv64", "unknown"}, {"", "unknown"},
  };
  for (const auto& [machine, name] : cases) EXPECT_EQ(vlm::services::architectureName(machine), name) << machine;
}

TEST(DiagnosticTextTest, NotificationOptionBits) {
  // Null, an empty string and the text "<null>" all count as no choice made, which asks for every
  // option: 4 + 2 + 1 = 7.
  EXPECT_EQ(Diagnostic_Notifications::authorizationOptions(nullptr), 7u);
  EXPECT_EQ(Diagnostic_Notifications::authorizationOptions(""), 7u);
  EXPECT_EQ(Diagnostic_Notifications::authorizationOptions("<null>"), 7u);
  // Alert and badge give 4 + 1 = 5; the 2 of the type that is not listed stays out.
  EXPECT_EQ(Diagnostic_Notifications::authorizationOptions(R"(["alert","badge"])"), 5u);
  // Text that is present but cannot be parsed is not treated as a missing choice: it selects no
  // option instead of all of them.
  EXPECT_EQ(Diagnostic_Notifications::authorizationOptions("not json"), 0u);
}

// One decoded nativeCallback call. The default status of -1 differs from the 0, 1 and 9 expected
// in these tests, so the empty Answer that ask returns after a timeout cannot pass for a real one.
// keep tells whether the callback stays open for more answers.
struct Answer {
  int status = -1;
  Json message;
  bool keep = false;
};

// Runs the modules behind the real bridge. Tests that need one reply use ask; tests that look at a
// command still in progress, or count its replies, use send, drain the main loop themselves and
// read answers.
class DiagnosticBridgeTest : public ShellFixture {
 protected:
  void SetUp() override {
    vlm::UserDefaults::resetShared();
    // The debug flag is static and one test switches it on, so it is cleared here to keep the
    // tests independent of their order.
    DiagnosticBase::setDebugEnabled(false);
    std::string features = vlm::test::feature("Diagnostic", "Diagnostic", true);
    // These modules are declared without the start-up flag that Diagnostic has.
    for (const char* module : {"Location", "Wifi", "Camera", "Notifications", "Microphone", "Motion"})
      features += vlm::test::feature(std::string("Diagnostic_") + module, std::string("Diagnostic_") + module);
    // The plist feeds the dialogs: the display name appears in their title and the usage text in
    // the location message. It has no NSLocationAlwaysUsageDescription, and
    // LocationAlwaysNeedsItsUsageDescription depends on that absence.
    makeBundle(configWith(features),
               {{"www/index.html", "<html></html>"},
                {"Info.plist", R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
<key>CFBundleDisplayName</key><string>Diag</string>
<key>NSLocationWhenInUseUsageDescription</key><string>To show the way.</string>
</dict></plist>)"}});
    loadController();
  }
  // Writes the store directly, with no request and no dialog, like a change made outside the app.
  void setPermission(const char* name, AuthorizationStatus status) {
    platform.deviceServices->permissions().setStatus(name, status);
  }
  // Posts the command and returns without draining the main loop or waiting, so the caller decides
  // when its effects are looked at.
  void send(const std::string& id, const std::string& service, const std::string& action, Json args = Json::array()) {
    webView()->postMessage("velum", Json::array({id, service, action, args}));
  }
  // Collects every answer given to one id so far, in order. The scripts are not consumed, so a
  // later call returns the earlier answers again together with the new ones.
  std::vector<Answer> answers(const std::string& id) {
    std::vector<Answer> found;
    const std::string prefix = "nativeCallback('" + id + "',";
    for (const auto& script : webView()->evaluatedScripts) {
      // One script may carry several callbacks, so the search goes on within the same script after
      // each match.
      for (auto at = script.find(prefix); at != std::string::npos; at = script.find(prefix, at + 1)) {
        std::string rest = script.substr(at + prefix.size());
        // Cuts the end of the call, leaving status, message and keep flag: 1,"authorized",0 for
        // example. This relies on the message not containing the same closing text.
        rest = rest.substr(0, rest.find(", 0)"));
        Answer answer;
        answer.status = std::stoi(rest.substr(0, rest.find(',')));
        // The message lies between the first and the last comma, so commas inside it do no harm.
        // The text "For iOS 8 and above, your app must..." is read whole this way.
        const auto lastComma = rest.rfind(',');
        answer.keep = rest.substr(lastComma + 1) == "1";
        answer.message = Json::parse(rest.substr(rest.find(',') + 1, lastComma - rest.find(',') - 1));
        found.push_back(answer);
      }
    }
    return found;
  }
  // The first answer to one command (waiting for the background runner).
  Answer ask(const std::string& service, const std::string& action, Json args = Json::array()) {
    // A fresh id for each call, since answers would otherwise return the reply to an earlier
    // command first.
    const std::string id = service + std::to_string(++asked_);
    send(id, service, action, std::move(args));
    // Stops as soon as an answer is there and gives up after three seconds, so a missing answer
    // becomes a test failure and not a hang.
    vlm::spinUntil([&] { return !answers(id).empty(); }, std::chrono::milliseconds(3000));
    const auto found = answers(id);
    if (found.empty()) {
      ADD_FAILURE() << "no answer to " << action;
      return {};
    }
    // Later answers to the same id are dropped here; a test that cares how many there were must
    // call answers itself.
    return found.front();
  }
  // Counts scripts, not occurrences: a script holding the text twice adds one.
  std::size_t scriptsContaining(const std::string& text) {
    std::size_t n = 0;
    for (const auto& script : webView()->evaluatedScripts) n += script.find(text) != std::string::npos;
    return n;
  }
  int asked_ = 0;
};

TEST_F(DiagnosticBridgeTest, CameraAnswersFollowTheStoreAndTheDevice) {
  struct Step {
    AuthorizationStatus stored;
    bool cameraPresent;
    const char* status;
    int authorized;
    int available;
  };
  // Authorized follows the stored permission alone, present follows the device alone, and
  // available needs both. The third row separates them: permission granted, camera absent, so
  // authorized is 1 and available is 0.
  const Step steps[] = {
      {ND, true, "not_determined", 0, 0},
      {Granted, true, "authorized", 1, 1},
      {Granted, false, "authorized", 1, 0},  // allowed, but no camera on the machine
      {Denied, true, "denied_always", 0, 0},
  };
  for (const auto& step : steps) {
    setPermission("camera", step.stored);
    // Both the permission and the capability are set in each step, because what the previous step
    // left behind would otherwise still apply.
    platform.deviceServices->applyScenario(Json{{"capabilities", {{"camera", step.cameraPresent}}}});
    const Answer status = ask("Diagnostic_Camera", "getCameraAuthorizationStatus");
    EXPECT_EQ(status.status, 1);
    EXPECT_EQ(status.message, step.status);
    EXPECT_EQ(ask("Diagnostic_Camera", "isCameraAuthorized").message, step.authorized) << step.status;
    EXPECT_EQ(ask("Diagnostic_Camera", "isCameraAvailable").message, step.available) << step.status;
    EXPECT_EQ(ask("Diagnostic_Camera", "isCameraPresent").message, step.cameraPresent ? 1 : 0);
  }
}

TEST_F(DiagnosticBridgeTest, CameraRequestAsksOnceThenAnswersFromTheStore) {
  // One prepared answer for one dialog. The second request below has none waiting and must be
  // settled from the stored decision.
  platform.dialogAnswers = {{"OK", ""}};
  EXPECT_EQ(ask("Diagnostic_Camera", "requestCameraAuthorization").message, 1);
  ASSERT_EQ(platform.shownAlerts.size(), 1u);
  EXPECT_EQ(platform.shownAlerts[0].title, "\u201cDiag\u201d Would Like to Access the Camera");
  EXPECT_EQ(ask("Diagnostic_Camera", "requestCameraAuthorization").message, 1);
  EXPECT_EQ(platform.shownAlerts.size(), 1u);  // decided: not asked again

  // A stored refusal also counts as decided: the answer is 0 and the number of dialogs stays at
  // one.
  setPermission("microphone", Denied);
  EXPECT_EQ(ask("Diagnostic_Microphone", "requestMicrophoneAuthorization").message, 0);
  EXPECT_EQ(platform.shownAlerts.size(), 1u);
}

TEST_F(DiagnosticBridgeTest, LocationRequestWaitsForTheAnswerAndTellsThePageOnce) {
  ask("Diagnostic_Location", "getLocationAuthorizationStatus");  // the module records the first status
  // The argument false asks for when-in-use access, and its usage text is in the plist. No dialog
  // answer is prepared, so the alert stays open and the waiting state can be examined.
  send("req", "Diagnostic_Location", "requestLocationAuthorization", Json::array({false}));
  vlm::drainMainLoop();
  auto found = answers("req");
  ASSERT_EQ(found.size(), 1u);
  // Status 0 with keep set is not a result yet. It holds the callback open so that the real answer
  // can arrive later under the same id.
  EXPECT_EQ(found[0].status, 0);
  EXPECT_TRUE(found[0].keep);
  ASSERT_EQ(platform.openAlerts.size(), 1u);
  EXPECT_EQ(platform.openAlerts[0].message, "To show the way.");

  // The alert is taken out of the list before its completion runs, so the list can later show that
  // no new dialog was opened.
  auto alert = std::move(platform.openAlerts[0]);
  platform.openAlerts.clear();
  alert.completion(0, "");  // "Allow"
  vlm::drainMainLoop();
  found = answers("req");
  // The first entry is still the waiting answer, so two in total means exactly one result followed
  // the dialog.
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[1].status, 1);
  EXPECT_EQ(found[1].message, "authorized_when_in_use");
  // The page hears of the change through this separate call as well as through the callback, and
  // it must hear it once.
  EXPECT_EQ(scriptsContaining(R"(velum.plugins.diagnostic.location._onLocationStateChange("authorized_when_in_use");)"),
            1u);

  // Already decided: answered at once, with no dialog and no waiting callback.
  EXPECT_EQ(ask("Diagnostic_Location", "requestLocationAuthorization", Json::array({false})).message,
            "authorized_when_in_use");
  EXPECT_TRUE(platform.openAlerts.empty());

  // A change from outside reaches the page; a repeat does not.
  setPermission("location", Denied);
  setPermission("location", Denied);
  vlm::drainMainLoop();
  EXPECT_EQ(scriptsContaining(R"(_onLocationStateChange("denied_always");)"), 1u);
}

TEST_F(DiagnosticBridgeTest, LocationAlwaysNeedsItsUsageDescription) {
  // The argument true asks for permanent access. The missing plist entry is reported as an error
  // before any dialog is shown.
  const Answer answer = ask("Diagnostic_Location", "requestLocationAuthorization", Json::array({true}));
  EXPECT_EQ(answer.status, 9);
  EXPECT_EQ(answer.message,
            "For iOS 8 and above, your app must have a value for NSLocationAlwaysUsageDescription in its Info.plist");
  EXPECT_TRUE(platform.shownAlerts.empty());
}

TEST_F(DiagnosticBridgeTest, NotificationRequestAnswersOnce) {
  setPermission("notifications", Granted);
  // Sent without ask so that the answers can be counted; ask would hide a second one.
  send("n1", "Diagnostic_Notifications", "requestRemoteNotificationsAuthorization", Json::array({nullptr, true}));
  vlm::drainMainLoop();
  const auto found = answers("n1");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].message, "already_authorized");

  // The refusal comes back as an error status with a text, unlike the granted case, where
  // "already_authorized" is an ordinary message.
  setPermission("notifications", Denied);
  const Answer denied = ask("Diagnostic_Notifications", "requestRemoteNotificationsAuthorization");
  EXPECT_EQ(denied.status, 9);
  EXPECT_EQ(denied.message, "Remote notifications authorization is denied");

  // Provisional has no request outcome of its own: still answered.
  setPermission("notifications", Provisional);
  EXPECT_EQ(ask("Diagnostic_Notifications", "requestRemoteNotificationsAuthorization").message, "unknown");
  const Json noTypes{{"alert", "0"}, {"badge", "0"}, {"sound", "0"}};
  // The message is a string that contains JSON, not an object. It is compared with a dump indented
  // by two spaces, so layout and key order count too.
  EXPECT_EQ(ask("Diagnostic_Notifications", "getRemoteNotificationTypes").message, noTypes.dump(2));
}

TEST_F(DiagnosticBridgeTest, MotionIsRequestedOnceAfterInstallation) {
  // Before the first request the module answers "not_requested", a string of its own, where the
  // general table has "not_determined".
  EXPECT_EQ(ask("Diagnostic_Motion", "getMotionAuthorizationStatus").message, "not_requested");
  platform.dialogAnswers = {{"OK", ""}};
  EXPECT_EQ(ask("Diagnostic_Motion", "requestMotionAuthorization").message, "authorized");
  // Unlike the camera, a second motion request is an error and is not answered from the stored
  // decision.
  const Answer again = ask("Diagnostic_Motion", "requestMotionAuthorization");
  EXPECT_EQ(again.status, 9);
  EXPECT_EQ(again.message,
            "requestMotionAuthorization() has already been called and can only be called once after app installation");
  // Once the request has been made, the status follows the store again.
  setPermission("motion", Denied);
  EXPECT_EQ(ask("Diagnostic_Motion", "getMotionAuthorizationStatus").message, "denied_always");
  // The permission is still denied at this point, so the answer shows that missing hardware is
  // reported ahead of the stored state.
  platform.deviceServices->applyScenario(Json{{"capabilities", {{"motion", false}}}});
  EXPECT_EQ(ask("Diagnostic_Motion", "getMotionAuthorizationStatus").message, "not_available");
}

TEST_F(DiagnosticBridgeTest, DebugLoggingReachesThePageOnlyWhenEnabled) {
  // Runs the command once with debugging off, to show that it then leaves no console script
  // behind.
  ask("Diagnostic_Camera", "getCameraAuthorizationStatus");
  EXPECT_EQ(scriptsContaining("console.log("), 0u);
  EXPECT_EQ(ask("Diagnostic", "enableDebug").status, 1);
  ask("Diagnostic_Camera", "getCameraAuthorizationStatus");
  // The answer may arrive before the console scripts do, so the queue is emptied before they are
  // counted.
  vlm::drainMainLoop();
  EXPECT_EQ(scriptsContaining(R"(console.log("Diagnostic[native]: Debug enabled"))"), 1u);
  // The same command ran twice, but the first run came before enableDebug, so only one line is
  // expected.
  EXPECT_EQ(scriptsContaining(R"(console.log("Diagnostic[native]: Camera authorization status is: not_determined"))"),
            1u);
}

}  // namespace
