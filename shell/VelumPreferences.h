#pragma once
// Typed lookups on the settings map (keys stored lower-cased).
#include <string_view>

#include "platform/runtime/Json.h"

// The value under the lower-cased key, or null.
Json velumSettingForKey(const Json& settings, std::string_view key);
// "true"/"1" and "false"/"0" (any case) or a boolean; anything else the
// default. A missing key logs: The preference key "K" is not defined and will default to "TRUE"|"FALSE"
bool velumBoolSettingForKey(const Json& settings, std::string_view key, bool defaultValue);
// The single-precision reading of the value (leading decimal number of a
// text, 0 when none) widened to double; the default when missing.
double velumFloatSettingForKey(const Json& settings, std::string_view key, double defaultValue);
void setVelumSetting(Json& settings, Json value, std::string_view key);
