// The floor for a 10 MiB file read from page to page on WebKitGTK 6.0: the
// page posts "read" to a script message handler; native reads the file
// (open, fstat, read), Base64-encodes it and evaluates "take('<Base64>')",
// which decodes it into an ArrayBuffer in the page. Repeated COUNT times, one
// after the other; the page times each (performance.now()) and the program
// prints the median as "baseline: N ms".
//
//   read_baseline FILE [COUNT]     (a display is needed: run it under xvfb-run)
#include <fcntl.h>
#include <glib.h>
#include <gtk/gtk.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit/webkit.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct App {
  std::string file;
  WebKitWebView* view = nullptr;
  GMainLoop* loop = nullptr;
  int exitCode = 1;
};

// The page decodes as the shell's velum.js does for an ArrayBuffer answer:
// atob, then one byte at a time into a Uint8Array.
std::string pageHtml(int count, std::size_t size) {
  return R"(<!DOCTYPE html><html><head><meta charset="utf-8"></head><body><script>
'use strict';
const COUNT = )" + std::to_string(count) + R"(, SIZE = )" + std::to_string(size) + R"(;
const times = [];
let started = 0;
function next() { started = performance.now(); window.webkit.messageHandlers.read.postMessage('read'); }
window.take = function (text) {
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  const buffer = bytes.buffer;
  times.push(performance.now() - started);
  if (buffer.byteLength !== SIZE) { window.webkit.messageHandlers.read.postMessage('fail:' + buffer.byteLength); return; }
  if (times.length < COUNT) { setTimeout(next, 0); return; }
  times.sort((a, b) => a - b);
  window.webkit.messageHandlers.read.postMessage('done:' + Math.round(times[COUNT >> 1]));
};
window.addEventListener('DOMContentLoaded', next);
</script></body></html>)";
}

std::string readFile(const std::string& path) {
  std::string data;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st;
  if (fd < 0 || ::fstat(fd, &st) != 0) return data;
  data.resize(static_cast<std::size_t>(st.st_size));
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::read(fd, data.data() + done, data.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  data.resize(done);
  return data;
}

void onMessage(WebKitUserContentManager*, JSCValue* value, gpointer data) {
  auto* app = static_cast<App*>(data);
  char* text = jsc_value_to_string(value);
  const std::string message = text ? text : "";
  g_free(text);
  if (message == "read") {
    const std::string bytes = readFile(app->file);
    gchar* b64 = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
    const std::string js = std::string("take('") + b64 + "')";
    g_free(b64);
    webkit_web_view_evaluate_javascript(app->view, js.c_str(), static_cast<gssize>(js.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
    return;
  }
  if (message.rfind("done:", 0) == 0) {
    std::printf("baseline: %s ms\n", message.c_str() + 5);
    app->exitCode = 0;
  } else {
    std::fprintf(stderr, "read_baseline: %s\n", message.c_str());
  }
  std::fflush(stdout);
  g_main_loop_quit(app->loop);
}

void prepareSandbox() {
  const gchar* argv[] = {"bwrap", "--ro-bind", "/", "/", "true", nullptr};
  gint status = 0;
  const bool spawned = g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr,
                                    static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL |
                                                             G_SPAWN_STDERR_TO_DEV_NULL),
                                    nullptr, nullptr, nullptr, nullptr, &status, nullptr);
  if (!spawned || !g_spawn_check_wait_status(status, nullptr)) setenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1", 0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: read_baseline FILE [COUNT]\n");
    return 2;
  }
  App app;
  app.file = argv[1];
  const int count = argc > 2 ? std::atoi(argv[2]) : 7;
  const std::size_t size = readFile(app.file).size();
  if (count <= 0 || size == 0) {
    std::fprintf(stderr, "read_baseline: nothing to read in %s\n", argv[1]);
    return 2;
  }
  prepareSandbox();
  gtk_init();
  app.loop = g_main_loop_new(nullptr, FALSE);
  GtkWidget* window = gtk_window_new();
  gtk_window_set_default_size(GTK_WINDOW(window), 390, 844);
  app.view = WEBKIT_WEB_VIEW(webkit_web_view_new());
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(app.view);
  webkit_user_content_manager_register_script_message_handler(content, "read", nullptr);
  g_signal_connect(content, "script-message-received::read", G_CALLBACK(onMessage), &app);
  gtk_window_set_child(GTK_WINDOW(window), GTK_WIDGET(app.view));
  gtk_window_present(GTK_WINDOW(window));
  webkit_web_view_load_html(app.view, pageHtml(count, size).c_str(), "file:///");
  g_timeout_add_seconds(
      300,
      [](gpointer data) -> gboolean {
        std::fprintf(stderr, "read_baseline: timed out\n");
        g_main_loop_quit(static_cast<App*>(data)->loop);
        return G_SOURCE_REMOVE;
      },
      &app);
  g_main_loop_run(app.loop);
  gtk_window_destroy(GTK_WINDOW(window));
  g_main_loop_unref(app.loop);
  return app.exitCode;
}
