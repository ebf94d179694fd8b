// The floor of the in-app browser: a bare GTK 4 program with a full-screen
// web view (the app's page) that opens a second web view, sharing its
// network session, in a modal window over the first one, the least code the
// job needs. bench/run_browser.sh runs it next to velum on bench/browser.
//
//   browser_baseline URL COUNT [--quit-after S]
//
// Opens the second window on URL?i COUNT times, each timed from creating the
// window to the view's load-changed FINISHED, destroying it in between, and
// prints "browser: open-to-loadstop N N ... ms"; then opens it once more,
// prints "browser: open" when that load has finished and keeps running until
// SIGTERM/SIGINT (or --quit-after S), so the caller can read the memory of
// the process tree. A display is needed: run it under xvfb-run.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct App {
  std::string url;
  int count = 10;
  int done = 0;
  GtkWidget* window = nullptr;
  WebKitWebView* appView = nullptr;
  GtkWidget* browser = nullptr;
  gint64 started = 0;
  std::vector<long> times;
  GMainLoop* loop = nullptr;
};

void openBrowser(App& app);

constexpr guint kPauseBetweenOpensMs = 100;

void onBrowserLoad(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto& app = *static_cast<App*>(data);
  if (event != WEBKIT_LOAD_FINISHED) return;
  if (app.done == app.count) {
    std::printf("browser: open\n");
    std::fflush(stdout);
    return;
  }
  app.times.push_back(static_cast<long>((g_get_monotonic_time() - app.started + 500) / 1000));
  ++app.done;
  // Closed on the next turn, as a dismissal is.
  g_idle_add_once(
      [](gpointer data) {
        auto& app = *static_cast<App*>(data);
        gtk_window_destroy(GTK_WINDOW(app.browser));
        app.browser = nullptr;
        if (app.done == app.count) {
          std::string line = "browser: open-to-loadstop";
          for (long t : app.times) line += " " + std::to_string(t);
          std::printf("%s ms\n", line.c_str());
          std::fflush(stdout);
        }
        // The next open after a pause, as velum's page opens its next one only
        // after the exit event came back: the old view's web process is gone
        // by then in both programs.
        g_timeout_add_once(
            kPauseBetweenOpensMs, [](gpointer data) { openBrowser(*static_cast<App*>(data)); }, &app);
      },
      &app);
}

void openBrowser(App& app) {
  app.started = g_get_monotonic_time();
  app.browser = gtk_window_new();
  gtk_window_set_transient_for(GTK_WINDOW(app.browser), GTK_WINDOW(app.window));
  gtk_window_set_modal(GTK_WINDOW(app.browser), TRUE);
  gtk_window_set_default_size(GTK_WINDOW(app.browser), 1280, 1024);
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "network-session",
                                            webkit_web_view_get_network_session(app.appView), nullptr));
  gtk_window_set_child(GTK_WINDOW(app.browser), view);
  g_signal_connect(view, "load-changed", G_CALLBACK(onBrowserLoad), &app);
  const std::string target = app.url + "?" + (app.done == app.count ? "open" : std::to_string(app.done));
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), target.c_str());
  gtk_window_present(GTK_WINDOW(app.browser));
}

void onAppLoad(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  auto& app = *static_cast<App*>(data);
  g_signal_handlers_disconnect_by_func(app.appView, reinterpret_cast<gpointer>(onAppLoad), data);
  openBrowser(app);
}

gboolean quit(gpointer data) {
  g_main_loop_quit(static_cast<GMainLoop*>(data));
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: browser_baseline URL COUNT [--quit-after S]\n");
    return 2;
  }
  App app;
  app.url = argv[1];
  app.count = std::atoi(argv[2]);
  int quitAfter = 0;
  if (argc >= 5 && std::string(argv[3]) == "--quit-after") quitAfter = std::atoi(argv[4]);
  gtk_init();
  app.loop = g_main_loop_new(nullptr, FALSE);
  app.window = gtk_window_new();
  gtk_window_set_default_size(GTK_WINDOW(app.window), 1280, 1024);
  app.appView = WEBKIT_WEB_VIEW(webkit_web_view_new());
  gtk_window_set_child(GTK_WINDOW(app.window), GTK_WIDGET(app.appView));
  g_signal_connect(app.appView, "load-changed", G_CALLBACK(onAppLoad), &app);
  webkit_web_view_load_html(app.appView, "<!DOCTYPE html><html><body><h1>App</h1></body></html>", "about:blank");
  gtk_window_present(GTK_WINDOW(app.window));
  g_unix_signal_add(SIGTERM, quit, app.loop);
  g_unix_signal_add(SIGINT, quit, app.loop);
  if (quitAfter > 0) g_timeout_add_seconds(quitAfter, quit, app.loop);
  g_main_loop_run(app.loop);
  return 0;
}
