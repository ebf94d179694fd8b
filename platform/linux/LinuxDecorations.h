#pragma once
// Backend-internal: pictures, spinners and the status strip drawn by GTK.
// Included only by the backend's own .cpp files.
#include <gtk/gtk.h>

#include <memory>

#include "platform/linux/GObjectPtr.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/StatusBar.h"

namespace vlm::linux_backend {

std::shared_ptr<vlm::ui::ImageView> makeLinuxImageView(vlm::ui::Rect frame);
std::shared_ptr<vlm::ui::ActivityIndicatorView> makeLinuxActivityIndicator(vlm::ui::ActivityIndicatorStyle style);

// The status bar a phone would draw: a 20-point strip at the top of the
// application's window, over its content, showing the time in the text
// style's colour. Its background stays clear; the shell puts its own
// coloured strip below it when the web view does not reach under it. A
// click on it is a tap on the status bar. It shows only while the status
// bar plugin observes it and it is not hidden.
class LinuxStatusBar final : public vlm::ui::StatusBar {
 public:
  LinuxStatusBar();
  ~LinuxStatusBar() override;
  LinuxStatusBar(const LinuxStatusBar&) = delete;
  LinuxStatusBar& operator=(const LinuxStatusBar&) = delete;

  // The strip, for the window to lay over its content.
  GtkWidget* widget() const { return strip_.get(); }

  void setHidden(bool hidden) override;
  void setObserver(Observer observer) override;
  void setStyle(vlm::ui::StatusBarStyle style) override;

 private:
  void updateClock();
  void updateVisibility();

  GObjectPtr<GtkWidget> strip_;
  GtkWidget* clock_ = nullptr;
  GObjectPtr<GtkCssProvider> css_;
  guint clockSource_ = 0;
};

}  // namespace vlm::linux_backend
