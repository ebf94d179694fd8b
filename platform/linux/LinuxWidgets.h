#pragma once
// Backend-internal: the GTK side of views. Included only by the backend's own
// .cpp files, never by code outside platform/linux.
#include <gtk/gtk.h>

#include <memory>

#include "platform/linux/GObjectPtr.h"
#include "platform/ui/View.h"

namespace vlm::linux_backend {

// Every view this backend makes places one widget in its superview's GtkFixed
// and keeps its own subviews in a GtkFixed of its own.
class WidgetHost {
 public:
  virtual ~WidgetHost() = default;
  // The widget that sits in the superview's container.
  virtual GtkWidget* hostWidget() const = 0;
};

GtkWidget* hostWidgetOf(const std::shared_ptr<vlm::ui::View>& view);

// Makes the children of `fixed` exactly the widgets of `subviews` in that
// order (later ones drawn on top), above `bottom` when there is one. Widgets
// no longer listed leave the container; new ones are put at their frame.
void syncChildren(GtkFixed* fixed, const std::vector<std::shared_ptr<vlm::ui::View>>& subviews, GtkWidget* bottom);

// What `widget` draws now, rendered by the renderer of `window`; nullptr
// when it has no size yet or nothing renders it.
GObjectPtr<GdkTexture> renderWidget(GtkWidget* widget, GtkWindow* window);

// Moves and sizes `widget` inside the GtkFixed it sits in (if any).
void placeWidget(GtkWidget* widget, const vlm::ui::Rect& frame);

// Lets the pointer and the keyboard reach `widget` and everything in it, or
// keeps them out; a focused widget inside gives its focus up.
void setWidgetReachable(GtkWidget* widget, bool reachable);

// Gives `widget` a background through a CSS provider of its own.
void applyBackground(GtkWidget* widget, GObjectPtr<GtkCssProvider>& provider, const vlm::ui::Color& color);

// Fades a widget's opacity over time on its frame clock.
class OpacityAnimation {
 public:
  explicit OpacityAnimation(GtkWidget* widget) : widget_(widget) {}
  ~OpacityAnimation() { cancel(); }
  OpacityAnimation(const OpacityAnimation&) = delete;
  OpacityAnimation& operator=(const OpacityAnimation&) = delete;

  void start(double target, double seconds);
  void cancel();
  bool running() const { return tick_ != 0; }

 private:
  static gboolean onTick(GtkWidget* widget, GdkFrameClock* clock, gpointer data);

  GtkWidget* widget_;
  guint tick_ = 0;
  double from_ = 1, to_ = 1, seconds_ = 0;
  gint64 startTime_ = -1;
  gint64 lastStep_ = -1;  // frame time of the last change of opacity
  gint64 stepUs_ = 0;     // the shortest time between two changes
};

// A busy indicator of twelve spokes that steps one spoke at a time, twelve
// steps a second, as a phone's does. GtkSpinner animates on the frame clock,
// so while it turns every frame redraws the whole window; with GTK's GL
// renderer on a software rasteriser that takes most of a core from the page
// that is loading beneath it. Stepping redraws twelve times a second.
GtkWidget* newStepSpinner(const vlm::ui::Color& color);
void setStepSpinnerSpinning(GtkWidget* spinner, bool spinning);
void setStepSpinnerColor(GtkWidget* spinner, const vlm::ui::Color& color);

// The widget behaviour shared by plain views, windows and web views.
template <class Base>
class GtkView : public Base, public WidgetHost {
 public:
  explicit GtkView(vlm::ui::Rect frame)
      : Base(frame), fixed_(sinkGObject(gtk_fixed_new())), animation_(fixed_.get()) {
    gtk_widget_set_size_request(fixed_.get(), static_cast<int>(frame.width), static_cast<int>(frame.height));
    // Content outside a view's bounds is not drawn, as a view hierarchy clips.
    gtk_widget_set_overflow(fixed_.get(), GTK_OVERFLOW_HIDDEN);
  }
  ~GtkView() override {
    animation_.cancel();
    if (GtkWidget* parent = gtk_widget_get_parent(fixed_.get()); parent && GTK_IS_FIXED(parent))
      gtk_fixed_remove(GTK_FIXED(parent), fixed_.get());
  }

  GtkWidget* hostWidget() const override { return fixed_.get(); }
  GtkFixed* container() const { return GTK_FIXED(fixed_.get()); }

  void setFrame(vlm::ui::Rect frame) override {
    const auto old = this->frame();
    Base::setFrame(frame);
    placeSelf();
    if (old.width != frame.width || old.height != frame.height) boundsSizeChanged();
  }
  void setHidden(bool hidden) override {
    Base::setHidden(hidden);
    gtk_widget_set_visible(fixed_.get(), !hidden);
  }
  void setAlpha(double alpha) override {
    Base::setAlpha(alpha);
    animation_.cancel();
    gtk_widget_set_opacity(fixed_.get(), alpha);
  }
  void animateAlpha(double alpha, double seconds) override {
    Base::animateAlpha(alpha, seconds);
    animation_.start(alpha, seconds);
  }
  void setUserInteractionEnabled(bool enabled) override {
    Base::setUserInteractionEnabled(enabled);
    setWidgetReachable(fixed_.get(), enabled);
  }
  void setBackgroundColor(vlm::ui::Color color) override {
    Base::setBackgroundColor(color);
    applyBackground(fixed_.get(), background_, color);
  }
  // addSubview, removeFromSuperview and the re-stacking calls all end in
  // subviewsReordered, which brings the GtkFixed in line with subviews_.

 protected:
  void subviewsReordered() override { syncChildren(container(), this->subviews_, bottomWidget()); }

  // A widget kept below every subview (the web content of a web view).
  virtual GtkWidget* bottomWidget() const { return nullptr; }

  // Sizes and moves this view's widget from its frame.
  virtual void placeSelf() { placeWidget(fixed_.get(), this->frame()); }

  // Flexible width and height: subviews that autoresize take the new bounds.
  virtual void boundsSizeChanged() {
    const auto bounds = this->bounds();
    const auto subviews = this->subviews_;  // a subview may re-arrange the list
    for (const auto& subview : subviews)
      if (subview->autoresizes()) subview->setFrame(bounds);
  }

  GObjectPtr<GtkWidget> fixed_;

 private:
  GObjectPtr<GtkCssProvider> background_;
  OpacityAnimation animation_;
};

}  // namespace vlm::linux_backend
