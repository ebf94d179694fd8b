#include "shell/VelumPreferences.h"

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <locale.h>
#include <string>

#include "platform/runtime/Log.h"
#include "platform/runtime/Text.h"

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Reads the leading decimal number of a text the way strtof does, but without
// hex, "inf" or "nan" forms and independent of the process locale (GTK sets the
// locale, and a comma decimal separator must not change preference values).
float leadingFloat(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && isSpace(text[i])) ++i;
  std::size_t start = i;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  std::size_t intDigits = 0;
  while (i < text.size() && isDigit(text[i])) ++i, ++intDigits;
  std::size_t fracDigits = 0;
  if (i < text.size() && text[i] == '.') {
    std::size_t j = i + 1;
    while (j < text.size() && isDigit(text[j])) ++j, ++fracDigits;
    if (intDigits + fracDigits > 0) i = j;
  }
  if (intDigits + fracDigits == 0) return 0.0f;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    std::size_t j = i + 1;
    if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
    if (j < text.size() && isDigit(text[j])) {
      while (j < text.size() && isDigit(text[j])) ++j;
      i = j;
    }
  }
  static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  std::string number(text.substr(start, i - start));
  return strtof_l(number.c_str(), nullptr, cLocale);
}

// Narrowing an out-of-range double to float is undefined behaviour in C++, so
// the rounding to FLT_MAX or infinity is done by hand.
float toFloat(double value) {
  if (std::isfinite(value) && std::fabs(value) > FLT_MAX) {
    // Halfway between FLT_MAX and 2^128 rounds (to even) up to infinity.
    constexpr double kOverflow = 0x1.ffffffp127;
    float magnitude = std::fabs(value) < kOverflow ? FLT_MAX : INFINITY;
    return value < 0 ? -magnitude : magnitude;
  }
  return static_cast<float>(value);
}

}  // namespace

Json velumSettingForKey(const Json& settings, std::string_view key) {
  if (!settings.is_object()) return nullptr;
  auto it = settings.find(vlm::asciiLowercase(key));
  return it == settings.end() ? Json() : *it;
}

bool velumBoolSettingForKey(const Json& settings, std::string_view key, bool defaultValue) {
  Json value = velumSettingForKey(settings, key);
  if (value.is_null()) {
    std::string line = "The preference key \"";
    line += key;
    line += "\" is not defined and will default to \"";
    line += defaultValue ? "TRUE" : "FALSE";
    line += "\"";
    vlm::log(line);
    return defaultValue;
  }
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_string()) {
    std::string text = vlm::asciiLowercase(value.get_ref<const std::string&>());
    if (text == "true" || text == "1") return true;
    if (text == "false" || text == "0") return false;
    return defaultValue;
  }
  if (value.is_number()) {
    double number = value.get<double>();
    if (number == 1.0) return true;
    if (number == 0.0) return false;
    return defaultValue;
  }
  return defaultValue;
}

double velumFloatSettingForKey(const Json& settings, std::string_view key, double defaultValue) {
  Json value = velumSettingForKey(settings, key);
  if (value.is_null()) return defaultValue;
  if (value.is_string()) return static_cast<double>(leadingFloat(value.get_ref<const std::string&>()));
  if (value.is_number()) return static_cast<double>(toFloat(value.get<double>()));
  if (value.is_boolean()) return value.get<bool>() ? 1.0 : 0.0;
  return 0.0;
}

void setVelumSetting(Json& settings, Json value, std::string_view key) {
  settings[vlm::asciiLowercase(key)] = std::move(value);
}
