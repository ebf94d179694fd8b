/*
 * Shows the page's alerts, confirmations and prompts one at a time, and plays beeps. The three
 * dialog actions turn their arguments into texts and meet in `showDialogWithMessage`, which queues
 * the dialog. `presentAlertcontroller` takes the front one only while `showing_` is false. A
 * dialog's completion sends the answer, clears the flag and presents the next, so the queue moves
 * on only when a dialog completes.
 */
#include "plugins/device/VLMNotification.h"

#include <algorithm>
#include <cmath>

#include "platform/runtime/Log.h"
#include "platform/services/DeviceServices.h"
#include "platform/services/SystemSounds.h"
#include "shell/VLMCommandDelegate.h"
#include "shell/VLMPluginResult.h"
#include "shell/VLMViewController.h"

namespace {

const std::vector<std::string> kOKCancel = {"OK", "Cancel"};

// Texts as given; null or absent as "", other values in their JSON form so
// a page that passes a number still sees it.
std::string textOf(const Json& value, const std::string& fallback = "") {
  // Strings are taken out first, because dump() would put quotes around them; a number such as 42
  // becomes "42".
  if (value.is_string()) return value.get<std::string>();
  if (value.is_null()) return fallback;
  return value.dump();
}

}  // namespace

const VLMActionTable& VLMNotification::actions() const {
  static const VLMActionTable table = VLMActionTable::of<VLMNotification>({
      {"alert", &VLMNotification::alert},
      {"confirm", &VLMNotification::confirm},
      {"prompt", &VLMNotification::prompt},
      {"beep", &VLMNotification::beep},
  });
  return table;
}

// An empty result means the labels must be refused. Null takes the fallback, an empty array
// becomes the single default button, and one wrong entry, as in ["Yes", 3], refuses the whole
// list.
std::optional<std::vector<std::string>> VLMNotification::buttonLabels(const Json& labels,
                                                                      const std::vector<std::string>& fallback) {
  if (labels.is_null()) return fallback;
  if (!labels.is_array()) return std::nullopt;
  std::vector<std::string> texts;
  for (const auto& label : labels) {
    if (!label.is_string()) return std::nullopt;
    texts.push_back(label.get<std::string>());
  }
  if (texts.empty()) texts.push_back(kDefaultButton);
  return texts;
}

// The count is rounded down and kept between 1 and `kMostBeeps`: 2.7 gives 2, while 0.5 or a text
// gives 1.
int VLMNotification::beepCount(const Json& argument) {
  if (!argument.is_number()) return 1;
  const double count = argument.get<double>();
  if (!(count >= 1)) return 1;  // also NaN
  // Limited while still a double, because converting a value too large for an int is undefined.
  return static_cast<int>(std::min(std::floor(count), static_cast<double>(kMostBeeps)));
}

void VLMNotification::refuse(const VLMInvokedUrlCommand& command, const std::string& message) {
  if (auto delegate = commandDelegate())
    delegate->sendPluginResult(VLMPluginResult::resultWithStatusMessageAsString(VLMCommandStatus::Error, message),
                               command.callbackId());
}

void VLMNotification::alert(const VLMInvokedUrlCommand& command) {
  // Unlike the other two dialogs, an alert never refuses its label: anything but a string becomes
  // the default button.
  const Json label = command.argumentAtIndex(2);
  showDialogWithMessage(textOf(command.argumentAtIndex(0)), textOf(command.argumentAtIndex(1), "Alert"),
                        {label.is_string() ? label.get<std::string>() : kDefaultButton}, std::nullopt,
                        command.callbackId(), "alert");
}

void VLMNotification::confirm(const VLMInvokedUrlCommand& command) {
  auto buttons = buttonLabels(command.argumentAtIndex(2), kOKCancel);
  if (!buttons) return refuse(command, kButtonLabelsError);
  // Passes "alert" as well, since the dialog type only decides on the text field and the form of
  // the answer.
  showDialogWithMessage(textOf(command.argumentAtIndex(0)), textOf(command.argumentAtIndex(1), "Confirm"),
                        std::move(*buttons), std::nullopt, command.callbackId(), "alert");
}

void VLMNotification::prompt(const VLMInvokedUrlCommand& command) {
  auto buttons = buttonLabels(command.argumentAtIndex(2), kOKCancel);
  if (!buttons) return refuse(command, kButtonLabelsError);
  // The fourth argument fills the text field; a missing one leaves it empty.
  showDialogWithMessage(textOf(command.argumentAtIndex(0)), textOf(command.argumentAtIndex(1), "Prompt"),
                        std::move(*buttons), textOf(command.argumentAtIndex(3)), command.callbackId(), "prompt");
}

void VLMNotification::showDialogWithMessage(const std::string& message, const std::string& title,
                                            std::vector<std::string> buttons,
                                            const std::optional<std::string>& defaultText,
                                            const std::optional<std::string>& callbackId,
                                            const std::string& dialogType) {
  // Keeps at least one button for the user to answer with, whatever list the caller passes.
  if (buttons.empty()) buttons.push_back(kDefaultButton);
  vlm::ui::Alert dialog;
  dialog.title = title;
  dialog.message = message;
  dialog.buttons = std::move(buttons);
  const bool isPrompt = dialogType == "prompt";
  // Set for every prompt, even with an empty default, and left untouched for the other dialogs.
  if (isPrompt) dialog.textFieldDefault = defaultText.value_or("");
  std::weak_ptr<VLMNotification> weak = std::static_pointer_cast<VLMNotification>(shared_from_this());
  // The completion can run long after this call, so it holds the plugin weakly and carries its own
  // copy of the callback id.
  dialog.completion = [weak, callbackId, isPrompt](std::size_t button, const std::string& text) {
    auto self = weak.lock();
    if (!self) return;
    // The platform counts buttons from zero and the page from one: the first button is answered as
    // 1.
    const auto number = static_cast<std::int64_t>(button) + 1;
    if (auto delegate = self->commandDelegate()) {
      delegate->sendPluginResult(
          isPrompt ? VLMPluginResult::resultWithStatusMessageAsDictionary(
                         VLMCommandStatus::OK, Json{{"buttonIndex", number}, {"input1", text}})
                   : VLMPluginResult::resultWithStatusMessageAsNSInteger(VLMCommandStatus::OK, number),
          callbackId);
    }
    // Cleared before the next call, which would otherwise return at its first check and leave the
    // queue standing.
    self->showing_ = false;
    self->presentAlertcontroller();
  };
  pendingDialogs_.push_back(std::move(dialog));
  presentAlertcontroller();
}

void VLMNotification::presentAlertcontroller() {
  if (showing_ || pendingDialogs_.empty()) return;
  auto controller = viewController();
  // Without a controller the dialog stays queued and `showing_` stays false, so a later call can
  // still present it.
  if (!controller) return;
  showing_ = true;
  vlm::ui::Alert next = std::move(pendingDialogs_.front());
  pendingDialogs_.pop_front();
  // The platform may answer inside this call; the state above is already final.
  controller->platform().presentAlert(std::move(next));
}

void VLMNotification::beep(const VLMInvokedUrlCommand& command) {
  const int count = beepCount(command.argumentAtIndex(0));
  // The count is already limited here; the argument is read again only to log that it asked for
  // more.
  if (command.argumentAtIndex(0).is_number() && command.argumentAtIndex(0).get<double>() > kMostBeeps)
    vlm::log("VLMNotification: beep count capped at " + std::to_string(kMostBeeps));
  auto controller = viewController();
  auto* services = controller ? controller->platform().services() : nullptr;
  // The answer below does not depend on the sound: it is OK even when there are no services to
  // play it.
  if (services) services->systemSounds().playBeep(count);
  if (auto delegate = commandDelegate())
    delegate->sendPluginResult(VLMPluginResult::resultWithStatus(VLMCommandStatus::OK), command.callbackId());
}
