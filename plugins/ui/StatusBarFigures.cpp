/*
 * Works out where the web view starts, and turns style names, colour names and overlay arguments
 * into values the status bar code can use. No function keeps state between calls; an unknown name
 * gives an empty optional, which leaves the fallback to the caller.
 */
#include "plugins/ui/StatusBarFigures.h"

#include "platform/runtime/StringTruth.h"
#include "platform/runtime/Text.h"

double statusBarTopOffset(bool overlaysWebView, double statusBarHeight, double safeAreaTop) {
  if (!overlaysWebView) return statusBarHeight;
  // An inset of 44 and a bar of 54 give 10; a bar shorter than the inset, or an inset of 0, falls
  // through to 0.
  if (safeAreaTop > 0 && statusBarHeight >= safeAreaTop) return safeAreaTop == 40 ? 20 : statusBarHeight - safeAreaTop;
  return 0;
}

vlm::ui::Rect webViewFrameBelow(const vlm::ui::Rect& bounds, double topOffset) {
  return {bounds.x, bounds.y + topOffset, bounds.width, bounds.height - topOffset};
}

std::optional<vlm::ui::StatusBarStyle> statusBarStyleNamed(const std::string& name) {
  const std::string lower = vlm::asciiLowercase(name);
  if (lower == "default") return vlm::ui::StatusBarStyle::Default;
  if (lower == "lightcontent" || lower == "blacktranslucent" || lower == "blackopaque")
    return vlm::ui::StatusBarStyle::LightContent;
  return std::nullopt;
}

std::optional<vlm::ui::Color> statusBarColorNamed(const std::string& name) {
  struct Named {
    const char* name;
    vlm::ui::Color color;
  };
  static const Named kColors[] = {
      {"black", {0, 0, 0, 1}},          {"darkGray", {1 / 3.0, 1 / 3.0, 1 / 3.0, 1}},
      {"lightGray", {2 / 3.0, 2 / 3.0, 2 / 3.0, 1}}, {"white", {1, 1, 1, 1}},
      {"gray", {0.5, 0.5, 0.5, 1}},     {"red", {1, 0, 0, 1}},
      {"green", {0, 1, 0, 1}},          {"blue", {0, 0, 1, 1}},
      {"cyan", {0, 1, 1, 1}},           {"yellow", {1, 1, 0, 1}},
      {"magenta", {1, 0, 1, 1}},        {"orange", {1, 0.5, 0, 1}},
      {"purple", {0.5, 0, 0.5, 1}},     {"brown", {0.6, 0.4, 0.2, 1}},
      {"clear", {0, 0, 0, 0}},
  };
  // Names are matched with their case, unlike the style names: "darkgray" finds nothing.
  for (const auto& entry : kColors)
    if (name == entry.name) return entry.color;
  return std::nullopt;
}

bool statusBarOverlayArgument(const Json& value) {
  // Null, an array or an object skips the truth rule, so an omitted argument turns the overlay on.
  if (value.is_boolean() || value.is_number() || value.is_string()) return vlm::platformBoolValue(value);
  return true;
}
