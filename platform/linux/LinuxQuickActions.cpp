#include "platform/linux/LinuxQuickActions.h"

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include "platform/linux/GObjectPtr.h"

namespace vlm::linux_backend {

namespace {

bool reportsPressure(GdkDevice* device) {
  return gdk_device_get_source(device) == GDK_SOURCE_PEN;
}

// The first web view inside `widget`, depth first.
GtkWidget* findWebView(GtkWidget* widget) {
  if (WEBKIT_IS_WEB_VIEW(widget)) return widget;
  for (GtkWidget* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child))
    if (GtkWidget* found = findWebView(child)) return found;
  return nullptr;
}

// The application's web view: the one in the first toplevel window. GTK
// appends windows to its toplevel list as they are made, and the app's
// window is made at launch, before any browser window or dialog.
GtkWidget* mainWebView() {
  GListModel* toplevels = gtk_window_get_toplevels();
  const guint count = g_list_model_get_n_items(toplevels);
  for (guint i = 0; i < count; ++i) {
    auto window = adoptGObject(static_cast<GtkWidget*>(g_list_model_get_item(toplevels, i)));
    if (GtkWidget* webView = findWebView(window.get())) return webView;
  }
  return nullptr;
}

void pressMoved(GtkGestureStylus* gesture, double x, double y, gpointer data) {
  auto* handler = static_cast<vlm::services::QuickActions::ForcePressHandler*>(data);
  double pressure = 0;
  if (!*handler || !gtk_gesture_stylus_get_axis(gesture, GDK_AXIS_PRESSURE, &pressure)) return;
  vlm::services::ForcePress press;
  press.force = pressure;
  press.maximumPossibleForce = 1;  // GDK scales the pressure axis to 0..1
  press.x = x;
  press.y = y;
  press.timestamp = gtk_event_controller_get_current_event_time(GTK_EVENT_CONTROLLER(gesture)) / 1000.0;
  (*handler)(press);
}

}  // namespace

LinuxQuickActions::~LinuxQuickActions() { detach(); }

bool LinuxQuickActions::forceTouchAvailable() {
  GdkDisplay* display = gdk_display_get_default();
  GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
  if (!seat) return false;
  bool available = false;
  GList* devices = gdk_seat_get_devices(seat, GDK_SEAT_CAPABILITY_ALL);
  for (GList* it = devices; it && !available; it = it->next) available = reportsPressure(GDK_DEVICE(it->data));
  g_list_free(devices);
  GList* tools = gdk_seat_get_tools(seat);
  for (GList* it = tools; it && !available; it = it->next)
    available = (gdk_device_tool_get_axes(GDK_DEVICE_TOOL(it->data)) & GDK_AXIS_FLAG_PRESSURE) != 0;
  g_list_free(tools);
  return available;
}

void LinuxQuickActions::setForcePressHandler(ForcePressHandler handler) {
  handler_ = std::move(handler);
  if (!handler_) return detach();
  if (gesture_) return;  // one gesture, whatever the number of watchers
  GtkWidget* webView = mainWebView();
  if (!webView) return;
  GtkGesture* gesture = gtk_gesture_stylus_new();
  // Capture phase, never claimed: the page still gets every event.
  gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(gesture), GTK_PHASE_CAPTURE);
  g_signal_connect(gesture, "down", G_CALLBACK(pressMoved), &handler_);
  g_signal_connect(gesture, "motion", G_CALLBACK(pressMoved), &handler_);
  gtk_widget_add_controller(webView, GTK_EVENT_CONTROLLER(gesture));
  gesture_ = gesture;
  widget_ = webView;
  g_object_add_weak_pointer(G_OBJECT(webView), &widget_);
}

void LinuxQuickActions::detach() {
  if (!gesture_) return;
  if (widget_) {
    g_signal_handlers_disconnect_by_data(gesture_, &handler_);
    gtk_widget_remove_controller(GTK_WIDGET(widget_), GTK_EVENT_CONTROLLER(gesture_));
    g_object_remove_weak_pointer(G_OBJECT(widget_), &widget_);
  }
  gesture_ = nullptr;
  widget_ = nullptr;
}

}  // namespace vlm::linux_backend
