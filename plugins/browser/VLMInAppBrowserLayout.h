#pragma once
// Where the in-app browser's parts go: the toolbar's items in order and the
// frames of the web view, the toolbar and the location line.
#include <cstddef>
#include <optional>
#include <vector>

#include "platform/ui/BrowserWindow.h"
#include "plugins/browser/VLMInAppBrowserOptions.h"

inline constexpr double kToolbarHeight = 44;
inline constexpr double kLocationBarHeight = 21;
inline constexpr double kLocationBarInset = 5;
inline constexpr double kNavigationButtonSpacing = 20;

// The tint of a close button given a caption or colour but no colour.
inline constexpr vlm::ui::Color kDefaultCloseButtonTint{60 / 255.0, 136 / 255.0, 230 / 255.0, 1};

// By (hidenavigationbuttons, lefttoright): close on the left normally, on the
// right with lefttoright; back, a fixed space and forward unless hidden.
std::vector<vlm::ui::ToolbarItem> toolbarItems(const VLMInAppBrowserOptions& options);

// The index of the close button among the toolbar's items.
std::size_t closeButtonIndex(const std::vector<vlm::ui::ToolbarItem>& items);

// The toolbar is 44 high, at the top or bottom of `bounds`; the location line
// (21 high, inset 5 on the left) sits just above a bottom toolbar, or at the
// bottom of the window otherwise; the web view takes the rest.
vlm::ui::BrowserChromeLayout browserLayout(vlm::ui::Rect bounds, bool showToolbar, bool toolbarAtTop,
                                           bool showLocationBar);
