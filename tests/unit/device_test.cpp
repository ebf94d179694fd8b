// The device facts the page may read and the installation identifier.
#include <gtest/gtest.h>

#include <regex>

#include "platform/runtime/MainLoop.h"
#include "platform/runtime/Sandbox.h"
#include "platform/runtime/UserDefaults.h"
#include "platform/runtime/Version.h"
#include "plugins/device/VLMDevice.h"
#include "tests/support/ShellFixture.h"

using vlm::test::ShellFixture;

namespace {

// Each test loads a controller with two plugins, sends one bridge command at a time, and finds its
// answer among the scripts evaluated in the web view.
class DeviceTest : public ShellFixture {
 protected:
  void SetUp() override {
    makeBundle(configWith(vlm::test::feature("Device", "VLMDevice") +
                          vlm::test::feature("JailbreakDetection", "JailbreakDetection")));
    loadController();
  }
  // The message of the answer to one command.
  Json ask(const std::string& service, const std::string& action) {
    // The counter gives each command its own id, such as Device1 and then Device2.
    // evaluatedScripts is searched from its start, so a repeated id would return the earlier
    // answer.
    const std::string id = service + std::to_string(++asked_);
    webView()->postMessage("velum", Json::array({id, service, action, Json::array()}));
    vlm::drainMainLoop();
    // The 1 is the status, so an answer with any other status is not matched and ends in the
    // failure below.
    const std::string head = "velum.require('velum/exec').nativeCallback('" + id + "',1,";
    for (const auto& script : webView()->evaluatedScripts) {
      // Head ends just before the message, and the six characters dropped at the end are what
      // follows it, so the middle parses as JSON.
      if (script.rfind(head, 0) == 0) return Json::parse(script.substr(head.size(), script.size() - head.size() - 6));
    }
    ADD_FAILURE() << "no answer to " << action;
    return nullptr;
  }
  int asked_ = 0;
};

}  // namespace

TEST_F(DeviceTest, PropertiesComeFromTheDeviceAndTheScenario) {
  // The scenario is applied after SetUp has loaded the controller, so these values must not be
  // frozen at load.
  platform.deviceServices->applyScenario(Json::parse(
      R"({"device": {"model": "iPhone15,2", "manufacturer": "Apple", "platform": "iOS", "version": "17.1",
                     "isVirtual": false}})"));
  const Json info = ask("Device", "getDeviceInfo");
  EXPECT_EQ(info["model"], "iPhone15,2");
  EXPECT_EQ(info["manufacturer"], "Apple");
  EXPECT_EQ(info["platform"], "iOS");
  EXPECT_EQ(info["version"], "17.1");
  EXPECT_EQ(info["isVirtual"], false);
  EXPECT_EQ(info["velum"], vlm::kVelumVersion);
  // The whole string must match: upper-case hex, a 4 opening the third group and 8, 9, A or B
  // opening the fourth, as in a version 4 UUID.
  EXPECT_TRUE(std::regex_match(info["uuid"].get<std::string>(),
                               std::regex("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}")))
      << info["uuid"];
}

TEST_F(DeviceTest, InstallationIdentifierLastsAsLongAsTheData) {
  const Json first = ask("Device", "getDeviceInfo")["uuid"];
  EXPECT_EQ(ask("Device", "getDeviceInfo")["uuid"], first);

  // Another data directory is another installation; coming back to the first
  // (a restart) finds the identifier it stored.
  const std::string home = vlm::Sandbox::home();
  vlm::test::TempDir other;
  vlm::Sandbox::setHome(other.path());
  // The shared defaults are reset after each change of home, so that no instance from the previous
  // directory can answer with its identifier.
  vlm::UserDefaults::resetShared();
  const Json second = ask("Device", "getDeviceInfo")["uuid"];
  EXPECT_NE(second, first);
  vlm::Sandbox::setHome(home);
  vlm::UserDefaults::resetShared();
  EXPECT_EQ(ask("Device", "getDeviceInfo")["uuid"], first);
}

TEST_F(DeviceTest, JailbreakAnswerFollowsTheScenario) {
  EXPECT_EQ(ask("JailbreakDetection", "isJailbroken"), false);
  platform.deviceServices->applyScenario(Json::parse(R"({"jailbroken": true})"));
  EXPECT_EQ(ask("JailbreakDetection", "isJailbroken"), true);
  // Sent while the answer is true, because a value wrongly read as false would go unnoticed if the
  // answer were already false.
  platform.deviceServices->applyScenario(Json::parse(R"({"jailbroken": "yes"})"));  // not a boolean: ignored
  EXPECT_EQ(ask("JailbreakDetection", "isJailbroken"), true);
}
