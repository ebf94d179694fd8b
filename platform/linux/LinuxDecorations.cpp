/*
 * Provides the GTK versions of an image view, an activity indicator and the status bar. The two
 * views each put one child widget at the origin of their GtkView container and resize it whenever
 * the view is placed, while the shared base class keeps the toolkit-neutral state. The status bar
 * is a strip with a clock, refreshed by a timer and shown only while someone observes it and it is
 * not hidden. Its timer and click handler hold a raw pointer to it, so its destructor has to stop
 * the timer.
 */
#include "platform/linux/LinuxDecorations.h"

#include <cmath>
#include <string>

#include "platform/linux/LinuxWidgets.h"

namespace vlm::linux_backend {

namespace {

// Loads `css` into a provider of the widget's own (made on first use).
void applyOwnCss(GtkWidget* widget, GObjectPtr<GtkCssProvider>& provider, const std::string& css) {
  // A per-widget provider is the only way to style one node; GTK deprecated
  // per-widget style contexts without a replacement, hence the guard.
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  if (!provider) {
    // The provider is attached once and later calls only reload it. Loading replaces its earlier
    // rules, so `css` must carry the complete style each time, not just what changed.
    provider = adoptGObject(gtk_css_provider_new());
    gtk_style_context_add_provider(gtk_widget_get_style_context(widget), GTK_STYLE_PROVIDER(provider.get()),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  }
  G_GNUC_END_IGNORE_DEPRECATIONS
  gtk_css_provider_load_from_data(provider.get(), css.c_str(), -1);
}

// Rounds to whole pixels, so 99.6 becomes 100, and stops at 0 because GTK reads a size request of
// -1 as unset.
void sizeTo(GtkWidget* widget, const vlm::ui::Rect& frame) {
  gtk_widget_set_size_request(widget, std::max(0, static_cast<int>(std::lround(frame.width))),
                              std::max(0, static_cast<int>(std::lround(frame.height))));
}

// A picture stretched over the view's frame, below any subviews.
class LinuxImageView final : public GtkView<vlm::ui::ImageView> {
 public:
  explicit LinuxImageView(vlm::ui::Rect frame) : GtkView(frame), picture_(sinkGObject(gtk_picture_new())) {
    GtkPicture* picture = GTK_PICTURE(picture_.get());
    // Without this the image's own size would be the picture's minimum, and a large image could
    // not be fitted into a small frame.
    gtk_picture_set_can_shrink(picture, TRUE);
    gtk_picture_set_content_fit(picture, GTK_CONTENT_FIT_FILL);
    gtk_fixed_put(container(), picture_.get(), 0, 0);
    sizeTo(picture_.get(), frame);
  }

  // A file that cannot be loaded also removes the picture shown before, so the view never keeps an
  // image that does not match the last request.
  bool setImageFile(const std::string& path) override {
    GErrorHolder error;
    auto texture = adoptGObject(gdk_texture_new_from_filename(path.c_str(), error.out()));
    if (!texture) {
      clearImage();
      return false;
    }
    gtk_picture_set_paintable(GTK_PICTURE(picture_.get()), GDK_PAINTABLE(texture.get()));
    // The base class is told the path and the size in image pixels, which is independent of the
    // frame the picture is stretched to.
    setImage(path, {static_cast<double>(gdk_texture_get_width(texture.get())),
                    static_cast<double>(gdk_texture_get_height(texture.get()))});
    return true;
  }

  void clearImage() override {
    gtk_picture_set_paintable(GTK_PICTURE(picture_.get()), nullptr);
    // The qualified name reaches the base class's version; a plain clearImage() would call this
    // override again without end.
    ImageView::clearImage();
  }

 protected:
  GtkWidget* bottomWidget() const override { return picture_.get(); }
  // The child does not follow the container's size by itself, so each new placement has to pass
  // the frame on to it.
  void placeSelf() override {
    GtkView::placeSelf();
    sizeTo(picture_.get(), frame());
  }

 private:
  GObjectPtr<GtkWidget> picture_;
};

class LinuxActivityIndicator final : public GtkView<vlm::ui::ActivityIndicatorView> {
 public:
  explicit LinuxActivityIndicator(vlm::ui::Rect frame) : GtkView(frame), spinner_(sinkGObject(newStepSpinner(vlm::ui::Color::white()))) {
    gtk_fixed_put(container(), spinner_.get(), 0, 0);
    sizeTo(spinner_.get(), frame);
  }
  // Gray gives a mid-gray spinner and any other style a white one, which is also the colour it is
  // built with.
  void setStyle(Style style) override {
    ActivityIndicatorView::setStyle(style);
    setStepSpinnerColor(spinner_.get(), style == vlm::ui::ActivityIndicatorStyle::Gray ? kGray : vlm::ui::Color::white());
  }
  // The base class keeps the animating state and the widget does the turning, so both are switched
  // together here and in stopAnimating().
  void startAnimating() override {
    ActivityIndicatorView::startAnimating();
    setStepSpinnerSpinning(spinner_.get(), true);
  }
  void stopAnimating() override {
    ActivityIndicatorView::stopAnimating();
    setStepSpinnerSpinning(spinner_.get(), false);
  }

 protected:
  GtkWidget* bottomWidget() const override { return spinner_.get(); }
  void placeSelf() override {
    GtkView::placeSelf();
    sizeTo(spinner_.get(), frame());
  }

 private:
  static constexpr vlm::ui::Color kGray{0.5, 0.5, 0.5, 1};
  GObjectPtr<GtkWidget> spinner_;
};

}  // namespace

std::shared_ptr<vlm::ui::ImageView> makeLinuxImageView(vlm::ui::Rect frame) {
  return std::make_shared<LinuxImageView>(frame);
}

// The style fixes the side of the square frame, placed at the origin for the caller to move. It is
// set again on the view because the constructor takes only a frame and starts out white.
std::shared_ptr<vlm::ui::ActivityIndicatorView> makeLinuxActivityIndicator(vlm::ui::ActivityIndicatorStyle style) {
  const double side = vlm::ui::ActivityIndicatorView::sideFor(style);
  auto view = std::make_shared<LinuxActivityIndicator>(vlm::ui::Rect{0, 0, side, side});
  view->setStyle(style);
  return view;
}

// ---------------------------------------------------------------------------

LinuxStatusBar::LinuxStatusBar() : strip_(sinkGObject(gtk_center_box_new())) {
  GtkWidget* strip = strip_.get();
  gtk_widget_set_valign(strip, GTK_ALIGN_START);
  gtk_widget_set_halign(strip, GTK_ALIGN_FILL);
  // The width of -1 leaves that side to the parent, which the strip fills; only the height is
  // fixed.
  gtk_widget_set_size_request(strip, -1, static_cast<int>(kHeight));
  clock_ = gtk_label_new("");
  gtk_center_box_set_center_widget(GTK_CENTER_BOX(strip), clock_);
  // Applies the base class's initial style to the label, so clock_ must exist by now.
  setStyle(style());

  GtkGesture* click = gtk_gesture_click_new();
  g_signal_connect(click, "released", G_CALLBACK(+[](GtkGestureClick*, int, double, double, gpointer self) {
                     static_cast<LinuxStatusBar*>(self)->tap();
                   }),
                   this);
  gtk_widget_add_controller(strip, GTK_EVENT_CONTROLLER(click));
  updateVisibility();

  // Sets the time at once, as the timer first fires after about 15 seconds. A new minute can show
  // late by about as much: after a tick at 10:59:50 the label changes to 11:00 near 11:00:05.
  updateClock();
  clockSource_ = g_timeout_add_seconds(
      15, +[](gpointer self) -> gboolean {
        static_cast<LinuxStatusBar*>(self)->updateClock();
        return G_SOURCE_CONTINUE;
      },
      this);
}

LinuxStatusBar::~LinuxStatusBar() {
  // The timer would otherwise go on calling updateClock() on a destroyed object.
  if (clockSource_) g_source_remove(clockSource_);
  // The strip may never have been placed in a window, or may sit in another kind of parent; it is
  // taken out only of an overlay.
  if (GtkWidget* parent = gtk_widget_get_parent(strip_.get()); parent && GTK_IS_OVERLAY(parent))
    gtk_overlay_remove_overlay(GTK_OVERLAY(parent), strip_.get());
}

void LinuxStatusBar::setHidden(bool hidden) {
  StatusBar::setHidden(hidden);
  updateVisibility();
}

void LinuxStatusBar::setObserver(Observer observer) {
  StatusBar::setObserver(std::move(observer));
  updateVisibility();
}

// Both conditions can change separately, so setHidden() and setObserver() each come through here
// after the base class has stored the new value.
void LinuxStatusBar::updateVisibility() { gtk_widget_set_visible(strip_.get(), observed() && !hidden()); }

void LinuxStatusBar::setStyle(vlm::ui::StatusBarStyle style) {
  StatusBar::setStyle(style);
  // Dark text for light backgrounds, light text for dark ones; the strip
  // itself stays clear.
  const char* color = style == vlm::ui::StatusBarStyle::LightContent ? "#ffffff" : "#000000";
  // The provider belongs to the label alone, so the `*` selector colours the clock and nothing
  // else in the window.
  applyOwnCss(clock_, css_,
              std::string("* { color: ") + color + "; font-size: 12px; font-weight: bold; background: none; }");
}

// Shows local time on a 24 hour clock, such as 09:05 or 21:30, and an empty label if formatting
// gives no text.
void LinuxStatusBar::updateClock() {
  GHandle<GDateTime, g_date_time_unref> now(g_date_time_new_now_local());
  GCharPtr text(g_date_time_format(now.get(), "%H:%M"));
  gtk_label_set_text(GTK_LABEL(clock_), text.get() ? text.get() : "");
}

}  // namespace vlm::linux_backend
