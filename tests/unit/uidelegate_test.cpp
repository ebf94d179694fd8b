// The web view's UI delegate: the page's alert, confirm and prompt as native
// dialogs (title, buttons, answers), and new windows either loaded in place
// or opened as separate web views over the root view controller.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/runtime/MainLoop.h"
#include "platform/ui/Application.h"
#include "shell/VLMViewController.h"
#include "tests/support/ShellFixture.h"
#include "webview/VLMWebViewEngine.h"
#include "webview/VLMWebViewUIDelegate.h"

namespace {

using vlm::test::FakePlatform;
using vlm::test::FakeWebView;
using vlm::test::ShellFixture;
using vlm::ui::NavigationAction;

const char* kInfoPlist = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
  <key>CFBundleDisplayName</key><string>Velum Demo</string>
</dict></plist>)";

// The parsed URL is dereferenced without a check, so the text must be a valid URL. Leaving
// targetsMainFrame false describes a link that asks for a new window.
NavigationAction newWindowAction(const std::string& url, bool targetsMainFrame = false) {
  NavigationAction action;
  action.request.url = *vlm::URL::parse(url);
  action.navigationType = vlm::ui::NavigationType::LinkActivated;
  action.targetsMainFrame = targetsMainFrame;
  return action;
}

class UIDelegateTest : public ShellFixture {
 protected:
  // Passing nullopt leaves the preference out of the configuration, so the default is tested,
  // while true or false writes it explicitly. The files are taken by value because the start page
  // and the property list are added to them.
  void load(std::optional<bool> allowNewWindows = std::nullopt, std::map<std::string, std::string> files = {}) {
    files["www/index.html"] = "<html></html>";
    // A property list from the caller wins, which the test without a display name depends on.
    if (!files.count("Info.plist")) files["Info.plist"] = kInfoPlist;
    std::string preferences;
    if (allowNewWindows) {
      preferences = std::string("<preference name=\"AllowNewWindows\" value=\"") +
                    (*allowNewWindows ? "true" : "false") + "\"/>";
    }
    makeBundle(configWith(preferences), files);
    loadController();
    mainView = webView();
    // ASSERT macros return from the function they stand in, so this helper has to return void.
    ASSERT_TRUE(mainView);
    delegate = std::dynamic_pointer_cast<VLMWebViewUIDelegate>(mainView->uiDelegate());
    ASSERT_TRUE(delegate) << "the engine's web view has no UI delegate of its own";
  }

  // The web view that was current when load() ran, kept so that tests can compare it with the
  // windows the delegate creates later.
  std::shared_ptr<FakeWebView> mainView;
  std::shared_ptr<VLMWebViewUIDelegate> delegate;
};

// What the page got back from one dialog.
using PageAnswer = std::variant<std::monostate, bool, std::optional<std::string>>;
enum class Dialog { Alert, Confirm, Prompt };

// The callbacks write to a local variable by reference, so the dialog must be answered before this
// function returns: either a press is queued in platform.dialogAnswers, or the delegate answers by
// itself. A test that leaves a dialog open calls the delegate directly. An alert has no value to
// give, so its answer stays monostate.
PageAnswer runDialog(VLMWebViewUIDelegate& delegate, vlm::ui::WebView& view, Dialog dialog, bool* answered) {
  PageAnswer answer;
  *answered = false;
  switch (dialog) {
    case Dialog::Alert:
      delegate.runJavaScriptAlertPanel(view, "hello", [&] { *answered = true; });
      break;
    case Dialog::Confirm:
      delegate.runJavaScriptConfirmPanel(view, "sure?", [&](bool ok) {
        answer = ok;
        *answered = true;
      });
      break;
    case Dialog::Prompt:
      delegate.runJavaScriptTextInputPanel(view, "name?", "Ada", [&](std::optional<std::string> text) {
        // The optional is stored as it is, so a cancelled prompt (an empty optional) stays
        // distinct from an empty text and from an alert's monostate.
        answer = text;
        *answered = true;
      });
      break;
  }
  return answer;
}

}  // namespace

// ---- dialogs ----

TEST_F(UIDelegateTest, DialogsShowTheAppNameAndGiveThePageThePressedButtonsAnswer) {
  load();
  // A press is the title of the button followed by the text typed. A textField of nullopt means
  // that the dialog must have no text field at all.
  struct Case {
    Dialog dialog;
    FakePlatform::DialogAnswer press;
    std::string message;
    std::vector<std::string> buttons;
    std::optional<std::string> textField;
    PageAnswer expected;
  } cases[] = {
      {Dialog::Alert, {"OK", ""}, "hello", {"OK"}, std::nullopt, std::monostate{}},
      {Dialog::Confirm, {"OK", ""}, "sure?", {"OK", "Cancel"}, std::nullopt, true},
      {Dialog::Confirm, {"Cancel", ""}, "sure?", {"OK", "Cancel"}, std::nullopt, false},
      {Dialog::Prompt, {"OK", "Grace"}, "name?", {"OK", "Cancel"}, "Ada", std::optional<std::string>("Grace")},
      {Dialog::Prompt, {"OK", ""}, "name?", {"OK", "Cancel"}, "Ada", std::optional<std::string>("")},
      // Cancel gives the page null even when text was typed.
      {Dialog::Prompt, {"Cancel", "Grace"}, "name?", {"OK", "Cancel"}, "Ada", std::optional<std::string>()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message + " pressing " + c.press.button);
    // Emptied for each case, so that the count of one below speaks only of this dialog.
    platform.shownAlerts.clear();
    platform.dialogAnswers = {c.press};
    bool answered = false;
    PageAnswer got = runDialog(*delegate, *mainView, c.dialog, &answered);
    EXPECT_TRUE(answered);
    EXPECT_EQ(got, c.expected);
    ASSERT_EQ(platform.shownAlerts.size(), 1u);
    const auto& alert = platform.shownAlerts[0];
    EXPECT_EQ(alert.title, "Velum Demo");
    EXPECT_EQ(alert.message, c.message);
    EXPECT_EQ(alert.buttons, c.buttons);
    // The field must start with the page's default "Ada", whatever the press then types into it.
    EXPECT_EQ(alert.textFieldDefault, c.textField);
  }
}

// No press is queued here, so the dialog stays open and the test answers it by hand through its
// completion.
TEST_F(UIDelegateTest, ThePageWaitsUntilTheDialogIsAnswered) {
  load();
  bool answered = false;
  std::optional<bool> confirmed;
  delegate->runJavaScriptConfirmPanel(*mainView, "sure?", [&](bool ok) {
    answered = true;
    confirmed = ok;
  });
  // Draining the loop shows that no queued work answers in the user's place.
  vlm::drainMainLoop();
  EXPECT_FALSE(answered);
  ASSERT_EQ(platform.openAlerts.size(), 1u);
  // Index 0 is the first button, "OK", so the page must get true.
  platform.openAlerts[0].completion(0, "");
  EXPECT_EQ(confirmed, std::optional<bool>(true));
}

TEST_F(UIDelegateTest, ButtonTextsComeFromTheBundlesStringsTable) {
  // "Cancel" has no entry there: the key itself is shown.
  load(std::nullopt,
       {{"Localizable.strings", "/* buttons */\n\"OK\" = \"D'accord \\\"oui\\\"\";\n\"Other\" = \"x\";\n"}});
  // The press names the button by its translated text, with the escaped quotes of the table
  // resolved. The page still gets true, so the answer does not hang on the literal word "OK".
  platform.dialogAnswers = {{"D'accord \"oui\"", ""}};
  bool answered = false;
  PageAnswer got = runDialog(*delegate, *mainView, Dialog::Confirm, &answered);
  EXPECT_EQ(got, PageAnswer(true));
  ASSERT_EQ(platform.shownAlerts.size(), 1u);
  EXPECT_EQ(platform.shownAlerts[0].buttons, (std::vector<std::string>{"D'accord \"oui\"", "Cancel"}));
}

TEST_F(UIDelegateTest, WithoutADisplayNameTheTitleIsEmpty) {
  load(std::nullopt, {{"Info.plist", "<plist version=\"1.0\"><dict/></plist>"}});
  platform.dialogAnswers = {{"OK", ""}};
  bool answered = false;
  runDialog(*delegate, *mainView, Dialog::Alert, &answered);
  ASSERT_EQ(platform.shownAlerts.size(), 1u);
  EXPECT_EQ(platform.shownAlerts[0].title, "");
}

// The delegate is built directly, with an empty last argument, so it has no controller to present
// on. The page must still get an answer, or its script would go on waiting: false for confirm,
// null for prompt, and a plain completion for alert.
TEST(UIDelegateAlone, WithTheRootControllerGoneThePageGetsTheDismissedAnswerAtOnce) {
  FakePlatform platform;
  auto view = std::static_pointer_cast<FakeWebView>(platform.makeWebView({}, {}));
  VLMWebViewUIDelegate delegate("T", true, {});
  for (Dialog dialog : {Dialog::Alert, Dialog::Confirm, Dialog::Prompt}) {
    bool answered = false;
    PageAnswer got = runDialog(delegate, *view, dialog, &answered);
    EXPECT_TRUE(answered);
    if (dialog == Dialog::Confirm) {
      EXPECT_EQ(got, PageAnswer(false));
    }
    if (dialog == Dialog::Prompt) {
      EXPECT_EQ(got, PageAnswer(std::optional<std::string>()));
    }
  }
  EXPECT_TRUE(platform.shownAlerts.empty());
  EXPECT_EQ(delegate.createWebView(*view, newWindowAction("https://example.com/popup")), nullptr);
}

// ---- new windows ----

TEST_F(UIDelegateTest, WithoutNewWindowsTheNewPageLoadsInTheSameWebView) {
  load();  // "AllowNewWindows" defaults to false
  EXPECT_FALSE(delegate->allowNewWindows);
  const auto viewsBefore = platform.webViews.size();
  const auto loadsBefore = mainView->loads.size();

  // The null result tells the caller that there is no new web view. The request goes to the opener
  // instead, which the load count and the last load below confirm.
  EXPECT_EQ(delegate->createWebView(*mainView, newWindowAction("https://example.com/popup")), nullptr);

  EXPECT_EQ(platform.webViews.size(), viewsBefore);
  ASSERT_EQ(mainView->loads.size(), loadsBefore + 1);
  EXPECT_EQ(mainView->loads.back(), "request https://example.com/popup");
  EXPECT_TRUE(controller->presentedViewControllers().empty());
  EXPECT_TRUE(delegate->windows.empty());
}

TEST_F(UIDelegateTest, ANavigationAimedAtTheMainFrameOpensNothing) {
  // Each round loads a new bundle and controller, so the counts to compare with are taken after
  // load(). The result is the same for both settings: no new view and no load in the old one.
  for (bool allow : {false, true}) {
    SCOPED_TRACE(allow);
    load(allow);
    const auto viewsBefore = platform.webViews.size();
    const auto loadsBefore = mainView->loads.size();
    EXPECT_EQ(delegate->createWebView(*mainView, newWindowAction("https://example.com/x", true)), nullptr);
    EXPECT_EQ(platform.webViews.size(), viewsBefore);
    EXPECT_EQ(mainView->loads.size(), loadsBefore);
    EXPECT_TRUE(delegate->windows.empty());
  }
}

TEST_F(UIDelegateTest, NewWindowsAreSeparateWebViewsOverTheScreenUntilTheyClose) {
  load(true);
  ASSERT_TRUE(delegate->allowNewWindows);
  const auto loadsBefore = mainView->loads.size();

  // Unlike the case without new windows, the result here is a web view of its own, and the opener
  // must not load anything.
  auto first = delegate->createWebView(*mainView, newWindowAction("https://example.com/one"));
  ASSERT_TRUE(first);
  EXPECT_NE(first, mainView);
  EXPECT_EQ(platform.lastWebView(), first);
  EXPECT_EQ(mainView->loads.size(), loadsBefore);  // the opener keeps its page
  // Same frame and configuration (one process pool, the bridge channel), same delegates.
  EXPECT_EQ(first->frame(), mainView->frame());
  EXPECT_EQ(first->configuration().processPool, mainView->configuration().processPool);
  EXPECT_TRUE(first->configuration().scriptMessageHandlers.count("velum"));
  EXPECT_EQ(first->uiDelegate(), mainView->uiDelegate());
  EXPECT_EQ(first->navigationDelegate(), mainView->navigationDelegate());

  // Presented over the root view controller, filling its view.
  ASSERT_EQ(controller->presentedViewControllers().size(), 1u);
  EXPECT_EQ(controller->presentedViewControllers()[0]->view(), first);
  EXPECT_EQ(first->superview(), controller->view());
  EXPECT_EQ(first->frame(), controller->view()->bounds());
  ASSERT_EQ(delegate->windows.size(), 1u);
  // The delegate's list and the controller's presented list must name the same controllers. The
  // closing checks further down rely on both shrinking together.
  EXPECT_EQ(delegate->windows[0], controller->presentedViewControllers()[0]);

  // This window is opened from the first window rather than from the main view, and it is kept in
  // the same list.
  auto second = delegate->createWebView(*first, newWindowAction("https://example.com/two"));
  ASSERT_TRUE(second);
  EXPECT_EQ(delegate->windows.size(), 2u);

  // A web view that is no new window (the main one) closing changes nothing.
  delegate->webViewDidClose(*mainView);
  EXPECT_EQ(delegate->windows.size(), 2u);
  EXPECT_EQ(controller->presentedViewControllers().size(), 2u);

  // The first window's script closes it: only that one goes.
  delegate->webViewDidClose(*first);
  // The older window closes while the newer one is still up, so the window to remove has to be
  // found by its web view and not by its place at the end of the list.
  ASSERT_EQ(delegate->windows.size(), 1u);
  EXPECT_EQ(delegate->windows[0]->view(), second);
  ASSERT_EQ(controller->presentedViewControllers().size(), 1u);
  EXPECT_EQ(controller->presentedViewControllers()[0]->view(), second);
  // Leaving the list is not enough: the closed view must also be gone from the controller's view,
  // while the second one stays there.
  EXPECT_EQ(first->superview(), nullptr);
  EXPECT_EQ(second->superview(), controller->view());

  delegate->webViewDidClose(*second);
  EXPECT_TRUE(delegate->windows.empty());
  EXPECT_TRUE(controller->presentedViewControllers().empty());
}
