#include "platform/runtime/JSONHelpers.h"

#include <exception>

#include "platform/runtime/Log.h"

namespace {

// nlohmann writes byte blocks as {"bytes":[...],"subtype":...}, which would
// hand the page an object it never sent; treat them as unencodable instead.
bool containsBinary(const Json& value) {
  switch (value.type()) {
    case Json::value_t::binary:
      return true;
    case Json::value_t::array:
    case Json::value_t::object:
      for (const auto& item : value) {
        if (containsBinary(item)) return true;
      }
      return false;
    default:
      return false;
  }
}

constexpr const char* kBinaryError = "byte blocks cannot be written as JSON";

}  // namespace

std::optional<std::string> vlm_JSONString(const Json& arrayOrMap) {
  const bool isMap = arrayOrMap.is_object();
  const std::string prefix = isMap ? "NSDictionary JSONString error: " : "NSArray JSONString error: ";
  if (!isMap && !arrayOrMap.is_array()) {
    vlm::log(prefix + "top-level value must be an array or a map");
    return std::nullopt;
  }
  if (containsBinary(arrayOrMap)) {
    vlm::log(prefix + kBinaryError);
    return std::nullopt;
  }
  try {
    // The strict error handler throws on invalid UTF-8 rather than writing it.
    return isMap ? arrayOrMap.dump(2) : arrayOrMap.dump();
  } catch (const std::exception& e) {
    vlm::log(prefix + e.what());
    return std::nullopt;
  }
}

std::optional<Json> vlm_JSONObject(std::string_view text) {
  std::string error;
  try {
    Json value = Json::parse(text.begin(), text.end());
    if (value.is_array() || value.is_object()) return value;
    error = "top-level value must be an array or a map";
  } catch (const std::exception& e) {
    error = e.what();
  }
  std::string line = "NSString JSONObject error: ";
  line += error;
  line += ", Malformed Data: ";
  line += text;
  vlm::log(line);
  return std::nullopt;
}

std::optional<Json> vlm_JSONFragment(std::string_view text) {
  try {
    return Json::parse(text.begin(), text.end());
  } catch (const std::exception& e) {
    vlm::log(std::string("NSString JSONObject error: ") + e.what());
    return std::nullopt;
  }
}
