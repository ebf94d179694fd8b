#pragma once
// The platform's rule for reading a boolean from a text or a number: a number
// other than zero is true; a text is true when, after leading white space, an
// optional sign and leading zeros, it begins with "Y", "y", "T", "t" or a digit 1 to 9.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/runtime/Json.h"

namespace vlm {

bool platformBoolValue(std::string_view text);
// A std::string or a literal converts to both std::string_view and Json; these
// pick the text rule so such calls are not ambiguous.
inline bool platformBoolValue(const std::string& text) { return platformBoolValue(std::string_view(text)); }
inline bool platformBoolValue(const char* text) { return platformBoolValue(std::string_view(text)); }
// Strings by the text rule, numbers by value, booleans as they are; anything else false.
bool platformBoolValue(const Json& value);

// The platform's reading of a value as a 64-bit integer: fractions cut,
// out-of-range numbers clamped, booleans 1 and 0, a text read as its leading
// decimal integer (0 when it has none); anything else 0.
std::int64_t platformIntegerValue(const Json& value);

}  // namespace vlm
