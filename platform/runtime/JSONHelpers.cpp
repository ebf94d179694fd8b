#include "platform/runtime/JSONHelpers.h"

#include <cstdint>
#include <cstring>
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

using Serializer = nlohmann::detail::serializer<Json>;

// Printable ASCII other than '"' and the backslash is written as it is.
// Base64 of a byte block is megabytes of exactly such text, so the test runs
// eight bytes at a time: each mask has a byte's top bit set where that byte is
// >= 0x80, < 0x20, '"' or the backslash (exact, with no false alarms).
bool needsNoEscaping(const std::string& text) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
  const auto hasZeroByte = [](std::uint64_t w) { return (w - kOnes) & ~w & kHigh; };
  const char* p = text.data();
  const char* const end = p + text.size();
  for (; end - p >= 8; p += 8) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    const std::uint64_t special = (w & kHigh) | ((w - kOnes * 0x20) & ~w & kHigh) |
                                  hasZeroByte(w ^ (kOnes * '"')) | hasZeroByte(w ^ (kOnes * '\\'));
    if (special) return false;
  }
  for (; p < end; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') return false;
  }
  return true;
}

void writeString(const std::string& text, std::string& out, Serializer& serializer) {
  if (needsNoEscaping(text)) {
    // Room for what usually follows too (closing quotes and brackets), so a
    // long string is not copied a second time by the next push_back.
    if (out.capacity() < out.size() + text.size() + 2) out.reserve(out.size() + text.size() + 64);
    out.push_back('"');
    out.append(text);
    out.push_back('"');
  } else {
    // nlohmann's escaper checks each byte through its UTF-8 decoder and
    // throws on invalid UTF-8, exactly as a whole-document dump would.
    serializer.dump(Json(text), false, false, 0);
  }
}

// The compact text nlohmann's dump() writes, byte for byte, with plain strings
// copied in one piece instead of escaped byte by byte (dump() spends most of a
// large result's time there). Numbers, literals and escaped strings still come
// from nlohmann's serializer, which appends straight to `out`.
void writeCompact(const Json& value, std::string& out, Serializer& serializer) {
  switch (value.type()) {
    case Json::value_t::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& item : value) {
        if (!first) out.push_back(',');
        first = false;
        writeCompact(item, out, serializer);
      }
      out.push_back(']');
      return;
    }
    case Json::value_t::object: {
      out.push_back('{');
      bool first = true;
      for (auto it = value.begin(); it != value.end(); ++it) {
        if (!first) out.push_back(',');
        first = false;
        writeString(it.key(), out, serializer);
        out.push_back(':');
        writeCompact(it.value(), out, serializer);
      }
      out.push_back('}');
      return;
    }
    case Json::value_t::string:
      writeString(value.get_ref<const std::string&>(), out, serializer);
      return;
    default:
      serializer.dump(value, false, false, 0);
      return;
  }
}

std::string compactText(const Json& value) {
  std::string out;
  Serializer serializer(nlohmann::detail::output_adapter<char, std::string>(out), ' ');
  writeCompact(value, out, serializer);
  return out;
}

}  // namespace

bool vlm_appendCompactJSON(const Json& value, std::string& out) {
  const std::string prefix = "NSArray JSONString error: ";
  if (containsBinary(value)) {
    vlm::log(prefix + kBinaryError);
    return false;
  }
  const std::size_t start = out.size();
  try {
    Serializer serializer(nlohmann::detail::output_adapter<char, std::string>(out), ' ');
    writeCompact(value, out, serializer);
    return true;
  } catch (const std::exception& e) {
    out.resize(start);  // nothing of a value that failed halfway
    vlm::log(prefix + e.what());
    return false;
  }
}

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
    return isMap ? arrayOrMap.dump(2) : compactText(arrayOrMap);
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
