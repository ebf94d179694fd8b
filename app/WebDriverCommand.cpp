/*
 * Puts an HTTP proxy in front of WebKitWebDriver so that new sessions start velum on a chosen
 * bundle, and decides from a bundle's config.xml whether its app may run under automation. The
 * command prepares a display, starts the driver on a spare local port in its own process group,
 * waits until it accepts connections, and only then opens the user's port. Requests pass through
 * the proxy asynchronously on the GLib main loop; a POST to /session has its capabilities
 * rewritten on the way. A signal or the driver's end stops the loop, after which the whole group
 * is ended.
 */
#include "app/WebDriverCommand.h"

#include <glib-unix.h>
#include <glib.h>
#include <libsoup/soup.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <thread>

#include "app/VirtualDisplay.h"
#include "platform/linux/GObjectPtr.h"
#include "platform/runtime/XMLParser.h"
#include "shell/VLMConfigParser.h"
#include "shell/VelumPreferences.h"

namespace fs = std::filesystem;
using vlm::linux_backend::GCharPtr;
using vlm::linux_backend::GErrorHolder;
using vlm::linux_backend::GObjectPtr;
using vlm::linux_backend::adoptGObject;
using vlm::linux_backend::GHandle;

// Permission has to be explicit: an unreadable config.xml, a missing preference and one that does
// not read as true each produce a refusal text.
std::optional<std::string> automationRefusal(const std::string& bundlePath) {
  const std::string config = bundlePath + "/config.xml";
  VLMConfigParser parser;
  if (!fs::is_regular_file(config) || !vlm::XMLParser::parseFile(config, parser))
    return "--automation: cannot read " + config;
  // Read without the "not defined" log line: the refusal says it better.
  const bool set = !velumSettingForKey(parser.settings(), kAllowAutomationPreference).is_null();
  if (set && velumBoolSettingForKey(parser.settings(), kAllowAutomationPreference, false)) return std::nullopt;
  return std::string("--automation: this bundle does not allow automation; for a development build add "
                     "<preference name=\"") +
         kAllowAutomationPreference + "\" value=\"true\"/> to " + config;
}

namespace {

constexpr const char* kBrowserOptions = "webkitgtk:browserOptions";

// Matches by file name as well as by full path, so another build such as /opt/test/velum also
// counts, while /usr/bin/MiniBrowser does not.
bool isVelum(const Json& binary, const std::string& velumPath) {
  if (!binary.is_string()) return false;
  const std::string& path = binary.get_ref<const std::string&>();
  return path == velumPath || fs::path(path).filename() == "velum";
}

// One set of capabilities (alwaysMatch or a firstMatch entry).
void adaptCapabilities(Json& capabilities, const std::string& velumPath, const std::string& bundle, bool addOptions) {
  // A malformed set is left as it came, for the driver to judge.
  if (!capabilities.is_object()) return;
  // What Selenium's WebKitGTK options add by default: the legacy "version"
  // and "platform", which WebKitWebDriver refuses, and MiniBrowser's name.
  capabilities.erase("version");
  capabilities.erase("platform");
  if (capabilities.value("browserName", std::string()) == "MiniBrowser") capabilities.erase("browserName");

  auto options = capabilities.find(kBrowserOptions);
  // The one caller passes addOptions only when no set contains the key, so options given by the
  // client are never replaced here, even when they are not an object.
  if (options == capabilities.end() || !options->is_object()) {
    if (!addOptions) return;
    capabilities[kBrowserOptions] = Json::object();
    // Looked up again because the earlier iterator does not point at the entry just inserted.
    options = capabilities.find(kBrowserOptions);
  }
  Json& browser = *options;
  // The default goes in before the check below, so options that give only args count as velum's
  // and still get --automation.
  if (!browser.contains("binary")) browser["binary"] = velumPath;
  if (!isVelum(browser["binary"], velumPath)) return;  // another browser: the client knows best
  if (!browser.contains("args") || !browser["args"].is_array())
    browser["args"] = Json::array({"run", bundle, "--device", "sim"});
  Json& args = browser["args"];
  // Args from the client keep their order and content; the flag is appended only if absent. For
  // example, ["run", "/b"] becomes ["run", "/b", "--automation"].
  if (std::find(args.begin(), args.end(), Json("--automation")) == args.end()) args.push_back("--automation");
}

}  // namespace

// Works on its own copy of the request. Where the request, or its capabilities, has the wrong JSON
// type, it is returned without defaults so that the driver can report the error.
Json sessionRequestForVelum(Json request, const std::string& velumPath, const std::string& bundle) {
  if (!request.is_object()) return request;
  // Indexing creates a null member when the key is absent, which the next line turns into an empty
  // object; alwaysMatch is handled the same way.
  Json& capabilities = request["capabilities"];
  if (capabilities.is_null()) capabilities = Json::object();
  if (!capabilities.is_object()) return request;
  Json& always = capabilities["alwaysMatch"];
  if (always.is_null()) always = Json::object();
  // Searched only after alwaysMatch exists; no member is added to capabilities after this, so the
  // iterator stays valid through the loop below.
  const auto firstMatch = capabilities.find("firstMatch");
  const bool hasFirstMatch = firstMatch != capabilities.end() && firstMatch->is_array();
  // Defaults go into alwaysMatch only when no set of capabilities names browser options.
  auto names = [](const Json& entry) { return entry.is_object() && entry.contains(kBrowserOptions); };
  // WebDriver rejects a capability that appears in both alwaysMatch and a firstMatch entry, so
  // defaults must not be added beside a client's own. With an empty alwaysMatch and one firstMatch
  // entry holding browser options, optionsGiven is true: alwaysMatch stays empty and that entry
  // alone is completed.
  bool optionsGiven = names(always);
  if (hasFirstMatch) optionsGiven = optionsGiven || std::any_of(firstMatch->begin(), firstMatch->end(), names);
  adaptCapabilities(always, velumPath, bundle, !optionsGiven);
  if (hasFirstMatch)
    for (auto& entry : *firstMatch) adaptCapabilities(entry, velumPath, bundle, false);
  return request;
}

namespace {

std::string thisExecutable() {
  GCharPtr path(g_file_read_link("/proc/self/exe", nullptr));
  return path ? path.get() : "velum";
}

std::string displayName() {
  const char* x11 = g_getenv("DISPLAY");
  const char* wayland = g_getenv("WAYLAND_DISPLAY");
  return x11 ? x11 : wayland ? wayland : "";
}

// A port on 127.0.0.1 nobody listens on now, for the driver behind the proxy.
int unusedLocalPort() {
  // The address keeps port 0, which makes the kernel choose a free port at bind; getsockname then
  // reads the choice. The result is 0 when a step fails.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  int port = 0;
  if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
    port = ntohs(address.sin_port);
  if (fd >= 0) ::close(fd);
  return port;
}

// Whether something listens on 127.0.0.1:port within 10 s, while `pid` lives.
bool waitForPort(int port, pid_t pid) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  // 200 attempts with 50 ms pauses make up the 10 s. Each attempt takes a new socket, since one
  // whose connect failed is not reliably reusable.
  for (int i = 0; i < 200; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool open = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    if (fd >= 0) ::close(fd);
    if (open) return true;
    // A driver that has already exited ends the wait early. This also reaps it, so a later
    // endGroup may find no group left and return at once.
    if (::waitpid(pid, nullptr, WNOHANG) == pid) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// Ends the driver's process group: the driver and the apps it started.
void endGroup(pid_t group) {
  // A negative pid addresses the whole group; failure here usually means that no member is left.
  if (::kill(-group, SIGTERM) != 0) return;
  // Allows up to 50 rounds of 100 ms, about 5 s, for an orderly exit. Signal 0 only probes for
  // members, and unreaped children still count as members, so they are reaped in every round.
  for (int i = 0; i < 50 && ::kill(-group, 0) == 0; ++i) {
    while (::waitpid(-group, nullptr, WNOHANG) > 0) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ::kill(-group, SIGKILL);
  // Blocks until this process has no children left in the group; deeper descendants are not its
  // own to reap.
  while (::waitpid(-group, nullptr, 0) > 0) {
  }
}

// The front door: a WebDriver endpoint on the user's port that hands every
// request to WebKitWebDriver unchanged, except a new session's capabilities,
// which get velum's defaults (sessionRequestForVelum).
struct Proxy {
  // The server faces the client and the session faces the driver. Handlers receive a plain pointer
  // to this struct, so it must stay in place while the main loop runs.
  GObjectPtr<SoupServer> server;
  GObjectPtr<SoupSession> session;
  std::string upstream;  // http://127.0.0.1:PORT
  std::string velumPath;
  std::string bundle;

  // State of one request in flight: handle allocates it, and answered takes ownership and frees
  // it.
  struct Exchange {
    Proxy* proxy;
    SoupServerMessage* message;  // kept paused until the driver answers
    GObjectPtr<SoupMessage> forwarded;
  };

  static void handle(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*, gpointer data) {
    auto* proxy = static_cast<Proxy*>(data);
    const char* method = soup_server_message_get_method(message);
    GUri* uri = soup_server_message_get_uri(message);
    std::string target = proxy->upstream + path;
    if (const char* query = g_uri_get_query(uri)) target += std::string("?") + query;

    GHandle<GBytes, g_bytes_unref> body(soup_message_body_flatten(soup_server_message_get_request_body(message)));
    std::string text(static_cast<const char*>(g_bytes_get_data(body.get(), nullptr)), g_bytes_get_size(body.get()));
    if (std::string(method) == "POST" && std::string(path) == "/session") {
      // Parsing without exceptions: a body that is not JSON is forwarded untouched, and the driver
      // answers for it.
      const Json request = Json::parse(text, nullptr, false);
      if (!request.is_discarded()) text = sessionRequestForVelum(request, proxy->velumPath, proxy->bundle).dump();
    }

    auto* exchange = new Exchange{proxy, message, adoptGObject(soup_message_new(method, target.c_str()))};
    // soup_message_new gives null for a URL it cannot parse. The message is not paused yet, so the
    // error can be set and the handler can simply return.
    if (!exchange->forwarded) {
      answerError(message, SOUP_STATUS_BAD_REQUEST, "invalid argument", "cannot forward " + target);
      delete exchange;
      return;
    }
    if (!text.empty()) {
      GHandle<GBytes, g_bytes_unref> bytes(g_bytes_new(text.data(), text.size()));
      soup_message_set_request_body_from_bytes(exchange->forwarded.get(), "application/json; charset=utf-8",
                                               bytes.get());
    }
    // Without the pause, libsoup would send the response as soon as this handler returns, before
    // the driver has answered.
    soup_server_message_pause(message);
    soup_session_send_and_read_async(proxy->session.get(), exchange->forwarded.get(), G_PRIORITY_DEFAULT, nullptr,
                                     answered, exchange);
  }

  static void answered(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Exchange> exchange(static_cast<Exchange*>(data));
    GErrorHolder error;
    GHandle<GBytes, g_bytes_unref> body(soup_session_send_and_read_finish(SOUP_SESSION(source), result, error.out()));
    // A null body means the exchange itself failed. An HTTP error status from the driver still has
    // a body and is passed on in the other branch.
    if (!body) {
      answerError(exchange->message, SOUP_STATUS_BAD_GATEWAY, "unknown error",
                  std::string("WebKitWebDriver did not answer: ") + (error ? error.get()->message : "no reason"));
    } else {
      SoupMessageHeaders* headers = soup_message_get_response_headers(exchange->forwarded.get());
      const char* type = soup_message_headers_get_content_type(headers, nullptr);
      soup_server_message_set_status(exchange->message, soup_message_get_status(exchange->forwarded.get()), nullptr);
      // Copied because the driver's bytes are released when this function returns.
      soup_server_message_set_response(exchange->message, type ? type : "application/json", SOUP_MEMORY_COPY,
                                       static_cast<const char*>(g_bytes_get_data(body.get(), nullptr)),
                                       g_bytes_get_size(body.get()));
    }
    // Both outcomes must reach this call, or the client would wait forever.
    soup_server_message_unpause(exchange->message);
  }

  static void answerError(SoupServerMessage* message, unsigned status, const std::string& code,
                          const std::string& text) {
    // The error shape WebDriver clients expect: a "value" object with "error", "message" and
    // "stacktrace".
    const std::string body = Json{{"value", {{"error", code}, {"message", text}, {"stacktrace", ""}}}}.dump();
    soup_server_message_set_status(message, status, nullptr);
    soup_server_message_set_response(message, "application/json; charset=utf-8", SOUP_MEMORY_COPY, body.data(),
                                     body.size());
  }
};

}  // namespace

int runWebDriverCommand(const WebDriverOptions& options, const std::string& defaultBundle) {
  GCharPtr driver(g_find_program_in_path("WebKitWebDriver"));
  if (!driver) {
    std::cerr << "velum webdriver: WebKitWebDriver not found (install the webkit2gtk-driver package)\n";
    return 1;
  }
  // Made absolute because the path ends up in the arguments of an app that another process starts.
  const std::string bundle = fs::absolute(options.bundle.empty() ? defaultBundle : options.bundle).string();
  if (!fs::is_directory(bundle)) {
    std::cerr << "velum webdriver: bundle not found: " << bundle << "\n";
    return 1;
  }

  // Settled before the fork, so that the driver and the apps it starts inherit DISPLAY. The
  // private display is a local of this function and therefore outlives the driver's group on every
  // return.
  const bool needDisplay = !g_getenv("DISPLAY") && !g_getenv("WAYLAND_DISPLAY");
  std::string error;
  std::optional<VirtualDisplay> display = needDisplay ? VirtualDisplay::start(error) : std::nullopt;
  if (needDisplay && !display) {
    std::cerr << "velum webdriver: no display, and " << error << "\n";
    return 1;
  }

  Proxy proxy;
  proxy.velumPath = thisExecutable();
  proxy.bundle = bundle;
  proxy.server = adoptGObject(soup_server_new(nullptr, nullptr));
  // The null path makes this the handler for every URL.
  soup_server_add_handler(proxy.server.get(), nullptr, Proxy::handle, &proxy, nullptr);
  // No time limit of our own: an asynchronous script may run as long as the client allows.
  proxy.session = adoptGObject(soup_session_new_with_options("timeout", 0u, nullptr));
  const int driverPort = unusedLocalPort();
  proxy.upstream = "http://127.0.0.1:" + std::to_string(driverPort);

  const std::string portArgument = "--port=" + std::to_string(driverPort);
  const pid_t pid = ::fork();
  if (pid < 0) {
    std::cerr << "velum webdriver: cannot start WebKitWebDriver\n";
    return 1;
  }
  // Parent and child both set the group, so it exists whichever of them runs first.
  if (pid == 0) {
    // Its own group, which the apps it starts join: stopping ends them all.
    // Should this process be killed outright, the driver goes too.
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    ::execl(driver.get(), "WebKitWebDriver", portArgument.c_str(), "--host=local", static_cast<char*>(nullptr));
    // Reached only if exec failed; _exit skips the parent's exit handlers and buffered output,
    // which the child inherited.
    _exit(127);
  }
  ::setpgid(pid, pid);

  // Clients may connect as soon as the port answers: it opens once the driver does.
  if (!waitForPort(driverPort, pid)) {
    std::cerr << "velum webdriver: WebKitWebDriver did not start listening\n";
    endGroup(pid);
    return 1;
  }
  GErrorHolder listenError;
  if (!soup_server_listen_local(proxy.server.get(), static_cast<guint>(options.port), SOUP_SERVER_LISTEN_IPV4_ONLY,
                                listenError.out())) {
    std::cerr << "velum webdriver: cannot listen on 127.0.0.1:" << options.port << ": "
              << listenError.get()->message << "\n";
    endGroup(pid);
    return 1;
  }

  std::cout << "velum webdriver: WebDriver endpoint http://127.0.0.1:" << options.port << " (WebKitWebDriver "
            << driverPort << ", display " << (display ? display->display() + ", private Xvfb" : displayName())
            << ")\nvelum webdriver: new sessions run " << proxy.velumPath << " run " << bundle
            << " --device sim --automation unless their capabilities say otherwise" << std::endl;

  GHandle<GMainLoop, g_main_loop_unref> loop(g_main_loop_new(nullptr, FALSE));
  // Stays 0 when a signal ends the command; only the child watch below changes it.
  int status = 0;
  struct Ending {
    GMainLoop* loop;
    int* status;
  } ending{loop.get(), &status};
  // The handlers stay until the process ends: removing one restores the
  // default action, and after a session has run, a second SIGTERM arrives
  // once the first was handled (one of the process's own threads raises it
  // again, as strace shows), which would end the process before the driver's
  // group and the display are ended.
  for (int sig : {SIGINT, SIGTERM})
    g_unix_signal_add(sig, [](gpointer data) -> gboolean {
      g_main_loop_quit(static_cast<Ending*>(data)->loop);
      return G_SOURCE_CONTINUE;
    }, &ending);
  // The driver ending by itself counts as failure: exit status 3 is returned as 3, while a clean
  // exit or death by a signal becomes 1.
  g_child_watch_add(pid, [](GPid, gint raw, gpointer data) {
    auto* ending = static_cast<Ending*>(data);
    std::cerr << "velum webdriver: WebKitWebDriver ended\n";
    *ending->status = WIFEXITED(raw) && WEXITSTATUS(raw) != 0 ? WEXITSTATUS(raw) : 1;
    g_main_loop_quit(ending->loop);
  }, &ending);
  g_main_loop_run(loop.get());

  // The client's side closes first, so no new request is forwarded to a driver that is being
  // stopped.
  soup_server_disconnect(proxy.server.get());
  // Needed even when the driver has already ended, because apps it started may still be in the
  // group.
  endGroup(pid);
  return status;
}
