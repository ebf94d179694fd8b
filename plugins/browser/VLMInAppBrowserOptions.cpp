/*
 * Reads the comma-separated option text into typed settings and turns colour texts into colours.
 * parseOptions cuts the text into key and value, looks the lower-cased key up in a table of
 * boolean members and a table of text members, and treats toolbarposition and beforeload apart.
 * Options not named keep the defaults of the struct, unknown keys are ignored, and of a repeated
 * key the last value wins.
 */
#include "plugins/browser/VLMInAppBrowserOptions.h"

#include <charconv>
#include <cstdint>
#include <vector>

#include "platform/runtime/StringTruth.h"
#include "platform/runtime/Text.h"

namespace {

// The parts are views into the text and must not outlive it. Empty parts are kept: "a,,b" gives
// "a", "" and "b", and an empty text gives one empty part.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

// A decimal number with an optional fraction ("1", "-2.5", ".5"), all of the text.
std::optional<double> decimalNumber(std::string_view text) {
  if (text.empty()) return std::nullopt;
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
  // Parsing stops at the first character that does not fit, so the end must be checked: "1px" is
  // refused, and so is "1e3", since the fixed format takes no exponent.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool booleanValue(std::string_view value) {
  const std::string lower = vlm::asciiLowercase(value);
  if (lower == "yes" || lower == "true") return true;
  if (lower == "no" || lower == "false") return false;
  // "0.0" is false, "-1" and ".5" are true. Only what is neither word nor number reaches the
  // platform's own reading, with its case unchanged.
  if (const auto number = decimalNumber(lower)) return *number != 0;
  return vlm::platformBoolValue(value);
}

// The mode comes back in lower case because the navigation policy compares it exactly: "GET" gives
// "get", "1" gives "yes", "0" gives "".
std::string beforeloadMode(std::string_view value) {
  const std::string lower = vlm::asciiLowercase(value);
  if (lower == "get" || lower == "post") return lower;
  return booleanValue(value) ? "yes" : "";
}

// An empty value is present but empty, so "closebuttoncaption=" sets an empty title. For colours,
// colorFromHexString turns the empty text into no colour.
std::optional<std::string> textOrNone(std::string_view value) { return std::string(value); }

}  // namespace

VLMInAppBrowserOptions VLMInAppBrowserOptions::parseOptions(std::string_view text) {
  VLMInAppBrowserOptions options;
  if (text.empty()) return options;
  for (const std::string_view piece : split(text, ',')) {
    const auto parts = split(piece, '=');
    // Exactly one "=" is needed: "hidden" alone and "a=b=c" are both skipped. A value therefore
    // cannot contain "=" or a comma.
    if (parts.size() != 2) continue;
    const std::string key = vlm::asciiLowercase(parts[0]);
    const std::string_view value = parts[1];

    // Maps option names to members; a new boolean option needs its field and a row here.
    static const std::pair<const char*, bool VLMInAppBrowserOptions::*> booleans[] = {
        {"location", &VLMInAppBrowserOptions::location},
        {"toolbar", &VLMInAppBrowserOptions::toolbar},
        {"lefttoright", &VLMInAppBrowserOptions::lefttoright},
        {"toolbartranslucent", &VLMInAppBrowserOptions::toolbartranslucent},
        {"hidenavigationbuttons", &VLMInAppBrowserOptions::hidenavigationbuttons},
        {"cleardata", &VLMInAppBrowserOptions::cleardata},
        {"clearcache", &VLMInAppBrowserOptions::clearcache},
        {"clearsessioncache", &VLMInAppBrowserOptions::clearsessioncache},
        {"hidespinner", &VLMInAppBrowserOptions::hidespinner},
        {"enableviewportscale", &VLMInAppBrowserOptions::enableviewportscale},
        {"mediaplaybackrequiresuseraction", &VLMInAppBrowserOptions::mediaplaybackrequiresuseraction},
        {"allowinlinemediaplayback", &VLMInAppBrowserOptions::allowinlinemediaplayback},
        {"hidden", &VLMInAppBrowserOptions::hidden},
        {"disallowoverscroll", &VLMInAppBrowserOptions::disallowoverscroll},
    };
    static const std::pair<const char*, std::optional<std::string> VLMInAppBrowserOptions::*> texts[] = {
        {"closebuttoncaption", &VLMInAppBrowserOptions::closebuttoncaption},
        {"closebuttoncolor", &VLMInAppBrowserOptions::closebuttoncolor},
        {"toolbarcolor", &VLMInAppBrowserOptions::toolbarcolor},
        {"navigationbuttoncolor", &VLMInAppBrowserOptions::navigationbuttoncolor},
        {"presentationstyle", &VLMInAppBrowserOptions::presentationstyle},
        {"transitionstyle", &VLMInAppBrowserOptions::transitionstyle},
    };
    bool known = false;
    for (const auto& [name, member] : booleans)
      if (key == name) {
        options.*member = booleanValue(value);
        known = true;
      }
    for (const auto& [name, member] : texts)
      if (key == name) {
        options.*member = textOrNone(value);
        known = true;
      }
    if (known) continue;
    // The value keeps its case and toolbarAtTop compares it with "top", so any other text puts the
    // toolbar at the bottom.
    if (key == "toolbarposition") options.toolbarposition = std::string(value);
    if (key == "beforeload") options.beforeload = beforeloadMode(value);
  }
  return options;
}

std::optional<vlm::ui::Color> colorFromHexString(std::string_view text) {
  // Also guards the substr(1) below, which throws on an empty text.
  if (text.empty()) return std::nullopt;
  // Only the three low bytes count, so digits beyond six shift the earlier
  // ones out instead of overflowing.
  std::uint32_t rgb = 0;
  // Reads up to the first character that is no hexadecimal digit. "#3C88E6" gives 60, 136, 230;
  // "#12345678" keeps 345678; the short "#fff" is the number 000FFF, so red 0, green 15 and blue
  // 255.
  for (const char c : text.substr(1)) {
    int digit;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    else break;
    rgb = ((rgb << 4) | static_cast<std::uint32_t>(digit)) & 0xFFFFFF;
  }
  return vlm::ui::Color{((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0, (rgb & 0xFF) / 255.0, 1};
}
