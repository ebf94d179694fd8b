// Secure storage on the simulated keychain, biometric verification on the
// simulated sensor, and the native key-value store on the user defaults,
// all driven through the bridge as the page drives them.
#include <gtest/gtest.h>
#include <glib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/runtime/Base64.h"
#include "platform/runtime/Bundle.h"
#include "platform/runtime/MainLoop.h"
#include "platform/runtime/Sandbox.h"
#include "platform/runtime/UserDefaults.h"
#include "platform/services/Biometrics.h"
#include "platform/services/Keychain.h"
#include "plugins/storage/NativeStorage.h"
#include "plugins/storage/TouchID.h"
#include "shell/VLMCommandQueue.h"
#include "tests/support/ShellFixture.h"

namespace {

namespace svc = vlm::services;
using vlm::sim::SimBiometrics;
using vlm::test::feature;
using vlm::test::preference;
using vlm::test::ShellFixture;

// The starting status of -1 matches none of the statuses the tests expect (0, 1 or 9), so the
// empty Answer that call() returns after a timeout also fails the caller's status check.
struct Answer {
  int status = -1;
  Json message;
};

// Registers the three plugins under test. launch() appends a test's preferences to this text, so
// each launch has the same features and differs just in its preferences.
std::string features() {
  return feature("SecureStorage", "SecureStorage") + feature("TouchID", "TouchID") +
         feature("NativeStorage", "NativeStorage");
}

// Each test drives the plugins through call(), which queues a command as the page would and reads
// the answer out of the scripts run in the web view. sensor() and keychain() set up the simulated
// devices beforehand and inspect them afterwards. launch() can be called again in mid-test to play
// an app restart: the controller and its plugins are new, while the sandbox and device services
// stay unless the test swaps them.
class StorageTest : public ShellFixture {
 protected:
  void SetUp() override {
    // Has to come before launch(), so that the new controller's plugins open their stores in this
    // test's sandbox and not one still cached from another.
    vlm::UserDefaults::resetShared();  // the stores of earlier tests' sandboxes
    launch();
  }
  void TearDown() override { vlm::UserDefaults::resetShared(); }

  // A new controller on a bundle with `extra` in its config (a new launch).
  void launch(const std::string& extra = "") {
    // The old controller goes first and the main loop is drained, so work it had queued runs out
    // before the next bundle and controller exist.
    controller.reset();
    vlm::drainMainLoop();
    makeBundle(configWith(features() + extra));
    loadController();
  }

  // Looked up through platform.deviceServices on each call, because a test may replace the
  // services. Don't hold the returned reference across such a swap: it belongs to the earlier
  // object.
  SimBiometrics& sensor() { return platform.deviceServices->simBiometrics(); }
  vlm::sim::SimKeychain& keychain() { return platform.deviceServices->simKeychain(); }

  // Runs one command through the queue and waits for its one answer.
  Answer call(const std::string& service, const std::string& action, const Json& args = Json::array()) {
    // The counter makes each id unique within a test, across launches too, for example "TouchID3".
    // An answer can then be matched to its own command among all the scripts evaluated so far.
    const std::string id = service + std::to_string(++calls_);
    controller->commandQueue()->enqueueCommandBatch(Json::array({Json::array({id, service, action, args})}).dump());
    controller->commandQueue()->executePending();
    // The closing quote and comma belong to the prefix, so that looking for the id TouchID1 does
    // not also match TouchID10.
    const std::string prefix = "nativeCallback('" + id + "',";
    std::optional<Answer> found;
    vlm::spinUntil([&] {
      for (const auto& script : webView()->evaluatedScripts) {
        const auto at = script.find(prefix);
        if (at == std::string::npos) continue;
        // nativeCallback('<id>',<status>,<message>,<keep>, 0)
        std::string rest = script.substr(at + prefix.size());
        // For the tail "9,{"code":1,"x":2},0, 0)" the first comma ends the status, 9. Cutting the
        // status and the closing ", 0)" leaves "{"code":1,"x":2},0", and the last comma there
        // separates the message from the keep flag. The message may hold commas of its own, which
        // is why the second cut searches from the end.
        const auto comma = rest.find(',');
        Answer answer;
        answer.status = std::stoi(rest.substr(0, comma));
        rest = rest.substr(comma + 1, rest.size() - comma - 1 - std::string(", 0)").size());
        answer.message = Json::parse(rest.substr(0, rest.rfind(',')));
        found = answer;
        return true;
      }
      return false;
    });
    if (!found) {
      // Recorded as a non-fatal failure, since the fatal ASSERT macros can't be used in a function
      // that returns a value. The test goes on with the empty Answer.
      ADD_FAILURE() << "no answer to " << service << "." << action << " " << args.dump();
      return {};
    }
    // Gives a second answer to the same command the chance to arrive before the count below.
    // Without it a plugin that answers twice could pass.
    vlm::drainMainLoop();
    std::size_t answers = 0;
    for (const auto& script : webView()->evaluatedScripts) answers += script.find(prefix) != std::string::npos;
    EXPECT_EQ(answers, 1u) << service << "." << action << " answered more than once";
    return *found;
  }

  int calls_ = 0;
};

// ---- SecureStorage ----

TEST_F(StorageTest, SecureStorageGetOfMissingKeyNamesItemNotFound) {
  // A refused call carries status 9 in these tests and a successful one 1. The message names the
  // action and then the keychain's own description of the status.
  const Answer answer = call("SecureStorage", "get", {"svc", "never-set"});
  EXPECT_EQ(answer.status, 9);
  EXPECT_EQ(answer.message, "Failure in SecureStorage.get() - " + svc::keychainStatusDescription(svc::errSecItemNotFound));
  EXPECT_EQ(svc::keychainStatusName(svc::errSecItemNotFound), "errSecItemNotFound");
}

TEST_F(StorageTest, SecureStorageSetReplacesAndKeepsValuesOutOfTheLog) {
  // The two escaped bytes are one non-ASCII character in UTF-8, so the round trip also covers text
  // that JSON or the script may have to escape.
  const std::string secret = "s3cr3t-\xC3\xA9-value";
  for (const std::string& value : {std::string("first-value"), secret}) {
    const Answer set = call("SecureStorage", "set", {"svc", "token", value});
    EXPECT_EQ(set.status, 1);
    // set answers with the key and not the value, so the secret isn't echoed back to the page.
    EXPECT_EQ(set.message, "token");
  }
  EXPECT_EQ(call("SecureStorage", "get", {"svc", "token"}).message, secret);
  EXPECT_EQ(call("SecureStorage", "keys", {"svc"}).message, Json::array({"token"}));  // replaced, not added
  // Another service with the same key is another item.
  EXPECT_EQ(call("SecureStorage", "get", {"other", "token"}).status, 9);
  for (const auto& line : log.lines()) {
    // Looks for the plain ASCII start of the secret and not the whole of it, so a line that logged
    // the value with its accented character escaped would still be caught.
    EXPECT_EQ(line.find("s3cr3t"), std::string::npos) << line;
    EXPECT_EQ(line.find("first-value"), std::string::npos) << line;
  }
}

TEST_F(StorageTest, SecureStorageSetWithoutValueIsBadArguments) {
  // The value is left out, null, and a number in turn. A number is refused like a missing value
  // and is not turned into text.
  for (const Json& args : {Json::array({"svc", "k"}), Json::array({"svc", "k", nullptr}), Json::array({"svc", "k", 42})}) {
    const Answer answer = call("SecureStorage", "set", args);
    EXPECT_EQ(answer.status, 9) << args.dump();
    EXPECT_EQ(answer.message, "Failure in SecureStorage.set() - " +
                                  svc::keychainStatusDescription(svc::errKeychainBadArguments));
  }
  // An empty listing shows that none of the three refused calls wrote an item.
  EXPECT_EQ(call("SecureStorage", "keys", {"svc"}).message, Json::array());
}

// An empty value is stored and read back with status 1, but arrives as null and not as "". The
// status is what tells it from a missing key, which answers 9.
TEST_F(StorageTest, SecureStorageEmptyValueReadsAsNoString) {
  EXPECT_EQ(call("SecureStorage", "set", {"svc", "empty", ""}).status, 1);
  const Answer answer = call("SecureStorage", "get", {"svc", "empty"});
  EXPECT_EQ(answer.status, 1);
  EXPECT_TRUE(answer.message.is_null());
}

TEST_F(StorageTest, SecureStorageKeysRemoveAndClear) {
  // An empty service: an empty list and a successful clear.
  EXPECT_EQ(call("SecureStorage", "keys", {"svc"}).message, Json::array());
  const Answer emptyClear = call("SecureStorage", "clear", {"svc"});
  EXPECT_EQ(emptyClear.status, 1);
  EXPECT_TRUE(emptyClear.message.is_null());

  for (const char* key : {"a", "b", "c"}) call("SecureStorage", "set", {"svc", key, "v"});
  // The same key "a" under a second service. It must outlive the clear of "svc" below, which shows
  // that clear is bound to one service.
  call("SecureStorage", "set", {"kept", "a", "v"});
  EXPECT_EQ(call("SecureStorage", "keys", {"svc"}).message, Json::array({"a", "b", "c"}));

  const Answer removed = call("SecureStorage", "remove", {"svc", "b"});
  EXPECT_EQ(removed.status, 1);
  EXPECT_EQ(removed.message, "b");
  // The second remove of the same key is an error and not a silent success, because the first one
  // already took the item away.
  EXPECT_EQ(call("SecureStorage", "remove", {"svc", "b"}).message,
            "Failure in SecureStorage.remove() - " + svc::keychainStatusDescription(svc::errSecItemNotFound));

  EXPECT_EQ(call("SecureStorage", "clear", {"svc"}).status, 1);
  EXPECT_EQ(call("SecureStorage", "keys", {"svc"}).message, Json::array());
  EXPECT_EQ(call("SecureStorage", "keys", {"kept"}).message, Json::array({"a"}));
}

TEST_F(StorageTest, SecureStorageReportsTheKeychainStatus) {
  call("SecureStorage", "set", {"svc", "k", "v"});
  // From here on keychain operations report this status until it is reset. The item has to be
  // stored before this line, so that the final get has something to find.
  keychain().setFailure(svc::errSecNotAvailable);
  const std::string description = svc::keychainStatusDescription(svc::errSecNotAvailable);
  struct Case {
    const char* action;
    Json args;
    const char* text;
  } cases[] = {
      {"get", {"svc", "k"}, "Failure in SecureStorage.get()"},
      {"set", {"svc", "k", "v2"}, "Failure in SecureStorage.set()"},
      {"remove", {"svc", "k"}, "Failure in SecureStorage.remove()"},
      {"keys", {"svc"}, "Failure in SecureStorage.keys()"},
      {"clear", {"svc"}, "Failure in SecureStorage.clear()"},
  };
  for (const auto& c : cases) {
    const Answer answer = call("SecureStorage", c.action, c.args);
    EXPECT_EQ(answer.status, 9) << c.action;
    EXPECT_EQ(answer.message, std::string(c.text) + " - " + description) << c.action;
  }
  keychain().setFailure(std::nullopt);
  // The value is still "v": had the failing set gone through it would be "v2", and a remove or
  // clear that took effect would have left no item.
  EXPECT_EQ(call("SecureStorage", "get", {"svc", "k"}).message, "v");  // nothing changed while failing
}

TEST_F(StorageTest, SecureStorageAccessibilityFiltersListingsAcrossLaunches) {
  const std::string file = sandboxDir.path() + "/Library/Keychains/sim-keychain.json";
  // One assignment gives the platform and the fixture the same object. Otherwise keychain() would
  // inspect a different keychain from the one the plugin uses. The swap comes before launch(), so
  // the new controller starts on the new services.
  platform.setServices(platform.deviceServices = std::make_shared<vlm::sim::SimDeviceServices>(file));
  launch(preference("KeychainAccessibility", "AfterFirstUnlock"));  // matched without regard to case
  // init is the call that applies the preference to the keychain, so it comes before the set whose
  // item should carry that class.
  EXPECT_EQ(call("SecureStorage", "init").status, 1);
  EXPECT_EQ(keychain().accessibility(), svc::KeychainAccessibility::AfterFirstUnlock);
  call("SecureStorage", "set", {"svc", "old", "v1"});

  // The next launch: a new keychain object on the same file, another class.
  platform.setServices(platform.deviceServices = std::make_shared<vlm::sim::SimDeviceServices>(file));
  // Both the preference's name and its value are in lower case here, unlike in the first launch,
  // and still have to be recognised.
  launch(preference("keychainaccessibility", "whenunlockedthisdeviceonly"));
  EXPECT_EQ(call("SecureStorage", "init").status, 1);
  // "old" was stored under AfterFirstUnlock, and the listing now asks for items of the other
  // class, so it comes back empty although the item is still in the file.
  EXPECT_EQ(call("SecureStorage", "keys", {"svc"}).message, Json::array());
  EXPECT_EQ(call("SecureStorage", "get", {"svc", "old"}).message, "v1");  // reads are not filtered
  call("SecureStorage", "set", {"svc", "new", "v2"});
  EXPECT_EQ(call("SecureStorage", "keys", {"svc"}).message, Json::array({"new"}));
  // Clearing under the new class leaves the old class's items alone.
  call("SecureStorage", "clear", {"svc"});
  EXPECT_EQ(call("SecureStorage", "get", {"svc", "old"}).message, "v1");
}

TEST_F(StorageTest, SecureStorageRejectsAnUnknownAccessibility) {
  launch(preference("KeychainAccessibility", "always"));
  // Puts the class at a known value first, so that the last check can tell whether the refused
  // init changed it.
  keychain().setAccessibility(svc::KeychainAccessibility::WhenUnlocked);
  const Answer answer = call("SecureStorage", "init");
  EXPECT_EQ(answer.status, 9);
  EXPECT_EQ(answer.message, "Unrecognized KeychainAccessibility value in config");
  EXPECT_EQ(keychain().accessibility(), svc::KeychainAccessibility::WhenUnlocked);  // unchanged
}

// ---- TouchID ----

TEST_F(StorageTest, TouchIDIsAvailableNamesTheSensorOrTheReason) {
  // The row without a sensor has no enrolment either, yet expects "not available": the missing
  // sensor is reported ahead of the missing enrolment. Success answers with a short name, failure
  // with an object holding code and description.
  struct Case {
    svc::BiometryType type;
    std::set<std::string> enrolled;
    int status;
    Json message;
  } cases[] = {
      {svc::BiometryType::TouchID, {"right-index"}, 1, "touch"},
      {svc::BiometryType::FaceID, {"face"}, 1, "face"},
      {svc::BiometryType::None, {}, 9,
       {{"code", svc::LAErrorBiometryNotAvailable},
        {"localizedDescription", svc::biometricsError(svc::LAErrorBiometryNotAvailable).localizedDescription}}},
      {svc::BiometryType::TouchID, {}, 9,
       {{"code", svc::LAErrorBiometryNotEnrolled},
        {"localizedDescription", svc::biometricsError(svc::LAErrorBiometryNotEnrolled).localizedDescription}}},
  };
  for (const auto& c : cases) {
    sensor().setBiometryType(c.type);
    sensor().setEnrolled(c.enrolled);
    const Answer answer = call("TouchID", "isAvailable");
    EXPECT_EQ(answer.status, c.status) << c.message.dump();
    EXPECT_EQ(answer.message, c.message);
  }
}

TEST_F(StorageTest, TouchIDNoticesAnEnrolmentChangeOnce) {
  // With no earlier state to compare, the first call answers false and records the current one.
  // The second call then compares equal and answers false as well.
  EXPECT_EQ(call("TouchID", "didFingerprintDatabaseChange").message, false);  // first call ever
  EXPECT_EQ(call("TouchID", "didFingerprintDatabaseChange").message, false);
  const Json stored = vlm::UserDefaults::standardUserDefaults().objectForKey(TouchID::kDomainStateKey);
  ASSERT_TRUE(stored.is_string());
  // The state is kept as Base64 text, because the defaults store holds JSON values and the state
  // is raw bytes.
  EXPECT_TRUE(vlm::base64Decode(stored.get<std::string>()));

  sensor().setEnrolled({"right-index", "left-thumb"});
  EXPECT_EQ(call("TouchID", "didFingerprintDatabaseChange").message, true);
  // Reporting a change also saves the new state, so the same change is reported once and the next
  // call answers false.
  EXPECT_EQ(call("TouchID", "didFingerprintDatabaseChange").message, false);

  // The state outlives the process: a reloaded store still knows it.
  vlm::UserDefaults::resetShared();
  sensor().setEnrolled({"right-index"});
  // True shows that the two-finger state was read back from disk. Had it been lost with the cached
  // store, this would count as a first call and answer false.
  EXPECT_EQ(call("TouchID", "didFingerprintDatabaseChange").message, true);

  sensor().setEnrolled({});
  const Answer unavailable = call("TouchID", "didFingerprintDatabaseChange");
  EXPECT_EQ(unavailable.status, 9);
  // Here the message is the bare description, while isAvailable answers the same error with an
  // object of code and description.
  EXPECT_EQ(unavailable.message, svc::biometricsError(svc::LAErrorBiometryNotEnrolled).localizedDescription);
}

TEST_F(StorageTest, TouchIDVerifyFingerprintThroughThePresenceGate) {
  // Each row sets the sensor and the passcode to different answers, so the status shows which of
  // them decided. In the first row the passcode would cancel, so success must come from the
  // sensor. In the last two the passcode would succeed, so the error shows that a cancelled or
  // failed sensor check does not move on to it.
  struct Case {
    svc::BiometryType type;
    SimBiometrics::Answer sensorAnswer, passcodeAnswer;
    int status;
    std::optional<int> code;
  } cases[] = {
      {svc::BiometryType::TouchID, SimBiometrics::Answer::Success, SimBiometrics::Answer::Cancel, 1, std::nullopt},
      // Without biometrics the device passcode proves presence.
      {svc::BiometryType::None, SimBiometrics::Answer::Cancel, SimBiometrics::Answer::Success, 1, std::nullopt},
      // The keychain prompt's fallback is the passcode.
      {svc::BiometryType::TouchID, SimBiometrics::Answer::Fallback, SimBiometrics::Answer::Success, 1, std::nullopt},
      {svc::BiometryType::TouchID, SimBiometrics::Answer::Cancel, SimBiometrics::Answer::Success, 9,
       svc::errSecUserCanceled},
      {svc::BiometryType::TouchID, SimBiometrics::Answer::Failure, SimBiometrics::Answer::Success, 9,
       svc::errSecAuthFailed},
  };
  for (const auto& c : cases) {
    // The log is emptied for each row. Otherwise the "validated" line of an earlier row would
    // satisfy the check in a later one.
    log.clear();
    sensor().setBiometryType(c.type);
    sensor().setAnswer(c.sensorAnswer);
    sensor().setPasscode(true, c.passcodeAnswer);
    const Answer answer = call("TouchID", "verifyFingerprint", {"Unlock the vault"});
    EXPECT_EQ(answer.status, c.status);
    // A fatal check, because the next lines dereference the prompt.
    ASSERT_TRUE(sensor().lastPrompt());
    EXPECT_EQ(sensor().lastPrompt()->reason, "Unlock the vault");
    EXPECT_EQ(sensor().lastPrompt()->policy, svc::LAPolicy::DeviceOwnerAuthentication);
    if (c.code) {
      EXPECT_EQ(answer.message, (Json{{"code", *c.code}, {"localizedDescription", svc::osStatusErrorDescription(*c.code)}}));
      EXPECT_TRUE(log.contains("Fingerprint or device passcode could not be validated. Status " +
                               std::to_string(*c.code) + "."));
    } else {
      EXPECT_TRUE(answer.message.is_null());
      EXPECT_TRUE(log.contains("Fingerprint or device passcode validated."));
    }
  }
  // The gate is one item, made once, under the bundle's identifier.
  const std::string gate = vlm::Bundle::mainBundle().bundleIdentifier() + ".TouchIDPlugin";
  std::vector<svc::KeychainItemAttributes> items;
  ASSERT_EQ(keychain().fetchAll(gate, items), svc::errSecSuccess);
  // Five verifications have run by now and there is still one item, so the gate is reused and not
  // added again each time.
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].account, "TouchIDKey");
  EXPECT_TRUE(items[0].userPresence);
  std::string value;
  // The listing above shows the item, but a plain fetch reports it as not found, because it is
  // bound to the user's presence.
  EXPECT_EQ(keychain().fetch(gate, "TouchIDKey", value), svc::errSecItemNotFound);
}

TEST_F(StorageTest, TouchIDFallsBackToTheSensorWhenTheKeychainFails) {
  // With the keychain failing, the gate item can't be stored. The plugin logs this and asks the
  // sensor directly.
  keychain().setFailure(svc::errSecNotAvailable);
  const Answer answer = call("TouchID", "verifyFingerprint", {"Sign in"});
  EXPECT_EQ(answer.status, 1);
  EXPECT_TRUE(log.contains("Can't store identifier 'TouchIDKey' in the KeyChain: " +
                           svc::keychainStatusDescription(svc::errSecNotAvailable) + "."));
  EXPECT_TRUE(log.contains("Keychain trouble. Falling back to verifyFingerprintWithCustomPasswordFallback."));
  ASSERT_TRUE(sensor().lastPrompt());
  // The policy shows which path was taken: biometrics alone here, while the prompt through the
  // keychain gate also accepts the device passcode.
  EXPECT_EQ(sensor().lastPrompt()->policy, svc::LAPolicy::DeviceOwnerAuthenticationWithBiometrics);
}

TEST_F(StorageTest, TouchIDCustomFallbackAnswersAndTitles) {
  struct Case {
    SimBiometrics::Answer answer;
    int status;
    // Set for the refused rows. They answer with an object of this code and its description; for a
    // success just the status is checked.
    std::optional<int> code;
  } answers[] = {
      {SimBiometrics::Answer::Success, 1, std::nullopt},
      {SimBiometrics::Answer::Failure, 9, svc::LAErrorAuthenticationFailed},
      {SimBiometrics::Answer::Cancel, 9, svc::LAErrorUserCancel},
      {SimBiometrics::Answer::Fallback, 9, svc::LAErrorUserFallback},
  };
  for (const auto& c : answers) {
    sensor().setAnswer(c.answer);
    const Answer answer = call("TouchID", "verifyFingerprintWithCustomPasswordFallback", {"Pay"});
    EXPECT_EQ(answer.status, c.status);
    if (c.code) {
      EXPECT_EQ(answer.message, (Json{{"code", *c.code},
                                      {"localizedDescription", svc::biometricsError(*c.code).localizedDescription}}));
    }
  }

  struct Title {
    Json args;
    // nullopt means that no title was given, and an empty string that the page passed an empty
    // one. The two must stay distinct all the way to the prompt.
    std::optional<std::string> shown;
  } titles[] = {
      {{"Pay"}, std::nullopt},
      {{"Pay", ""}, std::string()},  // an empty title is passed on, not dropped
      {{"Pay", "Use PIN"}, std::string("Use PIN")},
  };
  for (const auto& t : titles) {
    // The sensor is still set to the last answer of the loop above, Fallback. That doesn't matter
    // here, as these rows look at the prompt and not at the command's answer.
    call("TouchID", "verifyFingerprintWithCustomPasswordFallbackAndEnterPasswordLabel", t.args);
    ASSERT_TRUE(sensor().lastPrompt());
    EXPECT_EQ(sensor().lastPrompt()->fallbackTitle, t.shown) << t.args.dump();
    EXPECT_EQ(sensor().lastPrompt()->reason, "Pay");
  }

  sensor().setBiometryType(svc::BiometryType::None);
  // Counted before the call, because lastPrompt() still holds the prompt of an earlier row and
  // couldn't show that no new one appeared.
  const int before = sensor().promptCount();
  const Answer unavailable = call("TouchID", "verifyFingerprintWithCustomPasswordFallback", {"Pay"});
  EXPECT_EQ(unavailable.status, 9);
  EXPECT_EQ(unavailable.message, svc::biometricsError(svc::LAErrorBiometryNotAvailable).localizedDescription);
  EXPECT_EQ(sensor().promptCount(), before);  // nobody was asked
}

// ---- NativeStorage ----

TEST_F(StorageTest, NativeStorageTypedRoundTrips) {
  // The rows cover what a typed store could lose: false as opposed to absent, an integer too large
  // for 32 bits (1099511627776 is 2 to the power 40), a fraction cut off (7.9 is stored and echoed
  // as 7), and non-ASCII text.
  struct Case {
    const char* put;
    const char* get;
    Json value;
    Json answered;  // what the put echoes and the get reads back
    Json absent;    // what the get answers for a key never written
  } cases[] = {
      {"putBoolean", "getBoolean", false, false, false},
      {"putBoolean", "getBoolean", true, true, false},
      {"putInt", "getInt", 42, 42, 0},
      {"putInt", "getInt", 1099511627776LL, 1099511627776LL, 0},
      {"putInt", "getInt", 7.9, 7, 0},  // the integer value of a number
      {"putDouble", "getDouble", 2.5, 2.5, 0.0},
      {"putString", "getString", "h\xC3\xA9llo", "h\xC3\xA9llo", nullptr},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Each row writes under a key of its own, key0, key1 and so on, so a get can't succeed on a
    // value that an earlier row left behind.
    const std::string key = std::string("key") + std::to_string(n++);
    const Answer absent = call("NativeStorage", c.get, {key + "-absent"});
    // Reading an absent key is a success with the type's default, so the page can't tell a stored
    // 0 or false from a missing one by these actions.
    EXPECT_EQ(absent.status, 1) << c.get;
    EXPECT_EQ(absent.message, c.absent) << c.get;

    const Answer put = call("NativeStorage", c.put, {key, c.value});
    EXPECT_EQ(put.status, 1) << c.put;
    EXPECT_EQ(put.message, c.answered) << c.put;
    const Answer got = call("NativeStorage", c.get, {key});
    EXPECT_EQ(got.status, 1) << c.get;
    EXPECT_EQ(got.message, c.answered) << c.get;
  }
  // Missing keys are refused by every typed action.
  for (const char* action : {"putBoolean", "getBoolean", "putInt", "getInt", "putDouble", "getDouble", "putString",
                             "getString", "remove"}) {
    const Answer answer = call("NativeStorage", action);
    EXPECT_EQ(answer.status, 9) << action;
    EXPECT_EQ(answer.message, "Reference was null") << action;
  }
  // Here the key is given and the value is null, which is refused with the same text as a missing
  // key.
  EXPECT_EQ(call("NativeStorage", "putString", {"k", nullptr}).message, "Reference was null");
}

TEST_F(StorageTest, NativeStorageItemCodes) {
  const Answer missing = call("NativeStorage", "getItem", {"absent"});
  EXPECT_EQ(missing.status, 9);
  // The item actions answer failures with a number: 2 for a key that isn't there, 3 for a missing
  // key or value. getString below reports the same absent key as a success with null.
  EXPECT_EQ(missing.message, 2);
  const Answer asString = call("NativeStorage", "getString", {"absent"});
  EXPECT_EQ(asString.status, 1);
  EXPECT_TRUE(asString.message.is_null());

  const Answer nullValue = call("NativeStorage", "setItem", {"k", nullptr});
  EXPECT_EQ(nullValue.status, 9);
  EXPECT_EQ(nullValue.message, 3);
  EXPECT_EQ(call("NativeStorage", "getItem", {"k"}).message, 2);  // nothing was stored
  EXPECT_EQ(call("NativeStorage", "setItem").message, 3);
  EXPECT_EQ(call("NativeStorage", "getItem").message, 3);

  const Answer set = call("NativeStorage", "setItem", {"k", "{\"a\":1}"});
  EXPECT_EQ(set.status, 1);
  EXPECT_EQ(set.message, "{\"a\":1}");
  // The value looks like JSON but comes back as the same text. It is not parsed into an object on
  // the way.
  EXPECT_EQ(call("NativeStorage", "getItem", {"k"}).message, "{\"a\":1}");
}

TEST_F(StorageTest, NativeStorageWritesAreOnDiskWhenAnswered) {
  const std::string path = vlm::Sandbox::preferences() + "/standard.json";
  // Opens a separate store on the file for each look, so the check sees what was written to disk
  // and not what the plugin's shared store holds in memory.
  const auto onDisk = [&](const std::string& key) { return vlm::UserDefaults(path).objectForKey(key); };
  call("NativeStorage", "setItem", {"a", "1"});
  EXPECT_EQ(onDisk("a"), "1");
  call("NativeStorage", "putDouble", {"b", 0.25});
  EXPECT_EQ(onDisk("b"), 0.25);
  EXPECT_EQ(call("NativeStorage", "keys").message, Json::array({"a", "b"}));
  EXPECT_EQ(call("NativeStorage", "remove", {"a"}).status, 1);
  EXPECT_TRUE(onDisk("a").is_null());
  EXPECT_EQ(call("NativeStorage", "clear").status, 1);
  EXPECT_TRUE(onDisk("b").is_null());
  EXPECT_EQ(call("NativeStorage", "keys").message, Json::array());
}

TEST_F(StorageTest, NativeStorageSuitesAreSeparateStores) {
  call("NativeStorage", "putString", {"who", "standard"});
  const Answer badSuite = call("NativeStorage", "initWithSuiteName");
  EXPECT_EQ(badSuite.status, 9);
  EXPECT_EQ(badSuite.message, "Reference or SuiteName was null");

  const Answer init = call("NativeStorage", "initWithSuiteName", {"group.shared"});
  // A successful switch of stores answers with status 0 and no message, unlike the other actions
  // here, which succeed with 1.
  EXPECT_EQ(init.status, 0);
  EXPECT_TRUE(init.message.is_null());
  // "who" was written to the standard store before the switch, so null shows that the suite
  // doesn't fall back to it.
  EXPECT_TRUE(call("NativeStorage", "getString", {"who"}).message.is_null());
  call("NativeStorage", "putString", {"who", "suite"});
  EXPECT_EQ(call("NativeStorage", "keys").message, Json::array({"who"}));
  call("NativeStorage", "clear");  // the suite's domain only

  // A new launch uses the standard store again, untouched by the suite.
  launch();
  // Shows two things at once: the choice of suite does not outlast the controller, and neither the
  // suite's write nor its clear reached the standard store.
  EXPECT_EQ(call("NativeStorage", "getString", {"who"}).message, "standard");
  // A suite cannot be the standard store under another name.
  call("NativeStorage", "initWithSuiteName", {"standard"});
  // The standard store holds "who" at this point, as the check above proved, so null means that
  // the suite called "standard" is kept apart from it.
  EXPECT_TRUE(call("NativeStorage", "getString", {"who"}).message.is_null());
}

TEST_F(StorageTest, NativeStorageReplacesACorruptStore) {
  const std::string path = vlm::Sandbox::preferences() + "/standard.json";
  // The JSON is cut off in mid-array. The stream is a temporary that closes at the end of the
  // statement, so the text is in the file before the cached store is dropped and the file is read
  // again.
  std::ofstream(path) << "{\"half\": [1, 2";
  vlm::UserDefaults::resetShared();
  // The whole store is given up and not repaired in part, so "half" counts as absent, which is
  // code 2.
  EXPECT_EQ(call("NativeStorage", "getItem", {"half"}).message, 2);
  EXPECT_TRUE(log.contains("UserDefaults: store at " + path + " is corrupt and was replaced"));
  EXPECT_EQ(call("NativeStorage", "setItem", {"k", "v"}).status, 1);
  EXPECT_EQ(vlm::UserDefaults(path).objectForKey("k"), "v");
}

// A child process answers one setItem: and is killed at once; the item is on
// disk when the store is opened again.
constexpr const char* kCrashChildEnv = "VELUM_STORAGE_CRASH_CHILD";

TEST_F(StorageTest, CrashChildAnswersSetItemThenWaits) {
  // The variable is set by the parent test below and carries the home directory to write into. In
  // an ordinary run it is absent and the test skips; without the skip it would block in the
  // endless wait at its end.
  const char* home = std::getenv(kCrashChildEnv);
  if (!home) GTEST_SKIP() << "runs only as the child of NativeStorageAnsweredWriteSurvivesSIGKILL";
  // SetUp has already launched on the child's own sandbox. The home is moved and the shared stores
  // are dropped, so the next access opens a store in the directory that the parent will inspect.
  vlm::Sandbox::setHome(home);
  vlm::UserDefaults::resetShared();
  const Answer answer = call("NativeStorage", "setItem", {"survivor", "still here"});
  // If this fails the child leaves without printing the marker. The parent's read then ends when
  // the pipe closes, and its check for the marker fails.
  ASSERT_EQ(answer.status, 1);
  std::printf("answered\n");
  // Output to a pipe is held in a buffer. Without the flush the marker could stay there while the
  // child waits, and the parent would block in its read.
  std::fflush(stdout);
  // Stays here until it is killed, so no destructor or exit handler can write the store after the
  // answer. The loop is there because pause() returns once a signal has been handled.
  for (;;) pause();
}

TEST_F(StorageTest, NativeStorageAnsweredWriteSurvivesSIGKILL) {
  vlm::test::TempDir home;
  // The running test binary starts itself again, with a filter that picks out the child test
  // alone.
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::string filter = "--gtest_filter=StorageTest.CrashChildAnswersSetItemThenWaits";
  gchar* argv[] = {const_cast<gchar*>(self.c_str()), const_cast<gchar*>(filter.c_str()), nullptr};
  // g_environ_setenv takes over the list it is given and returns the one to use from then on, so a
  // single g_strfreev after the spawn releases it.
  gchar** envp = g_environ_setenv(g_get_environ(), kCrashChildEnv, home.path().c_str(), TRUE);
  GPid pid = 0;
  gint out = -1;
  GError* error = nullptr;
  // G_SPAWN_DO_NOT_REAP_CHILD leaves the child for waitpid below. Without it GLib would see to the
  // reaping itself and the exit status would be lost. Standard output is the one stream that is
  // piped.
  ASSERT_TRUE(g_spawn_async_with_pipes(nullptr, argv, envp, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &pid, nullptr,
                                       &out, nullptr, &error))
      << (error ? error->message : "");
  g_strfreev(envp);
  // Output is gathered across reads, because the marker follows the test framework's own lines and
  // may be split between two of them. Reading stops at the marker, at the end of the pipe or on an
  // error.
  std::string seen;
  char buffer[256];
  ssize_t n;
  while (seen.find("answered\n") == std::string::npos && (n = read(out, buffer, sizeof buffer)) > 0) seen.append(buffer, n);
  close(out);
  // SIGKILL can't be caught, so the child has no chance to save anything after its answer.
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  g_spawn_close_pid(pid);
  // Checked after the child has been killed and reaped, so a failure here leaves no process
  // waiting behind.
  ASSERT_NE(seen.find("answered\n"), std::string::npos) << seen;
  // The child must have died from the signal. A normal exit would mean that it had time to clean
  // up, and the test would prove nothing about answered writes.
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(vlm::UserDefaults(home.path() + "/Library/Preferences/standard.json").objectForKey("survivor"),
            "still here");
}

}  // namespace
