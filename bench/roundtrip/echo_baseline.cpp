// The floor for a page <-> native round trip on WebKitGTK 6.0: the least a
// native echo can do with the same message shape the shell's bridge uses.
//
// The page posts [callbackId, "Echo", "echo", [i]] to the script message
// handler "echo"; native turns the message into JSON text, parses it, takes
// the argument back out and evaluates a callback script of the shell's shape
// and size, "echo.nativeCallback('Echo123',1,<value>,0, 0)"; the callback sends
// the next message. After 10,000 round trips the page posts the elapsed time
// (performance.now(), measured as the shell's bench page does); then it sends
// a burst of 10,000 messages at once and times until the last answer. The
// program prints "baseline: N ms first F burst B steady S start T ms" (F: the
// first round trip alone; S: the median time of a hundred sequential round
// trips; T: the first hundred's) and exits.
//
//   echo_baseline [COUNT] [--idle-hop] [--reply]   (a display is needed: run it under xvfb-run)
//
// --idle-hop evaluates each callback from an idle source on the next
// main-loop turn instead of inside the message handler, which is what the
// shell does for a command that arrived as a script message; it is there to
// measure what that hop costs.
//
// --reply answers through a reply-capable message handler instead: the page's
// postMessage returns a promise that native resolves with the callback's
// arguments as JSON text "[status,message,keep]", which the page parses and
// hands to the same nativeCallback.
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

namespace {

using Json = nlohmann::ordered_json;

struct App {
  bool idleHop = false;
  bool reply = false;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  GMainLoop* loop = nullptr;
  int exitCode = 1;
};

// Same page-side work per round trip as velum.exec/nativeCallback: a fresh
// callback id, a Map entry for the callback, a lookup and delete on the answer.
std::string pageHtml(int count, bool reply) {
  return R"(<!DOCTYPE html><html><head><meta charset="utf-8"><title>echo baseline</title></head><body><script>
(function () {
  'use strict';
  const COUNT = )" + std::to_string(count) + R"(;
  const REPLY = )" + (reply ? "true" : "false") + R"(;
  const callbacks = new Map();
  let counter = Math.floor(Math.random() * 1000000000);
  function exec(success, service, action, args) {
    counter += 1;
    const id = service + counter;
    callbacks.set(id, success);
    if (REPLY) {
      window.webkit.messageHandlers.echo.postMessage([id, service, action, args]).then(function (text) {
        const answer = JSON.parse(text);
        window.echo.nativeCallback(id, answer[0], answer[1], answer[2], 0);
      });
    } else {
      window.webkit.messageHandlers.echo.postMessage([id, service, action, args]);
    }
  }
  window.echo = {
    nativeCallback: function (id, status, message, keep, debug) {
      const success = callbacks.get(id);
      if (!keep) callbacks.delete(id);
      if (success && (status === 0 || status === 1)) success(message);
    }
  };
  let started = 0;
  let first = 0;
  let sequential = 0;
  let windowStart = 0;
  const windows = [];
  function windowFigures() {
    const sorted = windows.slice(1).sort(function (a, b) { return a - b; });
    const steady = sorted.length ? sorted[Math.floor(sorted.length / 2)] : 0;
    return ' steady ' + steady.toFixed(1) + ' start ' + (windows.length ? windows[0] : 0).toFixed(1);
  }
  function burst() {
    const begun = performance.now();
    let answered = 0;
    for (let i = 0; i < COUNT; i++) {
      exec(function () {
        answered += 1;
        if (answered === COUNT) {
          const elapsed = performance.now() - begun;
          window.webkit.messageHandlers.done.postMessage(
            'done:' + sequential + ' ms first ' + first.toFixed(2) + ' burst ' + Math.round(elapsed) +
            windowFigures());
        }
      }, 'Echo', 'echo', [i]);
    }
  }
  function step(i) {
    if (i === 1) first = performance.now() - started;
    if (i % 100 === 0) {
      const now = performance.now();
      if (i > 0) windows.push(now - windowStart);
      windowStart = now;
    }
    if (i === COUNT) {
      sequential = Math.round(performance.now() - started);
      setTimeout(burst, 0);
      return;
    }
    exec(function (value) {
      if (value !== i) throw new Error('echo answered ' + value + ' for ' + i);
      step(i + 1);
    }, 'Echo', 'echo', [i]);
  }
  window.addEventListener('DOMContentLoaded', function () {
    started = performance.now();
    step(0);
  });
})();
</script></body></html>)";
}

void onEvaluated(GObject* source, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (!value) {
    std::fprintf(stderr, "echo_baseline: evaluation failed: %s\n", error ? error->message : "?");
    g_clear_error(&error);
    return;
  }
  g_object_unref(value);
}

void evaluate(App* app, const std::string& js) {
  webkit_web_view_evaluate_javascript(app->view, js.c_str(), static_cast<gssize>(js.size()), nullptr, nullptr, nullptr,
                                      onEvaluated, app);
}

void onDone(WebKitUserContentManager*, JSCValue* value, gpointer data) {
  auto* app = static_cast<App*>(data);
  char* text = jsc_value_to_string(value);
  const std::string message = text;
  g_free(text);
  if (message.rfind("done:", 0) == 0) {
    std::printf("baseline: %s ms\n", message.c_str() + 5);  // "N ms first F ms burst B"
    std::fflush(stdout);
    app->exitCode = 0;
    g_main_loop_quit(app->loop);
  }
}

// The body crosses as JSON text, as it does in the shell. Gives the callback
// id and the JSON text of the echoed argument, or false for a bad message.
bool decode(JSCValue* value, std::string& callbackId, std::string& encodedArgument) {
  char* text = jsc_value_to_json(value, 0);
  if (!text) return false;
  Json body = Json::parse(text, nullptr, false);
  g_free(text);
  if (!body.is_array() || body.size() < 4 || !body[0].is_string() || !body[1].is_string() || !body[2].is_string() ||
      !body[3].is_array()) {
    std::fprintf(stderr, "echo_baseline: malformed message\n");
    return false;
  }
  callbackId = body[0].get<std::string>();
  const Json argument = body[3].empty() ? Json(nullptr) : body[3][0];
  const std::string encoded = Json::array({argument}).dump();
  encodedArgument = encoded.substr(1, encoded.size() - 2);
  return true;
}

gboolean onMessageWithReply(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
  std::string callbackId, argument;
  if (!decode(value, callbackId, argument)) return FALSE;
  const std::string answer = "[1," + argument + ",0]";
  JSCValue* text = jsc_value_new_string(jsc_value_get_context(value), answer.c_str());
  webkit_script_message_reply_return_value(reply, text);
  g_object_unref(text);
  return TRUE;
}

void onMessage(WebKitUserContentManager*, JSCValue* value, gpointer data) {
  auto* app = static_cast<App*>(data);
  std::string callbackId, argument;
  if (!decode(value, callbackId, argument)) return;
  const std::string js = "echo.nativeCallback('" + callbackId + "',1," + argument + ",0, 0)";
  if (!app->idleHop) {
    evaluate(app, js);
    return;
  }
  struct Pending {
    App* app;
    std::string js;
  };
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* pending = static_cast<Pending*>(data);
        evaluate(pending->app, pending->js);
        return G_SOURCE_REMOVE;
      },
      new Pending{app, js}, [](gpointer data) { delete static_cast<Pending*>(data); });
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

}  // namespace

int main(int argc, char** argv) {
  int count = 10000;
  bool idleHop = false;
  bool reply = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--idle-hop") {
      idleHop = true;
    } else if (arg == "--reply") {
      reply = true;
    } else {
      count = std::atoi(arg.c_str());
      if (count <= 0) {
        std::fprintf(stderr, "usage: echo_baseline [COUNT] [--idle-hop] [--reply]\n");
        return 2;
      }
    }
  }
  prepareSandbox();
  gtk_init();

  App app;
  app.idleHop = idleHop;
  app.reply = reply;
  app.loop = g_main_loop_new(nullptr, FALSE);
  app.window = gtk_window_new();
  gtk_window_set_default_size(GTK_WINDOW(app.window), 390, 844);
  app.view = WEBKIT_WEB_VIEW(webkit_web_view_new());
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(app.view);
  if (reply) {
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "echo", nullptr);
    g_signal_connect(content, "script-message-with-reply-received::echo", G_CALLBACK(onMessageWithReply), &app);
  } else {
    webkit_user_content_manager_register_script_message_handler(content, "echo", nullptr);
    g_signal_connect(content, "script-message-received::echo", G_CALLBACK(onMessage), &app);
  }
  webkit_user_content_manager_register_script_message_handler(content, "done", nullptr);
  g_signal_connect(content, "script-message-received::done", G_CALLBACK(onDone), &app);
  gtk_window_set_child(GTK_WINDOW(app.window), GTK_WIDGET(app.view));
  gtk_window_present(GTK_WINDOW(app.window));

  webkit_web_view_load_html(app.view, pageHtml(count, reply).c_str(), "file:///");
  // A stuck page must not hang a benchmark run.
  g_timeout_add_seconds(
      300,
      [](gpointer data) -> gboolean {
        std::fprintf(stderr, "echo_baseline: timed out\n");
        g_main_loop_quit(static_cast<App*>(data)->loop);
        return G_SOURCE_REMOVE;
      },
      &app);
  g_main_loop_run(app.loop);

  gtk_window_destroy(GTK_WINDOW(app.window));
  g_main_loop_unref(app.loop);
  return app.exitCode;
}
