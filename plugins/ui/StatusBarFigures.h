#pragma once
// The status bar's figures, apart from any view: how far the web view starts
// below the top, the style names and the named colours.
#include <optional>
#include <string>

#include "platform/runtime/Json.h"
#include "platform/ui/StatusBar.h"
#include "platform/ui/View.h"

// The web view's top offset. Without overlay it starts below the status bar;
// with overlay it reaches under it, except that a status bar taller than the
// top safe-area inset `safeAreaTop` pushes it down by the difference (20 for
// an inset of 40, the phone's double-height bar).
double statusBarTopOffset(bool overlaysWebView, double statusBarHeight, double safeAreaTop);

// The web view's frame in `bounds` with that offset.
vlm::ui::Rect webViewFrameBelow(const vlm::ui::Rect& bounds, double topOffset);

// "default" and "lightcontent", "blacktranslucent", "blackopaque" (any case).
std::optional<vlm::ui::StatusBarStyle> statusBarStyleNamed(const std::string& name);

// The platform's named colours ("black", "darkGray", "red", ..., "clear").
std::optional<vlm::ui::Color> statusBarColorNamed(const std::string& name);

// The value of an "overlay" argument: a boolean as it is, a number other than
// zero, a text by the platform's truth rule; anything else (none) counts as true.
bool statusBarOverlayArgument(const Json& value);
