/*
 * Builds the GTK window of an in-app browser: a fixed container with the web view at the bottom
 * and the toolbar, location line and spinner drawn above it. The caller decides positions, items
 * and button states through the setters; this code applies them and remembers the layout and
 * navigation state, so that a web view or toolbar set later picks them up. Button clicks,
 * activate() and the window's close request all pass through tapped() to onItemActivated, and
 * closing is left to that handler.
 */
#include "platform/linux/LinuxBrowserWindow.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/linux/GObjectPtr.h"
#include "platform/linux/LinuxWidgets.h"
#include "platform/ui/WebView.h"

namespace vlm::linux_backend {

namespace {

using vlm::ui::BrowserChromeLayout;
using vlm::ui::Color;
using vlm::ui::Rect;
using vlm::ui::ToolbarItem;

// Channels are clamped to 0..1 and scaled to 0..255, so 0.5 becomes 128 and 1.2 becomes 255. The
// colour's own alpha is ignored in favour of `alpha`, which is written with g_ascii_dtostr()
// because CSS needs a decimal point in every locale.
std::string cssColor(const Color& color, double alpha) {
  auto channel = [](double value) { return static_cast<int>(std::lround(std::clamp(value, 0.0, 1.0) * 255)); };
  char text[G_ASCII_DTOSTR_BUF_SIZE];
  g_ascii_dtostr(text, sizeof text, std::clamp(alpha, 0.0, 1.0));
  return "rgba(" + std::to_string(channel(color.red)) + "," + std::to_string(channel(color.green)) + "," +
         std::to_string(channel(color.blue)) + "," + text + ")";
}

// A style of the widget's own node (see applyBackground for why the
// deprecated per-widget context is used).
void setWidgetCss(GtkWidget* widget, GObjectPtr<GtkCssProvider>& provider, const std::string& css) {
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  if (!provider) {
    // The provider is added to the widget once; later calls only reload it, which replaces the
    // earlier rules instead of piling up new ones.
    provider = adoptGObject(gtk_css_provider_new());
    gtk_style_context_add_provider(gtk_widget_get_style_context(widget), GTK_STYLE_PROVIDER(provider.get()),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  }
  G_GNUC_END_IGNORE_DEPRECATIONS
  gtk_css_provider_load_from_data(provider.get(), css.c_str(), -1);
}

// The toolbar's black bar style: dark, and translucent unless asked otherwise.
const Color kBarColor{0.1, 0.1, 0.1, 1};
constexpr double kTranslucentAlpha = 0.85;
// The page's busy indicator: grey, seen on light and dark pages alike.
const Color kSpinnerColor{0.5, 0.5, 0.5, 1};

class GtkBrowserWindow final : public LinuxBrowserWindow, public std::enable_shared_from_this<GtkBrowserWindow> {
 public:
  // Only the size of `frame` is used: bounds() starts at 0,0 whatever its origin. With a parent,
  // the window stays above it and is destroyed along with it.
  GtkBrowserWindow(const std::string& title, Rect frame, GtkWindow* parent) : frame_{0, 0, frame.width, frame.height} {
    // GTK owns a toplevel until it is destroyed; the extra reference keeps the pointer valid even
    // if the parent takes the window down first.
    window_ = retainGObject(GTK_WINDOW(gtk_window_new()));
    gtk_window_set_title(window_.get(), title.c_str());
    gtk_window_set_default_size(window_.get(), static_cast<int>(frame.width), static_cast<int>(frame.height));
    gtk_window_set_resizable(window_.get(), FALSE);
    gtk_window_set_modal(window_.get(), TRUE);
    if (parent) {
      gtk_window_set_transient_for(window_.get(), parent);
      gtk_window_set_destroy_with_parent(window_.get(), TRUE);
    }

    root_ = sinkGObject(gtk_fixed_new());
    gtk_widget_set_size_request(root_.get(), static_cast<int>(frame.width), static_cast<int>(frame.height));
    gtk_widget_set_overflow(root_.get(), GTK_OVERFLOW_HIDDEN);
    // Behind the location line: the dark ground its white text is read on.
    applyBackground(root_.get(), rootCss_, Color{0, 0, 0, 1});
    gtk_window_set_child(window_.get(), root_.get());

    toolbar_ = sinkGObject(gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0));
    gtk_widget_set_name(toolbar_.get(), "velum-browser-toolbar");
    gtk_fixed_put(GTK_FIXED(root_.get()), toolbar_.get(), 0, 0);

    location_ = sinkGObject(gtk_label_new(""));
    GtkLabel* label = GTK_LABEL(location_.get());
    gtk_label_set_single_line_mode(label, TRUE);
    gtk_label_set_ellipsize(label, PANGO_ELLIPSIZE_END);
    gtk_label_set_xalign(label, 0);
    // Clicks on the location line go to whatever lies beneath it.
    gtk_widget_set_can_target(location_.get(), FALSE);
    setWidgetCss(location_.get(), locationCss_,
                 "label { color: #ffffff; background: none; font-size: 12px; text-shadow: 0 -1px rgba(0,0,0,0.6); }");
    gtk_fixed_put(GTK_FIXED(root_.get()), location_.get(), 0, 0);

    spinner_ = sinkGObject(newStepSpinner(kSpinnerColor));
    gtk_widget_set_can_target(spinner_.get(), FALSE);
    gtk_widget_set_visible(spinner_.get(), FALSE);
    gtk_fixed_put(GTK_FIXED(root_.get()), spinner_.get(), 0, 0);
    placeWidget(spinner_.get(), {0, 0, 20, 20});

    g_signal_connect(window_.get(), "close-request", G_CALLBACK(+[](GtkWindow*, gpointer data) -> gboolean {
                       // The window stays until the browser has closed: it is
                       // the shell's Close, with its exit event.
                       static_cast<GtkBrowserWindow*>(data)->tapped(ToolbarItem::Kind::Close);
                       return TRUE;
                     }),
                     this);
    setToolbarStyle(std::nullopt, true);
  }

  ~GtkBrowserWindow() override {
    // The close handler holds a plain `this`, so it must be gone before the object is.
    g_signal_handlers_disconnect_by_data(window_.get(), this);
    if (webView_) {
      // The web view is shared and may outlive this window, so its widget is taken out first. The
      // parent check leaves it alone if another container has it by now.
      if (GtkWidget* widget = hostWidgetOf(webView_); widget && gtk_widget_get_parent(widget) == root_.get())
        gtk_fixed_remove(GTK_FIXED(root_.get()), widget);
    }
    gtk_window_destroy(window_.get());
  }

  Rect bounds() const override { return frame_; }

  void setWebView(std::shared_ptr<vlm::ui::WebView> webView) override {
    if (webView_) {
      if (GtkWidget* old = hostWidgetOf(webView_); old && gtk_widget_get_parent(old) == root_.get())
        gtk_fixed_remove(GTK_FIXED(root_.get()), old);
    }
    webView_ = std::move(webView);
    if (!webView_) return;
    GtkWidget* widget = hostWidgetOf(webView_);
    if (!widget) return;
    // A widget can have only one parent, so it leaves its old container before it joins this one.
    if (GtkWidget* parent = gtk_widget_get_parent(widget); parent && GTK_IS_FIXED(parent))
      gtk_fixed_remove(GTK_FIXED(parent), widget);
    // First child: drawn below the toolbar, the location line and the spinner.
    gtk_fixed_put(GTK_FIXED(root_.get()), widget, 0, 0);
    gtk_widget_insert_after(widget, root_.get(), nullptr);
    // The layout may have been set before the web view arrived.
    webView_->setFrame(layout_.webView);
  }

  // Rebuilds the whole toolbar. `buttons_` is cleared before the widgets are removed, so it never
  // points at a removed button.
  void setToolbarItems(const std::vector<ToolbarItem>& items) override {
    items_ = items;
    buttons_.clear();
    while (GtkWidget* child = gtk_widget_get_first_child(toolbar_.get())) gtk_box_remove(GTK_BOX(toolbar_.get()), child);
    for (std::size_t i = 0; i < items.size(); ++i) {
      const ToolbarItem& item = items[i];
      GtkWidget* widget = nullptr;
      switch (item.kind) {
        case ToolbarItem::Kind::FlexibleSpace:
          widget = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
          // Takes up the spare width: between Back and Close, it pushes Close to the far end.
          gtk_widget_set_hexpand(widget, TRUE);
          break;
        case ToolbarItem::Kind::FixedSpace:
          widget = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
          gtk_widget_set_size_request(widget, static_cast<int>(item.width), -1);
          break;
        default: {
          widget = gtk_button_new_with_label(item.title.c_str());
          gtk_button_set_has_frame(GTK_BUTTON(widget), FALSE);
          auto css = std::make_unique<GObjectPtr<GtkCssProvider>>();
          const Color tint = item.tint.value_or(Color{1, 1, 1, 1});
          setWidgetCss(widget, *css,
                       "button { color: " + cssColor(tint, tint.alpha) +
                           "; padding: 4px 12px; min-height: 0; } button:disabled { color: rgba(255,255,255,0.35); }");
          buttonCss_.push_back(std::move(css));
          // The kind travels on the widget, so one handler without captures can serve all the
          // buttons.
          g_object_set_data(G_OBJECT(widget), "velum-kind", GINT_TO_POINTER(static_cast<int>(item.kind)));
          g_signal_connect(widget, "clicked", G_CALLBACK(+[](GtkButton* button, gpointer data) {
                             static_cast<GtkBrowserWindow*>(data)->tapped(static_cast<ToolbarItem::Kind>(
                                 GPOINTER_TO_INT(g_object_get_data(G_OBJECT(button), "velum-kind"))));
                           }),
                           this);
          // Spaces are not recorded, so activate() cannot find them.
          buttons_.push_back({item.kind, widget});
        }
      }
      gtk_box_append(GTK_BOX(toolbar_.get()), widget);
    }
    // New buttons start out enabled; this restores the remembered Back and Forward states.
    applyNavigationEnabled();
  }

  // The tint's alpha has no effect: opacity is 0.85 when translucent, otherwise 1.
  void setToolbarStyle(std::optional<Color> tint, bool translucent) override {
    const Color color = tint.value_or(kBarColor);
    setWidgetCss(toolbar_.get(), toolbarCss_,
                 "box { background-color: " + cssColor(color, translucent ? kTranslucentAlpha : 1.0) +
                     "; padding: 0 6px; }");
  }

  // A toolbar or location line missing from the layout is hidden, not removed, and can return with
  // a later layout. The spinner is 20 by 20: on a 320 by 400 page at 0,0 it lands at 150,190.
  void setLayout(const BrowserChromeLayout& layout) override {
    layout_ = layout;
    if (webView_) webView_->setFrame(layout.webView);
    gtk_widget_set_visible(toolbar_.get(), layout.toolbar.has_value());
    if (layout.toolbar) placeWidget(toolbar_.get(), *layout.toolbar);
    gtk_widget_set_visible(location_.get(), layout.locationLine.has_value());
    if (layout.locationLine) placeWidget(location_.get(), *layout.locationLine);
    // The spinner sits in the middle of the page.
    placeWidget(spinner_.get(), {layout.webView.x + (layout.webView.width - 20) / 2,
                                 layout.webView.y + (layout.webView.height - 20) / 2, 20, 20});
  }

  void setLocationText(const std::string& text) override { gtk_label_set_text(GTK_LABEL(location_.get()), text.c_str()); }

  void setSpinnerAnimating(bool animating) override {
    setStepSpinnerSpinning(spinner_.get(), animating);
    gtk_widget_set_visible(spinner_.get(), animating);
  }

  void setNavigationEnabled(bool back, bool forward) override {
    backEnabled_ = back;
    forwardEnabled_ = forward;
    applyNavigationEnabled();
  }

  void present() override {
    presented_ = true;
    gtk_window_present(window_.get());
  }
  // Hides the window without destroying it, so present() can show it again.
  void dismiss() override {
    presented_ = false;
    gtk_widget_set_visible(GTK_WIDGET(window_.get()), FALSE);
  }
  bool presented() const override { return presented_; }

  // Acts as a click on the first button of this kind. False means that there is no such button or
  // that it is disabled, and the handler is not called.
  bool activate(ToolbarItem::Kind kind) override {
    for (const auto& [itemKind, widget] : buttons_)
      if (itemKind == kind) {
        if (!gtk_widget_get_sensitive(widget)) return false;
        tapped(kind);
        return true;
      }
    return false;
  }

  GtkWindow* gtkWindow() const override { return window_.get(); }

 private:
  // Needs the object to be owned by a shared_ptr, as make() ensures; otherwise shared_from_this()
  // throws.
  void tapped(ToolbarItem::Kind kind) {
    // The handler may drop the last reference to this window.
    auto keep = shared_from_this();
    if (onItemActivated) onItemActivated(kind);
  }

  void applyNavigationEnabled() {
    for (const auto& [kind, widget] : buttons_) {
      if (kind == ToolbarItem::Kind::Back) gtk_widget_set_sensitive(widget, backEnabled_);
      if (kind == ToolbarItem::Kind::Forward) gtk_widget_set_sensitive(widget, forwardEnabled_);
    }
  }

  Rect frame_;
  GObjectPtr<GtkWindow> window_;
  GObjectPtr<GtkWidget> root_, toolbar_, location_, spinner_;
  GObjectPtr<GtkCssProvider> rootCss_, toolbarCss_, locationCss_;
  std::vector<std::unique_ptr<GObjectPtr<GtkCssProvider>>> buttonCss_;
  // Borrowed pointers: the toolbar owns the buttons.
  std::vector<std::pair<ToolbarItem::Kind, GtkWidget*>> buttons_;
  std::vector<ToolbarItem> items_;
  std::shared_ptr<vlm::ui::WebView> webView_;
  BrowserChromeLayout layout_;
  // Back and Forward stay disabled until setNavigationEnabled() says otherwise.
  bool backEnabled_ = false, forwardEnabled_ = false;
  bool presented_ = false;
};

}  // namespace

std::shared_ptr<LinuxBrowserWindow> LinuxBrowserWindow::make(const std::string& title, Rect frame, GtkWindow* parent) {
  return std::make_shared<GtkBrowserWindow>(title, frame, parent);
}

}  // namespace vlm::linux_backend
