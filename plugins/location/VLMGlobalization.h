#pragma once
// The user's language and locale, and dates, numbers and currencies formatted
// and parsed the way that locale does (service "Globalization"). Every answer
// is an object; failures are {"code", "message"} (see Globalization.h).
#include <optional>
#include <string>

#include "platform/services/Locale.h"
#include "shell/VLMPlugin.h"

class VLMGlobalization : public VLMNamedPlugin<VLMGlobalization> {
 public:
  static constexpr const char* kClassName = "VLMGlobalization";
  const VLMActionTable& actions() const override;
  void pluginInitialize() override;

  void getPreferredLanguage(const VLMInvokedUrlCommand& command) { answer(command, "getPreferredLanguage"); }
  void getLocaleName(const VLMInvokedUrlCommand& command) { answer(command, "getLocaleName"); }
  void dateToString(const VLMInvokedUrlCommand& command) { answer(command, "dateToString"); }
  void stringToDate(const VLMInvokedUrlCommand& command) { answer(command, "stringToDate"); }
  void getDatePattern(const VLMInvokedUrlCommand& command) { answer(command, "getDatePattern"); }
  void getDateNames(const VLMInvokedUrlCommand& command) { answer(command, "getDateNames"); }
  void isDayLightSavingsTime(const VLMInvokedUrlCommand& command) { answer(command, "isDayLightSavingsTime"); }
  void getFirstDayOfWeek(const VLMInvokedUrlCommand& command) { answer(command, "getFirstDayOfWeek"); }
  void numberToString(const VLMInvokedUrlCommand& command) { answer(command, "numberToString"); }
  void stringToNumber(const VLMInvokedUrlCommand& command) { answer(command, "stringToNumber"); }
  void getNumberPattern(const VLMInvokedUrlCommand& command) { answer(command, "getNumberPattern"); }
  void getCurrencyPattern(const VLMInvokedUrlCommand& command) { answer(command, "getCurrencyPattern"); }

 private:
  void answer(const VLMInvokedUrlCommand& command, const std::string& action);
  // The device's locale as it was when the plugin started: formats stay
  // consistent for the life of the page.
  vlm::services::LocalePreferences currentLocale_;
};
