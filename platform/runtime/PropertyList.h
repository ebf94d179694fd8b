#pragma once
// Reads an XML property list (Apple's plist DTD) into a Json value:
// dict -> object (key order kept), array -> array, string/date -> string,
// integer -> integer, real -> double, true/false -> boolean, data -> bytes.
#include <optional>
#include <string>
#include <string_view>

#include "platform/runtime/Json.h"

namespace vlm {

// nullopt when the text is not well-formed XML or not a property list.
std::optional<Json> parsePropertyList(std::string_view xml);
std::optional<Json> readPropertyListFile(const std::string& path);

}  // namespace vlm
