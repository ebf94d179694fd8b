#pragma once
// Native dialogs for the page (service "Notification"): alert, confirm and
// prompt, shown one after another over the app's window, and a beep played a
// given number of times. Each dialog answers its own callback once, with the
// 1-based number of the pressed button (and, for a prompt, the typed text).
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "platform/runtime/Json.h"
#include "platform/ui/Application.h"
#include "shell/VLMPlugin.h"

class VLMNotification : public VLMNamedPlugin<VLMNotification> {
 public:
  static constexpr const char* kClassName = "VLMNotification";
  // A dialog with no buttons could never be dismissed and would hold back
  // every dialog queued after it, so an empty list gets this one.
  static constexpr const char* kDefaultButton = "OK";
  // Beeps beyond this many are not played (a page's loop must not keep the
  // speaker busy for minutes).
  static constexpr int kMostBeeps = 10;
  static constexpr const char* kButtonLabelsError = "buttonLabels must be an array of texts";

  const VLMActionTable& actions() const override;

  void alert(const VLMInvokedUrlCommand& command);
  void confirm(const VLMInvokedUrlCommand& command);
  void prompt(const VLMInvokedUrlCommand& command);
  void beep(const VLMInvokedUrlCommand& command);

  // Queues the dialog; it is shown once every dialog queued before it has
  // been answered. `dialogType` "prompt" adds a text field holding
  // `defaultText` and answers {"buttonIndex", "input1"}; any other type
  // answers the button's number.
  void showDialogWithMessage(const std::string& message, const std::string& title, std::vector<std::string> buttons,
                             const std::optional<std::string>& defaultText,
                             const std::optional<std::string>& callbackId, const std::string& dialogType);

  // The number of beeps `beep:` plays for its argument: 1 without one, at
  // least 1, at most kMostBeeps.
  static int beepCount(const Json& argument);
  // The labels of argument `labels`: `fallback` when absent or null, the
  // default button when empty; nullopt when it is not an array of texts.
  static std::optional<std::vector<std::string>> buttonLabels(const Json& labels,
                                                              const std::vector<std::string>& fallback);

 private:
  void presentAlertcontroller();
  void refuse(const VLMInvokedUrlCommand& command, const std::string& message);

  std::deque<vlm::ui::Alert> pendingDialogs_;  // waiting behind the one shown
  bool showing_ = false;
};
