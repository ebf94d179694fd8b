// The floor for the shell's web content work on WebKitGTK 6.0: a bare GTK 4
// program with one full-screen web view that does each job bench/run_webcontent.sh
// asks of the velum binary, with the least code the job needs.
//
//   webcontent_baseline scheme WWW_DIR [COUNT]   serves WWW_DIR through the custom scheme "app"; the page
//                                                (app://localhost/) fetches COUNT files files/fNNNN.txt,
//                                                one at a time and then 8 at a time, three passes
//                                                each, and prints "scheme: sequential N N N ms,
//                                                parallel M M M ms"; with --http-headers each file
//                                                is answered as the shell answers it (status 200,
//                                                "Content-Type" and "Cache-Control" HTTP headers)
//   webcontent_baseline messages [COUNT]         the page posts COUNT messages [null, "Echo", "echo", [i]]
//                                                to a script message handler that decodes and counts them;
//                                                once native has them all it evaluates one script that
//                                                reports; three streams, then it prints
//                                                "messages: N N N ms"
//   webcontent_baseline load FILE                loads FILE (a file URL) and prints "loaded" when the load
//                                                has finished (load-changed FINISHED)
//
// Each mode then keeps running until SIGTERM/SIGINT (or --quit-after S), so
// that the caller can read the memory of the process tree first, as it does
// for velum. A display is needed: run it under xvfb-run.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

namespace {

using Json = nlohmann::ordered_json;

struct App {
  std::string mode;
  std::string wwwDir;
  int count = 1000;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  GMainLoop* loop = nullptr;
  int received = 0;
  bool httpHeaders = false;
  int exitCode = 1;
};

void printLine(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

// Same page-side work as the velum bundle's page in bench/webcontent/scheme:
// fetch every file, check its first line, and time both passes with
// performance.now(). The two passes use different queries so neither can be
// answered from the other's cache.
std::string schemePage(int count) {
  return R"(<!DOCTYPE html><html><head><meta charset="utf-8"><title>scheme baseline</title></head><body><script>
(function () {
  'use strict';
  const COUNT = )" + std::to_string(count) + R"(;
  const PASSES = 3;
  function name(i) { return 'files/f' + String(i).padStart(4, '0') + '.txt'; }
  async function pass(concurrency, tag) {
    const started = performance.now();
    let next = 0;
    async function worker() {
      while (next < COUNT) {
        const i = next++;
        const response = await fetch(name(i) + '?' + tag, { cache: 'no-store' });
        if (!response.ok) throw new Error(name(i) + ': status ' + response.status);
        const text = await response.text();
        if (!text.startsWith('file ' + i + '\n')) throw new Error(name(i) + ': wrong content');
      }
    }
    const workers = [];
    for (let w = 0; w < concurrency; w++) workers.push(worker());
    await Promise.all(workers);
    return Math.round(performance.now() - started);
  }
  // Started half a second after the load, as the velum page does.
  window.addEventListener('load', async function () {
    await new Promise(function (resolve) { setTimeout(resolve, 500); });
    try {
      const sequential = [];
      const parallel = [];
      for (let k = 0; k < PASSES; k++) {
        sequential.push(await pass(1, 'seq' + k));
        parallel.push(await pass(8, 'par' + k));
      }
      window.webkit.messageHandlers.bench.postMessage('scheme: sequential ' + sequential.join(' ') + ' ms, parallel ' + parallel.join(' ') + ' ms');
    } catch (error) {
      window.webkit.messageHandlers.bench.postMessage('scheme: failed: ' + error);
    }
  });
})();
</script></body></html>)";
}

// Same page-side work as velum.exec(null, null, ...) in script-message mode:
// the command array built per call and posted at once.
std::string messagesPage(int count) {
  return R"(<!DOCTYPE html><html><head><meta charset="utf-8"><title>messages baseline</title></head><body><script>
(function () {
  'use strict';
  const COUNT = )" + std::to_string(count) + R"(;
  const PASSES = 3;
  const times = [];
  let started = 0;
  function start() {
    started = performance.now();
    const handler = window.webkit.messageHandlers.echo;
    for (let i = 0; i < COUNT; i++) handler.postMessage([null, 'Echo', 'echo', [i]]);
  }
  // Evaluated by native once it has received the whole stream.
  window.report = function () {
    times.push(Math.round(performance.now() - started));
    if (times.length < PASSES) {
      setTimeout(start, 100);
      return;
    }
    window.webkit.messageHandlers.bench.postMessage('messages: ' + times.join(' ') + ' ms');
  };
  // Started half a second after the load, as the velum page does, so that
  // neither stream shares the machine with the window's first frames.
  window.addEventListener('load', function () { setTimeout(start, 500); });
})();
</script></body></html>)";
}

// The report lines from the page: printed, and the run is over.
void onBenchMessage(WebKitUserContentManager*, JSCValue* value, gpointer data) {
  auto* app = static_cast<App*>(data);
  char* text = jsc_value_to_string(value);
  const std::string line = text ? text : "";
  g_free(text);
  printLine(line);
  app->exitCode = line.find("failed") == std::string::npos ? 0 : 1;
}

// The raw single-message path: the body crosses as JSON text and is parsed,
// as the shell does, then only counted. After the last one, one script asks
// the page to report.
void onEchoMessage(WebKitUserContentManager*, JSCValue* value, gpointer data) {
  auto* app = static_cast<App*>(data);
  char* text = jsc_value_to_json(value, 0);
  if (!text) return;
  const Json body = Json::parse(text, nullptr, false);
  g_free(text);
  if (!body.is_array() || body.size() < 4 || !body[1].is_string() || !body[2].is_string() || !body[3].is_array()) {
    std::fprintf(stderr, "webcontent_baseline: malformed message\n");
    return;
  }
  if (++app->received == app->count) {
    app->received = 0;
    webkit_web_view_evaluate_javascript(app->view, "report()", -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  }
}

// What the least custom-scheme server does: the page itself for "/", else the
// file under WWW_DIR read whole and handed over, the type from its extension.
void onSchemeRequest(WebKitURISchemeRequest* request, gpointer data) {
  auto* app = static_cast<App*>(data);
  const char* path = webkit_uri_scheme_request_get_path(request);
  const std::string requestPath = path ? path : "/";
  if (requestPath == "/" || requestPath == "/index.html") {
    const std::string html = schemePage(app->count);
    GInputStream* stream = g_memory_input_stream_new_from_data(g_strdup(html.c_str()), static_cast<gssize>(html.size()), g_free);
    webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(html.size()), "text/html");
    g_object_unref(stream);
    return;
  }
  gchar* contents = nullptr;
  gsize length = 0;
  const std::string file = app->wwwDir + requestPath;
  if (requestPath.find("..") != std::string::npos || !g_file_get_contents(file.c_str(), &contents, &length, nullptr)) {
    GError* error = g_error_new_literal(g_quark_from_static_string("webcontent-baseline"), 0, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  const char* type = g_str_has_suffix(requestPath.c_str(), ".txt")    ? "text/plain"
                     : g_str_has_suffix(requestPath.c_str(), ".js")   ? "application/javascript"
                     : g_str_has_suffix(requestPath.c_str(), ".html") ? "text/html"
                                                                      : "application/octet-stream";
  GInputStream* stream = g_memory_input_stream_new_from_data(contents, static_cast<gssize>(length), g_free);
  if (!app->httpHeaders) {
    webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(length), type);
    g_object_unref(stream);
    return;
  }
  // The shell's answer: status and the two HTTP headers it always sends.
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(length));
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  webkit_uri_scheme_response_set_content_type(response, type);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type);
  soup_message_headers_append(headers, "Cache-Control", "no-cache");
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

void onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* app = static_cast<App*>(data);
  if (event == WEBKIT_LOAD_FINISHED && app->mode == "load") {
    printLine("loaded");
    app->exitCode = 0;
  }
}

// Same rule as the shell: WebKit's bubblewrap sandbox is turned off only
// where bubblewrap cannot run at all.
void prepareSandbox() {
  const gchar* argv[] = {"bwrap", "--ro-bind", "/", "/", "true", nullptr};
  gint status = 0;
  const bool spawned = g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr,
                                    static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL |
                                                             G_SPAWN_STDERR_TO_DEV_NULL),
                                    nullptr, nullptr, nullptr, nullptr, &status, nullptr);
  if (!spawned || !g_spawn_check_wait_status(status, nullptr)) setenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1", 0);
}

int usage() {
  std::fprintf(stderr,
               "usage: webcontent_baseline scheme WWW_DIR [COUNT] [--http-headers] | messages [COUNT] | load FILE  "
               "[--quit-after S]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  App app;
  std::string loadFile;
  double quitAfter = 300;
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--quit-after" && i + 1 < argc) {
      quitAfter = std::atof(argv[++i]);
    } else if (arg == "--http-headers") {
      app.httpHeaders = true;
    } else {
      positional.push_back(arg);
    }
  }
  if (positional.empty()) return usage();
  app.mode = positional[0];
  if (app.mode == "scheme") {
    if (positional.size() < 2) return usage();
    app.wwwDir = positional[1];
    app.count = positional.size() > 2 ? std::atoi(positional[2].c_str()) : 1000;
  } else if (app.mode == "messages") {
    app.count = positional.size() > 1 ? std::atoi(positional[1].c_str()) : 10000;
  } else if (app.mode == "load") {
    if (positional.size() < 2) return usage();
    loadFile = positional[1];
  } else {
    return usage();
  }
  if (app.count <= 0) return usage();

  // Same garbage-collection signal as velum (see docs/benchmarks.md).
  setenv("JSC_SIGNAL_FOR_GC", std::to_string(SIGPWR).c_str(), 0);
  prepareSandbox();
  gtk_init();

  app.loop = g_main_loop_new(nullptr, FALSE);
  WebKitWebContext* context = webkit_web_context_get_default();
  if (app.mode == "scheme") {
    webkit_web_context_register_uri_scheme(context, "app", onSchemeRequest, &app, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, "app");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "app");
  }

  // Full screen at the monitor's size, as velum's window is.
  app.window = gtk_window_new();
  GdkRectangle geometry{0, 0, 1280, 800};
  GListModel* monitors = gdk_display_get_monitors(gdk_display_get_default());
  if (g_list_model_get_n_items(monitors) > 0) {
    auto* monitor = GDK_MONITOR(g_list_model_get_item(monitors, 0));
    gdk_monitor_get_geometry(monitor, &geometry);
    g_object_unref(monitor);
  }
  gtk_window_set_default_size(GTK_WINDOW(app.window), geometry.width, geometry.height);
  app.view = WEBKIT_WEB_VIEW(webkit_web_view_new());
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(app.view);
  webkit_user_content_manager_register_script_message_handler(content, "bench", nullptr);
  g_signal_connect(content, "script-message-received::bench", G_CALLBACK(onBenchMessage), &app);
  if (app.mode == "messages") {
    webkit_user_content_manager_register_script_message_handler(content, "echo", nullptr);
    g_signal_connect(content, "script-message-received::echo", G_CALLBACK(onEchoMessage), &app);
  }
  g_signal_connect(app.view, "load-changed", G_CALLBACK(onLoadChanged), &app);
  gtk_window_set_child(GTK_WINDOW(app.window), GTK_WIDGET(app.view));
  gtk_window_fullscreen(GTK_WINDOW(app.window));
  gtk_window_present(GTK_WINDOW(app.window));

  if (app.mode == "scheme") {
    webkit_web_view_load_uri(app.view, "app://localhost/");
  } else if (app.mode == "messages") {
    webkit_web_view_load_html(app.view, messagesPage(app.count).c_str(), "file:///");
  } else {
    GFile* file = g_file_new_for_commandline_arg(loadFile.c_str());
    gchar* uri = g_file_get_uri(file);
    webkit_web_view_load_uri(app.view, uri);
    g_free(uri);
    g_object_unref(file);
  }

  for (int sig : {SIGINT, SIGTERM}) {
    g_unix_signal_add(sig, [](gpointer loop) -> gboolean {
      g_main_loop_quit(static_cast<GMainLoop*>(loop));
      return G_SOURCE_REMOVE;
    }, app.loop);
  }
  g_timeout_add(static_cast<guint>(quitAfter * 1000), [](gpointer loop) -> gboolean {
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    return G_SOURCE_REMOVE;
  }, app.loop);
  g_main_loop_run(app.loop);

  gtk_window_destroy(GTK_WINDOW(app.window));
  g_main_loop_unref(app.loop);
  return app.exitCode;
}
