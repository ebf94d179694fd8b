/*
 * Computes the toolbar items from the browser options and the frames from the window's bounds. The
 * functions keep no state, so the same input gives the same layout, and callers run them again
 * when an option or a bar changes.
 */
#include "plugins/browser/VLMInAppBrowserLayout.h"

using vlm::ui::ToolbarItem;

std::vector<ToolbarItem> toolbarItems(const VLMInAppBrowserOptions& options) {
  ToolbarItem close{ToolbarItem::Kind::Close, "Done", std::nullopt};
  if (options.closebuttoncaption) close.title = *options.closebuttoncaption;
  // The default tint is reached only when a caption comes without a colour or with an empty one; a
  // non-empty colour text gives some colour. With neither option the tint stays unset.
  if (options.closebuttoncaption || options.closebuttoncolor)
    close.tint = colorFromHexString(options.closebuttoncolor.value_or("")).value_or(kDefaultCloseButtonTint);
  const auto navigationTint = colorFromHexString(options.navigationbuttoncolor.value_or(""));
  const ToolbarItem back{ToolbarItem::Kind::Back, "\u25C4", navigationTint};
  const ToolbarItem forward{ToolbarItem::Kind::Forward, "\u25BA", navigationTint};
  const ToolbarItem flexible{ToolbarItem::Kind::FlexibleSpace, "", std::nullopt};
  const ToolbarItem fixed{ToolbarItem::Kind::FixedSpace, "", std::nullopt, kNavigationButtonSpacing};

  if (options.hidenavigationbuttons)
    return options.lefttoright ? std::vector{flexible, close} : std::vector{close, flexible};
  return options.lefttoright ? std::vector{back, fixed, forward, flexible, close}
                             : std::vector{close, flexible, back, fixed, forward};
}

std::size_t closeButtonIndex(const std::vector<ToolbarItem>& items) {
  for (std::size_t i = 0; i < items.size(); ++i)
    if (items[i].kind == ToolbarItem::Kind::Close) return i;
  // Without a close button the result is one past the last index, so test it before indexing.
  return items.size();
}

vlm::ui::BrowserChromeLayout browserLayout(vlm::ui::Rect bounds, bool showToolbar, bool toolbarAtTop,
                                           bool showLocationBar) {
  vlm::ui::BrowserChromeLayout layout;
  const double width = bounds.width, height = bounds.height;
  const bool toolbarAtBottom = showToolbar && !toolbarAtTop;
  const double top = showToolbar && toolbarAtTop ? kToolbarHeight : 0;
  // The lower edge of the space still free; the bars take from it bottom up. At height 600 with a
  // bottom toolbar and a location line it goes 600, 556, 535.
  double bottom = height;
  if (toolbarAtBottom) {
    bottom -= kToolbarHeight;
    layout.toolbar = vlm::ui::Rect{0, bottom, width, kToolbarHeight};
  } else if (showToolbar) {
    layout.toolbar = vlm::ui::Rect{0, 0, width, kToolbarHeight};
  }
  if (showLocationBar) {
    bottom -= kLocationBarHeight;
    layout.locationLine = vlm::ui::Rect{kLocationBarInset, bottom, width - kLocationBarInset, kLocationBarHeight};
  }
  // A window shorter than its bars would give a negative height: 50 - 44 - 21 = -15 becomes 0.
  layout.webView = {0, top, width, std::max(0.0, bottom - top)};
  return layout;
}
