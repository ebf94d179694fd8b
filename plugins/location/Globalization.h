#pragma once
// Dates, numbers and currencies in the user's locale, formatted and parsed
// with ICU: the work behind the Globalization service, apart from the bridge
// so it can be tested on its own.
#include <optional>
#include <string>

#include "platform/runtime/Json.h"
#include "platform/services/Locale.h"

namespace vlm::globalization {

// An answer: a success is an object; a failure is an error object
// {"code", "message"}, or the text "no options given".
struct Answer {
  bool ok = true;
  Json value;
};

// Runs `action` ("dateToString", ...) with the command's arguments in
// `locale`; `now` (ms since 1970) is the moment time-zone offsets are taken
// at. An unknown action answers nullopt.
std::optional<Answer> run(const std::string& action, const Json& arguments,
                          const vlm::services::LocalePreferences& locale, double now);

}  // namespace vlm::globalization
