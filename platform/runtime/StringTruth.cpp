/*
 * Reads loosely typed values as booleans or 64-bit integers without reporting errors. Texts are
 * scanned by character for truth and by strtoll for integers, while JSON numbers are converted by
 * their stored type. Kinds with no reading, such as null, arrays and objects, give false or 0.
 */
#include "platform/runtime/StringTruth.h"

#include <cmath>
#include <cstdlib>
#include <limits>

namespace vlm {
namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

}  // namespace

bool platformBoolValue(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && isSpace(text[i])) ++i;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  while (i < text.size() && text[i] == '0') ++i;
  // Nothing left means empty, blank or all zeros: "000" ends here, while " -007" stops at "7" and
  // is true.
  if (i >= text.size()) return false;
  const char c = text[i];
  return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

bool platformBoolValue(const Json& value) {
  switch (value.type()) {
    case Json::value_t::string:
      return platformBoolValue(std::string_view(value.get_ref<const std::string&>()));
    case Json::value_t::boolean:
      return value.get<bool>();
    case Json::value_t::number_integer:
      return value.get<std::int64_t>() != 0;
    case Json::value_t::number_unsigned:
      return value.get<std::uint64_t>() != 0;
    case Json::value_t::number_float:
      return value.get<double>() != 0.0;
    default:
      return false;
  }
}

std::int64_t platformIntegerValue(const Json& value) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  // Must come before is_number_integer, which also accepts unsigned values and would let large
  // ones wrap negative.
  if (value.is_number_unsigned()) {
    const auto u = value.get<std::uint64_t>();
    return u > static_cast<std::uint64_t>(kMax) ? kMax : static_cast<std::int64_t>(u);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (value.is_number_float()) {
    const double d = value.get<double>();
    if (std::isnan(d)) return 0;
    // The literal rounds to 2^63, one above kMax; casting a double that large is undefined, so the
    // bounds are tested first.
    if (d >= 9.2233720368547758e18) return kMax;
    if (d <= -9.2233720368547758e18) return kMin;
    return static_cast<std::int64_t>(d);
  }
  if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
  if (value.is_string()) return std::strtoll(value.get_ref<const std::string&>().c_str(), nullptr, 10);
  return 0;
}

}  // namespace vlm
