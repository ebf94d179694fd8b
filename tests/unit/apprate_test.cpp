// Asking the user to rate the application: version and name, the review
// prompt and its yearly limit, and the store page in the system browser.
#include <gtest/gtest.h>

#include "platform/runtime/MainLoop.h"
#include "platform/runtime/UserDefaults.h"
#include "plugins/location/VLMAppRate.h"
#include "tests/support/ShellFixture.h"

using vlm::test::ShellFixture;

namespace {

const char* kInfoPlist = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
  <key>CFBundleShortVersionString</key><string>2.1.0</string>
  <key>CFBundleVersion</key><string>210</string>
  <key>CFBundleDisplayName</key><string>Tide Tables</string>
</dict></plist>)";

// Drives the AppRate plugin through the page's message channel and reads its effects from the fake
// platform: evaluated scripts, shown alerts and opened addresses.
class AppRateTest : public ShellFixture {
 protected:
  // An empty storeURL leaves the preference out of config.xml altogether, and withInfo = false
  // leaves out Info.plist. Each call builds a fresh controller, so webView() then means the newest
  // web view.
  void start(const std::string& storeURL, bool withInfo = true) {
    std::map<std::string, std::string> files{{"www/index.html", "<html></html>"}};
    if (withInfo) files["Info.plist"] = kInfoPlist;
    makeBundle(configWith(vlm::test::feature("AppRate", "VLMAppRate") +
                          (storeURL.empty() ? "" : vlm::test::preference("AppStoreURL", storeURL))),
               files);
    loadController();
    platform.openableSchemes = {"https", "http"};
    // Forgets recorded prompts, so the yearly limit counts from zero.
    vlm::UserDefaults::standardUserDefaults().setObject(VLMAppRate::kPromptsKey, nullptr);
  }
  // Sends [id, "AppRate", action, args] and drains the main loop, so work the action queued there
  // is done on return.
  void send(const std::string& action, Json args, const std::string& id = "AppRate1") {
    webView()->postMessage("velum", Json::array({id, "AppRate", action, std::move(args)}));
    vlm::drainMainLoop();
  }
  // The getters answer from the background: waits for the n-th answer.
  bool answered(std::size_t n) {
    // The count covers the web view's whole life, not one request: a second getter waits for 2.
    return vlm::spinUntil([&] { return webView()->evaluatedScripts.size() >= n; });
  }
  std::string lastCallback() const {
    const auto& scripts = webView()->evaluatedScripts;
    return scripts.empty() ? "" : scripts.back();
  }
};

}  // namespace

TEST_F(AppRateTest, VersionAndTitleFromTheBundle) {
  start("https://store.example/app/{id}");
  send("getAppVersion", Json::array(), "AppRate1");
  ASSERT_TRUE(answered(1));
  EXPECT_EQ(lastCallback(), "velum.require('velum/exec').nativeCallback('AppRate1',1,\"2.1.0\",0, 0)");
  send("getAppTitle", Json::array(), "AppRate2");
  ASSERT_TRUE(answered(2));
  EXPECT_EQ(lastCallback(), "velum.require('velum/exec').nativeCallback('AppRate2',1,\"Tide Tables\",0, 0)");
}

TEST_F(AppRateTest, MissingKeysAnswerWithoutAMessage) {
  // With no Info.plist there is no title to find; the status is still 1 (OK) and the message is
  // null.
  start("", false);
  send("getAppTitle", Json::array(), "AppRate3");
  ASSERT_TRUE(answered(1));
  EXPECT_EQ(lastCallback(), "velum.require('velum/exec').nativeCallback('AppRate3',1,null,0, 0)");
}

TEST_F(AppRateTest, StorePageOpensInTheBrowser) {
  start("https://store.example/app/{id}?from=app");
  send("launchiOSReview", Json::array({"123456789", false}));
  // The id is percent-encoded before it replaces {id}, so its space and "&" cannot change the
  // address: "a b&c" becomes "a%20b%26c".
  send("launchiOSReview", Json::array({"a b&c"}));  // one argument: the store page
  EXPECT_EQ(platform.openedURLs, (std::vector<std::string>{"https://store.example/app/123456789?from=app",
                                                           "https://store.example/app/a%20b%26c?from=app"}));
  EXPECT_TRUE(platform.shownAlerts.empty());
}

TEST_F(AppRateTest, ReviewPromptOffersTheStorePageThreeTimesAYear) {
  start("https://store.example/app/{id}");
  // Four answers for three expected prompts. If the fourth request also prompted, it would take
  // the last "Rate" and open the store page a second time, which the openedURLs check would catch.
  platform.dialogAnswers = {{"Rate", ""}, {"Not Now", ""}, {"Not Now", ""}, {"Rate", ""}};
  for (int i = 0; i < 4; ++i) send("launchiOSReview", Json::array({"123456789", true}));
  ASSERT_EQ(platform.shownAlerts.size(), 3u);
  EXPECT_EQ(platform.shownAlerts[0].title, "Enjoying Tide Tables?");
  EXPECT_EQ(platform.shownAlerts[0].buttons, (std::vector<std::string>{"Rate", "Not Now"}));
  EXPECT_EQ(platform.openedURLs, std::vector<std::string>{"https://store.example/app/123456789"});
  EXPECT_TRUE(log.contains("VLMAppRate: the review prompt was shown three times this year; not asking again"));
}

TEST_F(AppRateTest, NoStorePageWithoutAWebAddress) {
  // One missing preference and two addresses whose scheme is not http or https.
  for (const char* url : {"", "file:///etc/passwd?{id}", "javascript:alert({id})"}) {
    SCOPED_TRACE(url);
    start(url);
    // Drops the previous pass's lines; otherwise its message would satisfy the check below.
    log.clear();
    send("launchiOSReview", Json::array({"1", false}));
    EXPECT_TRUE(platform.openedURLs.empty());
    EXPECT_TRUE(log.contains(
        "VLMAppRate: no store page to open: the preference \"AppStoreURL\" must be an http or https URL"));
  }
}
