// Geolocation through the bridge on the simulated device: one-shot requests
// and watches sharing one stream of updates, accuracy modes, permission,
// failures and time limits; and the location accuracy request.
#include <gtest/gtest.h>

#include "platform/runtime/MainLoop.h"
#include "platform/services/PermissionStore.h"
#include "plugins/location/RequestLocationAccuracy.h"
#include "plugins/location/VLMLocation.h"
#include "tests/support/ShellFixture.h"

using vlm::test::ShellFixture;
namespace svc = vlm::services;

namespace {

// The display name and the usage text come back in the title and message of the permission alert,
// which a later test compares word for word.
const char* kWhenInUsePlist = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
  <key>CFBundleDisplayName</key><string>Tide Tables</string>
  <key>NSLocationWhenInUseUsageDescription</key><string>To find the nearest harbour.</string>
</dict></plist>)";

struct Answer {
  int status = -1;
  Json message;
  bool keep = false;
};

class LocationTest : public ShellFixture {
 protected:
  // Calls start() with a property list, so a derived fixture can override this one method to run
  // without it.
  void SetUp() override { start(kWhenInUsePlist); }

  void start(const char* infoPlist) {
    std::map<std::string, std::string> files{{"www/index.html", "<html></html>"}};
    // A null argument leaves the Info.plist out of the bundle altogether, which is different from
    // one without the usage key.
    if (infoPlist) files["Info.plist"] = infoPlist;
    makeBundle(configWith(vlm::test::feature("Geolocation", "VLMLocation") +
                          vlm::test::feature("LocationAccuracy", "RequestLocationAccuracy")),
               files);
    loadController();
    // Permission is granted up front so that requests run without an alert. Tests about permission
    // change the status afterwards, since start() would overwrite an earlier setting.
    permissions().setStatus("location", svc::AuthorizationStatus::AuthorizedWhenInUse);
  }

  vlm::sim::SimLocationProvider& device() { return platform.deviceServices->simLocation(); }
  svc::PermissionStore& permissions() { return platform.deviceServices->permissions(); }

  void send(const std::string& id, const std::string& action, Json args, const std::string& service = "Geolocation") {
    // The message is an array of callback id, service, action and arguments. Draining the main
    // loop afterwards lets answers that are already due arrive before the caller looks; those that
    // depend on a timer need spinUntil.
    webView()->postMessage("velum", Json::array({id, service, action, std::move(args)}));
    vlm::drainMainLoop();
  }

  // Every answer given to `id` so far, in order.
  std::vector<Answer> answers(const std::string& id) const {
    const std::string head = "velum.require('velum/exec').nativeCallback('" + id + "',";
    std::vector<Answer> found;
    // The answers are read afresh from the scripts run in the web view, so clearing
    // evaluatedScripts forgets them, and an id used twice collects the answers of both calls.
    for (const auto& script : webView()->evaluatedScripts) {
      if (script.rfind(head, 0) != 0) continue;
      const std::string rest = script.substr(head.size());
      const auto comma = rest.find(',');
      // ...,<message>,<keep>, 0)
      const std::string message = rest.substr(comma + 1, rest.size() - comma - 1 - 6);
      // The message may contain commas itself, so it is cut from both ends: the status ends at the
      // first comma, and the tail ",1, 0)" is six characters long. The keep flag is the second of
      // those six, hence the index size - 5.
      found.push_back({std::stoi(rest.substr(0, comma)), Json::parse(message), rest[rest.size() - 5] == '1'});
    }
    return found;
  }

  void moveTo(double latitude, double longitude, double timestamp = 1609459200.5) {
    svc::LocationFix fix;
    fix.latitude = latitude;
    fix.longitude = longitude;
    fix.accuracy = 8;
    fix.timestamp = timestamp;
    // setFix() returns something that tests false when the position is taken. The remaining fields
    // of the position keep their defaults.
    ASSERT_FALSE(device().setFix(fix));
    vlm::drainMainLoop();
  }

  bool running() { return !device().runningRequests().empty(); }
  // Needs at least one running request, because back() on an empty list is undefined; the tests
  // check that updates run first.
  svc::LocationAccuracy runningAccuracy() { return device().runningRequests().back().accuracy; }
};

Json errorObject(unsigned code, const std::string& message) { return Json{{"code", code}, {"message", message}}; }

}  // namespace

TEST_F(LocationTest, TwoRequestsBeforeTheFirstFixShareItThenUpdatesStop) {
  send("g1", "getLocation", Json::array({false}));
  send("g2", "getLocation", Json::array({false}));
  ASSERT_TRUE(running());
  EXPECT_EQ(device().runningRequests().size(), 1u);  // one stream for both
  // A low accuracy request goes with a filter of 10 and Reduced, a high accuracy one with a filter
  // of 5 and Best.
  EXPECT_EQ(device().runningRequests()[0].distanceFilter, 10u);
  EXPECT_EQ(runningAccuracy(), svc::LocationAccuracy::Reduced);
  EXPECT_TRUE(answers("g1").empty());

  moveTo(48.8584, 2.2945);
  for (const char* id : {"g1", "g2"}) {
    const auto got = answers(id);
    ASSERT_EQ(got.size(), 1u) << id;
    EXPECT_EQ(got[0].status, 1);
    // A one-shot request releases its callback with the answer, while a watch sets the keep flag
    // so that more answers can follow.
    EXPECT_FALSE(got[0].keep);
    EXPECT_EQ(got[0].message["latitude"], 48.8584);
    EXPECT_EQ(got[0].message["longitude"], 2.2945);
    // 2021-01-01T00:00:00.5Z, in milliseconds.
    EXPECT_EQ(got[0].message["timestamp"], 1609459200500.0);
    // The simulated position sets just the accuracy among these, and the others must still arrive
    // as numbers and not as null or missing keys.
    for (const char* key : {"altitude", "accuracy", "altitudeAccuracy", "heading", "velocity"})
      EXPECT_TRUE(got[0].message[key].is_number()) << key;
  }
  EXPECT_FALSE(running());
}

TEST_F(LocationTest, HighAccuracyRequestRestartsALowAccuracyWatchInItsMode) {
  // The arguments of a watch are its own id and the accuracy flag. The id "a" is what clearWatch
  // takes, while "w1" is the callback id that the answers go to.
  send("w1", "addWatch", Json::array({"a", false}));
  moveTo(1, 1);
  ASSERT_EQ(runningAccuracy(), svc::LocationAccuracy::Reduced);

  send("g1", "getLocation", Json::array({true}));
  // The stream is replaced rather than joined by a second one, so the watch moves to the higher
  // accuracy too.
  ASSERT_EQ(device().runningRequests().size(), 1u);
  EXPECT_EQ(runningAccuracy(), svc::LocationAccuracy::Best);
  EXPECT_EQ(device().runningRequests()[0].distanceFilter, 5u);
  // The restarted updates bring the device's position, which answers the
  // request and reaches the watch.
  ASSERT_TRUE(vlm::spinUntil([&] { return answers("g1").size() == 1; }));
  EXPECT_EQ(answers("g1")[0].message["latitude"], 1.0);
  // The first answer came from moveTo(1, 1) and the second from the restart, even though the
  // device did not move in between.
  ASSERT_EQ(answers("w1").size(), 2u);

  // The watch stays open and runs on in the new mode.
  moveTo(2, 2);
  const auto watch = answers("w1");
  ASSERT_EQ(watch.size(), 3u);
  EXPECT_TRUE(watch[2].keep);
  EXPECT_EQ(watch[2].message["latitude"], 2.0);
  EXPECT_EQ(answers("g1").size(), 1u);
  ASSERT_TRUE(running());
  // The mode does not fall back to Reduced when the request that raised it has been answered.
  EXPECT_EQ(runningAccuracy(), svc::LocationAccuracy::Best);
}

TEST_F(LocationTest, RequestInTheRunningModeIsAnsweredFromTheLastFixAtOnce) {
  send("w1", "addWatch", Json::array({"a", true}));
  moveTo(3, 4);
  send("g1", "getLocation", Json::array({true}));
  // No new position was set after the request, so the answer can only come from the one the watch
  // already received.
  const auto got = answers("g1");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].message["latitude"], 3.0);
  // A second watch in the same mode starts from that fix too.
  send("w2", "addWatch", Json::array({"b", true}));
  ASSERT_EQ(answers("w2").size(), 1u);
  EXPECT_TRUE(answers("w2")[0].keep);
}

TEST_F(LocationTest, RequestWaitsForTheFirstFixWhenUpdatesRunWithoutOne) {
  send("w1", "addWatch", Json::array({"a", false}));
  send("g1", "getLocation", Json::array({false}));
  EXPECT_TRUE(answers("g1").empty());  // not {"code": 2}
  moveTo(5, 6);
  ASSERT_EQ(answers("g1").size(), 1u);
  EXPECT_EQ(answers("g1")[0].status, 1);
}

TEST_F(LocationTest, ClearingWatchesStopsUpdatesOnlyWhenNothingWaits) {
  send("w1", "addWatch", Json::array({"a", false}));
  send("g1", "getLocation", Json::array({false}));
  send("c0", "clearWatch", Json::array({"unknown"}));
  EXPECT_TRUE(running());
  // Clearing a watch gives no answer to its callback, not even for an unknown id.
  EXPECT_TRUE(answers("c0").empty());

  send("c1", "clearWatch", Json::array({"a"}));
  EXPECT_TRUE(running()) << "a one-shot request still waits";
  moveTo(7, 8);
  ASSERT_EQ(answers("g1").size(), 1u);
  // The watch was cleared before the first position came, so it gets nothing, although its
  // callback was once registered with the same stream.
  EXPECT_TRUE(answers("w1").empty());
  EXPECT_FALSE(running());
}

TEST_F(LocationTest, UnknownLocationFailsTheWaitingButKeepsWatchesAndUpdates) {
  send("w1", "addWatch", Json::array({"a", false}));
  send("g1", "getLocation", Json::array({false}));
  // An unknown location is treated as a passing state: the one-shot request ends with code 2,
  // while the watch is told and goes on.
  device().fail({svc::LocationFailure::Kind::Unknown, "no fix yet"});
  vlm::drainMainLoop();
  EXPECT_TRUE(log.contains("locationManager::didFailWithError no fix yet"));
  ASSERT_EQ(answers("g1").size(), 1u);
  EXPECT_EQ(answers("g1")[0].status, 9);
  EXPECT_EQ(answers("g1")[0].message, errorObject(2, "no fix yet"));
  ASSERT_EQ(answers("w1").size(), 1u);
  EXPECT_EQ(answers("w1")[0].message, errorObject(2, "no fix yet"));
  EXPECT_TRUE(answers("w1")[0].keep) << "the watch's callback must stay open";

  ASSERT_TRUE(running());
  moveTo(9, 10);
  ASSERT_EQ(answers("w1").size(), 2u);
  EXPECT_EQ(answers("w1")[1].message["latitude"], 9.0);
}

TEST_F(LocationTest, OtherFailuresStopUpdatesWithTheirCode) {
  const struct {
    svc::LocationFailure::Kind kind;
    unsigned code;
  } cases[] = {{svc::LocationFailure::Kind::Denied, 1}, {svc::LocationFailure::Kind::Unavailable, 2}};
  int n = 0;
  for (const auto& c : cases) {
    // Each row uses a fresh id, because answers() would otherwise count the previous row's failure
    // too. The same string serves as callback id and watch id.
    const std::string watch = "w" + std::to_string(++n);
    send(watch, "addWatch", Json::array({watch, true}));
    ASSERT_TRUE(running());
    device().fail({c.kind, "gone"});
    vlm::drainMainLoop();
    ASSERT_EQ(answers(watch).size(), 1u);
    EXPECT_EQ(answers(watch)[0].message, errorObject(c.code, "gone"));
    EXPECT_FALSE(running());
    // The failure stops the updates but does not remove the watch, so it is cleared by hand to
    // keep it out of the next row.
    send("c" + watch, "clearWatch", Json::array({watch}));
  }
}

TEST_F(LocationTest, TimeLimitEndsAWaitingRequestAndBadLimitsAreRefused) {
  // The second argument is the time limit. Zero is valid and does not mean "no limit": the request
  // times out on a later turn of the main loop, so the test has to spin for it.
  send("g1", "getLocation", Json::array({false, 0}));
  ASSERT_TRUE(vlm::spinUntil([&] { return !answers("g1").empty(); }));
  EXPECT_EQ(answers("g1")[0].message, errorObject(3, "Position acquisition timed out."));
  EXPECT_FALSE(running()) << "nothing waits any more";

  for (const Json& limit : {Json(-1), Json("soon"), Json(true)}) {
    send("bad", "getLocation", Json::array({false, limit}));
    ASSERT_FALSE(answers("bad").empty()) << limit;
    EXPECT_EQ(answers("bad").back().message["code"], 2) << limit;
    // The id "bad" is used for each limit, so without this an answer from the row before would
    // satisfy the checks of the next one.
    webView()->evaluatedScripts.clear();
  }
  EXPECT_FALSE(running());
  send("w", "addWatch", Json::array({nullptr, false}));
  ASSERT_EQ(answers("w").size(), 1u);
  EXPECT_EQ(answers("w")[0].message, errorObject(2, "A watch needs an id."));
}

TEST_F(LocationTest, DisabledServicesAndDeniedPermissionAnswerCodeOne) {
  device().setLocationServicesEnabled(false);
  send("g1", "getLocation", Json::array({false}));
  send("w1", "addWatch", Json::array({"a", false}));
  EXPECT_EQ(answers("g1")[0].message, errorObject(1, "Location services are disabled."));
  EXPECT_EQ(answers("w1")[0].message, errorObject(1, "Location services are disabled."));
  // The failed watch keeps its callback and stays registered, which is why the denied request
  // further down reaches it as well.
  EXPECT_TRUE(answers("w1")[0].keep);
  EXPECT_FALSE(running());

  device().setLocationServicesEnabled(true);
  permissions().setStatus("location", svc::AuthorizationStatus::Denied);
  send("g2", "getLocation", Json::array({true}));
  ASSERT_EQ(answers("g2").size(), 1u);
  EXPECT_EQ(answers("g2")[0].message, errorObject(1, ""));
  // The denial is reported to the waiting request and to the watch left from the first half, both
  // with code 1 and an empty message.
  EXPECT_EQ(answers("w1").back().message, errorObject(1, ""));
  EXPECT_FALSE(running());
}

TEST_F(LocationTest, AccessWithdrawnWhileAWatchRunsEndsItsUpdatesWithCodeOne) {
  send("w1", "addWatch", Json::array({"a", false}));
  moveTo(1, 1);
  ASSERT_TRUE(running());

  permissions().setStatus("location", svc::AuthorizationStatus::Denied);
  vlm::drainMainLoop();
  const auto got = answers("w1");
  // The first answer is the position from moveTo and the second the withdrawal. No new request is
  // needed to notice it: the change of status reaches the running watch through the main loop.
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].status, 9);
  EXPECT_EQ(got[1].message, errorObject(1, "Access to the location was withdrawn."));
  EXPECT_FALSE(running());
}

TEST_F(LocationTest, UndecidedPermissionIsAskedOnceAndTheAnswerKept) {
  const struct {
    const char* button;
    svc::AuthorizationStatus kept;
    int status;
  } cases[] = {{"Allow While Using App", svc::AuthorizationStatus::AuthorizedWhenInUse, 1},
               {"Don't Allow", svc::AuthorizationStatus::Denied, 9}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.button);
    permissions().setStatus("location", svc::AuthorizationStatus::NotDetermined);
    platform.shownAlerts.clear();
    webView()->evaluatedScripts.clear();
    // The position is in place before the question is asked, so the allowed row can be answered
    // without a move. In the refused row it must not be handed out.
    device().setFix(vlm::sim::SimLocationProvider::fixNow(1, 2, 3, std::nullopt, std::nullopt, std::nullopt));
    platform.dialogAnswers = {{c.button, ""}};
    send("g1", "getLocation", Json::array({false}));
    send("g2", "getLocation", Json::array({false}));
    // The second request finds the status already decided by the first one's alert and does not
    // ask again.
    ASSERT_EQ(platform.shownAlerts.size(), 1u);
    EXPECT_EQ(platform.shownAlerts[0].title, "Allow \u201cTide Tables\u201d to use your location?");
    EXPECT_EQ(platform.shownAlerts[0].message, "To find the nearest harbour.");
    EXPECT_EQ(permissions().status("location"), c.kept);
    ASSERT_TRUE(vlm::spinUntil([&] { return answers("g1").size() == 1 && answers("g2").size() == 1; }));
    EXPECT_EQ(answers("g1")[0].status, c.status);
    EXPECT_EQ(answers("g2")[0].status, c.status);
  }
}

class LocationWithoutUsageDescriptionTest : public LocationTest {
 protected:
  // Starts without an Info.plist, so there is no usage description to show in an alert.
  void SetUp() override { start(nullptr); }
};

TEST_F(LocationWithoutUsageDescriptionTest, UndecidedPermissionOnlyLogs) {
  permissions().setStatus("location", svc::AuthorizationStatus::NotDetermined);
  send("g1", "getLocation", Json::array({false}));
  EXPECT_TRUE(log.contains("[Warning] No NSLocationAlwaysUsageDescription or NSLocationWhenInUseUsageDescription "
                           "key is defined in the Info.plist file."));
  EXPECT_TRUE(platform.shownAlerts.empty());
  // The request is left without an answer, neither a position nor an error, so a page would have
  // to rely on its own time limit.
  EXPECT_TRUE(answers("g1").empty());
  EXPECT_FALSE(running());
}

// ---- the location accuracy request ----

TEST_F(LocationTest, AccuracyRequestOnlyStartsWhileServicesAreOff) {
  // Sends the action under its own callback id and returns the last message. A missing answer
  // becomes a null value, which equals neither 0 nor 1, so it cannot pass for a "no".
  auto value = [&](const std::string& id, const char* action) {
    send(id, action, Json::array(), "LocationAccuracy");
    const auto got = answers(id);
    return got.empty() ? Json() : got.back().message;
  };
  EXPECT_EQ(value("c1", "canRequest"), 0);
  // With services on there is nothing to ask for, so the request reports success but starts no
  // updates, as isRequesting and running() confirm.
  send("r1", "request", Json::array(), "LocationAccuracy");
  EXPECT_EQ(answers("r1").at(0).status, 1);
  EXPECT_EQ(value("i1", "isRequesting"), 0);
  EXPECT_FALSE(running());

  device().setLocationServicesEnabled(false);
  EXPECT_EQ(value("c2", "canRequest"), 1);
  send("r2", "request", Json::array(), "LocationAccuracy");
  EXPECT_EQ(answers("r2").at(0).status, 1);
  EXPECT_EQ(value("i2", "isRequesting"), 1);
  // canRequest turns to 0 for a second reason here: services are still off, but a request is under
  // way. A further one is refused with status 9 and does not disturb the first.
  EXPECT_EQ(value("c3", "canRequest"), 0);
  send("r3", "request", Json::array(), "LocationAccuracy");
  EXPECT_EQ(answers("r3").at(0).status, 9);
  EXPECT_EQ(answers("r3").at(0).message, "Location is already being requested");

  moveTo(1, 2);  // the first position ends it
  EXPECT_EQ(value("i3", "isRequesting"), 0);
  EXPECT_FALSE(running());

  device().applyScenario(Json::parse(R"({"position": null})"));  // no fix to end the next one at once
  send("r4", "request", Json::array(), "LocationAccuracy");
  EXPECT_EQ(value("i4a", "isRequesting"), 1);
  device().fail({svc::LocationFailure::Kind::Unavailable, "off"});
  EXPECT_TRUE(log.contains("locationManager::didFailWithError off"));
  EXPECT_EQ(value("i4", "isRequesting"), 0);
}

TEST_F(LocationTest, AccuracyRequestEndsAfterItsTimeLimit) {
  device().setLocationServicesEnabled(false);
  send("c", "canRequest", Json::array(), "LocationAccuracy");  // makes the plugin
  auto plugin = std::dynamic_pointer_cast<RequestLocationAccuracy>(controller->getCommandInstance("LocationAccuracy"));
  ASSERT_TRUE(plugin);
  // Has to be set before the request that it is meant to limit. The short limit keeps the test
  // quick.
  plugin->timeLimit = std::chrono::milliseconds(10);
  send("r1", "request", Json::array(), "LocationAccuracy");
  ASSERT_TRUE(running());
  // The test supplies no position and no failure, so the time limit is what ends the updates.
  ASSERT_TRUE(vlm::spinUntil([&] { return !running(); }));
  send("i1", "isRequesting", Json::array(), "LocationAccuracy");
  EXPECT_EQ(answers("i1").at(0).message, 0);
}

// ---- the simulated device's scenario ----

TEST(SimLocationScenario, PositionsThatAreNoPlaceOnEarthAreRefused) {
  vlm::LogCapture log;
  const struct {
    const char* position;
    const char* refusal;  // the log line's end; null: taken
  } cases[] = {
      {R"({"latitude": 48.85, "longitude": 2.35, "accuracy": 12, "altitude": 35, "heading": 90, "speed": 1.5})",
       nullptr},
      {R"({"latitude": 90, "longitude": -180})", nullptr},
      {R"({"latitude": 90.5, "longitude": 0})", "the latitude must lie between -90 and 90"},
      {R"({"latitude": 0, "longitude": 180.5})", "the longitude must lie between -180 and 180"},
      {R"({"latitude": 0, "longitude": 0, "accuracy": -1})", "the accuracy must be 0 or more metres"},
      {R"({"latitude": 0})", "needs the numbers \"latitude\" and \"longitude\""},
      {R"({"latitude": "48", "longitude": 2})", "needs the numbers \"latitude\" and \"longitude\""},
      {R"("Paris")", "needs the numbers \"latitude\" and \"longitude\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.position);
    // A new device for each row starts without a position, so one taken earlier cannot hide a
    // refusal.
    vlm::sim::SimLocationProvider device;
    // The refused rows expect exactly one log line, so lines from earlier rows have to be gone.
    log.clear();
    device.applyScenario(Json{{"position", Json::parse(c.position)}});
    if (!c.refusal) {
      ASSERT_TRUE(device.fix());
      const Json given = Json::parse(c.position);
      EXPECT_EQ(device.fix()->latitude, given["latitude"].get<double>());
      EXPECT_EQ(device.fix()->longitude, given["longitude"].get<double>());
      // Values left out get fixed defaults: an accuracy of 5 and a speed of -1. A missing altitude
      // shows as a negative altitude accuracy, so 0 or more means that an altitude was given.
      EXPECT_EQ(device.fix()->accuracy, given.value("accuracy", 5.0));
      EXPECT_EQ(device.fix()->altitudeAccuracy >= 0, given.contains("altitude"));
      EXPECT_EQ(device.fix()->speed, given.value("speed", -1.0));
      continue;
    }
    EXPECT_FALSE(device.fix());
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(c.refusal), std::string::npos) << lines[0];
  }
}
