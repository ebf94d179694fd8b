// Device services through the bridge:
//
//   Device/*      one getDeviceInfo command run by the shell's queue until its
//                 callback script reaches the web view, against BridgeDemo's
//                 echo of the same answer object by the same path: what the
//                 device facts and the installation identifier add.
//   Connection/*  a connection change made in python3-dbusmock's
//                 NetworkManager (on a private system bus this bench starts)
//                 until VLMConnection's report reaches the web view, through
//                 the desktop's NetworkManager client. The state alternates
//                 between connected (wifi) and disconnected (none), so every
//                 change is one report. Run it with --benchmark_repetitions
//                 for a median.
//
// The ratio is printed at the end of the run.
#include <benchmark/benchmark.h>
#include <gio/gio.h>
#include <signal.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "app/plugins.h"
#include "bench/support/BenchPlatform.h"
#include "platform/linux/LinuxNetworkMonitor.h"
#include "platform/runtime/Bundle.h"
#include "platform/runtime/MainLoop.h"
#include "platform/runtime/Sandbox.h"
#include "platform/runtime/UserDefaults.h"
#include "platform/services/ForwardingDeviceServices.h"
#include "platform/sim/SimDeviceServices.h"
#include "shell/VLMCommandQueue.h"
#include "shell/VLMInvokedUrlCommand.h"
#include "shell/VLMPluginRegistry.h"
#include "shell/VLMViewController.h"

namespace fs = std::filesystem;
namespace svc = vlm::services;

namespace {

using vlm::bench::BenchPlatform;

// Creates a new folder in the system's temporary directory, with the X's of the pattern replaced
// by unique characters. GLib allocates the returned name, so it is copied into a path and then
// freed. The caller must remove the folder. A failure throws, which also stops construction of the
// struct whose member calls this.
fs::path makeTempDir(const char* pattern) {
  char* made = g_dir_make_tmp(pattern, nullptr);
  if (!made) throw std::runtime_error("cannot make a temporary folder");
  fs::path path = made;
  g_free(made);
  return path;
}

// ---- a private system bus with the NetworkManager stand-in ----------------------

struct NetworkManagerStandIn {
  fs::path dir = makeTempDir("velum-bench-bus-XXXXXX");
  // Zero means the process was not started, and the destructor skips it.
  GPid bus = 0;
  GPid mock = 0;
  GDBusConnection* control = nullptr;
  std::string address;
  // Becomes true only once the mock owns the NetworkManager name. Every earlier exit from the
  // constructor leaves it false, which skips the connection benchmark but lets the device ones
  // run.
  bool ready = false;

  NetworkManagerStandIn() {
    // The same permissive policy as the tests' private bus (tests/support/PrivateBus.h).
    std::ofstream(dir / "bus.conf") << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                                       " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                                       "<busconfig><type>session</type><listen>unix:dir="
                                    << dir.string()
                                    << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                                       "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                                       "<allow own=\"*\"/></policy></busconfig>\n";
    const std::string config = "--config-file=" + (dir / "bus.conf").string();
    // --nofork keeps the daemon in the spawned process, so the pid kept in bus is the one to stop
    // later. The address goes to the daemon's stdout, which is the pipe read below.
    gchar* busArgv[] = {const_cast<gchar*>("dbus-daemon"), const_cast<gchar*>(config.c_str()),
                        const_cast<gchar*>("--nofork"), const_cast<gchar*>("--print-address=1"), nullptr};
    gint out = -1;
    if (!g_spawn_async_with_pipes(nullptr, busArgv, nullptr,
                                  GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD), nullptr, nullptr,
                                  &bus, nullptr, &out, nullptr, nullptr))
      return;
    // Blocks until the daemon has printed its address line. The newline is dropped, and the end of
    // the pipe also ends the loop.
    char c;
    while (read(out, &c, 1) == 1 && c != '\n') address += c;
    close(out);
    // Before the process's first system-bus connection, which GIO keeps.
    setenv("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), 1);
    // The mock inherits this process's environment, so --system leads it to the private bus. It
    // must therefore be spawned after the address is set.
    gchar* mockArgv[] = {const_cast<gchar*>("/usr/bin/python3"), const_cast<gchar*>("-m"),
                         const_cast<gchar*>("dbusmock"),         const_cast<gchar*>("--system"),
                         const_cast<gchar*>("--template"),       const_cast<gchar*>("networkmanager"),
                         nullptr};
    if (!g_spawn_async(nullptr, mockArgv, nullptr, GSpawnFlags(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDOUT_TO_DEV_NULL),
                       nullptr, nullptr, &mock, nullptr))
      return;
    // A connection of its own, apart from the shared one GIO hands out, so mock control and the
    // monitor under test do not mix. On failure it is null, the wait below is skipped and ready
    // stays false.
    control = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    // The mock needs time to claim its name, so the bus is asked up to 400 times with 50 ms
    // between tries: about 20 s of sleeping at most.
    for (int i = 0; control && i < 400 && !ready; ++i) {
      GVariant* reply = g_dbus_connection_call_sync(control, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                    "org.freedesktop.DBus", "NameHasOwner",
                                                    g_variant_new("(s)", "org.freedesktop.NetworkManager"),
                                                    G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
      // GVariant's "b" writes a gboolean, which is wider than a C++ bool. It stays FALSE when the
      // call fails, so a failed call counts as "not yet".
      gboolean has = FALSE;
      if (reply) {
        g_variant_get(reply, "(b)", &has);
        g_variant_unref(reply);
      }
      ready = has;
      if (!ready) g_usleep(50000);
    }
    // Gives the connected state a wireless type, so that its report can say "wifi", the word the
    // connection benchmark looks for.
    if (ready) mockCall("AddProperty", g_variant_new("(ssv)", "org.freedesktop.NetworkManager",
                                                     "PrimaryConnectionType", g_variant_new_string("802-11-wireless")));
  }
  ~NetworkManagerStandIn() {
    if (control) g_object_unref(control);
    // The mock is a client of the bus, so it goes first. The children were spawned with
    // DO_NOT_REAP_CHILD, so they must be waited for here; that also means both have ended before
    // their folder is removed.
    for (GPid pid : {mock, bus}) {
      if (pid <= 0) continue;
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
      g_spawn_close_pid(pid);
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  // Calls a method of the mock's control interface and blocks until it replies or fails. The call
  // takes over the floating args, so callers do not release them. It does not run the main loop:
  // signals the change causes are handled when the caller next iterates it.
  void mockCall(const char* method, GVariant* args) {
    GVariant* reply = g_dbus_connection_call_sync(control, "org.freedesktop.NetworkManager",
                                                  "/org/freedesktop/NetworkManager", "org.freedesktop.DBus.Mock", method,
                                                  args, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (reply) g_variant_unref(reply);
  }
  void setState(unsigned state) { mockCall("SetGlobalConnectionState", g_variant_new("(u)", state)); }
};

NetworkManagerStandIn& standIn() {
  static NetworkManagerStandIn instance;
  return instance;
}

// The simulated device's services with the desktop's network monitor.
class BenchDeviceServices : public svc::ForwardingDeviceServices {
 public:
  explicit BenchDeviceServices(svc::DeviceServices& sim) : ForwardingDeviceServices(sim) {}
  // Replaces the simulated network monitor, so that connection reports come from the bus.
  svc::NetworkMonitor& network() override { return monitor_; }

 private:
  vlm::linux_backend::LinuxNetworkMonitor monitor_;
};

// ---- a shell on the bench platform, built once --------------------------------

struct Shell {
  fs::path bundle = makeTempDir("velum-device-bench-bundle-XXXXXX");
  fs::path home = makeTempDir("velum-device-bench-home-XXXXXX");
  // Declared before platform, so it is destroyed after it: the services held by the platform refer
  // to this object.
  std::unique_ptr<vlm::sim::SimDeviceServices> sim;
  BenchPlatform platform;
  std::shared_ptr<VLMViewController> controller;
  long long next = 100000000;

  Shell() {
    vlm::adoptMainThread();
    // The monitor inside BenchDeviceServices must find the private bus address already set.
    // Finishing this static inside the constructor also means it is destroyed after the Shell, so
    // the bus outlives the monitor.
    standIn();  // the system bus first
    std::ofstream(bundle / "config.xml")
        << "<?xml version='1.0' encoding='utf-8'?>\n<widget id=\"org.velum.bench.device\" version=\"1.0.0\">\n"
           "  <content src=\"index.html\"/>\n"
           "  <feature name=\"Device\"><param name=\"ios-package\" value=\"VLMDevice\"/></feature>\n"
           "  <feature name=\"BridgeDemo\"><param name=\"ios-package\" value=\"BridgeDemo\"/></feature>\n"
           "  <feature name=\"NetworkStatus\"><param name=\"ios-package\" value=\"VLMConnection\"/></feature>\n"
           "  <preference name=\"SplashScreenDelay\" value=\"0\"/>\n</widget>\n";
    fs::create_directories(bundle / "www");
    std::ofstream(bundle / "www/index.html") << "<html></html>";
    registerApplicationPlugins(VLMPluginRegistry::shared());
    vlm::Sandbox::setHome(home.string());
    vlm::Bundle::setMainBundle(bundle.string());
    sim = std::make_unique<vlm::sim::SimDeviceServices>();
    platform.setServices(std::make_shared<BenchDeviceServices>(*sim));
    controller = VLMViewController::create(platform);
    controller->view();
    // Runs the work queued during start-up now, so that it does not fall into the first
    // measurement.
    vlm::drainMainLoop();
  }
  ~Shell() {
    // The controller goes while the platform and services still exist, and what its end queues is
    // run before the folders are removed.
    controller.reset();
    vlm::drainMainLoop();
    std::error_code ec;
    fs::remove_all(bundle, ec);
    fs::remove_all(home, ec);
  }

  // Runs one command and waits until its callback script reaches the web view.
  void roundTrip(const std::string& service, const std::string& action, const Json& args) {
    auto& view = *platform.webView;
    // Taken before the command runs, so an answer delivered inside execute() also counts. With 5
    // evaluations so far the target is 6. Any script satisfies the wait, not just the one with
    // this id, so commands must run one at a time.
    const std::size_t target = view.evaluations + 1;
    const std::string id = service + std::to_string(next++);
    auto command = VLMInvokedUrlCommand::commandFromJson(Json::array({id, service, action, args}));
    controller->commandQueue()->execute(*command);
    while (view.evaluations < target) g_main_context_iteration(nullptr, TRUE);
  }
};

Shell& shell() {
  static Shell instance;
  return instance;
}

// Keyed by the bare function name, without suffixes such as the iteration count. With repetitions,
// the single runs are stored first and the median then overwrites them.
std::map<std::string, double> gMedians;
Json gDeviceAnswer;  // what getDeviceInfo answered, for the echo to carry

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      const bool iteration = run.run_type == Run::RT_Iteration && run.iterations > 0;
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      // The time is in the unit the benchmark was registered with: microseconds for Device,
      // milliseconds for Connection.
      if (iteration || median) gMedians[run.run_name.function_name] = run.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

// ---- Device ---------------------------------------------------------------------

void Device_GetDeviceInfo(benchmark::State& state) {
  for (auto _ : state) shell().roundTrip("Device", "getDeviceInfo", Json::array());
}

// The same answer object, echoed: the bridge's own cost for a message of this size.
void Device_EchoOfTheSameAnswer(benchmark::State& state) {
  // The answer is wrapped in an array because it is the command's single argument. main() must
  // have filled it first.
  for (auto _ : state) shell().roundTrip("BridgeDemo", "echo", Json::array({gDeviceAnswer}));
}

// ---- Connection -------------------------------------------------------------------

void Connection_ChangeFromNetworkManager(benchmark::State& state) {
  auto& nm = standIn();
  // Without the mock no report would arrive, and the blocking loop below would not end.
  if (!nm.ready) {
    state.SkipWithError("no NetworkManager stand-in (dbus-daemon and python3-dbusmock are needed)");
    return;
  }
  auto& view = *shell().platform.webView;
  shell().roundTrip("NetworkStatus", "getConnectionInfo", Json::array());  // opens the stream
  // The starting state is read from the answer, so the first flip is a real change. If the answer
  // says "wifi", the first iteration sets 20 and the second 70. Setting the state it already has
  // would give no report to wait for.
  bool connected = view.lastScript.find("\"wifi\"") != std::string::npos;
  for (auto _ : state) {
    const std::size_t target = view.evaluations + 1;
    connected = !connected;
    nm.setState(connected ? 70 : 20);
    while (view.evaluations < target) g_main_context_iteration(nullptr, TRUE);
  }
}

// Wall time is used because a round trip includes waiting, which CPU time would not show.
BENCHMARK(Device_GetDeviceInfo)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(Device_EchoOfTheSameAnswer)->Unit(benchmark::kMicrosecond)->UseRealTime();
// The fixed 50 iterations give 25 changes in each direction.
BENCHMARK(Connection_ChangeFromNetworkManager)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(50);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // Builds the shell here, so that its start-up is not timed.
  shell();
  // Each path must do its work: the answers are what the page expects.
  auto& view = *shell().platform.webView;
  shell().roundTrip("Device", "getDeviceInfo", Json::array());
  // nativeCallback('<id>',1,<answer>,0, 0)
  const std::string& script = view.lastScript;
  // Cuts the answer out of the script. In nativeCallback('Device100000000',1,{"uuid":"a"},0, 0)
  // start is 31 and end is 47, so 12 characters are taken from position 35. Searching for the tail
  // from the back keeps the same text inside the answer from cutting it short.
  const auto start = script.find("',1,");
  const auto end = script.rfind(",0, 0)");
  if (start != std::string::npos && end != std::string::npos && end > start)
    gDeviceAnswer = Json::parse(script.substr(start + 4, end - start - 4), nullptr, false);
  // Parsing does not throw: bad JSON gives a discarded value, and markers that were not found
  // leave the null default. Neither is an object, so both end here.
  if (!gDeviceAnswer.is_object() || !gDeviceAnswer.contains("uuid")) {
    std::fprintf(stderr, "device_bench: getDeviceInfo did not answer the device: %s\n", view.lastScript.c_str());
    return 1;
  }
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto info = gMedians.find("Device_GetDeviceInfo");
  auto echo = gMedians.find("Device_EchoOfTheSameAnswer");
  // A benchmark left out by a filter has no entry, and then no ratio is printed.
  if (info != gMedians.end() && echo != gMedians.end() && echo->second > 0) {
    // Both times are in microseconds, so the units cancel: 55 against 50 gives 1.10 and is met, 65
    // against 50 gives 1.30 and is missed.
    const double ratio = info->second / echo->second;
    std::printf("\nratio %-40s %6.2f  (target <= 1.20: %s)\n", "getDeviceInfo / echo of its answer:", ratio,
                ratio <= 1.2 ? "met" : "MISSED");
  }
  if (auto change = gMedians.find("Connection_ChangeFromNetworkManager"); change != gMedians.end())
    std::printf("connection change, NetworkManager to the web view: %.2f ms (target <= 20 ms: %s)\n", change->second,
                change->second <= 20 ? "met" : "MISSED");
  benchmark::Shutdown();
  // A missed target is only printed; the exit code stays 0.
  return 0;
}
