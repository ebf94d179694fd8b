// velum: runs a packaged web application full-screen in a web view.
#include <gio/gio.h>
#include <glib-unix.h>
#include <glib.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>

#include "app/AppDelegate.h"
#include "app/ChangeWatcher.h"
#include "app/CommandLine.h"
#include "app/CreateCommand.h"
#include "app/InstallCommand.h"
#include "app/LiveReload.h"
#include "app/PackageCommand.h"
#include "app/PageTests.h"
#include "app/SimCommand.h"
#include "app/SingleInstance.h"
#include "app/VirtualDisplay.h"
#include "app/WebDriverCommand.h"
#include "app/plugins.h"
#include "platform/linux/LinuxDeviceServices.h"
#include "platform/linux/GObjectPtr.h"
#include "platform/linux/LinuxPlatform.h"
#include "platform/linux/Workarounds.h"
#include "platform/sim/SimControl.h"
#include "platform/sim/SimDeviceServices.h"
#include "platform/sim/SimPlatform.h"
#include "platform/runtime/Bundle.h"
#include "platform/runtime/Log.h"
#include "platform/runtime/MainLoop.h"
#include "platform/runtime/NotificationCenter.h"
#include "platform/runtime/Sandbox.h"
#include "platform/runtime/Version.h"
#include "plugins/device/ThreeDeeTouch.h"
#include "shell/VLMNotifications.h"
#include "shell/VLMPluginRegistry.h"
#include "shell/VLMViewController.h"

namespace fs = std::filesystem;

namespace {

// The screenshot waits for the launch view's fade (at least 250 ms) after the
// page loaded, then for the page to paint: on a cold start (empty caches) the
// web process may show its first frame well after the load finished, and until
// then the window is one flat colour.
constexpr auto kScreenshotDelay = std::chrono::milliseconds(1200);
constexpr auto kScreenshotRetry = std::chrono::milliseconds(200);
constexpr int kScreenshotTries = 100;  // 20 s of retries; a page of one colour is written after that

std::string defaultBundle() {
  if (fs::is_directory("examples/demo")) return "examples/demo";
  return std::string(VELUM_SOURCE_DIR) + "/examples/demo";
}

int fail(int code, const std::string& message) {
  std::cerr << "velum: " << message << "\n";
  return code;
}

// The page's path under www/ without its query or fragment.
fs::path testPagePath(const fs::path& bundle, const std::string& page) {
  return bundle / "www" / page.substr(0, page.find_first_of("?#"));
}

std::string secondsText(double seconds) {
  std::ostringstream text;
  text << seconds;
  return text.str();
}

// The throwaway sandbox home of a test run, removed when the run ends.
class TemporaryFolder {
 public:
  TemporaryFolder() {
    vlm::linux_backend::GErrorHolder error;
    char* path = g_dir_make_tmp("velum-test-XXXXXX", error.out());
    if (path) path_ = path;
    g_free(path);
  }
  ~TemporaryFolder() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  auto parsed = parseCommandLine(args);
  if (auto* help = std::get_if<HelpRequest>(&parsed)) {
    std::cout << (help->sim ? simUsage() : std::string(kUsage));
    return 0;
  }
  if (auto* error = std::get_if<UsageError>(&parsed)) return fail(2, error->reason);
  if (auto* sim = std::get_if<SimOptions>(&parsed)) return runSimCommand(*sim, defaultBundle());
  if (auto* create = std::get_if<CreateOptions>(&parsed)) return runCreateCommand(*create);
  if (auto* package = std::get_if<PackageOptions>(&parsed)) return runPackageCommand(*package);
  if (auto* webdriver = std::get_if<WebDriverOptions>(&parsed)) return runWebDriverCommand(*webdriver, defaultBundle());
  if (auto* install = std::get_if<InstallOptions>(&parsed)) return runInstallCommand(*install);
  RunOptions options = std::get<RunOptions>(parsed);

  std::error_code ec;
  const std::string bundleArg = options.bundle.empty() ? defaultBundle() : options.bundle;
  const fs::path bundlePath = fs::absolute(bundleArg, ec);
  if (ec || !fs::is_directory(bundlePath)) return fail(1, "bundle not found: " + bundleArg);
  if (!fs::is_directory(bundlePath / "www")) return fail(1, "bundle has no www/ folder: " + bundlePath.string());

  if (options.automation)
    if (auto refusal = automationRefusal(bundlePath.string())) return fail(1, *refusal);
  if (options.logFile && !vlm::setLogFile(*options.logFile)) return fail(1, "cannot open log file " + *options.logFile);

  std::optional<TemporaryFolder> testHome;
  if (options.test) {
    const fs::path page = testPagePath(bundlePath, options.test->page);
    // The app serves nothing outside www/; a page there would never load.
    const fs::path asked(options.test->page);
    if (asked.is_absolute() || std::any_of(asked.begin(), asked.end(), [](const fs::path& p) { return p == ".."; }))
      return fail(1, "the test page must be under www/: " + options.test->page);
    if (!fs::is_regular_file(page)) return fail(1, "test page not found: " + page.string());
    if (!options.dataDir) {
      testHome.emplace();
      if (testHome->path().empty()) return fail(1, "cannot create a temporary data directory");
      options.dataDir = testHome->path();
    }
  }

  // One app per data directory: a later run hands its request to the running
  // one. Test runs and WebDriver sessions have data of their own.
  const bool singleInstance = !options.test && !options.automation;
  vlm::Bundle::setMainBundle(bundlePath.string());
  const std::string dataDirectory =
      options.dataDir ? fs::absolute(*options.dataDir).string()
                      : vlm::Sandbox::defaultHomeForBundleIdentifier(vlm::Bundle::mainBundle().bundleIdentifier());
  if (singleInstance && handOverToRunningInstance(dataDirectory, options)) return 0;

  std::string displayError;
  std::optional<VirtualDisplay> display = options.headless ? VirtualDisplay::start(displayError) : std::nullopt;
  if (options.headless) {
    if (!display) return fail(1, "--headless: " + displayError);
  } else if (!g_getenv("DISPLAY") && !g_getenv("WAYLAND_DISPLAY")) {
    return fail(1, "no display to show the window on; use --headless to run on a private virtual display");
  }

  vlm::adoptMainThread();
  const auto& bundle = vlm::Bundle::mainBundle();
  vlm::Sandbox::setHome(dataDirectory);

  vlm::linux_backend::moveGarbageCollectorSignal();
  vlm::linux_backend::prepareWebKitSandbox();
  vlm::linux_backend::preferCairoWithoutGPU();
  std::unique_ptr<vlm::linux_backend::LinuxPlatform> platformOwner;
  if (options.device == "sim") {
    auto sim = std::make_unique<vlm::sim::SimPlatform>();
    std::string error;
    if (options.scenario && !sim->loadScenario(*options.scenario, error)) return fail(1, error);
    platformOwner = std::move(sim);
  } else {
    platformOwner = std::make_unique<vlm::linux_backend::LinuxPlatform>();
  }
  auto& platform = *platformOwner;
  platform.setServices(options.device == "sim"
                           ? std::shared_ptr<vlm::services::DeviceServices>(
                                 static_cast<vlm::sim::SimPlatform&>(platform).makeDeviceServices())
                           : std::make_shared<vlm::linux_backend::LinuxDeviceServices>());
  platform.setDataDirectory(vlm::Sandbox::home());
  platform.setTitle(bundle.displayName().value_or("Velum"));
  // The app serves one WebDriver session and ends with it.
  if (options.automation) platform.allowAutomation(vlm::kVelumVersion, [] { vlm::dispatchToMain(vlm::quitMainLoop); });
  // WebKitWebDriver starts its browser with this variable set; without
  // --automation the session would wait for an app that never answers.
  if (!options.automation && g_getenv("WEBKIT_INSPECTOR_SERVER"))
    vlm::log("velum: started by a WebDriver without --automation: add \"--automation\" to the args of "
             "webkitgtk:browserOptions");

  // On a desktop the window manager's focus decides the application state;
  // a headless or simulated run counts its one window as focused and seen.
  if (!options.headless && options.device != "sim") platform.followWindowFocus();

  registerApplicationPlugins(VLMPluginRegistry::shared());
  auto delegate = std::make_shared<AppDelegate>();
  if (options.test) delegate->startPage = options.test->page;
  vlm::ui::Application application(platform, delegate);
  application.launch();
  std::unique_ptr<vlm::sim::ControlChannel> simControl;
  if (options.device == "sim")
    simControl = startSimControl(application, static_cast<vlm::sim::SimPlatform&>(platform), *delegate);
  // Quick actions: from the simulated device, from later runs, and this run's own.
  if (simControl) {
    auto* services = dynamic_cast<vlm::sim::SimDeviceServices*>(platform.services());
    registerQuickActionVerbs(*simControl, application, *delegate, services ? &services->simQuickActions() : nullptr);
  }
  std::unique_ptr<vlm::sim::ControlChannel> laterRuns;
  if (singleInstance) laterRuns = listenForLaterRuns(dataDirectory, application, platform, *delegate);
  performLaunchRequests(options, application, *delegate);
  // The installed desktop entry offers the quick actions kept in the default
  // data directory: it follows the page's changes there.
  vlm::ObserverToken quickActionsObserver;
  if (fs::path(dataDirectory).lexically_normal() ==
      fs::path(vlm::Sandbox::defaultHomeForBundleIdentifier(bundle.bundleIdentifier())).lexically_normal()) {
    quickActionsObserver = vlm::NotificationCenter::defaultCenter().addObserver(
        ThreeDeeTouch::kQuickActionsDidChangeNotification, nullptr,
        [](const vlm::Notification&) { vlm::runInBackground([] { refreshInstalledDesktopEntry(); }); });
  }

  // Lifecycle from outside: SIGUSR1 sends the app to the background, SIGUSR2 brings it back.
  g_unix_signal_add(SIGUSR1, [](gpointer app) -> gboolean {
    auto* a = static_cast<vlm::ui::Application*>(app);
    a->resignActive();
    a->enterBackground();
    return G_SOURCE_CONTINUE;
  }, &application);
  g_unix_signal_add(SIGUSR2, [](gpointer app) -> gboolean {
    auto* a = static_cast<vlm::ui::Application*>(app);
    a->enterForeground();
    a->becomeActive();
    return G_SOURCE_CONTINUE;
  }, &application);
  for (int sig : {SIGINT, SIGTERM}) {
    g_unix_signal_add(sig, [](gpointer) -> gboolean {
      vlm::quitMainLoop();
      return G_SOURCE_REMOVE;
    }, nullptr);
  }

  // The desktop's memory pressure (low-memory-monitor) is the memory warning.
  GMemoryMonitor* memoryMonitor = g_memory_monitor_dup_default();
  if (memoryMonitor) {
    g_signal_connect(memoryMonitor, "low-memory-warning",
                     G_CALLBACK(+[](GMemoryMonitor*, GMemoryMonitorWarningLevel, gpointer app) {
                       static_cast<vlm::ui::Application*>(app)->receiveMemoryWarning();
                     }),
                     &application);
  }

  int exitCode = 0;

  // velum test: the page reports through the "VelumTest" service; TAP goes to
  // stdout while the cases arrive.
  std::optional<PageTestReport> testReport;
  vlm::OneShotTimer testTimer;
  if (options.test) {
    testReport.emplace(std::cout);
    VLMTestRunner::Hooks hooks;
    hooks.report = [&](const std::string& name, bool passed, const std::string& details) {
      testReport->record(name, passed, details);
    };
    hooks.done = [&] {
      testReport->finishDone();
      vlm::dispatchToMain([] { vlm::quitMainLoop(); });
    };
    hooks.control = [&simControl](const Json& request) {
      if (!simControl) return Json{{"ok", false}, {"error", "the simulated device has no control channel"}};
      return simControl->answer(request.dump());
    };
    auto runner = std::make_shared<VLMTestRunner>(std::move(hooks));
    if (auto& controller = delegate->viewController) {
      runner->initWithWebViewEngine(controller->webViewEngine());
      controller->registerPluginWithPluginName(runner, VLMTestRunner::kServiceName);
    }
    const double timeout = options.test->timeoutSeconds;
    testTimer = vlm::OneShotTimer(std::chrono::milliseconds(static_cast<long long>(timeout * 1000)), [&, timeout] {
      const std::string reason = "the page did not call velum.test.done() within " + secondsText(timeout) + " s";
      std::cerr << "velum test: " << reason << "\n";
      testReport->finishTimedOut(reason);
      vlm::quitMainLoop();
    });
  }

  // --screenshot: taken once the page loaded and painted; --quit-after waits for it.
  vlm::OneShotTimer screenshotTimer;
  vlm::ObserverToken screenshotObserver;
  bool screenshotPending = options.screenshot.has_value();
  bool quitRequested = false;
  std::function<void(int)> takeScreenshot = [&](int triesLeft) {
    const std::string path = fs::absolute(*options.screenshot).string();
    const auto result = platform.snapshotWindowToPNG(path);
    if (result == vlm::ui::Platform::Snapshot::SingleColour && triesLeft > 0) {
      screenshotTimer = vlm::OneShotTimer(kScreenshotRetry, [&, triesLeft] { takeScreenshot(triesLeft - 1); });
      return;
    }
    if (result == vlm::ui::Platform::Snapshot::Failed) {
      vlm::log("velum: screenshot could not be written to " + path);
      exitCode = 1;
    } else {
      vlm::log("velum: screenshot written to " + path);
    }
    screenshotPending = false;
    if (quitRequested) vlm::quitMainLoop();
  };
  if (options.screenshot) {
    screenshotObserver = vlm::NotificationCenter::defaultCenter().addObserver(
        VLMPageDidLoadNotification, nullptr, [&](const vlm::Notification&) {
          screenshotTimer = vlm::OneShotTimer(kScreenshotDelay, [&] { takeScreenshot(kScreenshotTries); });
          screenshotObserver.reset();
        });
  }
  vlm::OneShotTimer quitTimer;
  if (options.quitAfterSeconds) {
    quitTimer = vlm::OneShotTimer(std::chrono::milliseconds(static_cast<long long>(*options.quitAfterSeconds * 1000)),
                                  [&] {
                                    quitRequested = true;
                                    if (!screenshotPending) return vlm::quitMainLoop();
                                    // A page that never loads gets no screenshot; the run still ends.
                                    quitTimer = vlm::OneShotTimer(kScreenshotRetry * (kScreenshotTries + 50),
                                                                  [] { vlm::quitMainLoop(); });
                                  });
  }

  std::unique_ptr<ChangeWatcher> liveReload;
  if (options.watch) liveReload = startLiveReload(bundlePath.string(), *delegate);

  vlm::runMainLoop();
  liveReload.reset();
  if (memoryMonitor) {
    g_signal_handlers_disconnect_by_data(memoryMonitor, &application);
    g_object_unref(memoryMonitor);
  }

  if (testReport) {
    testTimer = vlm::OneShotTimer();
    std::size_t failed = 0;
    for (const auto& c : testReport->cases()) failed += c.passed ? 0 : 1;
    std::cerr << "velum test: " << testReport->cases().size() - failed << " passed, " << failed << " failed\n";
    exitCode = testReport->exitStatus();
    if (options.test->junit) {
      std::ofstream junit(*options.test->junit, std::ios::binary | std::ios::trunc);
      junit << testReport->junitXML(bundle.bundleIdentifier());
      if (!junit) exitCode = fail(1, "cannot write " + *options.test->junit);
    }
  }

  simControl.reset();
  laterRuns.reset();
  quickActionsObserver.reset();
  application.terminate();
  screenshotObserver.reset();
  if (delegate->window) delegate->window->setRootViewController(nullptr);
  delegate->viewController.reset();
  delegate->window.reset();
  vlm::drainMainLoop();
  return exitCode;
}
