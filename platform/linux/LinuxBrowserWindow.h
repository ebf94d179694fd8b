#pragma once
// Backend-internal: the GTK browser window. Included only by the backend's
// own .cpp files.
#include <gtk/gtk.h>

#include <memory>
#include <string>

#include "platform/ui/BrowserWindow.h"

namespace vlm::linux_backend {

class LinuxBrowserWindow : public vlm::ui::BrowserWindow {
 public:
  // A window as large as `frame`, transient for `parent` (when given) and
  // destroyed with it, so it never outlives the application's window.
  static std::shared_ptr<LinuxBrowserWindow> make(const std::string& title, vlm::ui::Rect frame, GtkWindow* parent);

  // What a tap on the item would do, without a pointer: false when the
  // toolbar has no such item or it is disabled.
  virtual bool activate(vlm::ui::ToolbarItem::Kind kind) = 0;
  virtual GtkWindow* gtkWindow() const = 0;
};

}  // namespace vlm::linux_backend
