/*
 * Turns POSIX locale variables into a locale identifier and a list of language tags. Each name is
 * first stripped and checked, and names that fail leave the defaults or the other entries in
 * place. The identifier is settled before the languages because it is their fallback.
 */
#include "platform/services/Locale.h"

#include <algorithm>

namespace vlm::services {

std::string posixLocaleToIdentifier(const std::string& posixLocale) {
  std::string id = posixLocale.substr(0, posixLocale.find_first_of(".@"));
  if (id.empty() || id == "C" || id == "POSIX") return id.empty() ? "" : "en_US";
  const bool plain = std::all_of(id.begin(), id.end(), [](char c) {
    // A hyphen is refused, so "de-DE" gives "".
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
  return plain ? id : "";
}

namespace {

std::string toLanguageTag(std::string id) {
  std::replace(id.begin(), id.end(), '_', '-');
  return id;
}

}  // namespace

LocalePreferences localeFromEnvironment(const std::function<const char*(const char*)>& getenv, std::string timeZone) {
  LocalePreferences preferences;
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = getenv(name);
    if (!value || !*value) continue;
    const std::string id = posixLocaleToIdentifier(value);
    if (!id.empty()) preferences.identifier = id;
    // An unusable value ends the search too: with LC_ALL="de-DE", a good LANG is not consulted and
    // "en_US" stays.
    break;  // the first one set decides, as it does for the C library
  }
  // Drops the built-in "en-US", which would otherwise outrank the user's choices.
  preferences.preferredLanguages.clear();
  if (const char* list = getenv("LANGUAGE"); list && *list) {
    std::string rest = list;
    while (!rest.empty()) {
      const auto colon = rest.find(':');
      // Without a colon the whole rest is taken. "fr::en_GB" yields "fr" and "en-GB", the empty
      // entry being skipped.
      const std::string id = posixLocaleToIdentifier(rest.substr(0, colon));
      if (!id.empty()) preferences.preferredLanguages.push_back(toLanguageTag(id));
      rest = colon == std::string::npos ? "" : rest.substr(colon + 1);
    }
  }
  if (preferences.preferredLanguages.empty()) preferences.preferredLanguages.push_back(toLanguageTag(preferences.identifier));
  if (!timeZone.empty()) preferences.timeZone = std::move(timeZone);
  return preferences;
}

}  // namespace vlm::services
