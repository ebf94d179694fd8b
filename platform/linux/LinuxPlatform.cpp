/*
 * Implements the shell's platform on GTK 4 and WebKitGTK: views, windows, cookies, dialogs,
 * document viewers and snapshots. LinuxPlatform creates these objects and keeps weak lists of its
 * windows, oldest first, from which it picks parents, titles and snapshot targets; the callers own
 * the windows. One lazily made process pool supplies the network session for default web views,
 * the cookie store and data removal, so the data directory must be set before its first use.
 * Dialog and viewer state lives on the heap and is deleted by its window's "destroy" signal.
 * Asynchronous calls move their completion to the heap and free it in the callback.
 */
#include "platform/linux/LinuxPlatform.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <vector>

#include "platform/linux/GObjectPtr.h"
#include "platform/linux/LinuxWebView.h"
#include "platform/linux/LinuxBrowserWindow.h"
#include "platform/linux/LinuxDecorations.h"
#include "platform/linux/LinuxWidgets.h"
#include "platform/linux/Workarounds.h"
#include "platform/runtime/Format.h"
#include "platform/runtime/MainLoop.h"
#include "platform/runtime/Text.h"

namespace vlm::linux_backend {

using vlm::ui::Color;
using vlm::ui::Rect;
using vlm::ui::View;

// ---------------------------------------------------------------------------
// Widget helpers shared by every view type

GtkWidget* hostWidgetOf(const std::shared_ptr<View>& view) {
  // A null view and a view that is not a WidgetHost both give null, which callers take as "nothing
  // to place".
  auto* host = dynamic_cast<WidgetHost*>(view.get());
  return host ? host->hostWidget() : nullptr;
}

// The size is rounded to whole pixels and kept from going below zero: a width of 99.6 becomes 100
// and -3 becomes 0. The position is passed on unrounded, and only when the parent is a GtkFixed,
// since other containers place their children themselves.
void placeWidget(GtkWidget* widget, const Rect& frame) {
  if (!widget) return;
  gtk_widget_set_size_request(widget, std::max(0, static_cast<int>(std::lround(frame.width))),
                              std::max(0, static_cast<int>(std::lround(frame.height))));
  if (GtkWidget* parent = gtk_widget_get_parent(widget); parent && GTK_IS_FIXED(parent))
    gtk_fixed_move(GTK_FIXED(parent), widget, frame.x, frame.y);
}

// Controls whether pointer and keyboard can get to the widget. Turning it off also clears the
// focus if the widget or something inside it holds it, so that keys do not keep going there;
// turning it back on does not restore that focus.
void setWidgetReachable(GtkWidget* widget, bool reachable) {
  gtk_widget_set_can_target(widget, reachable);
  gtk_widget_set_can_focus(widget, reachable);
  if (reachable) return;
  if (GtkRoot* root = gtk_widget_get_root(widget)) {
    GtkWidget* focus = gtk_root_get_focus(root);
    if (focus && (focus == widget || gtk_widget_is_ancestor(focus, widget))) gtk_root_set_focus(root, nullptr);
  }
}

// Makes the container's children match `subviews` in both membership and order, leaving `bottom`,
// if given, below them. Views without a widget are passed over.
void syncChildren(GtkFixed* fixed, const std::vector<std::shared_ptr<View>>& subviews, GtkWidget* bottom) {
  GtkWidget* container = GTK_WIDGET(fixed);
  std::vector<GtkWidget*> wanted;
  wanted.reserve(subviews.size());
  for (const auto& subview : subviews)
    if (GtkWidget* widget = hostWidgetOf(subview)) wanted.push_back(widget);

  // Drop the widgets of views that left (before re-stacking, so a widget
  // that moved to another view is not touched twice).
  for (GtkWidget* child = gtk_widget_get_first_child(container); child;) {
    // The next sibling is read before the removal, because a removed child no longer leads to it.
    GtkWidget* next = gtk_widget_get_next_sibling(child);
    if (child != bottom && std::find(wanted.begin(), wanted.end(), child) == wanted.end())
      gtk_fixed_remove(fixed, child);
    child = next;
  }

  // Starting from `bottom`, each widget is put right after the one before it. With a null `bottom`
  // the first widget goes to the very start. For subviews A, B, C the siblings end as A, B, C, and
  // a widget already in place is not moved.
  GtkWidget* previous = bottom;
  for (const auto& subview : subviews) {
    GtkWidget* widget = hostWidgetOf(subview);
    if (!widget) continue;
    GtkWidget* parent = gtk_widget_get_parent(widget);
    if (parent != container) {
      // Still in another container: the old superview has not re-synced yet.
      if (parent && GTK_IS_FIXED(parent)) gtk_fixed_remove(GTK_FIXED(parent), widget);
      const Rect frame = subview->frame();
      gtk_fixed_put(fixed, widget, frame.x, frame.y);
      placeWidget(widget, frame);
    }
    // GTK draws children in sibling order, so the last subview ends on top.
    if (gtk_widget_get_prev_sibling(widget) != previous) gtk_widget_insert_after(widget, container, previous);
    previous = widget;
  }
}

// The caller keeps `provider` and passes the same one for the same widget each time. It is created
// and attached at the first call; later calls just load new CSS into it, which replaces the
// previous colour.
void applyBackground(GtkWidget* widget, GObjectPtr<GtkCssProvider>& provider, const Color& color) {
  // A provider of its own per widget: the colour applies to this node only,
  // not to its children or to other views. GTK deprecated per-widget style
  // contexts without offering another per-widget hook, hence the guard.
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  GtkStyleContext* style = gtk_widget_get_style_context(widget);
  if (!provider) {
    provider = adoptGObject(gtk_css_provider_new());
    gtk_style_context_add_provider(style, GTK_STYLE_PROVIDER(provider.get()), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  }
  G_GNUC_END_IGNORE_DEPRECATIONS
  auto channel = [](double value) { return static_cast<int>(std::lround(std::clamp(value, 0.0, 1.0) * 255)); };
  char alpha[G_ASCII_DTOSTR_BUF_SIZE];
  // Channels are clamped and scaled to 0..255 while alpha stays a fraction: red 0.5 becomes 128
  // (127.5 rounded) and alpha 0.5 becomes "0.500".
  g_ascii_formatd(alpha, sizeof alpha, "%.3f", std::clamp(color.alpha, 0.0, 1.0));  // CSS wants a "." always
  const std::string css = vlm::format("* { background-color: rgba(%d,%d,%d,%s); }", channel(color.red),
                                      channel(color.green), channel(color.blue), alpha);
  gtk_css_provider_load_from_data(provider.get(), css.c_str(), -1);
}

// Begins at the opacity the widget has now, so a fade that replaces a running one continues from
// where that one stood. The old tick is removed first; otherwise two callbacks would set the
// opacity in turn.
void OpacityAnimation::start(double target, double seconds) {
  cancel();
  from_ = gtk_widget_get_opacity(widget_);
  to_ = target;
  seconds_ = seconds;
  // Tick callbacks only run for mapped widgets; an unseen view just takes
  // the final value.
  if (seconds <= 0 || !gtk_widget_get_mapped(widget_)) {
    gtk_widget_set_opacity(widget_, target);
    return;
  }
  // -1 means "no frame yet". The clock is read in the first tick, so time spent before that frame
  // does not shorten the fade.
  startTime_ = -1;
  lastStep_ = -1;
  // With the cairo renderer each step redraws the faded area on the CPU, on
  // the main thread, which a page starting beneath a fading launch screen
  // needs: fifteen steps a second still read as a fade and leave it three
  // frames of four. With OpenGL every frame takes a step.
  stepUs_ = drawsWithCairo() ? G_USEC_PER_SEC / 15 : 0;
  // GTK gets a raw `this` and no destroy notifier, so the tick must be cancelled before this
  // object goes away.
  tick_ = gtk_widget_add_tick_callback(widget_, &OpacityAnimation::onTick, this, nullptr);
}

// Stops the fade where it stands, without jumping to the target. It does nothing when no tick is
// installed.
void OpacityAnimation::cancel() {
  if (tick_) gtk_widget_remove_tick_callback(widget_, tick_);
  tick_ = 0;
}

gboolean OpacityAnimation::onTick(GtkWidget* widget, GdkFrameClock* clock, gpointer data) {
  auto* self = static_cast<OpacityAnimation*>(data);
  const gint64 now = gdk_frame_clock_get_frame_time(clock);
  if (self->startTime_ < 0) self->startTime_ = now;
  // With a 0.4 s fade, 100000 µs after the first tick t is 0.25 and the eased value is about
  // 0.146, so a fade from 0 to 1 is at 0.146. Clamping keeps a late frame from overshooting the
  // target.
  const double t = std::clamp((now - self->startTime_) / (self->seconds_ * G_USEC_PER_SEC), 0.0, 1.0);
  // Frames that come too soon after the last step are skipped, with a spacing of 66666 µs at
  // fifteen steps a second. The test on t exempts the final frame, so the target value is set in
  // any case.
  if (t < 1 && self->lastStep_ >= 0 && now - self->lastStep_ < self->stepUs_) return G_SOURCE_CONTINUE;
  self->lastStep_ = now;
  const double eased = 0.5 - 0.5 * std::cos(std::numbers::pi * t);  // ease in, ease out
  gtk_widget_set_opacity(widget, self->from_ + (self->to_ - self->from_) * eased);
  if (t < 1) return G_SOURCE_CONTINUE;
  // Returning REMOVE ends the callback, so the id is forgotten here; otherwise a later cancel()
  // would try to remove it a second time.
  self->tick_ = 0;
  return G_SOURCE_REMOVE;
}

namespace {

// The state behind a spinner widget, attached to it as object data and deleted with it. A nonzero
// `timer` means that it is spinning.
struct StepSpinner {
  GtkWidget* widget;
  vlm::ui::Color color;
  int step = 0;
  guint timer = 0;
  guint tick = 0;  // a step waiting for the next frame (the widget owns it)
  // The timer belongs to the main loop, not to the widget, and would go on firing with a dangling
  // pointer if it were not removed here.
  ~StepSpinner() {
    if (timer) g_source_remove(timer);
  }
};

constexpr char kStepSpinnerKey[] = "vlm-step-spinner";
constexpr int kSpokes = 12;
// Integer division gives 83 ms a step, so a full turn of twelve steps takes 996 ms.
constexpr guint kStepMs = 1000 / kSpokes;

StepSpinner* stepSpinnerOf(GtkWidget* widget) {
  return static_cast<StepSpinner*>(g_object_get_data(G_OBJECT(widget), kStepSpinnerKey));
}

void drawStepSpinner(GtkDrawingArea*, cairo_t* cr, int width, int height, gpointer data) {
  const auto* spinner = static_cast<StepSpinner*>(data);
  // The spinner is fitted to the shorter side and centred. At side 40 the line is 3.6 wide, and
  // spokes run from radius 9.6 to 18.2; the round cap adds 1.8, which ends exactly at the edge,
  // 20.
  const double side = std::min(width, height);
  const double lineWidth = std::max(1.5, side * 0.09);
  const double outer = side / 2 - lineWidth / 2, inner = side * 0.24;
  cairo_translate(cr, width / 2.0, height / 2.0);
  cairo_set_line_width(cr, lineWidth);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  const vlm::ui::Color& c = spinner->color;
  for (int i = 0; i < kSpokes; ++i) {
    // The spoke of the current step is solid; those behind it fade.
    const int behind = (spinner->step - i + kSpokes) % kSpokes;
    // Spoke 0 points straight up, and since y grows downwards the numbers run clockwise: spoke 3
    // points right.
    const double angle = 2 * std::numbers::pi * i / kSpokes - std::numbers::pi / 2;
    // Opacity falls evenly from 1.0 for the current spoke to 0.2 for the one eleven behind. At
    // step 2, spoke 11 is (2 - 11 + 12) % 12 = 3 behind and gets about 0.78 of the colour's alpha.
    cairo_set_source_rgba(cr, c.red, c.green, c.blue, c.alpha * (1.0 - 0.8 * behind / (kSpokes - 1)));
    cairo_move_to(cr, inner * std::cos(angle), inner * std::sin(angle));
    cairo_line_to(cr, outer * std::cos(angle), outer * std::sin(angle));
    cairo_stroke(cr);
  }
}

}  // namespace

// The widget owns its spinner state through the object data, and the draw function borrows the
// same pointer. The spinner stands still until setStepSpinnerSpinning turns it on.
GtkWidget* newStepSpinner(const vlm::ui::Color& color) {
  GtkWidget* area = gtk_drawing_area_new();
  auto* spinner = new StepSpinner{area, color};
  g_object_set_data_full(G_OBJECT(area), kStepSpinnerKey, spinner,
                         [](gpointer data) { delete static_cast<StepSpinner*>(data); });
  gtk_drawing_area_set_draw_func(GTK_DRAWING_AREA(area), drawStepSpinner, spinner, nullptr);
  return area;
}

// Asking for the state it is already in changes nothing, so a second start cannot leave a second
// timer behind. Stopping removes the timer alone: a step already waiting for its frame is still
// drawn, and the spinner then rests at that step.
void setStepSpinnerSpinning(GtkWidget* widget, bool spinning) {
  StepSpinner* spinner = stepSpinnerOf(widget);
  if (!spinner || spinning == (spinner->timer != 0)) return;
  if (!spinning) {
    g_source_remove(spinner->timer);
    spinner->timer = 0;
    return;
  }
  spinner->timer = g_timeout_add(kStepMs, [](gpointer data) -> gboolean {
    auto* spinner = static_cast<StepSpinner*>(data);
    // Nothing to draw while it is not on screen: only the step moves on.
    if (!gtk_widget_get_mapped(spinner->widget)) {
      spinner->step = (spinner->step + 1) % kSpokes;
      return G_SOURCE_CONTINUE;
    }
    // The step is drawn in the next frame's update phase, so the window is
    // never left invalidated between two frames (a snapshot of the window
    // then would find nothing to show).
    if (!spinner->tick)
      spinner->tick = gtk_widget_add_tick_callback(
          spinner->widget,
          [](GtkWidget* widget, GdkFrameClock*, gpointer data) -> gboolean {
            auto* spinner = static_cast<StepSpinner*>(data);
            // Cleared before the callback ends, so the next timer beat can ask for a new one.
            // While it is set, further beats add nothing, and slow frames do not pile up
            // callbacks.
            spinner->tick = 0;
            spinner->step = (spinner->step + 1) % kSpokes;
            gtk_widget_queue_draw(widget);
            return G_SOURCE_REMOVE;
          },
          spinner, nullptr);
    return G_SOURCE_CONTINUE;
  }, spinner);
}

// Takes effect at the next draw and keeps the current step. A widget that is not a step spinner is
// left alone.
void setStepSpinnerColor(GtkWidget* widget, const vlm::ui::Color& color) {
  if (StepSpinner* spinner = stepSpinnerOf(widget)) {
    spinner->color = color;
    gtk_widget_queue_draw(widget);
  }
}

namespace {

// Gives the geometry of the first monitor in the display's list. Without a display, without a
// monitor or with an empty geometry it falls back to 1280 by 800, so callers get a usable size in
// each case.
Rect monitorBounds() {
  GdkDisplay* display = gdk_display_get_default();
  if (display) {
    GListModel* monitors = gdk_display_get_monitors(display);
    if (g_list_model_get_n_items(monitors) > 0) {
      // The list model hands out a new reference, which is adopted here so that it is released at
      // the end of the block.
      auto monitor = adoptGObject(GDK_MONITOR(g_list_model_get_item(monitors, 0)));
      GdkRectangle geometry{};
      gdk_monitor_get_geometry(monitor.get(), &geometry);
      if (geometry.width > 0 && geometry.height > 0)
        return {static_cast<double>(geometry.x), static_cast<double>(geometry.y),
                static_cast<double>(geometry.width), static_cast<double>(geometry.height)};
    }
  }
  return {0, 0, 1280, 800};
}

class LinuxView final : public GtkView<vlm::ui::View> {
 public:
  using GtkView::GtkView;
};

class LinuxWindow final : public GtkView<vlm::ui::Window> {
 public:
  // Nests the view's container as window, overlay, scroller, fixed. GTK holds a reference of its
  // own to a toplevel window, so this object takes another and ends the window explicitly in its
  // destructor.
  LinuxWindow(Rect frame, const std::string& title)
      : GtkView(frame), window_(retainGObject(GTK_WINDOW(gtk_window_new()))) {
    gtk_window_set_title(window_.get(), title.c_str());
    gtk_window_set_default_size(window_.get(), static_cast<int>(frame.width), static_cast<int>(frame.height));

    // The root container sits in a scroller that never scrolls by itself and
    // ignores its child's size, so the views' size requests cannot keep the
    // window from shrinking; the window's size flows down instead.
    scroller_ = sinkGObject(gtk_scrolled_window_new());
    GtkScrolledWindow* scroller = GTK_SCROLLED_WINDOW(scroller_.get());
    gtk_scrolled_window_set_policy(scroller, GTK_POLICY_EXTERNAL, GTK_POLICY_EXTERNAL);
    gtk_scrolled_window_set_kinetic_scrolling(scroller, FALSE);
    gtk_scrolled_window_set_child(scroller, fixed_.get());
    // GtkFixed cannot scroll by itself, so the scrolled window wraps it in a viewport. Left alone,
    // that viewport would scroll when focus moves to a child and shift the whole content.
    if (GtkWidget* viewport = gtk_scrolled_window_get_child(scroller); viewport && GTK_IS_VIEWPORT(viewport))
      gtk_viewport_set_scroll_to_focus(GTK_VIEWPORT(viewport), FALSE);
    // Over the content, the status strip when this window carries it.
    overlay_ = sinkGObject(gtk_overlay_new());
    gtk_overlay_set_child(GTK_OVERLAY(overlay_.get()), scroller_.get());
    gtk_window_set_child(window_.get(), overlay_.get());

    g_signal_connect(window_.get(), "close-request", G_CALLBACK(+[](GtkWindow* window, gpointer) -> gboolean {
                       // The shell has one window: closing it ends the app.
                       gtk_widget_set_visible(GTK_WIDGET(window), FALSE);
                       vlm::quitMainLoop();
                       // TRUE stops GTK's own handling, which would destroy a window that this
                       // object still uses.
                       return TRUE;
                     }),
                     nullptr);
    // The adjustments' page sizes are the visible area: they change exactly
    // when the window's content area is resized.
    for (GtkAdjustment* adjustment :
         {gtk_scrolled_window_get_hadjustment(scroller), gtk_scrolled_window_get_vadjustment(scroller)})
      g_signal_connect(adjustment, "notify::page-size", G_CALLBACK(+[](GObject*, GParamSpec*, gpointer data) {
                         static_cast<LinuxWindow*>(data)->windowResized();
                       }),
                       this);
  }

  // The adjustments' handlers point at this object, so they are cut before the window is torn
  // down; a size change during the teardown would otherwise call into a half-destroyed object.
  ~LinuxWindow() override {
    GtkScrolledWindow* scroller = GTK_SCROLLED_WINDOW(scroller_.get());
    g_signal_handlers_disconnect_by_data(gtk_scrolled_window_get_hadjustment(scroller), this);
    g_signal_handlers_disconnect_by_data(gtk_scrolled_window_get_vadjustment(scroller), this);
    gtk_window_destroy(window_.get());
  }

  void setTitle(const std::string& title) { gtk_window_set_title(window_.get(), title.c_str()); }

  void makeKeyAndVisible() override {
    Window::makeKeyAndVisible();
    // A window manager honours fullscreen; without one nothing resizes the
    // window, so it asks for the monitor's size itself.
    const Rect screen = monitorBounds();
    // The default size is what the window gets if fullscreen is not granted, so it is set before
    // the window is presented.
    gtk_window_set_default_size(window_.get(), static_cast<int>(screen.width), static_cast<int>(screen.height));
    gtk_window_fullscreen(window_.get());
    gtk_window_present(window_.get());
  }

  GtkWindow* gtkWindow() const { return window_.get(); }
  GtkWidget* contentWidget() const { return overlay_.get(); }

  // Lays the status strip over this window's content; its width follows the window's.
  void carryStatusBar(const std::shared_ptr<LinuxStatusBar>& bar) {
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay_.get()), bar->widget());
    // The strip gets the present width at once; after that windowResized passes on the changes.
    bar->setWidth(frame().width);
    // Held weakly, because the platform owns the strip and this window merely shows it.
    statusBar_ = bar;
  }

 private:
  // Takes over the visible size that GTK has given to the content. Width and height notify
  // separately, so one resize can queue two turns; the later one carries the newer pair of values.
  void windowResized() {
    GtkScrolledWindow* scroller = GTK_SCROLLED_WINDOW(scroller_.get());
    const double width = gtk_adjustment_get_page_size(gtk_scrolled_window_get_hadjustment(scroller));
    const double height = gtk_adjustment_get_page_size(gtk_scrolled_window_get_vadjustment(scroller));
    // Before the first layout the page sizes are still zero; taking them over would shrink the
    // views to nothing.
    if (width <= 0 || height <= 0) return;
    // Called during size allocation: resizing widgets now would re-enter
    // layout, so the new size is applied on the next turn.
    std::weak_ptr<View> weak = weak_from_this();
    // The weak pointer covers a window that is destroyed before the turn comes.
    vlm::dispatchToMain([weak, width, height] {
      auto self = weak.lock();
      if (!self) return;
      const Rect frame = self->frame();
      // Setting the frame only on a difference spares a layout pass when a second turn brings the
      // same size. The origin is forced to 0,0, because the content begins at the window's corner
      // wherever the window was asked to be.
      if (frame.x != 0 || frame.y != 0 || frame.width != width || frame.height != height)
        self->setFrame({0, 0, width, height});
      if (auto bar = static_cast<LinuxWindow*>(self.get())->statusBar_.lock()) bar->setWidth(width);
    });
  }

  GObjectPtr<GtkWindow> window_;
  GObjectPtr<GtkWidget> scroller_;
  GObjectPtr<GtkWidget> overlay_;
  std::weak_ptr<LinuxStatusBar> statusBar_;
};

}  // namespace

// ---------------------------------------------------------------------------

// The web views' cookies: the cookie manager of the shared network session.
class LinuxCookieStore : public vlm::ui::HTTPCookieStore {
 public:
  explicit LinuxCookieStore(LinuxPlatform& platform) : platform_(platform) {}

  // Adds the cookie asynchronously. The completion also runs when WebKit reports an error, which
  // is dropped, so it means "finished" and not "stored".
  void setCookie(const vlm::HTTPCookie& cookie, std::function<void()> completion) override {
    // A maximum age of -1 makes a session cookie with no expiry; the block below turns it into a
    // lasting one when an expiry is given.
    GHandle<SoupCookie, soup_cookie_free> soup(
        soup_cookie_new(cookie.name.c_str(), cookie.value.c_str(), cookie.domain.c_str(), cookie.path.c_str(), -1));
    if (cookie.expires) {
      // Fractions of a second are cut off, since the date is made from whole Unix seconds.
      const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(cookie.expires->time_since_epoch()).count();
      GHandle<GDateTime, g_date_time_unref> when(g_date_time_new_from_unix_utc(seconds));
      soup_cookie_set_expires(soup.get(), when.get());
    }
    soup_cookie_set_http_only(soup.get(), cookie.httpOnly);
    soup_cookie_set_secure(soup.get(), cookie.secure);
    auto* done = new std::function<void()>(std::move(completion));
    webkit_cookie_manager_add_cookie(
        manager(), soup.get(), nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<std::function<void()>> done(static_cast<std::function<void()>*>(data));
          GErrorHolder error;
          webkit_cookie_manager_add_cookie_finish(WEBKIT_COOKIE_MANAGER(source), result, error.out());
          if (*done) (*done)();
        },
        done);
  }

  // Collects the cookies of the shared session as the shell's own type. After an error the list is
  // null, and the completion receives an empty vector.
  void getAllCookies(std::function<void(std::vector<vlm::HTTPCookie>)> completion) override {
    auto* done = new std::function<void(std::vector<vlm::HTTPCookie>)>(std::move(completion));
    webkit_cookie_manager_get_all_cookies(
        manager(), nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<std::function<void(std::vector<vlm::HTTPCookie>)>> done(
              static_cast<std::function<void(std::vector<vlm::HTTPCookie>)>*>(data));
          GErrorHolder error;
          GList* list = webkit_cookie_manager_get_all_cookies_finish(WEBKIT_COOKIE_MANAGER(source), result, error.out());
          std::vector<vlm::HTTPCookie> cookies;
          for (GList* item = list; item; item = item->next) cookies.push_back(toCookie(static_cast<SoupCookie*>(item->data)));
          // Both the list and its cookies belong to the caller here; the strings were copied by
          // toCookie before they are freed.
          g_list_free_full(list, reinterpret_cast<GDestroyNotify>(soup_cookie_free));
          if (*done) (*done)(std::move(cookies));
        },
        done);
  }

 private:
  // Copies everything out of the libsoup cookie, turning null strings into empty ones. Without an
  // expiry date `expires` stays unset, which is how setCookie recognises a session cookie on the
  // way back.
  static vlm::HTTPCookie toCookie(SoupCookie* soup) {
    vlm::HTTPCookie cookie;
    auto text = [](const char* s) { return s ? std::string(s) : std::string(); };
    cookie.name = text(soup_cookie_get_name(soup));
    cookie.value = text(soup_cookie_get_value(soup));
    cookie.domain = text(soup_cookie_get_domain(soup));
    cookie.path = text(soup_cookie_get_path(soup));
    if (GDateTime* expires = soup_cookie_get_expires(soup)) {
      cookie.expires = std::chrono::system_clock::time_point(std::chrono::seconds(g_date_time_to_unix(expires)));
    }
    cookie.httpOnly = soup_cookie_get_http_only(soup);
    cookie.secure = soup_cookie_get_secure(soup);
    return cookie;
  }

  // Names the cookie to delete by its name, value, domain and path; expiry and flags are not
  // passed on. As with setCookie, the completion runs whether or not WebKit reports an error.
  void deleteCookie(const vlm::HTTPCookie& cookie, std::function<void()> completion) override {
    GHandle<SoupCookie, soup_cookie_free> soup(
        soup_cookie_new(cookie.name.c_str(), cookie.value.c_str(), cookie.domain.c_str(), cookie.path.c_str(), -1));
    auto* done = new std::function<void()>(std::move(completion));
    webkit_cookie_manager_delete_cookie(
        manager(), soup.get(), nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<std::function<void()>> done(static_cast<std::function<void()>*>(data));
          GErrorHolder error;
          webkit_cookie_manager_delete_cookie_finish(WEBKIT_COOKIE_MANAGER(source), result, error.out());
          if (*done) (*done)();
        },
        done);
  }

  // Goes through the shared pool at each call and so creates it if nothing has yet. The manager is
  // borrowed from the pool's session.
  WebKitCookieManager* manager() {
    auto pool = std::static_pointer_cast<WebProcessPool>(platform_.sharedProcessPool());
    return webkit_network_session_get_cookie_manager(pool->session());
  }

  LinuxPlatform& platform_;
};

struct LinuxPlatform::State {
  // Read once, when the shared pool is made.
  std::string dataDirectory;
  std::string title = "Velum";
  std::shared_ptr<WebProcessPool> pool;
  // Weak, so that listing a window does not keep it open; expired entries are dropped when the
  // next window is made.
  std::vector<std::weak_ptr<LinuxWindow>> windows;  // oldest first
  std::vector<std::weak_ptr<LinuxBrowserWindow>> browserWindows;  // oldest first
  std::unique_ptr<LinuxCookieStore> cookieStore;
  bool followFocus = false;
  std::shared_ptr<LinuxStatusBar> statusBar;
  // Stays true after the first window is made, so the strip does not move to a later window even
  // if the first one closes.
  bool statusBarPlaced = false;
};

namespace {

// Tells the application whether the window has focus and can be seen: its
// "is-active" property, and the minimized state of its surface once realized.
void reportWindowFocus(GtkWindow* window) {
  // The surface state can be read only once the window is realized; before that, visibility rests
  // on the widget's flag alone. A minimized window counts as not visible even though its widget is
  // still shown.
  auto* application = vlm::ui::Application::shared();
  if (!application) return;
  bool visible = gtk_widget_get_visible(GTK_WIDGET(window));
  if (GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window)); surface && GDK_IS_TOPLEVEL(surface))
    visible = visible && !(gdk_toplevel_get_state(GDK_TOPLEVEL(surface)) & GDK_TOPLEVEL_STATE_MINIMIZED);
  application->windowFocusChanged(gtk_window_is_active(window), visible);
}

void reportFocusChangesOf(GtkWindow* window) {
  auto changed = G_CALLBACK(+[](GObject*, GParamSpec*, gpointer window) { reportWindowFocus(GTK_WINDOW(window)); });
  // Only changes count: a window that is never focused (a display without a
  // window manager) leaves the launched app active.
  g_signal_connect(window, "notify::is-active", changed, window);
  // The surface does not exist before "realize", so its handler is connected there. Tying the
  // connection to the widget drops it when the window goes, even if something else still holds the
  // surface.
  g_signal_connect(window, "realize", G_CALLBACK(+[](GtkWidget* widget, gpointer) {
                     GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(widget));
                     g_signal_connect_object(surface, "notify::state",
                                             G_CALLBACK(+[](GObject*, GParamSpec*, gpointer window) {
                                               reportWindowFocus(GTK_WINDOW(window));
                                             }),
                                             widget, G_CONNECT_DEFAULT);
                   }),
                   nullptr);
}

}  // namespace

// Affects windows made after this call, because makeWindow reads the flag once for a new window.
// It must therefore come before the main window is created.
void LinuxPlatform::followWindowFocus() { state_->followFocus = true; }

LinuxPlatform::LinuxPlatform() : state_(std::make_unique<State>()) {
  // The shell formats numbers in its log texts and messages with the C
  // library; GTK would switch the process to the user's locale (decimal
  // commas), so it is asked not to.
  gtk_disable_setlocale();
  // The locale switch above has to come before this call, since initialising GTK is what would set
  // the locale.
  gtk_init();
}

LinuxPlatform::~LinuxPlatform() = default;

// Has an effect only before the shared pool exists; the pool takes the path when it is
// constructed.
void LinuxPlatform::setDataDirectory(const std::string& path) { state_->dataDirectory = path; }

// Changes the windows that are open and remembers the title for those made later.
void LinuxPlatform::setTitle(const std::string& title) {
  state_->title = title;
  for (const auto& weak : state_->windows)
    if (auto window = weak.lock()) window->setTitle(title);
}

Rect LinuxPlatform::mainScreenBounds() const { return monitorBounds(); }

std::shared_ptr<View> LinuxPlatform::makeView(Rect frame) { return std::make_shared<LinuxView>(frame); }

std::shared_ptr<vlm::ui::ImageView> LinuxPlatform::makeImageView(Rect frame) { return makeLinuxImageView(frame); }

std::shared_ptr<vlm::ui::ActivityIndicatorView> LinuxPlatform::makeActivityIndicator(
    vlm::ui::ActivityIndicatorStyle style) {
  return makeLinuxActivityIndicator(style);
}

// Made on first use, with the monitor's width as a starting value; a window that carries it then
// sets its own width.
vlm::ui::StatusBar& LinuxPlatform::statusBar() {
  if (!state_->statusBar) {
    state_->statusBar = std::make_shared<LinuxStatusBar>();
    state_->statusBar->setWidth(monitorBounds().width);
  }
  return *state_->statusBar;
}

// Makes a window and lists it as the newest. The caller gets the owning pointer, so the window
// lives as long as the caller keeps it.
std::shared_ptr<vlm::ui::Window> LinuxPlatform::makeWindow(Rect frame) {
  auto window = std::make_shared<LinuxWindow>(frame, state_->title);
  if (state_->followFocus) reportFocusChangesOf(window->gtkWindow());
  auto& windows = state_->windows;
  windows.erase(std::remove_if(windows.begin(), windows.end(), [](const auto& weak) { return weak.expired(); }),
                windows.end());
  windows.push_back(window);
  // The application's window is the first one made; later ones (viewers,
  // dialogs' hosts) have no status bar.
  if (!state_->statusBarPlaced) {
    // Called for its side effect: it makes sure that the strip exists before the window takes it.
    statusBar();
    window->carryStatusBar(state_->statusBar);
    state_->statusBarPlaced = true;
  }
  return window;
}

// Passes on the title as it is now; a later setTitle does not reach the pool through this call. It
// creates the shared pool if needed.
void LinuxPlatform::allowAutomation(const std::string& version, std::function<void()> sessionEnded) {
  std::static_pointer_cast<WebProcessPool>(sharedProcessPool())
      ->allowAutomation(state_->title, version, std::move(sessionEnded));
}

// The first caller fixes the data directory for the rest of the run, since the same pool is
// returned from then on.
std::shared_ptr<vlm::ui::ProcessPool> LinuxPlatform::sharedProcessPool() {
  if (!state_->pool) state_->pool = std::make_shared<WebProcessPool>(state_->dataDirectory);
  return state_->pool;
}

std::shared_ptr<vlm::ui::WebView> LinuxPlatform::makeWebView(Rect frame,
                                                             const vlm::ui::WebViewConfiguration& configuration) {
  // A configuration with no pool, or with one of another type, falls back to the shared pool, so
  // the web view has a WebProcessPool in either case.
  auto pool = std::dynamic_pointer_cast<WebProcessPool>(configuration.processPool);
  if (!pool) pool = std::static_pointer_cast<WebProcessPool>(sharedProcessPool());
  return makeLinuxWebView(pool, frame, configuration);
}

// Tells which schemes the web view deals with itself. Case does not matter: "HTTPS" matches
// "https", while "mailto" is not in the list and gives false.
bool LinuxPlatform::handlesURLScheme(const std::string& scheme) const {
  const std::string lower = vlm::asciiLowercase(scheme);
  static const char* const kSchemes[] = {"http", "https", "file", "about", "data", "blob", "ws", "wss", "javascript"};
  return std::any_of(std::begin(kSchemes), std::end(kSchemes), [&](const char* s) { return lower == s; });
}

std::string LinuxPlatform::systemVersion() const {
  // GLib reads PRETTY_NAME from /etc/os-release (or /usr/lib/os-release).
  GCharPtr pretty(g_get_os_info(G_OS_INFO_KEY_PRETTY_NAME));
  // Both a missing name and an empty one give "Linux".
  return pretty && *pretty ? toString(pretty) : std::string("Linux");
}

vlm::ui::HTTPCookieStore& LinuxPlatform::httpCookieStore() {
  if (!state_->cookieStore) state_->cookieStore = std::make_unique<LinuxCookieStore>(*this);
  return *state_->cookieStore;
}

namespace {

// One open dialog: answers its completion once, with the pressed button, and
// treats closing the window (Escape, the window manager) as the last button.
struct DialogState {
  // Owned by the dialog's window: the "destroy" handler in presentAlert deletes it, so the
  // pointers to the widgets stay valid for as long as it exists.
  vlm::ui::Alert alert;
  GtkWidget* window = nullptr;
  GtkWidget* entry = nullptr;
  bool answered = false;

  // The page hears the answer before the dialog goes away.
  void respond(std::size_t button) {
    if (answered) return;
    // Set before the completion runs, so a completion that leads back here cannot cause a second
    // answer.
    answered = true;
    std::string text;
    // The text is copied while the entry still exists. A dialog without an entry answers with an
    // empty string.
    if (entry) text = gtk_editable_get_text(GTK_EDITABLE(entry));
    if (alert.completion) alert.completion(button, text);
  }
  void answer(std::size_t button) {
    respond(button);
    // Destroying the window deletes this object through the "destroy" handler, so nothing may use
    // a member after this line.
    gtk_window_destroy(GTK_WINDOW(window));
  }
  // With the buttons "OK" and "Cancel" this is 1. Without buttons it is 0, which avoids wrapping
  // below zero.
  std::size_t cancelButton() const { return alert.buttons.empty() ? 0 : alert.buttons.size() - 1; }
};

}  // namespace

// Builds the dialog and returns at once; the answer comes through the alert's completion. The
// dialog is attached to the newest visible window, or stands alone if there is none.
void LinuxPlatform::presentAlert(vlm::ui::Alert alert) {
  std::shared_ptr<LinuxWindow> parent;
  for (auto it = state_->windows.rbegin(); it != state_->windows.rend() && !parent; ++it)
    if (auto candidate = it->lock(); candidate && candidate->visible()) parent = candidate;

  // The alert is moved into the state first, and the texts below are read from there because the
  // parameter is empty by then.
  auto* state = new DialogState{std::move(alert)};
  GtkWidget* window = gtk_window_new();
  state->window = window;
  gtk_window_set_title(GTK_WINDOW(window), state->alert.title.c_str());
  gtk_window_set_modal(GTK_WINDOW(window), TRUE);
  gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
  gtk_window_set_default_size(GTK_WINDOW(window), 360, -1);
  if (parent) gtk_window_set_transient_for(GTK_WINDOW(window), parent->gtkWindow());

  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
  gtk_widget_set_margin_top(box, 18);
  gtk_widget_set_margin_bottom(box, 18);
  gtk_widget_set_margin_start(box, 18);
  gtk_widget_set_margin_end(box, 18);
  GtkWidget* heading = gtk_label_new(state->alert.title.c_str());
  gtk_widget_add_css_class(heading, "title-2");
  gtk_label_set_wrap(GTK_LABEL(heading), TRUE);
  gtk_box_append(GTK_BOX(box), heading);
  GtkWidget* message = gtk_label_new(state->alert.message.c_str());
  gtk_label_set_wrap(GTK_LABEL(message), TRUE);
  gtk_label_set_max_width_chars(GTK_LABEL(message), 48);
  gtk_box_append(GTK_BOX(box), message);
  // What counts is whether a default is present, not its content: an empty default still gives the
  // dialog a text field.
  if (state->alert.textFieldDefault) {
    state->entry = gtk_entry_new();
    gtk_editable_set_text(GTK_EDITABLE(state->entry), state->alert.textFieldDefault->c_str());
    gtk_box_append(GTK_BOX(box), state->entry);
  }
  GtkWidget* buttons = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
  gtk_widget_set_halign(buttons, GTK_ALIGN_END);
  for (std::size_t i = 0; i < state->alert.buttons.size(); ++i) {
    GtkWidget* button = gtk_button_new_with_label(state->alert.buttons[i].c_str());
    // The index travels as a pointer value with nothing to free. Button 0 is stored as null and
    // reads back as 0, the same as an absent entry.
    g_object_set_data(G_OBJECT(button), "velum-index", GSIZE_TO_POINTER(i));
    g_signal_connect(button, "clicked", G_CALLBACK(+[](GtkButton* b, gpointer data) {
                       static_cast<DialogState*>(data)->answer(
                           GPOINTER_TO_SIZE(g_object_get_data(G_OBJECT(b), "velum-index")));
                     }),
                     state);
    gtk_box_append(GTK_BOX(buttons), button);
  }
  gtk_box_append(GTK_BOX(box), buttons);
  gtk_window_set_child(GTK_WINDOW(window), box);

  g_signal_connect(window, "close-request", G_CALLBACK(+[](GtkWindow*, gpointer data) -> gboolean {
                     auto* dialog = static_cast<DialogState*>(data);
                     // Only respond() is used here, because returning FALSE lets GTK destroy the
                     // window; answer() would destroy it within its own close handler.
                     dialog->respond(dialog->cancelButton());
                     return FALSE;  // let it close
                   }),
                   state);
  // The single place where the state is freed, reached both from a button and from closing the
  // window.
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) { delete static_cast<DialogState*>(data); }),
                   state);
  gtk_window_present(GTK_WINDOW(window));
}

// Asks whether the desktop has a default application for the scheme. It does not check that the
// address itself leads anywhere.
bool LinuxPlatform::canOpenURL(const vlm::URL& url) {
  if (url.scheme().empty()) return false;
  auto info = adoptGObject(g_app_info_get_default_for_uri_scheme(url.scheme().c_str()));
  return info != nullptr;
}

// Hands the address to the desktop's default application without blocking. The completion gets
// false when the launch failed; the error text is not passed on.
void LinuxPlatform::openURL(const vlm::URL& url, std::function<void(bool opened)> completion) {
  auto* done = new std::function<void(bool)>(std::move(completion));
  g_app_info_launch_default_for_uri_async(
      url.absoluteString().c_str(), nullptr, nullptr,
      [](GObject*, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::function<void(bool)>> done(static_cast<std::function<void(bool)>*>(data));
        GErrorHolder error;
        const bool opened = g_app_info_launch_default_for_uri_finish(result, error.out());
        if (*done) (*done)(opened);
      },
      done);
}

namespace {

// Compares whole pixels, alpha included, with the first one. The texture must have at least one
// pixel, which renderWidget sees to by refusing empty sizes.
bool isSingleColour(GdkTexture* texture) {
  const int width = gdk_texture_get_width(texture);
  const int height = gdk_texture_get_height(texture);
  // The download writes four bytes a pixel with no padding, so 800 by 600 gives a stride of 3200
  // and a buffer of 1920000 bytes. The pixels can then be read as one unbroken run of 32-bit
  // words.
  const gsize stride = static_cast<gsize>(width) * 4;
  std::vector<guchar> pixels(stride * height);
  gdk_texture_download(texture, pixels.data(), stride);
  const auto* words = reinterpret_cast<const guint32*>(pixels.data());
  return std::all_of(words, words + static_cast<std::size_t>(width) * height,
                     [first = words[0]](guint32 pixel) { return pixel == first; });
}

}  // namespace

// Clears the data of the shared pool's session; a time span of 0 means data of any age. The
// completion runs after an error too.
void LinuxPlatform::removeAllWebsiteData(std::function<void()> completion) {
  auto pool = std::static_pointer_cast<WebProcessPool>(sharedProcessPool());
  auto* done = new std::function<void()>(std::move(completion));
  WebKitWebsiteDataManager* manager = webkit_network_session_get_website_data_manager(pool->session());
  webkit_website_data_manager_clear(
      manager, WEBKIT_WEBSITE_DATA_ALL, 0, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::function<void()>> done(static_cast<std::function<void()>*>(data));
        GErrorHolder error;
        webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result, error.out());
        if (*done) (*done)();
      },
      done);
}

// Opens over the newest visible window with that window's size, or with the monitor's size and no
// parent. The platform keeps a weak entry for tapBrowserToolbarItem, while the caller owns the
// window.
std::shared_ptr<vlm::ui::BrowserWindow> LinuxPlatform::makeBrowserWindow(const std::string& title) {
  std::shared_ptr<LinuxWindow> parent;
  for (auto it = state_->windows.rbegin(); it != state_->windows.rend() && !parent; ++it)
    if (auto candidate = it->lock(); candidate && candidate->visible()) parent = candidate;
  const Rect frame = parent ? parent->bounds() : monitorBounds();
  auto window = LinuxBrowserWindow::make(title, frame, parent ? parent->gtkWindow() : nullptr);
  auto& windows = state_->browserWindows;
  std::erase_if(windows, [](const auto& weak) { return weak.expired(); });
  windows.push_back(window);
  return window;
}

// Goes to the newest browser window that is presented, even if that one declines the tap; older
// windows are not tried. With none presented the result is false.
bool LinuxPlatform::tapBrowserToolbarItem(vlm::ui::ToolbarItem::Kind kind) {
  for (auto it = state_->browserWindows.rbegin(); it != state_->browserWindows.rend(); ++it)
    if (auto window = it->lock(); window && window->presented()) return window->activate(kind);
  return false;
}

void LinuxPlatform::presentMainWindow() {
  // Searches from the oldest window, unlike the dialogs, which look for the newest: the first
  // visible one is taken as the main window.
  for (const auto& weak : state_->windows) {
    if (auto window = weak.lock(); window && window->visible()) {
      gtk_window_present(window->gtkWindow());
      return;
    }
  }
}

// Draws a widget into a texture at its size in GTK units. It returns null when the widget has no
// size, when the window has no renderer or when the widget draws nothing. `widget` should lie
// within `window`, whose renderer does the work.
GObjectPtr<GdkTexture> renderWidget(GtkWidget* widget, GtkWindow* window) {
  const int width = gtk_widget_get_width(widget);
  const int height = gtk_widget_get_height(widget);
  GskRenderer* renderer = gtk_native_get_renderer(GTK_NATIVE(window));
  if (width <= 0 || height <= 0 || !renderer) return nullptr;
  // The widget paintable records what the widget draws now, web content
  // included, without waiting for the next frame.
  auto paintable = adoptGObject(gtk_widget_paintable_new(widget));
  GtkSnapshot* snapshot = gtk_snapshot_new();
  gdk_paintable_snapshot(GDK_PAINTABLE(paintable.get()), GDK_SNAPSHOT(snapshot), width, height);
  // This call uses up the snapshot, so there is no separate release; the resulting node is null if
  // nothing was recorded.
  GHandle<GskRenderNode, gsk_render_node_unref> node(gtk_snapshot_free_to_node(snapshot));
  if (!node) return nullptr;
  graphene_rect_t viewport = GRAPHENE_RECT_INIT(0, 0, static_cast<float>(width), static_cast<float>(height));
  return adoptGObject(gsk_renderer_render_texture(renderer, node.get(), &viewport));
}

vlm::ui::Platform::Snapshot LinuxPlatform::snapshotWindowToPNG(const std::string& path) {
  // The newest window that was made key and visible.
  std::shared_ptr<LinuxWindow> window;
  for (auto it = state_->windows.rbegin(); it != state_->windows.rend() && !window; ++it)
    if (auto candidate = it->lock(); candidate && candidate->visible()) window = candidate;
  if (!window) return Snapshot::Failed;
  auto texture = renderWidget(window->contentWidget(), GTK_WINDOW(window->gtkWindow()));
  // The file is written before the colours are judged, so a SingleColour result leaves a PNG at
  // `path` as well.
  if (!texture || !gdk_texture_save_to_png(texture.get(), path.c_str())) return Snapshot::Failed;
  return isSingleColour(texture.get()) ? Snapshot::SingleColour : Snapshot::Written;
}

}  // namespace vlm::linux_backend

// ---------------------------------------------------------------------------
// Document viewer and open-with menu

namespace vlm::linux_backend {

namespace {

// One viewer or menu window: answers its completion once, when the window
// goes away (or earlier, when a choice was made).
struct DocumentWindow {
  vlm::ui::DocumentPresentationCompletion completion;
  // What the completion is told when the window goes without an earlier answer. The open-with menu
  // sets it to Cancelled and changes it back once an application is picked.
  vlm::ui::DocumentPresentationResult onClose = vlm::ui::DocumentPresentationResult::Closed;
  GtkWidget* window = nullptr;
  std::string path;
  bool answered = false;

  void finish(vlm::ui::DocumentPresentationResult result) {
    if (answered) return;
    // Marked before the call, so a completion that closes the window again does not get a second
    // result.
    answered = true;
    if (completion) completion(result);
  }
};

// The open viewer, so a new preview can close it first.
GtkWidget* currentViewer = nullptr;

// Text the viewer shows in a text view rather than a web view.
bool isPlainText(const std::string& mimeType) {
  // HTML is excluded first because it would also match "text/", and the viewer renders it as a
  // page. So "text/css" gives true and "text/html" gives false.
  if (mimeType == "text/html" || mimeType == "application/xhtml+xml") return false;
  return mimeType.rfind("text/", 0) == 0 || mimeType == "application/json" || mimeType == "application/xml" ||
         mimeType == "application/javascript";
}

// Texts larger than this are not loaded into a text view.
constexpr gsize kMaxPreviewText = 8 * 1024 * 1024;

// Picks a widget by the start of the MIME type or by its full name. Null means that no preview is
// possible, which presentDocumentPreview reports as Unsupported. The widget has no parent yet.
GtkWidget* previewContent(const std::string& path, const std::string& mimeType) {
  if (mimeType.rfind("image/", 0) == 0) {
    GtkWidget* picture = gtk_picture_new_for_filename(path.c_str());
    gtk_picture_set_content_fit(GTK_PICTURE(picture), GTK_CONTENT_FIT_CONTAIN);
    return picture;
  }
  if (mimeType.rfind("video/", 0) == 0 || mimeType.rfind("audio/", 0) == 0) {
    GtkWidget* video = gtk_video_new_for_filename(path.c_str());
    gtk_video_set_autoplay(GTK_VIDEO(video), TRUE);
    return video;
  }
  if (isPlainText(mimeType)) {
    gchar* contents = nullptr;
    gsize length = 0;
    const bool read = g_file_get_contents(path.c_str(), &contents, &length, nullptr);
    // Takes over the buffer so that it is freed on each way out, after a failed read as well.
    GCharPtr text(contents);
    // The limit is 8388608 bytes, and a file of exactly that size still passes. It also keeps the
    // length within the int used below. The UTF-8 check is needed because GTK text buffers accept
    // nothing else.
    if (!read || length > kMaxPreviewText ||
        !g_utf8_validate(text.get(), static_cast<gssize>(length), nullptr))
      return nullptr;
    GtkWidget* view = gtk_text_view_new();
    gtk_text_view_set_editable(GTK_TEXT_VIEW(view), FALSE);
    gtk_text_view_set_monospace(GTK_TEXT_VIEW(view), TRUE);
    gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(view), GTK_WRAP_WORD_CHAR);
    gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(view)), text.get(), static_cast<int>(length));
    GtkWidget* scroller = gtk_scrolled_window_new();
    gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scroller), view);
    return scroller;
  }
  if (mimeType == "application/pdf" || mimeType == "text/html" || mimeType == "application/xhtml+xml" ||
      mimeType == "image/svg+xml") {
    // A session of its own that keeps nothing: the viewer must not share the
    // app's cookies or storage.
    auto session = adoptGObject(webkit_network_session_new_ephemeral());
    // The session can be set only while the web view is being constructed, hence g_object_new. The
    // view keeps its own reference, so the local one may end with this block.
    GtkWidget* web = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "network-session", session.get(), nullptr));
    GCharPtr uri(g_filename_to_uri(path.c_str(), nullptr, nullptr));
    if (uri) webkit_web_view_load_uri(WEBKIT_WEB_VIEW(web), uri.get());
    return web;
  }
  return nullptr;
}

// Makes the window and ties `state` to it: from here on the "destroy" handler owns the state and
// deletes it. Callers may still change its fields as long as the window exists.
GtkWidget* documentWindowFor(DocumentWindow* state, const char* title, GtkWindow* parent, int width, int height) {
  GtkWidget* window = gtk_window_new();
  state->window = window;
  gtk_window_set_title(GTK_WINDOW(window), title);
  gtk_window_set_default_size(GTK_WINDOW(window), width, height);
  if (parent) gtk_window_set_transient_for(GTK_WINDOW(window), parent);
  // If the parent is destroyed this window goes with it, and the completion still hears about it
  // through the handler below.
  gtk_window_set_destroy_with_parent(GTK_WINDOW(window), TRUE);
  // Escape closes, as it does a dialog.
  GtkEventController* keys = gtk_shortcut_controller_new();
  // The action takes the same path as the window's close button, so Escape ends in "destroy" and
  // its answer too.
  gtk_shortcut_controller_add_shortcut(
      GTK_SHORTCUT_CONTROLLER(keys),
      gtk_shortcut_new(gtk_keyval_trigger_new(GDK_KEY_Escape, static_cast<GdkModifierType>(0)),
                       gtk_named_action_new("window.close")));
  gtk_widget_add_controller(window, keys);
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget* widget, gpointer data) {
                     auto* document = static_cast<DocumentWindow*>(data);
                     // The open-with menu shares this handler, so the pointer is cleared only when
                     // the window going away is the viewer itself.
                     if (currentViewer == widget) currentViewer = nullptr;
                     // The answer is given before the state is deleted. If a choice or a close has
                     // already been answered, this does nothing.
                     document->finish(document->onClose);
                     delete document;
                   }),
                   state);
  return window;
}

}  // namespace

void LinuxPlatform::presentDocumentPreview(const std::string& path, const std::string& mimeType,
                                           vlm::ui::DocumentPresentationCompletion completion) {
  // The content is made first, so an unsupported document leaves a viewer that is already open
  // untouched.
  GtkWidget* content = previewContent(path, mimeType);
  if (!content) {
    if (completion) completion(vlm::ui::DocumentPresentationResult::Unsupported);
    return;
  }
  // Closing the old viewer runs its "destroy" handler at once: its completion hears Closed before
  // the new window is made, and `currentViewer` becomes null.
  if (currentViewer) gtk_window_destroy(GTK_WINDOW(currentViewer));

  std::shared_ptr<LinuxWindow> parent;
  for (auto it = state_->windows.rbegin(); it != state_->windows.rend() && !parent; ++it)
    if (auto candidate = it->lock(); candidate && candidate->visible()) parent = candidate;

  auto* state = new DocumentWindow{std::move(completion)};
  state->path = path;
  GCharPtr title(g_path_get_basename(path.c_str()));
  GtkWidget* window = documentWindowFor(state, title.get(), parent ? parent->gtkWindow() : nullptr, 900, 700);
  gtk_window_set_child(GTK_WINDOW(window), content);
  currentViewer = window;
  gtk_window_present(GTK_WINDOW(window));
}

// Lists the applications for the document's type and opens it with the one picked. Without a MIME
// type the type is guessed from the file name alone, as no content is passed. An empty list is
// reported as Unsupported and no window appears.
void LinuxPlatform::presentOpenWithMenu(const std::string& path, const std::string& mimeType,
                                        vlm::ui::DocumentPresentationCompletion completion) {
  GCharPtr contentType(mimeType.empty() ? g_content_type_guess(path.c_str(), nullptr, 0, nullptr)
                                        : g_content_type_from_mime_type(mimeType.c_str()));
  GList* apps = contentType ? g_app_info_get_all_for_type(contentType.get()) : nullptr;
  if (!apps) {
    if (completion) completion(vlm::ui::DocumentPresentationResult::Unsupported);
    return;
  }

  std::shared_ptr<LinuxWindow> parent;
  for (auto it = state_->windows.rbegin(); it != state_->windows.rend() && !parent; ++it)
    if (auto candidate = it->lock(); candidate && candidate->visible()) parent = candidate;

  auto* state = new DocumentWindow{std::move(completion)};
  state->path = path;
  // Closing, Escape and the Cancel button all end in this result, unless a row is chosen first.
  state->onClose = vlm::ui::DocumentPresentationResult::Cancelled;
  GtkWidget* window = documentWindowFor(state, "Open With", parent ? parent->gtkWindow() : nullptr, 360, 420);
  gtk_window_set_modal(GTK_WINDOW(window), TRUE);

  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
  gtk_widget_set_margin_top(box, 12);
  gtk_widget_set_margin_bottom(box, 12);
  gtk_widget_set_margin_start(box, 12);
  gtk_widget_set_margin_end(box, 12);
  GtkWidget* list = gtk_list_box_new();
  gtk_list_box_set_activate_on_single_click(GTK_LIST_BOX(list), TRUE);
  for (GList* item = apps; item; item = item->next) {
    GAppInfo* app = G_APP_INFO(item->data);
    // Applications that ask to be hidden from menus in this desktop are left out.
    if (!g_app_info_should_show(app)) continue;
    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
    if (GIcon* icon = g_app_info_get_icon(app)) gtk_box_append(GTK_BOX(row), gtk_image_new_from_gicon(icon));
    gtk_box_append(GTK_BOX(row), gtk_label_new(g_app_info_get_display_name(app)));
    gtk_list_box_append(GTK_LIST_BOX(list), row);
    // The row owns a reference to its application.
    GtkWidget* listRow = gtk_widget_get_parent(row);
    // The list box wraps the box in a row of its own, and that row is what "row-activated" passes
    // on, so the application is attached there. The added reference keeps it alive after the list
    // is freed below.
    g_object_set_data_full(G_OBJECT(listRow), "velum-app", g_object_ref(app), g_object_unref);
  }
  g_list_free_full(apps, g_object_unref);
  g_signal_connect(list, "row-activated", G_CALLBACK(+[](GtkListBox*, GtkListBoxRow* row, gpointer data) {
                     auto* document = static_cast<DocumentWindow*>(data);
                     auto* app = static_cast<GAppInfo*>(g_object_get_data(G_OBJECT(row), "velum-app"));
                     if (!app) return;
                     auto file = adoptGObject(g_file_new_for_path(document->path.c_str()));
                     // A list of one element on the stack is enough, since the launch needs it
                     // just for the duration of the call; `file` keeps its owner.
                     GList files{};
                     files.data = file.get();
                     GErrorHolder error;
                     g_app_info_launch(app, &files, nullptr, error.out());
                     // The menu is gone once a choice is made, launched or not.
                     document->onClose = vlm::ui::DocumentPresentationResult::Closed;
                     // Has to come last: it runs the "destroy" handler, which answers with Closed
                     // and deletes `document`.
                     gtk_window_destroy(GTK_WINDOW(document->window));
                   }),
                   state);
  GtkWidget* scroller = gtk_scrolled_window_new();
  gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scroller), list);
  gtk_widget_set_vexpand(scroller, TRUE);
  gtk_box_append(GTK_BOX(box), scroller);
  GtkWidget* cancel = gtk_button_new_with_label("Cancel");
  gtk_widget_set_halign(cancel, GTK_ALIGN_END);
  g_signal_connect(cancel, "clicked", G_CALLBACK(+[](GtkButton*, gpointer data) {
                     // Leaves `onClose` as it is, so the completion is told Cancelled.
                     gtk_window_destroy(GTK_WINDOW(static_cast<DocumentWindow*>(data)->window));
                   }),
                   state);
  gtk_box_append(GTK_BOX(box), cancel);
  gtk_window_set_child(GTK_WINDOW(window), box);
  gtk_window_present(GTK_WINDOW(window));
}

}  // namespace vlm::linux_backend
