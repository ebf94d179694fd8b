#pragma once
// A browser window presented over the application's window: a web view of
// the shell with a toolbar (close, back, forward), a location line and an
// activity spinner. The shell decides the toolbar's items and the frames of
// its parts; the backend draws them and reports the user's taps.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/View.h"

namespace vlm::ui {

class WebView;

struct ToolbarItem {
  enum class Kind { Close, Back, Forward, FlexibleSpace, FixedSpace };
  Kind kind;
  std::string title;          // Close, Back and Forward: the button's text
  std::optional<Color> tint;  // the button's text colour
  double width = 0;           // FixedSpace only
  bool operator==(const ToolbarItem&) const = default;
};

// Frames in the window's content coordinates; a part not shown has none.
struct BrowserChromeLayout {
  Rect webView;
  std::optional<Rect> toolbar;
  std::optional<Rect> locationLine;
  bool operator==(const BrowserChromeLayout&) const = default;
};

class BrowserWindow {
 public:
  virtual ~BrowserWindow() = default;

  // The content area's size (the application window's size when presented).
  virtual Rect bounds() const = 0;
  // Puts the web view under the toolbar, the location line and the spinner.
  virtual void setWebView(std::shared_ptr<WebView> webView) = 0;
  virtual void setToolbarItems(const std::vector<ToolbarItem>& items) = 0;
  // No tint: the desktop theme's toolbar. Translucent: the page shows through.
  virtual void setToolbarStyle(std::optional<Color> tint, bool translucent) = 0;
  virtual void setLayout(const BrowserChromeLayout& layout) = 0;
  virtual void setLocationText(const std::string& text) = 0;
  virtual void setSpinnerAnimating(bool animating) = 0;
  virtual void setNavigationEnabled(bool back, bool forward) = 0;

  // Shows the window over the application's window, modal and transient for
  // it; dismiss hides it again (it can be presented once more).
  virtual void present() = 0;
  virtual void dismiss() = 0;
  virtual bool presented() const = 0;

  // The user's taps on Close, Back and Forward; closing the window by the
  // window manager counts as Close. Runs on the main thread.
  std::function<void(ToolbarItem::Kind)> onItemActivated;
};

}  // namespace vlm::ui
