#pragma once
// Home-screen quick actions and firm presses (service "ThreeDeeTouch"). The
// page sets the application's quick actions, asks whether firm presses can
// be told apart, and watches them; a quick action the user picks reaches the
// page as a call of "ThreeDeeTouch.onHomeIconPressed", held back until the
// page has said it is ready (`deviceIsReady`).
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/runtime/Json.h"
#include "platform/services/QuickActions.h"
#include "shell/VLMPlugin.h"

class ThreeDeeTouch : public VLMNamedPlugin<ThreeDeeTouch> {
 public:
  static constexpr const char* kClassName = "ThreeDeeTouch";
  static constexpr const char* kServiceName = "ThreeDeeTouch";
  const VLMActionTable& actions() const override;

  void deviceIsReady(const VLMInvokedUrlCommand& command);
  void isAvailable(const VLMInvokedUrlCommand& command);
  void watchForceTouches(const VLMInvokedUrlCommand& command);
  void configureQuickActions(const VLMInvokedUrlCommand& command);
  void enableLinkPreview(const VLMInvokedUrlCommand& command);
  void disableLinkPreview(const VLMInvokedUrlCommand& command);

  // Evaluates `js` in the page once it is ready; calls that come earlier wait,
  // in order, for `deviceIsReady`.
  void callJavascriptFunctionWhenAvailable(const std::string& js);

  // A new page must say again that it is ready; its force-touch watcher is gone.
  void onReset() override;
  void dispose() override;

  bool initDone = false;

  // Posted on the main thread once configureQuickActions has written the new
  // quick actions (the installed desktop entry follows them).
  static constexpr const char* kQuickActionsDidChangeNotification = "VLMQuickActionsDidChangeNotification";

  // Presses at or above this percentage of the maximum force are firm.
  static constexpr int kFirmPercentage = 75;

 private:
  void reportForcePress(const vlm::services::ForcePress& press);
  vlm::services::QuickActions* quickActions() const;

  std::vector<std::string> pendingCalls_;
  std::optional<std::string> forceCallbackId_;
  double lastReportedPress_ = 0;
};

// "ThreeDeeTouch.onHomeIconPressed({...})" for a picked quick action: type,
// title and subtitle as JSON strings, a missing one as the text "(null)".
std::string homeIconPressedCall(const vlm::services::ShortcutItem& item);

// The shortcut item of one quick action object from the page, or why it is not one.
std::variant<vlm::services::ShortcutItem, std::string> shortcutItemFromQuickAction(const Json& action);

// The force-touch event of a press, or nothing when the press is not firm,
// the device gives no force scale, or less than a whole second has passed
// since `lastReported` (updated when an event is made). `now`: seconds since 1970.
std::optional<Json> forceTouchEvent(const vlm::services::ForcePress& press, double& lastReported, double now);
