// Push notifications: the message table, the registration options and
// categories, handler keys and silent pushes as pure functions; then the push
// plugin and the application delegate's hooks on the simulated device,
// driven through the bridge as a page drives them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/AppDelegate.h"
#include "platform/runtime/MainLoop.h"
#include "platform/runtime/Sandbox.h"
#include "platform/runtime/UserDefaults.h"
#include "platform/services/PermissionStore.h"
#include "platform/sim/SimControl.h"
#include "platform/ui/Application.h"
#include "plugins/push/PushMessage.h"
#include "plugins/push/PushPlugin.h"
#include "shell/VLMCommandQueue.h"
#include "tests/support/ShellFixture.h"

namespace {

namespace svc = vlm::services;
using vlm::test::feature;
using vlm::test::namedBy;
using vlm::test::ShellFixture;

// ---- the message table ----

struct MessageCase {
  // Serves as the parameter's test name through namedBy, so it has to differ from row to row.
  const char* what;
  Json payload;
  bool foreground;
  bool coldstart;
  Json expected;
};

class NotificationMessageTest : public ::testing::TestWithParam<MessageCase> {};

TEST_P(NotificationMessageTest, BuildsTheMessage) {
  const auto& c = GetParam();
  // The whole object is compared, so a key that lands in the wrong place or appears without reason
  // fails the case too.
  EXPECT_EQ(push::notificationMessage(c.payload, c.foreground, c.coldstart), c.expected);
}

// Known aps entries move to the top level under the page's names: body or a plain alert becomes
// "message" and badge becomes "count". Whatever is left, including a subtitle and custom keys,
// goes to additionalData, and values keep their JSON type, as the badge "three" shows.
INSTANTIATE_TEST_SUITE_P(
    Table, NotificationMessageTest,
    ::testing::Values(
        MessageCase{"alert object, badge, notId, in the foreground",
                    Json::parse(R"({"aps": {"alert": {"title": "T", "body": "B", "subtitle": "S"}, "badge": 3}, "notId": 7})"),
                    true, false,
                    Json::parse(R"({"title": "T", "message": "B", "count": 3,
                                    "additionalData": {"subtitle": "S", "notId": 7, "foreground": true, "coldstart": false}})")},
        MessageCase{"plain string alert", Json::parse(R"({"aps": {"alert": "hello"}})"), false, false,
                    Json::parse(R"({"message": "hello", "additionalData": {"foreground": false, "coldstart": false}})")},
        MessageCase{"aps title, sound, image; other aps entries and custom data in additionalData",
                    Json::parse(R"({"aps": {"title": "Top", "sound": "ping.wav", "image": "i.png",
                                            "content-available": 1, "category": "c"}, "custom": {"k": [1]}})"),
                    false, true,
                    Json::parse(R"({"title": "Top", "sound": "ping.wav", "image": "i.png",
                                    "additionalData": {"content-available": 1, "category": "c", "custom": {"k": [1]},
                                                       "foreground": false, "coldstart": true}})")},
        MessageCase{"alert title wins over an earlier aps title only by order: values pass unchanged",
                    Json::parse(R"({"aps": {"badge": "three", "alert": {"body": 5}}})"), false, false,
                    Json::parse(R"({"count": "three", "message": 5, "additionalData": {"foreground": false, "coldstart": false}})")},
        MessageCase{"an aps that is not an object is ordinary data", Json::parse(R"({"aps": "nope", "notId": "x"})"),
                    false, false,
                    Json::parse(R"({"additionalData": {"aps": "nope", "notId": "x", "foreground": false, "coldstart": false}})")},
        MessageCase{"an actionCallback stays in additionalData",
                    Json::parse(R"({"aps": {"alert": {"title": "T"}}, "actionCallback": "accept"})"), false, false,
                    Json::parse(R"({"title": "T", "additionalData": {"actionCallback": "accept", "foreground": false, "coldstart": false}})")}),
    namedBy([](const MessageCase& c) { return std::string(c.what); }));

TEST(PushPureTest, HandlerKeysAndSilentPushes) {
  // The number 7, the text "7" and 7.0 must give one key, because the page may later pass the
  // identifier to finish in another form than the push had it.
  EXPECT_EQ(push::handlerKey(Json::parse(R"({"notId": 7})")), "7");
  EXPECT_EQ(push::handlerKey(Json::parse(R"({"notId": "7"})")), "7");
  EXPECT_EQ(push::handlerKey(Json::parse(R"({"notId": 7.0})")), "7");
  EXPECT_EQ(push::handlerKey(Json::parse(R"({"aps": {"notId": 7}})")), "handler");  // only the top level counts
  // An identifier that is neither text nor number cannot be a key, so such a push shares the
  // "handler" slot with those that have none.
  EXPECT_EQ(push::handlerKey(Json::parse(R"({"notId": {"a": 1}})")), "handler");
  // An argument from the page is treated more strictly than a payload: an unusable one yields no
  // key at all instead of the shared default.
  EXPECT_EQ(push::handlerKeyFromArgument(Json::array()), std::nullopt);

  // The value is read as a number that has to come out as 1, so 1.5 is cut to 1 and counts. The
  // texts "true" and "01" and the boolean true do not, although the option rule further down is
  // more generous.
  for (const char* silent : {R"({"aps": {"content-available": 1}})", R"({"aps": {"content-available": "1"}})",
                             R"({"aps": {"content-available": 1.5}})"})
    EXPECT_TRUE(svc::isSilentNotification(Json::parse(silent))) << silent;
  for (const char* loud : {R"({"aps": {"content-available": "true"}})", R"({"aps": {"content-available": 0}})",
                           R"({"aps": {"content-available": "01"}})", R"({"aps": {"content-available": true}})",
                           R"({"aps": "content-available"})", R"({"content-available": 1})", "[1]"})
    EXPECT_FALSE(svc::isSilentNotification(Json::parse(loud))) << loud;
}

TEST(PushPureTest, OptionsFollowTheTruthRule) {
  struct Case {
    Json value;
    bool truth;
  };
  // For texts, leading space, sign and zeros are skipped, so " +0009" is decided by its 9. Numbers
  // count as true unless they are zero, including negative ones, while null and an object are
  // false.
  for (const auto& [value, truth] : std::vector<Case>{{"true", true}, {"yes", true}, {"1", true}, {" +0009", true},
                                                      {1, true}, {-2.5, true}, {true, true}, {"false", false},
                                                      {"no", false}, {"0", false}, {0, false}, {nullptr, false},
                                                      {Json::object(), false}}) {
    // The same value goes to two options of different kinds, a permission bit and a plain switch,
    // to show that both follow one rule.
    const auto options = push::registrationOptions(Json{{"ios", {{"alert", value}, {"clearBadge", value}}}});
    EXPECT_EQ(options.clearBadge, truth) << value.dump();
    EXPECT_EQ(options.authorizationOptions, truth ? svc::UNAuthorizationOptionAlert : 0u) << value.dump();
  }
  const auto all = push::registrationOptions(Json::parse(
      R"({"ios": {"badge": 1, "sound": "t", "alert": "Y", "voip": "no", "topics": ["a", 3, "b"]}})"));
  // The bits of badge, sound and alert together: 1 + 2 + 4. The three values 1, "t" and "Y" all
  // count as true.
  EXPECT_EQ(all.authorizationOptions, 7u);
  EXPECT_FALSE(all.voip);
  // An entry that is not text is left out and the topics around it are kept.
  EXPECT_EQ(all.topics, (std::vector<std::string>{"a", "b"}));
  // No options at all, or options without "ios", are the defaults.
  for (const Json& none : {Json(), Json::array(), Json::parse(R"({"android": {}})"), Json::parse(R"({"ios": 5})")}) {
    const auto options = push::registrationOptions(none);
    EXPECT_EQ(options.authorizationOptions, 0u);
    EXPECT_FALSE(options.clearBadge || options.voip);
  }
}

TEST(PushPureTest, CategoriesTakeYesNoMaybeInOrderAndSkipWhatIsNotAnAction) {
  std::vector<std::string> seen;
  const auto categories = push::notificationCategories(
      Json::parse(R"({
        "invite": {"maybe": {"callback": "later", "title": "Later", "destructive": "yes"},
                   "no": {"callback": "decline", "title": "Decline"}},
        "broken": {"yes": "not an object", "no": {"title": "no callback"}, "maybe": {"callback": "m", "foreground": 1}},
        "empty": 42})"),
      [&](const std::string& id) { seen.push_back(id); });
  // A category is kept even if none of its buttons can be used, so the number 42 still yields
  // "empty" with no actions. The callback reports each identifier in the order of the text.
  ASSERT_EQ(categories.size(), 3u);
  EXPECT_EQ(seen, (std::vector<std::string>{"invite", "broken", "empty"}));
  ASSERT_EQ(categories[0].actions.size(), 2u);
  EXPECT_EQ(categories[0].actions[0].identifier, "decline");  // "no" before "maybe", whatever the text order
  EXPECT_EQ(categories[0].actions[1].identifier, "later");
  EXPECT_TRUE(categories[0].actions[1].destructive);
  EXPECT_FALSE(categories[0].actions[1].foreground);
  // "yes" is not an object and "no" has no callback, so both are skipped. "maybe" stays although
  // it has no title: the callback is what makes an action.
  ASSERT_EQ(categories[1].actions.size(), 1u);
  EXPECT_EQ(categories[1].actions[0].identifier, "m");
  EXPECT_TRUE(categories[1].actions[0].foreground);
  EXPECT_TRUE(categories[2].actions.empty());
  EXPECT_TRUE(push::notificationCategories(Json::array({1})).empty());
}

TEST(PushPureTest, HexadecimalAndMessagingConfiguration) {
  // Each byte takes two lower-case digits, leading zero included. Without the padding 0x00 and
  // 0x0f would shorten the token and make it ambiguous.
  EXPECT_EQ(push::hexadecimalStringFromData({0x00, 0xab, 0x0f, 0xff}), "00ab0fff");
  EXPECT_EQ(push::hexadecimalStringFromData({}), "");
  const auto enabled = push::messagingConfiguration(Json{{"SenderID", "123"}, {"MessagingEnabled", "YES"}});
  EXPECT_EQ(enabled.senderId, "123");
  EXPECT_TRUE(enabled.enabled);
  EXPECT_FALSE(push::messagingConfiguration(Json{{"SenderID", 5}, {"MessagingEnabled", false}}).enabled);
}

// ---- the permission store ----

TEST(PermissionStoreTest, AsksOnceKeepsTheAnswerAndRefusesUnknownNames) {
  vlm::adoptMainThread();
  vlm::test::TempDir dir;
  const std::string path = dir.path() + "/Permissions.json";
  svc::PermissionStore store(path);
  EXPECT_EQ(store.status("notifications"), svc::AuthorizationStatus::NotDetermined);

  int asked = 0;
  std::function<void(bool)> pending;
  std::vector<svc::AuthorizationStatus> answers;
  // Plays the user who has not answered yet: it counts the question and keeps the reply function
  // instead of calling it, so the test decides when the answer arrives.
  auto ask = [&](std::function<void(bool)> answer) {
    ++asked;
    pending = std::move(answer);
  };
  store.request("notifications", ask, [&](svc::AuthorizationStatus s) { answers.push_back(s); });
  store.request("notifications", ask, [&](svc::AuthorizationStatus s) { answers.push_back(s); });
  EXPECT_EQ(asked, 1);  // the second request waits for the open question
  EXPECT_TRUE(answers.empty());
  pending(false);
  // One reply settles both waiting requests, in one go and with the same status.
  EXPECT_EQ(answers, (std::vector{svc::AuthorizationStatus::Denied, svc::AuthorizationStatus::Denied}));
  store.request("notifications", ask, [&](svc::AuthorizationStatus s) { answers.push_back(s); });
  EXPECT_EQ(asked, 1);  // decided: never asked again
  EXPECT_EQ(answers.back(), svc::AuthorizationStatus::Denied);

  // A second store object on the same path has to load its state from the file, which proves that
  // the answer was written and not just remembered.
  EXPECT_EQ(svc::PermissionStore(path).status("notifications"), svc::AuthorizationStatus::Denied);  // kept on disk
  EXPECT_FALSE(store.setStatus("teleport", svc::AuthorizationStatus::Authorized));
  EXPECT_TRUE(store.setStatus("notifications", svc::AuthorizationStatus::NotDetermined));
  // Going back to NotDetermined is stored as well, so a later run would be free to ask again.
  EXPECT_EQ(svc::PermissionStore(path).status("notifications"), svc::AuthorizationStatus::NotDetermined);
}

// ---- `velum sim` requests of the push verbs ----

TEST(PushControlVerbsTest, FilesAreReadAndOptionsTakeTheirValue) {
  vlm::test::TempDir dir;
  const std::string file = dir.write("p.json", R"({"aps": {}})");
  // The result is either the finished request as JSON or a text that says what is wrong with the
  // words, which is why the test asks for the alternative before reading it.
  auto request = vlm::sim::controlRequestFromWords("tap", {file, "--action", "accept"});
  ASSERT_TRUE(std::holds_alternative<Json>(request));
  const Json& fields = std::get<Json>(request);
  EXPECT_EQ(fields["verb"], "tap");
  // The file's content travels as text and not as a parsed object, nor as the path of the file.
  EXPECT_EQ(fields["payload"], R"({"aps": {}})");
  EXPECT_EQ(fields["action"], "accept");
  // A false result means there is nothing to object to in the request.
  EXPECT_FALSE(vlm::sim::checkControlRequest(std::get<Json>(request)));
  // The option may come first.
  EXPECT_TRUE(std::holds_alternative<Json>(vlm::sim::controlRequestFromWords("tap", {"--action", "a", file})));

  struct Refusal {
    const char* verb;
    std::vector<std::string> words;
    const char* needle;
  };
  // Each row breaks one rule of the words: an unreadable file, no file, an option without its
  // value, an unknown option, one file too many, and a name without its further word cut off at
  // the start. Only a fragment of the message is compared.
  for (const auto& [verb, words, needle] : std::vector<Refusal>{
           {"push", {dir.path() + "/missing.json"}, "cannot read"},
           {"push", {}, "push needs PAYLOAD"},
           {"tap", {file, "--action"}, "--action needs a value"},
           {"tap", {file, "--color", "red"}, "unknown option '--color'"},
           {"push", {file, file}, "too many arguments"},
           {"privacy", {"grant"}, "privacy needs NAME"}}) {
    auto refused = vlm::sim::controlRequestFromWords(verb, words);
    ASSERT_TRUE(std::holds_alternative<std::string>(refused)) << verb;
    EXPECT_NE(std::get<std::string>(refused).find(needle), std::string::npos) << std::get<std::string>(refused);
  }
}

// ---- the plugin and the delegate's hooks ----

struct Answer {
  int status = -1;
  Json message;
  // Tells whether the callback stays open for further answers, which registration needs for the
  // notifications that follow it.
  bool keep = false;
};

class PushHooksTest : public ShellFixture {
 protected:
  // The first-launch mark lives in the user defaults, so defaults left over from another test
  // would turn a first launch into a later one.
  void SetUp() override { vlm::UserDefaults::resetShared(); }
  // The application was built with the delegate, so it goes first. The defaults are reset last,
  // after both objects are gone.
  void TearDown() override {
    application.reset();
    delegate.reset();
    vlm::UserDefaults::resetShared();
  }

  // Starts the application with the push plugin mapped; the scenario sets the device.
  void launch(const Json& scenario = Json{{"permissions", {{"notifications", "authorized"}}}},
              const std::map<std::string, std::string>& files = {{"www/index.html", "<html></html>"}}) {
    // Ends an earlier run before starting the next, so a second launch() in one test behaves like
    // a restart in the same data directory. Draining the loop lets tasks left by the old objects
    // finish before the new ones exist.
    application.reset();
    delegate.reset();
    controller.reset();
    vlm::drainMainLoop();
    makeBundle(configWith(feature("PushNotification", "PushPlugin")), files);
    // Must come before the launch, so that the application meets the wanted permissions and errors
    // from its first step on.
    platform.deviceServices->applyScenario(scenario);
    delegate = std::make_shared<AppDelegate>();
    application = std::make_unique<vlm::ui::Application>(platform, delegate);
    application->launch();
    // The fixture's helpers work on this member, so it has to point to the controller the delegate
    // made and not to one of an earlier launch.
    controller = delegate->viewController;
    vlm::drainMainLoop();
  }

  vlm::sim::SimPushNotifications& device() { return platform.deviceServices->simPushNotifications(); }
  std::shared_ptr<PushPlugin> plugin() { return delegate->getCommandInstance("PushNotification"); }

  // Wraps the command in a batch of one, in the page's form [id, service, action, arguments], and
  // runs the queue at once. The answer may still come later, which is why tests follow up with
  // waitFor.
  void send(const std::string& id, const std::string& action, std::vector<Json> args = {}) {
    controller->commandQueue()->enqueueCommandBatch(
        Json::array({Json::array({id, "PushNotification", action, Json(std::move(args))})}).dump());
    controller->commandQueue()->executePending();
  }

  // Every answer sent to `id` so far, in order.
  std::vector<Answer> answers(const std::string& id) {
    // Unlike a single reply, an id can have several answers, spread over scripts or within one.
    // From 1,{"a":1,"b":2},1 the first comma ends the status and the last one starts the keep
    // flag; what lies between is the message, whose own commas do no harm.
    std::vector<Answer> found;
    const std::string prefix = "nativeCallback('" + id + "',";
    for (const auto& script : webView()->evaluatedScripts) {
      // Searching on from at + 1 finds further answers to the same id inside one script.
      for (auto at = script.find(prefix); at != std::string::npos; at = script.find(prefix, at + 1)) {
        // nativeCallback('<id>',<status>,<message>,<keep>, 0)
        std::string rest = script.substr(at + prefix.size());
        rest = rest.substr(0, rest.find(", 0)"));
        Answer answer;
        answer.status = std::stoi(rest.substr(0, rest.find(',')));
        const auto lastComma = rest.rfind(',');
        answer.keep = rest.substr(lastComma + 1) == "1" || rest.substr(lastComma + 1) == "true";
        answer.message = Json::parse(rest.substr(rest.find(',') + 1, lastComma - rest.find(',') - 1));
        found.push_back(answer);
      }
    }
    return found;
  }
  // Waits until `id` has `count` answers; answers them all.
  std::vector<Answer> waitFor(const std::string& id, std::size_t count) {
    // After three seconds the wait gives up and the answers so far are returned, possibly too few,
    // so the size has to be checked as well.
    vlm::spinUntil([&] { return answers(id).size() >= count; }, std::chrono::milliseconds(3000));
    return answers(id);
  }
  // The notifications sent to `id`, once there are at least `count` (or the wait ran out).
  std::vector<Answer> notifications(const std::string& id, std::size_t count = 0) {
    vlm::spinUntil([&] { return notificationsNow(id).size() >= count; }, std::chrono::milliseconds(2000));
    return notificationsNow(id);
  }
  // Registration results and notifications reach the page through the same callback id. Only
  // notifications carry "additionalData", so that key tells them apart.
  std::vector<Answer> notificationsNow(const std::string& id) {
    std::vector<Answer> result;
    for (auto& a : answers(id))
      if (a.message.is_object() && a.message.contains("additionalData")) result.push_back(a);
    return result;
  }
  // Counts whole lines that are equal to the text, so a longer line containing it does not add to
  // the number.
  std::size_t logged(const std::string& line) const {
    std::size_t n = 0;
    for (const auto& l : log.lines()) n += l == line;
    return n;
  }
  // Keeps the main loop running for the full time instead of sleeping, so late tasks get their
  // chance. Tests use it to show that something does not happen. The extra 500 ms make sure the
  // clock check ends the wait and not the timeout.
  void settle(std::chrono::milliseconds time) {
    const auto end = std::chrono::steady_clock::now() + time;
    vlm::spinUntil([&] { return std::chrono::steady_clock::now() >= end; }, time + std::chrono::milliseconds(500));
  }
  // The two steps follow the platform's order: an application becomes inactive before it enters
  // the background, and toForeground() runs the same path in reverse.
  void toBackground() {
    application->resignActive();
    application->enterBackground();
  }
  void toForeground() {
    application->enterForeground();
    application->becomeActive();
    vlm::drainMainLoop();
  }

  std::shared_ptr<AppDelegate> delegate;
  std::unique_ptr<vlm::ui::Application> application;
};

TEST_F(PushHooksTest, RegistersOnceObservedAndRegistersAgainOnEachActivation) {
  launch();
  send("init1", "init", {Json{{"ios", {{"alert", true}}}}});
  auto first = waitFor("init1", 1);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].status, 1);
  // The callback must remain open, as later tokens and all notifications use it.
  EXPECT_TRUE(first[0].keep);
  EXPECT_EQ(first[0].message["registrationType"], "APNS");
  // A token of 32 bytes in hexadecimal has 64 digits.
  EXPECT_EQ(first[0].message["registrationId"].get<std::string>().size(), 64u);

  // A second init: its callback takes over, and an activation answers once, not twice.
  send("init2", "init", {Json{{"ios", {{"alert", true}}}}});
  waitFor("init2", 1);
  toBackground();
  toForeground();
  // Gives a wrong second answer time to arrive; without the wait the counts below could pass too
  // early.
  settle(std::chrono::milliseconds(100));
  EXPECT_EQ(answers("init1").size(), 1u);
  // One answer is from init itself and one from the return to the foreground. If the first init
  // were still observed, there would be a third or init1 would have grown.
  EXPECT_EQ(answers("init2").size(), 2u);

  // init without arguments registers with the defaults.
  send("bare", "init");
  auto bare = waitFor("bare", 1);
  ASSERT_EQ(bare.size(), 1u);
  EXPECT_EQ(bare[0].message["registrationType"], "APNS");
}

TEST_F(PushHooksTest, BadgeIsClearedOnTheFirstActivationAndLaterOnlyWithClearBadge) {
  launch();
  EXPECT_EQ(logged("application first launch: remove badge icon number"), 1u);
  EXPECT_EQ(vlm::UserDefaults::suite("farrow-plugin-push").objectForKey("firstLaunchKey"), true);
  // The text "false" has to be read as false here. Treated as merely present, it would clear the
  // badge on the next activation.
  send("init", "init", {Json{{"ios", {{"clearBadge", "false"}}}}});
  waitFor("init", 1);
  device().setApplicationIconBadgeNumber(5);
  toBackground();
  toForeground();
  EXPECT_EQ(device().applicationIconBadgeNumber(), 5);
  EXPECT_GE(logged("PushPlugin skip clear badge"), 1u);

  send("init2", "init", {Json{{"ios", {{"clearBadge", true}}}}});
  waitFor("init2", 1);
  EXPECT_EQ(device().applicationIconBadgeNumber(), 0);  // at once
  device().setApplicationIconBadgeNumber(4);
  toBackground();
  toForeground();
  EXPECT_EQ(device().applicationIconBadgeNumber(), 0);

  // A later launch in the same data directory is not the first one.
  device().setApplicationIconBadgeNumber(2);
  launch();
  // The log still holds the line of the first launch, so a count of one means that the second
  // launch added none.
  EXPECT_EQ(logged("application first launch: remove badge icon number"), 1u);
}

TEST_F(PushHooksTest, SilentPushHandlerRunsOnceThroughFinish) {
  launch();
  send("init", "init", {Json{{"ios", Json::object()}}});
  waitFor("init", 1);
  toBackground();
  // An empty result means the device took the push; a value would say why it was refused. The
  // application is in the background, so the fetch handler has to wait for finish.
  ASSERT_FALSE(device().receivePush(Json::parse(R"({"aps": {"content-available": 1}, "notId": 9})")));
  auto delivered = notifications("init", 1);
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(delivered[0].message["additionalData"]["foreground"], false);

  send("f1", "finish", {9});
  EXPECT_EQ(waitFor("f1", 1)[0].status, 1);
  EXPECT_EQ(logged("velum-sim: background fetch newData"), 0u);  // 0.1 s later, not at once
  settle(std::chrono::milliseconds(250));
  EXPECT_EQ(logged("velum-sim: background fetch newData"), 1u);
  // The text "9" and the number 9 name the same handler, which was removed when it ran. Finishing
  // it again, or finishing a key that was never stored, still answers with success but must not
  // complete a fetch twice.
  send("f2", "finish", {"9"});  // the same key again: the handler already ran
  send("f3", "finish", {"never-stored"});
  waitFor("f3", 1);
  settle(std::chrono::milliseconds(250));
  EXPECT_EQ(logged("velum-sim: background fetch newData"), 1u);
  EXPECT_EQ(answers("f2")[0].status, 1);

  // Two silent pushes without notId share "handler": the second replaces the first.
  device().receivePush(Json::parse(R"({"aps": {"content-available": "1"}})"));
  device().receivePush(Json::parse(R"({"aps": {"content-available": "1"}, "n": 2})"));
  send("f4", "finish");
  settle(std::chrono::milliseconds(250));
  // Two pushes came in but only one more completion is logged: one from before plus one for the
  // shared key makes 2.
  EXPECT_EQ(logged("velum-sim: background fetch newData"), 2u);

  // An object cannot name a handler, so this is an error instead of a fall back to the shared key.
  send("f5", "finish", {Json::object()});
  EXPECT_EQ(waitFor("f5", 1)[0].status, 9);
}

TEST_F(PushHooksTest, NotificationsWaitForInitAndCarryColdstartFromATap) {
  launch();
  // A tap that opens the application (state inactive), before any init.
  application->resignActive();
  const Json payload = Json::parse(R"({"aps": {"alert": "wake"}, "notId": 3})");
  // No action name stands for a tap on the notification itself and not on one of its buttons.
  ASSERT_FALSE(device().tap(payload, std::nullopt));
  EXPECT_EQ(logged("coldstart"), 1u);
  EXPECT_EQ(logged("velum-sim: notification response completed"), 1u);  // the inactive branch completes too
  vlm::drainMainLoop();
  // Without an init there is no callback to answer, so the message has to be kept until one
  // registers.
  ASSERT_TRUE(plugin()->notificationMessage);  // waiting in the plugin

  send("init", "init", {Json{{"ios", Json::object()}}});
  waitFor("init", 1);
  vlm::drainMainLoop();
  EXPECT_TRUE(notificationsNow("init").empty());  // delivered 0.5 s after registration
  auto delivered = notifications("init", 1);
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(delivered[0].message["message"], "wake");
  EXPECT_EQ(delivered[0].message["additionalData"]["coldstart"], true);
  // The tap had no button, so the key is missing altogether instead of being empty.
  EXPECT_FALSE(delivered[0].message["additionalData"].contains("actionCallback"));

  // While active, a tap on a button arrives at once with its action; coldstart is spent.
  send("cat", "init", {Json::parse(R"({"ios": {"categories": {"c": {"yes": {"callback": "ok", "title": "OK"}}}}})")});
  waitFor("cat", 1);
  // The tap is accepted because the init just above registered category "c" with a button whose
  // callback is "ok". The last check of this test uses an unknown button name and gets a refusal.
  ASSERT_FALSE(device().tap(Json::parse(R"({"aps": {"alert": "x", "category": "c"}})"), "ok"));
  auto tapped = notifications("cat", 1);
  ASSERT_EQ(tapped.size(), 1u);
  EXPECT_EQ(tapped[0].message["additionalData"]["actionCallback"], "ok");
  // The mark belongs to the tap that opened the application and was used up by the first message.
  EXPECT_EQ(tapped[0].message["additionalData"]["coldstart"], false);
  EXPECT_TRUE(device().tap(Json::parse(R"({"aps": {"category": "c"}})"), "missing"));
}

TEST_F(PushHooksTest, RegistrationErrorsEndTheCallback) {
  launch(Json{{"permissions", {{"notifications", "authorized"}}}, {"pushRegistrationError", "no distributor"}});
  send("init", "init", {Json{{"ios", Json::object()}}});
  auto failed = waitFor("init", 1);
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].status, 9);
  EXPECT_EQ(failed[0].message, " - no distributor");
  // A failed registration closes the callback, so the page gets exactly this one answer.
  EXPECT_FALSE(failed[0].keep);

  // An empty token is an error, never a result without "registrationId".
  send("init2", "init", {Json{{"ios", Json::object()}}});
  waitFor("init2", 1);
  // Calls the plugin directly, past the device, since the device is set to fail and would not hand
  // out an empty token.
  plugin()->didRegisterForRemoteNotificationsWithDeviceToken({});
  vlm::drainMainLoop();
  auto empty = answers("init2");
  // The first of the two is the registration error from the scenario, the second the answer to the
  // empty token.
  ASSERT_EQ(empty.size(), 2u);
  EXPECT_EQ(empty[1].status, 9);
  EXPECT_EQ(empty[1].message, "No device token");
  // A VoIP token of any length is read as long as it is.
  plugin()->didUpdatePushCredentials({0x01, 0xa0, 0xff});
  vlm::drainMainLoop();
  // Three bytes give six digits, and the leading zero of 0x01 is kept.
  EXPECT_EQ(answers("init2").back().message["registrationId"], "01a0ff");
}

TEST_F(PushHooksTest, VoIPModeIgnoresTheOtherOptionsAndDeliversVoIPPushes) {
  launch();
  send("voip", "init", {Json{{"ios", {{"voip", "true"}, {"clearBadge", true}, {"alert", true}}}}});
  auto registered = waitFor("voip", 1);
  ASSERT_EQ(registered.size(), 1u);
  EXPECT_EQ(registered[0].message["registrationType"], "APNS");
  EXPECT_EQ(registered[0].message["registrationId"].get<std::string>().size(), 64u);
  // "alert" and "clearBadge" are set on purpose: in VoIP mode neither may lead to a normal
  // registration.
  EXPECT_EQ(logged("Push Plugin register called"), 0u);  // no registration, no badge change
  EXPECT_EQ(logged("VoIPPush Plugin register success"), 1u);
  ASSERT_FALSE(device().receivePush(Json::parse(R"({"aps": {"alert": "call"}, "caller": "x"})")));
  auto delivered = notifications("voip", 1);
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(delivered[0].message["message"], "call");
  EXPECT_EQ(logged("VoIP Notification received"), 1u);
}

TEST_F(PushHooksTest, MessagingModeReportsTheClientsTokenSubscribesTopicsAndFollowsRefreshes) {
  // The messaging mode is chosen by the plist in the bundle and not by the init options, so the
  // file has to be there before the launch.
  launch(Json{{"permissions", {{"notifications", "authorized"}}}},
         {{"www/index.html", "<html></html>"},
          {"PushMessaging.plist",
           "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
           "<key>SenderID</key><string>4711</string><key>MessagingEnabled</key><string>YES</string></dict></plist>\n"}});
  send("fcm", "init", {Json::parse(R"({"ios": {"alert": true, "topics": ["a", "b"], "fcmSandbox": "true"}})")});
  auto registered = waitFor("fcm", 1);
  ASSERT_EQ(registered.size(), 1u);
  EXPECT_EQ(registered[0].message["registrationType"], "FCM");
  const std::string token = registered[0].message["registrationId"];
  // rfind with position 0 only matches at the very start, so this tests a prefix. The sender
  // number from the plist is part of the token.
  EXPECT_EQ(token.rfind("https://push.velum-sim.invalid/4711/", 0), 0u) << token;
  for (const char* line : {"FCM Sender ID 4711", "Using FCM Notification", "Using FCM Sandbox", "subscribe to topic: a",
                           "velum-sim: subscribed to topic b"})
    EXPECT_EQ(logged(line), 1u) << line;
  settle(std::chrono::milliseconds(100));
  EXPECT_EQ(answers("fcm").size(), 1u);  // the device token is not reported in this mode

  device().refreshTokens();
  auto refreshed = waitFor("fcm", 2);
  ASSERT_EQ(refreshed.size(), 2u);
  EXPECT_EQ(refreshed[1].message["registrationType"], "FCM");
  // The second answer comes without a new init, through the callback that was kept open, and has
  // to bring a different token.
  EXPECT_NE(refreshed[1].message["registrationId"], token);
  EXPECT_EQ(logged("The FCM registration token needs to be changed."), 1u);
}

TEST_F(PushHooksTest, HasPermissionAnswersEveryStatus) {
  struct Case {
    const char* status;
    bool enabled;
  };
  launch();
  int n = 0;
  for (const auto& [status, enabled] : std::vector<Case>{
           {"authorized", true}, {"provisional", true}, {"denied", false}, {"notDetermined", false}}) {
    // The permission changes while the application runs, so each query must look at the current
    // status and not at one kept from the launch.
    platform.deviceServices->applyScenario(Json{{"permissions", {{"notifications", status}}}});
    const std::string id = "perm" + std::to_string(++n);
    send(id, "hasPermission");
    auto answer = waitFor(id, 1);
    ASSERT_EQ(answer.size(), 1u) << status;
    EXPECT_EQ(answer[0].message, (Json{{"isEnabled", enabled}})) << status;
  }
}

TEST_F(PushHooksTest, NotDeterminedAsksWithTheShellDialogAndDeniedNeverRegisters) {
  launch(Json{{"permissions", {{"notifications", "notDetermined"}}}});
  // Queued before init, because the question is answered from this list as soon as the dialog
  // opens.
  platform.dialogAnswers.push_back({"Don't Allow", ""});
  send("init", "init", {Json{{"ios", {{"alert", true}}}}});
  // A fixed wait is needed, as a refusal sends nothing that waitFor could wait for.
  settle(std::chrono::milliseconds(200));
  ASSERT_EQ(platform.shownAlerts.size(), 1u);
  EXPECT_EQ(platform.shownAlerts[0].buttons, (std::vector<std::string>{"Allow", "Don't Allow"}));
  EXPECT_TRUE(answers("init").empty());  // refused: neither result nor error
  EXPECT_EQ(platform.deviceServices->permissions().status("notifications"), svc::AuthorizationStatus::Denied);
  toBackground();
  toForeground();
  settle(std::chrono::milliseconds(100));
  EXPECT_EQ(platform.shownAlerts.size(), 1u);  // asked once
}

TEST_F(PushHooksTest, OtherActionsAnswerTheirTexts) {
  launch();
  int calls = 0;
  struct Case {
    const char* action;
    std::vector<Json> args;
    int status;
    Json message;
  };
  device().receivePush(Json::object());  // nothing to show, nothing delivered before init
  // The rows run in this order on one device and build on each other: 12 is read back because the
  // row before has set it, and the later rows without a usable number put it to 0.
  for (const auto& c : std::vector<Case>{
           {"subscribe", {"news"}, 1, "Successfully subscribe to topic news"},
           {"subscribe", {}, 1, "There is no topic to subscribe"},
           {"unsubscribe", {"news"}, 1, "Successfully unsubscribe from topic news"},
           {"unsubscribe", {nullptr}, 1, "There is no topic to unsubscribe"},
           {"setApplicationIconBadgeNumber", {Json{{"badge", 12}}}, 1, "app badge count set to 12"},
           {"getApplicationIconBadgeNumber", {}, 1, 12},
           {"setApplicationIconBadgeNumber", {Json{{"badge", "not a number"}}}, 1, "app badge count set to 0"},
           {"setApplicationIconBadgeNumber", {}, 1, "app badge count set to 0"},
           {"clearAllNotifications", {}, 1, "cleared all notifications"},
           {"clearNotification", {7}, 1, "Cleared notification with ID: 7"},
           {"clearNotification", {}, 9, "clearNotification needs a notification id"},
           {"unregister", {}, 1, "unregistered"},
           {"unregister", {Json::array({"a", "b"})}, 1, "unregistered"}}) {
    // Some actions occur more than once, so the running number keeps their answers apart, as in
    // subscribe1 and subscribe2.
    const std::string id = std::string(c.action) + std::to_string(++calls);
    send(id, c.action, c.args);
    auto answer = waitFor(id, 1);
    ASSERT_EQ(answer.size(), 1u) << c.action << " " << Json(c.args).dump();
    EXPECT_EQ(answer[0].status, c.status) << c.action << " " << Json(c.args).dump();
    EXPECT_EQ(answer[0].message, c.message) << c.action << " " << Json(c.args).dump();
  }
  EXPECT_EQ(logged("velum-sim: subscribed to topic news"), 1u);
  // The last row passes a list of topics to unregister, and each of them is unsubscribed on its
  // own.
  EXPECT_EQ(logged("unsubscribe from topic: b"), 1u);
}

TEST_F(PushHooksTest, ClearNotificationRemovesOnlyMatchingDeliveredOnes) {
  launch();
  send("init", "init", {Json{{"ios", Json::object()}}});
  waitFor("init", 1);
  toBackground();
  for (const char* payload : {R"({"aps": {"alert": "a"}, "notId": 7})", R"({"aps": {"alert": "b"}, "notId": "8"})",
                              R"({"aps": {"alert": "c"}})"})
    device().receivePush(Json::parse(payload));
  // The pushes arrive while the application is in the background, so they are shown and stay in
  // the delivered list where they can be cleared.
  ASSERT_EQ(device().deliveredNotifications().size(), 3u);
  send("clear", "clearNotification", {"7"});
  EXPECT_EQ(waitFor("clear", 1)[0].message, "Cleared notification with ID: 7");
  ASSERT_EQ(device().deliveredNotifications().size(), 2u);
  // The text "7" has removed the one whose identifier was the number 7. The one with "8" has moved
  // to the front, and the one without an identifier is still there as the second.
  EXPECT_EQ(device().deliveredNotifications()[0]["notId"], "8");
}

}  // namespace
