/*
 * Stores the strip's new state before telling the observer, so a callback that reads frame() gets
 * the new rectangle; an unset callback is skipped.
 */
#include "platform/ui/StatusBar.h"

namespace vlm::ui {

void StatusBar::setHidden(bool hidden) {
  if (hidden == hidden_) return;
  hidden_ = hidden;
  if (observer_.hiddenChanged) observer_.hiddenChanged(hidden);
  if (observer_.frameChanged) observer_.frameChanged();
}

void StatusBar::setWidth(double width) {
  if (width == width_) return;
  width_ = width;
  // While hidden, frame() is empty whatever the width, so nothing is reported.
  if (!hidden_ && observer_.frameChanged) observer_.frameChanged();
}

void StatusBar::tap() {
  if (!hidden_ && observer_.tapped) observer_.tapped();
}

}  // namespace vlm::ui
