#pragma once
// Reads localized strings files: lines of the form "key" = "value"; with
// backslash escapes (\" \\ \n \t), and /* */ or // comments between entries.
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace vlm {

std::map<std::string, std::string> parseStringsFile(std::string_view text);
// The value of `key` in the file at `path`, or nullopt (no file, no such key).
std::optional<std::string> lookupStringsFile(const std::string& path, const std::string& key);

}  // namespace vlm
