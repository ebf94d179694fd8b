#pragma once
// The user's language, region and time zone: what the phone calls its current
// locale. The desktop reads the POSIX locale environment and the system's
// time zone; the simulated device answers what its scenario says.
#include <functional>
#include <string>
#include <vector>

namespace vlm::services {

struct LocalePreferences {
  // An ICU locale identifier: "en_GB", "de_DE@collation=phonebook".
  std::string identifier = "en_US";
  // Language tags, most wanted first: "en-GB", "fr".
  std::vector<std::string> preferredLanguages{"en-US"};
  // An IANA time zone name: "Europe/Paris".
  std::string timeZone = "UTC";
};

class LocaleSettings {
 public:
  virtual ~LocaleSettings() = default;
  // Thread-safe.
  virtual LocalePreferences preferences() const = 0;
};

// The locale the environment names, read through `getenv`: the first of
// LC_ALL, LC_MESSAGES and LANG that is set, without its codeset and modifier
// ("de_DE.UTF-8@euro" is "de_DE"; "C" and "POSIX" are "en_US"); the preferred
// languages from LANGUAGE (colon-separated, gettext's list) or else the
// locale's own language and region.
LocalePreferences localeFromEnvironment(const std::function<const char*(const char*)>& getenv, std::string timeZone);

// "de_DE.UTF-8@euro" -> "de_DE"; "" when nothing usable is left.
std::string posixLocaleToIdentifier(const std::string& posixLocale);

}  // namespace vlm::services
