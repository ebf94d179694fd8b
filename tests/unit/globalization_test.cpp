// Dates, numbers and currencies in a locale: the Globalization service's work
// through ICU, and the locale read from the POSIX environment.
#include <gtest/gtest.h>

#include <map>

#include "platform/services/Locale.h"
#include "plugins/location/Globalization.h"

using vlm::globalization::Answer;
using vlm::services::LocalePreferences;

namespace {

// Instants here are milliseconds since the Unix epoch, the unit of JavaScript's Date:
// 1773582330000 / 1000 = 1773582330 seconds.
constexpr double kMarch15 = 1773582330000;  // 2026-03-15 13:45:30 UTC, a Sunday
constexpr double kJuly1 = 1782907200000;    // 2026-07-01 12:00 UTC
// Noon UTC again, on 2026-01-15. Paris keeps standard time then, so it is the winter partner of
// the July instant.
constexpr double kJanuary15 = 1768478400000;

// With no languages passed, the identifier itself becomes the sole preferred language. An empty
// list therefore cannot be made through this helper; a caller who needs one has to clear the
// member afterwards.
LocalePreferences locale(const std::string& id, const std::string& zone, std::vector<std::string> languages = {}) {
  LocalePreferences preferences;
  preferences.identifier = id;
  preferences.timeZone = zone;
  preferences.preferredLanguages = languages.empty() ? std::vector<std::string>{id} : std::move(languages);
  return preferences;
}

// A null argument becomes an empty argument list, while an empty object is passed on as one
// argument; the service answers the two differently. An empty optional fails the test, and
// value_or then supplies a failed answer, so that the caller's own checks can still run.
Answer run(const std::string& action, const Json& argument, const LocalePreferences& where, double now = kMarch15) {
  auto answer = vlm::globalization::run(action, argument.is_null() ? Json::array() : Json::array({argument}), where, now);
  EXPECT_TRUE(answer) << action;
  return answer.value_or(Answer{false, nullptr});
}

// When "value" is missing or not a text, the whole answer is returned as JSON. A comparison then
// fails showing what came back instead of throwing on the conversion.
std::string value(const Answer& answer) {
  EXPECT_TRUE(answer.ok) << answer.value.dump();
  return answer.value.value("value", Json()).is_string() ? answer.value["value"].get<std::string>() : answer.value.dump();
}

// UTC keeps the expected clock times equal to those of the constants. Paris is the zone with an
// offset: one hour in winter, two in summer.
const LocalePreferences us = locale("en_US", "UTC");
const LocalePreferences france = locale("fr_FR", "Europe/Paris");

}  // namespace

TEST(Globalization, DateOptionsChooseLengthAndParts) {
  // Date and time are looked for separately because the words joining them, and the kind of space
  // before "PM", differ between ICU releases.
  const std::string longBoth = value(run("dateToString", {{"date", kMarch15}, {"options", {{"formatLength", "long"}}}}, us));
  EXPECT_NE(longBoth.find("March 15, 2026"), std::string::npos) << longBoth;
  EXPECT_NE(longBoth.find("1:45:30"), std::string::npos) << longBoth;

  // The members' order does not matter; a full date alone has no time.
  for (const Json& options : {Json::parse(R"({"selector": "date", "formatLength": "full"})"),
                              Json::parse(R"({"formatLength": "full", "selector": "date"})")}) {
    EXPECT_EQ(value(run("dateToString", {{"date", kMarch15}, {"options", options}}, us)), "Sunday, March 15, 2026");
  }
  // Unknown values and members that are not texts keep the defaults: short date and time.
  const std::string fallback = value(run(
      "dateToString", {{"date", kMarch15}, {"options", {{"formatLength", "huge"}, {"selector", 3}}}}, us));
  // The numeric date proves the short length: a longer one would spell the month, as in "March 15,
  // 2026".
  EXPECT_NE(fallback.find("3/15/26"), std::string::npos) << fallback;
  EXPECT_NE(fallback.find("1:45"), std::string::npos) << fallback;
  // The time zone is the locale's: 13:45 UTC is 14:45 in Paris in March.
  const std::string paris = value(run("dateToString", {{"date", kMarch15}, {"options", {{"selector", "time"}}}}, france));
  // Summer time starts on the last Sunday of March, so on the 15th Paris is still at UTC+1. The
  // French 24-hour clock has no AM/PM mark, so the whole text can be compared.
  EXPECT_EQ(paris, "14:45");
}

TEST(Globalization, ParsingADateGivesZeroBasedMonths) {
  auto answer = run("stringToDate", {{"dateString", "3/15/26"}, {"options", {{"selector", "date"}}}}, us);
  ASSERT_TRUE(answer.ok) << answer.value.dump();
  // Months count from 0, as in JavaScript, so March is 2. The selector leaves the time out of the
  // pattern, hence the zeros, and the two-digit year 26 is read as 2026.
  EXPECT_EQ(answer.value, Json::parse(R"({"year":2026,"month":2,"day":15,"hour":0,"minute":0,"second":0,"millisecond":0})"));
  auto bad = run("stringToDate", {{"dateString", "not a date"}}, us);
  EXPECT_FALSE(bad.ok);
  // The message starts in lower case, unlike "Unable to parse" from stringToNumber, although both
  // carry code 2.
  EXPECT_EQ(bad.value, Json::parse(R"({"code":2,"message":"unable to parse"})"));
}

TEST(Globalization, NamesOfMonthsAndDays) {
  auto days = run("getDateNames", {{"options", {{"type", "narrow"}, {"item", "days"}}}}, us);
  // "narrow" gives three-letter names here, not the single letters that ICU calls narrow.
  EXPECT_EQ(days.value["value"], Json::parse(R"(["Sun","Mon","Tue","Wed","Thu","Fri","Sat"])"));
  // An empty object counts as options given and takes the defaults, full month names. Index 2 is
  // March, which matches the zero-based months of stringToDate.
  auto months = run("getDateNames", Json::object(), france);
  ASSERT_EQ(months.value["value"].size(), 12u);
  EXPECT_EQ(months.value["value"][0], "janvier");
  EXPECT_EQ(months.value["value"][2], "mars");
}

TEST(Globalization, CalendarAndTimeZoneFacts) {
  // Days are numbered as in ICU's calendar, from 1 for Sunday to 7 for Saturday.
  EXPECT_EQ(run("getFirstDayOfWeek", nullptr, us).value["value"], 1);      // Sunday
  EXPECT_EQ(run("getFirstDayOfWeek", nullptr, france).value["value"], 2);  // Monday
  EXPECT_EQ(run("isDayLightSavingsTime", {{"date", kJuly1}}, france).value, Json({{"dst", true}}));
  EXPECT_EQ(run("isDayLightSavingsTime", {{"date", kJanuary15}}, france).value, Json({{"dst", false}}));
  EXPECT_EQ(run("isDayLightSavingsTime", {{"date", "July"}}, france).value,
            Json::parse(R"({"code":0,"message":"Unknown error"})"));

  // The offsets hold for the "now" passed in, so the July instant is needed: the default March one
  // falls in Paris winter time.
  auto summer = run("getDatePattern", {{"options", {{"selector", "date"}}}}, france, kJuly1);
  ASSERT_TRUE(summer.ok);
  EXPECT_EQ(summer.value["pattern"], "dd/MM/y");
  EXPECT_EQ(summer.value["iana_timezone"], "Europe/Paris");
  // Seconds, with summer time included: 3600 for the zone plus 3600 for the season. The next value
  // is the seasonal part alone.
  EXPECT_EQ(summer.value["utc_offset"], 7200);
  EXPECT_EQ(summer.value["dst_offset"], 3600.0);
  auto utc = run("getDatePattern", Json::object(), us);
  EXPECT_EQ(utc.value["utc_offset"], 0);
  EXPECT_EQ(utc.value["dst_offset"], 0.0);
}

TEST(Globalization, NumbersAndCurrencies) {
  EXPECT_EQ(value(run("numberToString", {{"number", 0.25}, {"options", {{"type", "percent"}}}}, us)), "25%");
  // The search starts after the thousands separator, since the space French uses there is a
  // different character in different ICU data.
  const std::string euros = value(run("numberToString", {{"number", 1234.5}, {"options", {{"type", "currency"}}}}, france));
  EXPECT_NE(euros.find("234,50"), std::string::npos) << euros;
  EXPECT_NE(euros.find("€"), std::string::npos) << euros;

  EXPECT_EQ(run("stringToNumber", {{"numberString", "1,234.5"}}, us).value, Json({{"value", 1234.5}}));
  // The whole text must be the number.
  EXPECT_EQ(run("stringToNumber", {{"numberString", "12abc"}}, us).value,
            Json::parse(R"({"code":2,"message":"Unable to parse"})"));
  // A text is refused even when it spells a number; formatting needs a JSON number.
  EXPECT_EQ(run("numberToString", {{"number", "12"}}, us).value,
            Json::parse(R"({"code":1,"message":"Unable to format"})"));

  auto pattern = run("getNumberPattern", {{"options", {{"type", "currency"}}}}, us);
  EXPECT_EQ(pattern.value["symbol"], "$");
  EXPECT_EQ(pattern.value["fraction"], 2);
  EXPECT_EQ(pattern.value["decimal"], ".");
  EXPECT_EQ(pattern.value["grouping"], ",");
  EXPECT_EQ(pattern.value["negative"], "-");
  EXPECT_EQ(run("getNumberPattern", Json::object(), us).value["symbol"], "");

  // The digits follow the currency and not the locale: the yen has no minor unit, though en_US
  // dollars have two decimals.
  auto yen = run("getCurrencyPattern", {{"currencyCode", "JPY"}}, us);
  ASSERT_TRUE(yen.ok);
  EXPECT_EQ(yen.value["code"], "JPY");
  EXPECT_EQ(yen.value["fraction"], 0);
  // Three capital letters are not enough; XYZ is no assigned ISO 4217 code.
  EXPECT_EQ(run("getCurrencyPattern", {{"currencyCode", "XYZ"}}, us).value,
            Json::parse(R"({"code":3,"message":"Unable to get pattern"})"));
}

TEST(Globalization, MissingOptionsAnswerTheirText) {
  for (const char* action : {"dateToString", "stringToDate", "getDatePattern", "getDateNames", "isDayLightSavingsTime",
                             "numberToString", "stringToNumber", "getNumberPattern", "getCurrencyPattern"}) {
    // Null reaches the service as an empty argument list. The answer is then a bare text, not an
    // object with code and message.
    auto answer = run(action, nullptr, us);
    EXPECT_FALSE(answer.ok) << action;
    EXPECT_EQ(answer.value, "no options given") << action;
  }
  // An unknown action gives no answer at all, as opposed to a failed one. The service is called
  // directly because the helper above would report the empty optional as a failure.
  EXPECT_FALSE(vlm::globalization::run("formatEverything", Json::array(), us, kMarch15));
}

TEST(Globalization, LanguageAndLocaleNames) {
  struct Case {
    const char* identifier;
    const char* preferred;
    const char* language;
  };
  // The region comes from the identifier when the preferred language has none: "en" with en_GB
  // gives en-GB. One that has a region keeps it, so fr-CA does not become fr-CA-CA, and "fr" with
  // no region on either side stays bare. Codeset and "@" keywords are cut off.
  for (const Case& c : {Case{"en_GB", "en", "en-GB"}, Case{"de_DE@collation=phonebook", "de", "de-DE"},
                        Case{"en_GB.UTF-8", "en", "en-GB"}, Case{"fr_CA", "fr-CA", "fr-CA"}, Case{"fr", "fr", "fr"}}) {
    EXPECT_EQ(value(run("getPreferredLanguage", nullptr, locale(c.identifier, "UTC", {c.preferred}))), c.language)
        << c.identifier;
  }
  EXPECT_EQ(value(run("getLocaleName", nullptr, locale("zh_Hant_TW", "UTC"))), "zh-Hant-TW");
  // A copy is cleared by hand because locale() would fill an empty list with the identifier.
  LocalePreferences none = us;
  none.preferredLanguages.clear();
  EXPECT_EQ(run("getPreferredLanguage", nullptr, none).value, Json::parse(R"({"code":0,"message":"Unknown error"})"));
}

TEST(Globalization, LocaleFromThePosixEnvironment) {
  struct Case {
    std::map<std::string, std::string> environment;
    std::string identifier;
    std::vector<std::string> languages;
  };
  // Codeset and modifier are dropped, LC_ALL beats LANG, and LANGUAGE supplies the list, with its
  // empty entry skipped. The C locale, an empty environment and a value that is no locale name end
  // at en_US.
  const Case cases[] = {
      {{{"LANG", "de_DE.UTF-8@euro"}}, "de_DE", {"de-DE"}},
      {{{"LANG", "C.UTF-8"}}, "en_US", {"en-US"}},
      {{{"LC_ALL", "fr_FR.UTF-8"}, {"LANG", "de_DE"}}, "fr_FR", {"fr-FR"}},
      {{{"LANG", "pt_BR.UTF-8"}, {"LANGUAGE", "pt_BR:pt::en"}}, "pt_BR", {"pt-BR", "pt", "en"}},
      {{}, "en_US", {"en-US"}},
      {{{"LANG", "../../etc"}}, "en_US", {"en-US"}},
  };
  for (const auto& c : cases) {
    // Variables are read through a callback, so the process environment stays untouched.
    auto preferences = vlm::services::localeFromEnvironment(
        [&](const char* name) {
          // Like getenv, the lookup gives a null pointer for an unset name. The pointer it returns
          // otherwise stays valid because the cases outlive the call.
          auto it = c.environment.find(name);
          return it == c.environment.end() ? nullptr : it->second.c_str();
        },
        "Europe/Berlin");
    EXPECT_EQ(preferences.identifier, c.identifier);
    EXPECT_EQ(preferences.preferredLanguages, c.languages);
    EXPECT_EQ(preferences.timeZone, "Europe/Berlin");
  }
}
