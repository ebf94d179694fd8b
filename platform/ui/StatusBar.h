#pragma once
// The status bar: a strip of system text at the top of the application's
// window. A desktop window has none of its own, so the backend draws one
// over the top of the window's content; the shell decides whether the web
// view reaches under it (overlay) or starts below it.
#include <functional>

#include "platform/ui/View.h"

namespace vlm::ui {

enum class StatusBarStyle {
  Default = 0,       // dark text, for light backgrounds
  LightContent = 1,  // light text, for dark backgrounds
};

class StatusBar {
 public:
  // The height of the strip while it is shown, in points.
  static constexpr double kHeight = 20;

  virtual ~StatusBar() = default;

  bool hidden() const { return hidden_; }
  // Shows or hides the strip; observers hear of a change.
  virtual void setHidden(bool hidden);

  StatusBarStyle style() const { return style_; }
  virtual void setStyle(StatusBarStyle style) { style_ = style; }

  // Where the strip is in the window: the window's width by kHeight at the
  // top, or empty while hidden.
  Rect frame() const { return hidden_ ? Rect{} : Rect{0, 0, width_, kHeight}; }
  // The backend reports the window's width; observers hear of a change.
  void setWidth(double width);

  // What the shell hears. Each runs on the main thread; one set at a time.
  struct Observer {
    std::function<void(bool hidden)> hiddenChanged;
    std::function<void()> frameChanged;
    std::function<void()> tapped;
  };
  // The strip is the status bar plugin's: a backend draws it only while an
  // observer is set, so apps without the plugin keep the whole window.
  virtual void setObserver(Observer observer) { observer_ = std::move(observer); }
  bool observed() const { return observer_.hiddenChanged || observer_.frameChanged || observer_.tapped; }

  // The user's click or tap on the strip (the backend's input, or the
  // simulated device's verb). Ignored while hidden.
  void tap();

 private:
  bool hidden_ = false;
  StatusBarStyle style_ = StatusBarStyle::Default;
  double width_ = 0;
  Observer observer_;
};

}  // namespace vlm::ui
