#include "app/WebDriverCommand.h"

#include <glib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <thread>

#include "app/VirtualDisplay.h"
#include "platform/runtime/XMLParser.h"
#include "shell/VLMConfigParser.h"
#include "shell/VelumPreferences.h"

namespace fs = std::filesystem;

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

std::string thisExecutable() {
  char* path = g_file_read_link("/proc/self/exe", nullptr);
  std::string result = path ? path : "velum";
  g_free(path);
  return result;
}

std::string displayName() {
  const char* x11 = g_getenv("DISPLAY");
  const char* wayland = g_getenv("WAYLAND_DISPLAY");
  return x11 ? x11 : wayland ? wayland : "";
}

// Ends the driver's process group: the driver and the apps it started.
void endGroup(pid_t group) {
  if (::kill(-group, SIGTERM) != 0) return;
  for (int i = 0; i < 50 && ::kill(-group, 0) == 0; ++i) {
    while (::waitpid(-group, nullptr, WNOHANG) > 0) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ::kill(-group, SIGKILL);
  while (::waitpid(-group, nullptr, 0) > 0) {
  }
}

}  // namespace

int runWebDriverCommand(const WebDriverOptions& options, const std::string& defaultBundle) {
  char* driver = g_find_program_in_path("WebKitWebDriver");
  if (!driver) {
    std::cerr << "velum webdriver: WebKitWebDriver not found (install the webkit2gtk-driver package)\n";
    return 1;
  }
  const std::string driverPath = driver;
  g_free(driver);

  const bool needDisplay = !g_getenv("DISPLAY") && !g_getenv("WAYLAND_DISPLAY");
  std::string error;
  std::optional<VirtualDisplay> display = needDisplay ? VirtualDisplay::start(error) : std::nullopt;
  if (needDisplay) {
    if (!display) {
      std::cerr << "velum webdriver: no display, and " << error << "\n";
      return 1;
    }
  }

  // SIGINT and SIGTERM are taken as they come, so the driver's group can be
  // ended before this process goes.
  sigset_t signals;
  sigemptyset(&signals);
  for (int sig : {SIGINT, SIGTERM, SIGCHLD}) sigaddset(&signals, sig);
  sigset_t previous;
  sigprocmask(SIG_BLOCK, &signals, &previous);

  const std::string port = "--port=" + std::to_string(options.port);
  const pid_t pid = ::fork();
  if (pid < 0) {
    std::cerr << "velum webdriver: cannot start WebKitWebDriver\n";
    return 1;
  }
  if (pid == 0) {
    ::setpgid(0, 0);
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    ::execl(driverPath.c_str(), "WebKitWebDriver", port.c_str(), "--host=local", static_cast<char*>(nullptr));
    _exit(127);
  }
  ::setpgid(pid, pid);

  const std::string bundle = fs::absolute(defaultBundle).string();
  const std::string capabilities =
      "{\"webkitgtk:browserOptions\": {\"binary\": \"" + thisExecutable() + "\", \"args\": [\"run\", \"" + bundle +
      "\", \"--device\", \"sim\", \"--automation\"]}}";
  std::cout << "velum webdriver: WebKitWebDriver listens on http://127.0.0.1:" << options.port << "\n"
            << "velum webdriver: display " << (display ? display->display() + " (private Xvfb)" : displayName()) << "\n"
            << "velum webdriver: capabilities for a session of " << bundle << ":\n  " << capabilities << std::endl;

  int status = 1;
  for (;;) {
    siginfo_t info{};
    if (sigwaitinfo(&signals, &info) < 0) continue;
    if (info.si_signo == SIGCHLD) {
      int raw = 0;
      const pid_t ended = ::waitpid(pid, &raw, WNOHANG);
      if (ended != pid) continue;
      status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 1;
      std::cerr << "velum webdriver: WebKitWebDriver ended\n";
      break;
    }
    status = 0;  // asked to stop
    break;
  }
  endGroup(pid);
  sigprocmask(SIG_SETMASK, &previous, nullptr);
  return status;
}
