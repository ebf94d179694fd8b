#pragma once
// The bridge's JSON helpers. They never throw: on failure they log the
// system's text and answer nullopt.
#include <optional>
#include <string>
#include <string_view>

#include "platform/runtime/Json.h"

// Array: compact JSON. Map: pretty-printed JSON. Logs "NSArray JSONString error: %@"
// or "NSDictionary JSONString error: %@" when the value cannot be encoded
// (for example invalid UTF-8 in a string). Byte blocks are not JSON and fail too.
std::optional<std::string> vlm_JSONString(const Json& arrayOrMap);
// Appends the compact JSON text of any value to `out` (what the array encoder
// writes for it as an element); on failure appends nothing, logs the array
// encoder's "NSArray JSONString error: %@" and answers false.
bool vlm_appendCompactJSON(const Json& value, std::string& out);
// Parses a document whose top level is an array or a map; logs
// "NSString JSONObject error: %@, Malformed Data: %@" on failure.
std::optional<Json> vlm_JSONObject(std::string_view text);
// Parses any JSON value, bare strings, numbers and literals included; logs
// "NSString JSONObject error: %@" on failure.
std::optional<Json> vlm_JSONFragment(std::string_view text);
