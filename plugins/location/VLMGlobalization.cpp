/*
 * Answers the page's questions about language, locale, dates, numbers and currencies. An action
 * looked up in the table reaches answer() under its own name, and answer() hands that name, the
 * arguments, the stored locale and the current time to vlm::globalization::run. What comes back is
 * turned into a plugin result and sent to the command's callback. pluginInitialize() has to run
 * first, because it fills the locale that the answers use.
 */
#include "plugins/location/VLMGlobalization.h"

#include <chrono>

#include "platform/services/DeviceServices.h"
#include "platform/ui/Application.h"
#include "plugins/location/Globalization.h"
#include "shell/VLMCommandDelegate.h"
#include "shell/VLMPluginResult.h"
#include "shell/VLMViewController.h"

const VLMActionTable& VLMGlobalization::actions() const {
  static const VLMActionTable table = VLMActionTable::of<VLMGlobalization>({
      {"getPreferredLanguage", &VLMGlobalization::getPreferredLanguage},
      {"getLocaleName", &VLMGlobalization::getLocaleName},
      {"dateToString", &VLMGlobalization::dateToString},
      {"stringToDate", &VLMGlobalization::stringToDate},
      {"getDatePattern", &VLMGlobalization::getDatePattern},
      {"getDateNames", &VLMGlobalization::getDateNames},
      {"isDayLightSavingsTime", &VLMGlobalization::isDayLightSavingsTime},
      {"getFirstDayOfWeek", &VLMGlobalization::getFirstDayOfWeek},
      {"numberToString", &VLMGlobalization::numberToString},
      {"stringToNumber", &VLMGlobalization::stringToNumber},
      {"getNumberPattern", &VLMGlobalization::getNumberPattern},
      {"getCurrencyPattern", &VLMGlobalization::getCurrencyPattern},
  });
  return table;
}

// Without a controller or device services currentLocale_ keeps its default-constructed value, and
// later answers are built from that.
void VLMGlobalization::pluginInitialize() {
  auto controller = viewController();
  auto* services = controller ? controller->platform().services() : nullptr;
  if (services) currentLocale_ = services->locale().preferences();
}

void VLMGlobalization::answer(const VLMInvokedUrlCommand& command, const std::string& action) {
  auto delegate = commandDelegate();
  if (!delegate) return;
  // The time goes in as milliseconds since the system clock's epoch, so run() gets the clock as an
  // argument.
  const double now = static_cast<double>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count());
  auto answer = vlm::globalization::run(action, command.arguments(), currentLocale_, now);
  // An empty result sends nothing, so the page's callback stays unanswered.
  if (!answer) return;
  VLMPluginResult::Ptr result;
  if (answer->ok) {
    result = VLMPluginResult::resultWithStatusMessageAsDictionary(VLMCommandStatus::OK, std::move(answer->value));
  } else if (answer->value.is_string()) {
    // An error value may be plain text or an object; the text form has to go out as a string
    // message.
    result = VLMPluginResult::resultWithStatusMessageAsString(VLMCommandStatus::Error, answer->value.get<std::string>());
  } else {
    result = VLMPluginResult::resultWithStatusMessageAsDictionary(VLMCommandStatus::Error, std::move(answer->value));
  }
  delegate->sendPluginResult(result, command.callbackId());
}
