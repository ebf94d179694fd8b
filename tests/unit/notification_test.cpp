// Native dialogs: answers by button number and text, one dialog at a time,
// refused button lists, and the beep count.
#include <gtest/gtest.h>

#include "platform/runtime/MainLoop.h"
#include "plugins/device/VLMNotification.h"
#include "tests/support/ShellFixture.h"

using vlm::test::FakePlatform;
using vlm::test::ShellFixture;

namespace {

// The status of -1 stands for no answer, so a default Answer cannot pass for the 1 or 9 the tests
// expect.
struct Answer {
  int status = -1;
  Json message;
};

class NotificationTest : public ShellFixture {
 protected:
  // The bundle comes first, since the controller is loaded from it; its config ties the
  // "Notification" service to the plugin under test.
  void SetUp() override {
    makeBundle(configWith(vlm::test::feature("Notification", "VLMNotification")));
    loadController();
  }
  // Each message gets a new callback id, which lets a test tell the answers apart. The main loop
  // is drained before returning, so whatever can be answered without a further button press is
  // already among the evaluated scripts.
  std::string send(const std::string& action, Json arguments) {
    const std::string id = "Notification" + std::to_string(++sent_);
    webView()->postMessage("velum", Json::array({id, "Notification", action, std::move(arguments)}));
    vlm::drainMainLoop();
    return id;
  }
  // Every answer `id` got, in order.
  std::vector<Answer> answersTo(const std::string& id) {
    std::vector<Answer> answers;
    // The closing quote and comma are part of the match, so "Notification1" does not also collect
    // the answers to "Notification10".
    const std::string head = "velum.require('velum/exec').nativeCallback('" + id + "',";
    for (const auto& script : webView()->evaluatedScripts) {
      if (script.rfind(head, 0) != 0) continue;
      const std::string rest = script.substr(head.size());
      // The status ends at the first comma, but the message can contain commas itself, as
      // {"buttonIndex":1,"input1":"Ada"} does. Its end is therefore found by cutting the fixed
      // tail off the script. That tail includes a keep flag of 0; an answer that keeps its
      // callback would not parse correctly here.
      const auto comma = rest.find(',');
      // <status>,<message>,<keep>, 0)
      const std::string message = rest.substr(comma + 1, rest.size() - comma - 1 - std::string(",0, 0)").size());
      answers.push_back({std::stoi(rest.substr(0, comma)), Json::parse(message)});
    }
    return answers;
  }
  // Both a missing and a repeated answer fail the test. With none, a default Answer is returned so
  // that the caller's checks can still run.
  Answer onlyAnswerTo(const std::string& id) {
    auto answers = answersTo(id);
    EXPECT_EQ(answers.size(), 1u) << "answers to " << id;
    return answers.empty() ? Answer{} : answers.front();
  }
  int sent_ = 0;
};

struct DialogCase {
  const char* what;
  const char* action;
  Json arguments;
  std::vector<std::string> buttonsShown;
  // nullopt means a dialog without a text field; an empty string means a field that starts out
  // blank.
  std::optional<std::string> fieldShown;
  // The label of the button to press and the text in the field at that moment.
  FakePlatform::DialogAnswer pressed;
  // A plain button number for alert and confirm, an object with the number and the text for
  // prompt.
  Json answer;
};

class DialogAnswers : public NotificationTest, public ::testing::WithParamInterface<DialogCase> {};

TEST_P(DialogAnswers, ShowTheButtonsAndAnswerThePressedOne) {
  const DialogCase& c = GetParam();
  // Has to be set before the message is sent, because send() runs the dialog through to its
  // answer.
  platform.dialogAnswers = {c.pressed};
  const std::string id = send(c.action, c.arguments);
  ASSERT_EQ(platform.shownAlerts.size(), 1u);
  EXPECT_EQ(platform.shownAlerts[0].buttons, c.buttonsShown);
  EXPECT_EQ(platform.shownAlerts[0].textFieldDefault, c.fieldShown);
  const Answer answer = onlyAnswerTo(id);
  EXPECT_EQ(answer.status, 1);
  EXPECT_EQ(answer.message, c.answer);
}

// Buttons are numbered from 1 in the order shown, so "Cancel" in OK, Cancel answers 2. Labels left
// out give OK for alert and OK, Cancel for confirm, whereas an empty list gives a single OK. A
// null default text for prompt shows an empty field, not a missing one.
INSTANTIATE_TEST_SUITE_P(
    Cases, DialogAnswers,
    ::testing::Values(
        DialogCase{"alert", "alert", Json::array({"Saved", "Notes", "Fine"}), {"Fine"}, std::nullopt, {"Fine", ""}, 1},
        DialogCase{"alert without a label", "alert", Json::array({"Saved"}), {"OK"}, std::nullopt, {"OK", ""}, 1},
        DialogCase{"confirm second of two",
                   "confirm",
                   Json::array({"Sure?", "T", Json::array({"OK", "Cancel"})}),
                   {"OK", "Cancel"},
                   std::nullopt,
                   {"Cancel", ""},
                   2},
        DialogCase{
            "confirm without labels", "confirm", Json::array({"Sure?"}), {"OK", "Cancel"}, std::nullopt, {"OK", ""}, 1},
        DialogCase{"confirm with an empty list",
                   "confirm",
                   Json::array({"Sure?", "T", Json::array()}),
                   {"OK"},
                   std::nullopt,
                   {"OK", ""},
                   1},
        DialogCase{"prompt left unchanged",
                   "prompt",
                   Json::array({"Name?", "T", Json::array({"OK"}), "Ada"}),
                   {"OK"},
                   "Ada",
                   {"OK", "Ada"},
                   Json({{"buttonIndex", 1}, {"input1", "Ada"}})},
        DialogCase{"prompt typed into, third button",
                   "prompt",
                   Json::array({"Name?", "T", Json::array({"A", "B", "C"}), nullptr}),
                   {"A", "B", "C"},
                   "",
                   {"C", "Grace"},
                   Json({{"buttonIndex", 3}, {"input1", "Grace"}})}),
    vlm::test::namedBy([](const DialogCase& c) { return c.what; }));

// No answers are queued here, so each dialog stays open until the test presses a button. The null
// label list of the third one is accepted and means the default labels.
TEST_F(NotificationTest, DialogsWaitForTheOneBeforeThemAndAnswerTheirOwnCallbacks) {
  const std::string first = send("alert", Json::array({"first"}));
  const std::string second = send("confirm", Json::array({"second"}));
  const std::string third = send("prompt", Json::array({"third", "T", nullptr, "x"}));
  ASSERT_EQ(platform.openAlerts.size(), 1u) << "only the first dialog is shown while it is open";
  EXPECT_EQ(platform.openAlerts[0].message, "first");

  // Takes a button index from 0, while the page is answered from 1: press(1) arrives as 2. The
  // alert is moved out and erased before its completion runs, because finishing one dialog puts
  // the next into the same list.
  auto press = [&](std::size_t button, const std::string& text) {
    vlm::ui::Alert open = std::move(platform.openAlerts.front());
    platform.openAlerts.erase(platform.openAlerts.begin());
    open.completion(button, text);
    vlm::drainMainLoop();
  };
  press(0, "");
  ASSERT_EQ(platform.openAlerts.size(), 1u);
  EXPECT_EQ(platform.openAlerts[0].message, "second");
  // Showing the second dialog must not answer it, nor may the first press be credited to it.
  EXPECT_TRUE(answersTo(second).empty());
  press(1, "");
  ASSERT_EQ(platform.openAlerts.size(), 1u);
  EXPECT_EQ(platform.openAlerts[0].message, "third");
  press(0, "typed");
  EXPECT_TRUE(platform.openAlerts.empty());

  EXPECT_EQ(onlyAnswerTo(first).message, 1);
  EXPECT_EQ(onlyAnswerTo(second).message, 2);
  EXPECT_EQ(onlyAnswerTo(third).message, Json({{"buttonIndex", 1}, {"input1", "typed"}}));
}

TEST_F(NotificationTest, ButtonListsThatAreNotArraysOfTextsAreRefused) {
  // A comma-separated text is not split into labels, and one element that is not a text spoils the
  // whole list. A null element is refused even though null in place of the list is allowed.
  const Json refused[] = {"OK,Cancel", Json::array({1, 2}), Json::array({"OK", nullptr}), Json::object(), true};
  for (const Json& labels : refused) {
    for (const char* action : {"confirm", "prompt"}) {
      const Answer answer = onlyAnswerTo(send(action, Json::array({"m", "t", labels})));
      EXPECT_EQ(answer.status, 9) << action << " " << labels;
      EXPECT_EQ(answer.message, VLMNotification::kButtonLabelsError) << action << " " << labels;
    }
  }
  // The refusal comes before anything is shown, so no dialog is left for the user to dismiss.
  EXPECT_TRUE(platform.shownAlerts.empty());
}

TEST_F(NotificationTest, BeepPlaysTheCountBetweenOneAndTheCap) {
  // Fractions are cut off, so 2.7 plays 2. Zero and negative counts are raised to 1, and a missing
  // count or a text such as "3" also plays 1.
  const std::pair<Json, int> cases[] = {
      {nullptr, 1}, {3, 3}, {0, 1}, {-4, 1}, {2.7, 2}, {1e9, VLMNotification::kMostBeeps}, {"3", 1}};
  auto& sounds = platform.deviceServices->simSystemSounds();
  for (const auto& [count, played] : cases) {
    // The counter runs on through all cases, so only the difference belongs to this one.
    const int before = sounds.beepsPlayed();
    // null in the table stands for a message without any argument.
    const std::string id = send("beep", count.is_null() ? Json::array() : Json::array({count}));
    EXPECT_EQ(sounds.beepsPlayed() - before, played) << count;
    EXPECT_EQ(onlyAnswerTo(id).status, 1) << count;
  }
}

}  // namespace
