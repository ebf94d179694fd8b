/*
 * Answers the page's requests to format and parse dates, numbers and currencies with ICU. run()
 * picks the handler by action name; the handler reads values from the top level of the argument
 * object and style choices from its nested "options" object, gets an ICU object for the locale,
 * and returns an Answer. Date, decimal, percent and currency formatters come from a per-thread
 * cache, so a handler that changes one affects later calls on that thread. Bad input and ICU
 * errors come back as failures carrying a code.
 */
#include "plugins/location/Globalization.h"

#include <unicode/calendar.h>
#include <unicode/datefmt.h>
#include <unicode/dcfmtsym.h>
#include <unicode/decimfmt.h>
#include <unicode/dtfmtsym.h>
#include <unicode/locid.h>
#include <unicode/numfmt.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/ucurr.h>
#include <unicode/uenum.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <set>

namespace vlm::globalization {

namespace {

using vlm::services::LocalePreferences;

std::string utf8(const icu::UnicodeString& text) {
  std::string out;
  return text.toUTF8String(out);
}

Answer success(Json value) { return {true, std::move(value)}; }
// The code tells the kind of work that failed: 0 for a general error, 1 for formatting, 2 for
// parsing and 3 for patterns.
Answer failure(int code, const char* message) { return {false, Json{{"code", code}, {"message", message}}}; }
Answer noOptions() { return {false, "no options given"}; }

// A member of the options object when it is a text.
std::string option(const Json& argument, const char* key) {
  if (!argument.is_object()) return "";
  auto options = argument.find("options");
  if (options == argument.end() || !options->is_object()) return "";
  // A missing options object, a missing key and a value that is not a string all end as "", which
  // the callers compare against known words and so treat as their default.
  auto value = options->find(key);
  return value != options->end() && value->is_string() ? value->get<std::string>() : "";
}

// Looks at the top level of the argument, unlike option(), which looks inside "options". The
// pointer leads into `argument` and is good only as long as that object lives unchanged; null
// means absent.
const Json* member(const Json& argument, const char* key) {
  if (!argument.is_object()) return nullptr;
  auto it = argument.find(key);
  return it == argument.end() ? nullptr : &*it;
}

// Numbers are not converted from text: "5" in quotes gives nullopt just as a missing key does, and
// the caller turns that into its own failure.
std::optional<double> number(const Json& argument, const char* key) {
  const Json* value = member(argument, key);
  if (!value || !value->is_number()) return std::nullopt;
  return value->get<double>();
}

std::optional<std::string> text(const Json& argument, const char* key) {
  const Json* value = member(argument, key);
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

// ---- dates ----

// Date and time styles as the date options give them; "none" leaves a part out.
struct DateStyles {
  icu::DateFormat::EStyle date = icu::DateFormat::kShort;
  icu::DateFormat::EStyle time = icu::DateFormat::kShort;
};

// formatLength sets one length for both parts, and selector then drops one of them. For example,
// "long" with selector "date" gives {kLong, kNone}, while an empty options object gives {kShort,
// kShort}. Unknown words fall back to short and to both parts.
DateStyles dateStyles(const Json& argument) {
  icu::DateFormat::EStyle length = icu::DateFormat::kShort;
  const std::string formatLength = option(argument, "formatLength");
  if (formatLength == "medium") length = icu::DateFormat::kMedium;
  if (formatLength == "long") length = icu::DateFormat::kLong;
  if (formatLength == "full") length = icu::DateFormat::kFull;
  const std::string selector = option(argument, "selector");
  if (selector == "date") return {length, icu::DateFormat::kNone};
  if (selector == "time") return {icu::DateFormat::kNone, length};
  return {length, length};
}

// ICU answers an id it does not know with its "unknown" zone, which behaves as GMT, so a misspelt
// zone shows as shifted times and not as a failure. The caller owns the result.
std::unique_ptr<icu::TimeZone> timeZone(const LocalePreferences& locale) {
  return std::unique_ptr<icu::TimeZone>(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(locale.timeZone)));
}

// Making an ICU formatter costs far more than formatting with it, so each
// thread keeps the formatters it made, by locale and style. The cache only
// grows with the locales in use; it starts over past a few dozen.
template <typename Formatter>
Formatter* cached(const std::string& key, const std::function<std::unique_ptr<Formatter>()>& make) {
  // There is one map for each thread and each Formatter type, so the formatters need no lock, and
  // date keys never meet number keys.
  thread_local std::map<std::string, std::unique_ptr<Formatter>> cache;
  auto found = cache.find(key);
  if (found != cache.end()) return found->second.get();
  auto made = make();
  // A failed creation is not stored, so the next call with the same key tries again.
  if (!made) return nullptr;
  // Clearing destroys every formatter this thread holds of this type. A pointer from an earlier
  // call may dangle after the next one, so callers use it within one action and never keep it.
  if (cache.size() >= 64) cache.clear();
  return cache.emplace(key, std::move(made)).first->second.get();
}

// The key must name everything that shapes the formatter, the time zone included; leaving one out
// would hand back a formatter made for other settings. Short date without time in Berlin gives
// "de_DE|Europe/Berlin|3|-1", since ICU numbers kShort 3 and kNone -1.
icu::DateFormat* dateFormatter(const LocalePreferences& locale, DateStyles styles) {
  const std::string key = locale.identifier + '|' + locale.timeZone + '|' + std::to_string(styles.date) + '|' +
                          std::to_string(styles.time);
  return cached<icu::DateFormat>(key, [&] {
    std::unique_ptr<icu::DateFormat> formatter(
        icu::DateFormat::createDateTimeInstance(styles.date, styles.time, icu::Locale(locale.identifier.c_str())));
    // The formatter takes ownership of the zone, hence release(). Without this step it would use
    // the process's default zone instead of the user's.
    if (formatter) formatter->adoptTimeZone(timeZone(locale).release());
    return formatter;
  });
}

// The date is in milliseconds since 1970, which is what UDate holds, so it needs no scaling. A
// missing date and a missing formatter give the same failure.
Answer dateToString(const Json& argument, const LocalePreferences& locale) {
  auto date = number(argument, "date");
  auto* formatter = dateFormatter(locale, dateStyles(argument));
  if (!date || !formatter) return failure(1, "Formatting error");
  icu::UnicodeString out;
  formatter->format(static_cast<UDate>(*date), out);
  if (out.isEmpty()) return failure(1, "Formatting error");
  return success({{"value", utf8(out)}});
}

// Parses the text to a moment, then splits that moment into fields with a calendar in the same
// zone as the formatter, so the fields match what the user typed. In en_US with selector "date",
// "3/5/24" gives year 2024, month 2, day 5 and hour 0.
Answer stringToDate(const Json& argument, const LocalePreferences& locale) {
  auto dateString = text(argument, "dateString");
  auto* formatter = dateFormatter(locale, dateStyles(argument));
  if (!dateString || !formatter) return failure(2, "unable to parse");
  formatter->setLenient(true);  // formatting does not read it
  // One status runs through parsing, calendar creation and field reads. ICU calls do nothing once
  // it holds an error, so a failed parse is still seen at the later checks.
  UErrorCode status = U_ZERO_ERROR;
  const UDate date = formatter->parse(icu::UnicodeString::fromUTF8(*dateString), status);
  std::unique_ptr<icu::Calendar> calendar(
      icu::Calendar::createInstance(timeZone(locale).release(), icu::Locale(locale.identifier.c_str()), status));
  if (U_FAILURE(status) || !calendar) return failure(2, "unable to parse");
  calendar->setTime(date, status);
  auto field = [&](UCalendarDateFields f) { return calendar->get(f, status); };
  // ICU counts months from 0 already, as the answer does.
  Json value{{"year", field(UCAL_YEAR)},         {"month", field(UCAL_MONTH)},   {"day", field(UCAL_DATE)},
             {"hour", field(UCAL_HOUR_OF_DAY)}, {"minute", field(UCAL_MINUTE)}, {"second", field(UCAL_SECOND)},
             {"millisecond", 0}};
  if (U_FAILURE(status)) return failure(2, "unable to parse");
  return success(std::move(value));
}

Answer getDatePattern(const Json& argument, const LocalePreferences& locale, double now) {
  // Only a SimpleDateFormat can give its pattern. The cast yields null for another kind or for a
  // missing formatter, the pattern then stays empty, and the check below reports the failure.
  auto* simple = dynamic_cast<icu::SimpleDateFormat*>(dateFormatter(locale, dateStyles(argument)));
  auto zone = timeZone(locale);
  icu::UnicodeString pattern;
  if (simple) simple->toPattern(pattern);
  if (pattern.isEmpty() || !zone) return failure(3, "Pattern error");
  UErrorCode status = U_ZERO_ERROR;
  int32_t raw = 0, dst = 0;
  // The false says that `now` is in UTC and not local time. raw is the standard offset and dst the
  // extra for summer time, both in milliseconds. Berlin in summer has raw 3600000 and dst 3600000,
  // so utc_offset is 7200 seconds and dst_offset 3600.
  zone->getOffset(now, false, raw, dst, status);
  icu::UnicodeString abbreviation, id;
  // The abbreviation follows the season found above, so it agrees with the offsets in the same
  // answer.
  zone->getDisplayName(dst != 0, icu::TimeZone::SHORT, icu::Locale(locale.identifier.c_str()), abbreviation);
  zone->getID(id);
  if (U_FAILURE(status)) return failure(3, "Pattern error");
  return success({{"pattern", utf8(pattern)},
                  {"timezone", utf8(abbreviation)},
                  {"iana_timezone", utf8(id)},
                  {"utc_offset", (raw + dst) / 1000},
                  {"dst_offset", dst / 1000.0}});
}

// Gives month names unless item is "days", and full names unless type is "narrow", which selects
// ICU's abbreviated width. The names are the forms used inside a date, not the standalone ones,
// which differ in some languages.
Answer getDateNames(const Json& argument, const LocalePreferences& locale) {
  const bool narrow = option(argument, "type") == "narrow";
  const bool days = option(argument, "item") == "days";
  UErrorCode status = U_ZERO_ERROR;
  icu::DateFormatSymbols symbols(icu::Locale(locale.identifier.c_str()), status);
  if (U_FAILURE(status)) return failure(0, "Unknown error");
  const auto width = narrow ? icu::DateFormatSymbols::ABBREVIATED : icu::DateFormatSymbols::WIDE;
  int32_t count = 0;
  const icu::UnicodeString* names = days ? symbols.getWeekdays(count, icu::DateFormatSymbols::FORMAT, width)
                                         : symbols.getMonths(count, icu::DateFormatSymbols::FORMAT, width);
  // ICU's weekday list starts with an empty slot so that UCAL_SUNDAY (1) indexes Sunday.
  const int32_t first = days ? 1 : 0;
  Json value = Json::array();
  // ICU owns the array, so the names are copied out while `symbols` lives. For days count is 8 and
  // the loop starts at 1, which leaves seven names with Sunday first.
  for (int32_t i = first; names && i < count; ++i) value.push_back(utf8(names[i]));
  if (value.empty()) return failure(0, "Unknown error");
  return success({{"value", std::move(value)}});
}

// Asks the user's zone about the given moment, not about the present, so a July date can answer
// true in winter.
Answer isDayLightSavingsTime(const Json& argument, const LocalePreferences& locale) {
  auto date = number(argument, "date");
  auto zone = timeZone(locale);
  if (!date || !zone) return failure(0, "Unknown error");
  UErrorCode status = U_ZERO_ERROR;
  const bool dst = zone->inDaylightTime(*date, status);
  if (U_FAILURE(status)) return failure(0, "Unknown error");
  return success({{"dst", dst}});
}

// The region in the locale decides: en_US gives 1 for Sunday and de_DE gives 2 for Monday.
Answer getFirstDayOfWeek(const LocalePreferences& locale) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::Calendar> calendar(icu::Calendar::createInstance(icu::Locale(locale.identifier.c_str()), status));
  if (U_FAILURE(status) || !calendar) return failure(0, "Unknown error");
  // UCAL_SUNDAY is 1 ... UCAL_SATURDAY 7, the answer's own numbering.
  return success({{"value", static_cast<int>(calendar->getFirstDayOfWeek(status))}});
}

// ---- numbers ----

UNumberFormatStyle numberStyle(const Json& argument) {
  const std::string type = option(argument, "type");
  if (type == "percent") return UNUM_PERCENT;
  if (type == "currency") return UNUM_CURRENCY;
  return UNUM_DECIMAL;
}

icu::DecimalFormat* numberFormatter(const LocalePreferences& locale, UNumberFormatStyle style) {
  // The time zone is not in the key because numbers do not depend on it.
  return cached<icu::DecimalFormat>(locale.identifier + '|' + std::to_string(style), [&] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::NumberFormat> formatter(
        icu::NumberFormat::createInstance(icu::Locale(locale.identifier.c_str()), style, status));
    // The type is checked while `formatter` still owns the object, so one of another kind is freed
    // here. The empty result makes cached() return null without storing anything.
    if (U_FAILURE(status) || !dynamic_cast<icu::DecimalFormat*>(formatter.get())) return std::unique_ptr<icu::DecimalFormat>();
    return std::unique_ptr<icu::DecimalFormat>(static_cast<icu::DecimalFormat*>(formatter.release()));
  });
}

Answer numberToString(const Json& argument, const LocalePreferences& locale) {
  auto value = number(argument, "number");
  auto* formatter = numberFormatter(locale, numberStyle(argument));
  if (!value || !formatter) return failure(1, "Unable to format");
  icu::UnicodeString out;
  formatter->format(*value, out);
  if (out.isEmpty()) return failure(1, "Unable to format");
  return success({{"value", utf8(out)}});
}

Answer stringToNumber(const Json& argument, const LocalePreferences& locale) {
  auto numberString = text(argument, "numberString");
  const UNumberFormatStyle style = numberStyle(argument);
  auto* formatter = numberFormatter(locale, style);
  if (!numberString || !formatter) return failure(2, "Unable to parse");
  // Set on every call because the formatter is shared through the cache. Currency text is parsed
  // leniently, the other styles strictly.
  formatter->setLenient(style == UNUM_CURRENCY);
  const icu::UnicodeString input = icu::UnicodeString::fromUTF8(*numberString);
  icu::Formattable result;
  icu::ParsePosition position(0);
  formatter->parse(input, result, position);
  // The whole text must be the number.
  if (position.getIndex() == 0 || position.getIndex() != input.length()) return failure(2, "Unable to parse");
  UErrorCode status = U_ZERO_ERROR;
  const double value = result.getDouble(status);
  if (U_FAILURE(status)) return failure(2, "Unable to parse");
  return success({{"value", value}});
}

std::string symbol(const icu::DecimalFormat& formatter, icu::DecimalFormatSymbols::ENumberFormatSymbol which) {
  return utf8(formatter.getDecimalFormatSymbols()->getSymbol(which));
}

Answer getNumberPattern(const Json& argument, const LocalePreferences& locale) {
  const UNumberFormatStyle style = numberStyle(argument);
  auto* formatter = numberFormatter(locale, style);
  icu::UnicodeString pattern;
  if (formatter) formatter->toPattern(pattern);
  // A missing formatter also leaves the pattern empty, so this check is what allows the lines
  // below to use `formatter` without testing it again.
  if (pattern.isEmpty()) return failure(3, "Pattern error");
  using S = icu::DecimalFormatSymbols;
  const std::string sign = style == UNUM_CURRENCY  ? symbol(*formatter, S::kCurrencySymbol)
                           : style == UNUM_PERCENT ? symbol(*formatter, S::kPercentSymbol)
                                                   : std::string();
  return success({{"pattern", utf8(pattern)},
                  {"symbol", sign},
                  {"fraction", formatter->getMinimumFractionDigits()},
                  {"rounding", formatter->getRoundingIncrement()},
                  {"positive", symbol(*formatter, S::kPlusSignSymbol)},
                  {"negative", symbol(*formatter, S::kMinusSignSymbol)},
                  {"decimal", symbol(*formatter, S::kDecimalSeparatorSymbol)},
                  {"grouping", symbol(*formatter, S::kGroupingSeparatorSymbol)}});
}

// The set is built once, on the first call, from ICU's full list of currencies, which includes old
// ones. The comparison is exact, so "EUR" is found and "eur" is not.
bool isKnownCurrency(const std::string& code) {
  static const std::set<std::string> known = [] {
    std::set<std::string> codes;
    UErrorCode status = U_ZERO_ERROR;
    UEnumeration* all = ucurr_openISOCurrencies(UCURR_ALL, &status);
    const char* next = nullptr;
    while (U_SUCCESS(status) && (next = uenum_next(all, nullptr, &status)) != nullptr) codes.insert(next);
    uenum_close(all);
    return codes;
  }();
  return known.count(code) > 0;
}

Answer getCurrencyPattern(const Json& argument, const LocalePreferences& locale) {
  auto code = text(argument, "currencyCode");
  // Checked first because ICU gives default digits and rounding even for codes it does not know,
  // which would look like a real answer.
  if (!code || !isKnownCurrency(*code)) return failure(3, "Unable to get pattern");
  icu::UnicodeString isoCode = icu::UnicodeString::fromUTF8(*code);
  UErrorCode status = U_ZERO_ERROR;
  // Digits come from the currency and not from the locale: 2 for USD, 0 for JPY. The ICU C
  // functions need a terminated buffer, which getTerminatedBuffer() provides.
  const int32_t fraction = ucurr_getDefaultFractionDigits(isoCode.getTerminatedBuffer(), &status);
  const double rounding = ucurr_getRoundingIncrement(isoCode.getTerminatedBuffer(), &status);
  // A copy: the currency and its symbols are set on it.
  auto* shared = numberFormatter(locale, UNUM_CURRENCY);
  // Changing the cached formatter itself would carry this currency into later getNumberPattern and
  // numberToString calls on the same thread.
  std::unique_ptr<icu::DecimalFormat> formatter(shared ? shared->clone() : nullptr);
  if (U_FAILURE(status) || !formatter) return failure(3, "Unable to get pattern");
  formatter->setCurrency(isoCode.getTerminatedBuffer(), status);
  // The symbols are taken after setCurrency, which sets currency symbols of its own; the ISO code
  // then replaces both the local and the international one.
  icu::DecimalFormatSymbols symbols(*formatter->getDecimalFormatSymbols());
  symbols.setSymbol(icu::DecimalFormatSymbols::kCurrencySymbol, isoCode);
  symbols.setSymbol(icu::DecimalFormatSymbols::kIntlCurrencySymbol, isoCode);
  formatter->setDecimalFormatSymbols(symbols);
  icu::UnicodeString pattern;
  formatter->toPattern(pattern);
  if (U_FAILURE(status) || pattern.isEmpty()) return failure(3, "Unable to get pattern");
  using S = icu::DecimalFormatSymbols;
  return success({{"pattern", utf8(pattern)},
                  {"code", *code},
                  {"fraction", fraction},
                  {"rounding", rounding},
                  {"decimal", symbol(*formatter, S::kMonetarySeparatorSymbol)},
                  {"grouping", symbol(*formatter, S::kMonetaryGroupingSeparatorSymbol)}});
}

// ---- language ----

Answer getPreferredLanguage(const LocalePreferences& locale) {
  if (locale.preferredLanguages.empty() || locale.preferredLanguages.front().empty()) return failure(0, "Unknown error");
  std::string language = locale.preferredLanguages.front();
  // A bare language takes the locale's region. The identifier's keywords and
  // codeset ("@collation=...", ".UTF-8") are not part of the region.
  const std::string base = locale.identifier.substr(0, locale.identifier.find_first_of("@."));
  const auto underscore = base.rfind('_');
  // With language "de" and identifier "de_AT.UTF-8", base is "de_AT", "_AT" is appended, and the
  // answer is "de-AT". Taking the last underscore skips a script, so "zh_Hans_CN" adds "_CN".
  // Longer entries such as "pt-BR" are kept as they are.
  if (language.size() <= 2 && underscore != std::string::npos) language += base.substr(underscore);
  std::replace(language.begin(), language.end(), '_', '-');
  return success({{"value", language}});
}

Answer getLocaleName(const LocalePreferences& locale) {
  std::string name = locale.identifier;
  std::replace(name.begin(), name.end(), '_', '-');
  return success({{"value", name}});
}

}  // namespace

std::optional<Answer> run(const std::string& action, const Json& arguments, const LocalePreferences& locale,
                          double now) {
  // These three depend on the locale alone, so they answer before the arguments are looked at.
  if (action == "getPreferredLanguage") return getPreferredLanguage(locale);
  if (action == "getLocaleName") return getLocaleName(locale);
  if (action == "getFirstDayOfWeek") return getFirstDayOfWeek(locale);

  using Action = Answer (*)(const Json&, const LocalePreferences&);
  static const std::pair<const char*, Action> withOptions[] = {
      {"dateToString", dateToString},         {"stringToDate", stringToDate},
      {"getDateNames", getDateNames},         {"isDayLightSavingsTime", isDayLightSavingsTime},
      {"numberToString", numberToString},     {"stringToNumber", stringToNumber},
      {"getNumberPattern", getNumberPattern}, {"getCurrencyPattern", getCurrencyPattern},
  };
  // Known names are settled before the argument is examined, so an unknown action gives nullopt
  // even when it comes without options. getDatePattern stands outside the table because it also
  // needs `now`. A new action with options belongs in the table.
  const bool takesOptions = action == "getDatePattern" ||
                            std::any_of(std::begin(withOptions), std::end(withOptions),
                                        [&](const auto& entry) { return action == entry.first; });
  if (!takesOptions) return std::nullopt;
  // Only the first argument counts. An empty list, a value that is not a list, and an explicit
  // null all lead to the "no options given" answer.
  const Json argument = arguments.is_array() && !arguments.empty() ? arguments[0] : Json(nullptr);
  if (argument.is_null()) return noOptions();
  if (action == "getDatePattern") return getDatePattern(argument, locale, now);
  for (const auto& [name, run] : withOptions) {
    if (action == name) return run(argument, locale);
  }
  return std::nullopt;
}

}  // namespace vlm::globalization
