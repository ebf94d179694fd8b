// The storage plugins against the bare work they stand on, as ratios:
//
//   SecureStorage_SetThenGet  1,000 SecureStorage set: then 1,000 get: through
//       the plugin, driven by a view controller on a platform with nothing on
//       screen, with the real LinuxKeychain installed, against 1,000
//       secret_password_storev_sync then 1,000 secret_password_lookupv_sync
//       made with libsecret directly, with the keychain's schema and
//       attributes.
//   NativeStorage_PutString  10,000 NativeStorage putString: (each answered
//       after its store is flushed) against 10,000 atomic replacements (write
//       temp, fsync, rename) of a file of the store file's size, and 10,000
//       that also fsync the folder, as the store does.
//
// The two sides of each pair take turns call by call, so both meet the same
// keyring size and the same moments of load on a shared machine; the sums of
// each side's times are the benchmark's counters, and the ratios are printed
// at the end (medians when --benchmark_repetitions is given).
//
// The Secret Service is gnome-keyring on a bus of this program's own, with a
// fresh login keyring in a temporary home, unlocked with a throwaway password:
// the bench never talks to the session bus it was started on, and refuses to
// run when it cannot start its own. Every command waits for its answer before
// the next is sent, and every answer is checked, so a failing path cannot pass
// for a fast one.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <gio/gio.h>
#include <libsecret/secret.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "app/plugins.h"
#include "platform/linux/LinuxDeviceInfo.h"
#include "platform/linux/LinuxKeychain.h"
#include "platform/runtime/Bundle.h"
#include "platform/runtime/MainLoop.h"
#include "platform/runtime/Sandbox.h"
#include "platform/runtime/UserDefaults.h"
#include "platform/services/Biometrics.h"
#include "platform/services/DeviceServices.h"
#include "platform/services/FileSystemAccess.h"
#include "platform/services/FolderPhotoLibrary.h"
#include "platform/services/PermissionStore.h"
#include "platform/services/QuickActions.h"
#include "platform/sim/SimPushNotifications.h"
#include "platform/sim/SimDeviceServices.h"
#include "platform/services/HTTPClient.h"
#include "platform/services/Keychain.h"
#include "platform/ui/Application.h"
#include "platform/ui/WebView.h"
#include "shell/VLMCommandQueue.h"
#include "shell/VLMInvokedUrlCommand.h"
#include "shell/VLMPluginRegistry.h"
#include "shell/VLMViewController.h"

namespace fs = std::filesystem;
namespace svc = vlm::services;

#include "bench/support/BenchPlatform.h"

namespace {

using vlm::bench::BenchPlatform;
using vlm::bench::BenchWebView;

constexpr int kKeychainItems = 1000;
constexpr int kPuts = 10000;
constexpr const char* kBundleId = "org.velum.bench";
constexpr const char* kService = "bench";
// putString: cycles over this many keys, so the store file keeps one size.
constexpr int kStoreKeys = 16;

std::string account(int i) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "key%04d", i);
  return buf;
}

// Fixed width, so every round writes the same number of bytes.
std::string secretValue(int i) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "secret-value-%019d", i);
  return buf;
}

std::string storeValue(int i) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "stored-string-value-%031d", i);
  return buf;
}

fs::path makeTempDir(const char* pattern) {
  char* made = g_dir_make_tmp(pattern, nullptr);
  if (!made) throw std::runtime_error("cannot make a temporary folder");
  fs::path path = made;
  g_free(made);
  return path;
}

void writeFile(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

void stopChild(GPid pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  g_spawn_close_pid(pid);
}

// ---- a private session bus with gnome-keyring on it ----------------------------

// dbus-daemon without service activation (nothing of the machine's can start
// on it) and gnome-keyring's Secret Service with a login keyring in a
// throwaway home. DBUS_SESSION_BUS_ADDRESS is pointed at the bus before
// anything in this process connects to a session bus.
class PrivateKeyring {
 public:
  PrivateKeyring() {
    dir_ = makeTempDir("velum-storage-bench-bus-XXXXXX");
    const fs::path config = dir_ / "bus.conf";
    writeFile(config, R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=)" + dir_.string() + R"(</listen>
  <auth>EXTERNAL</auth>
  <!-- A session bus's limits: clearing the keyring sends a Delete per item at once. -->
  <limit name="max_replies_per_connection">50000</limit>
  <limit name="max_match_rules_per_connection">50000</limit>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)");
    const std::string configArg = "--config-file=" + config.string();
    gchar* busArgv[] = {const_cast<gchar*>("dbus-daemon"), const_cast<gchar*>(configArg.c_str()),
                        const_cast<gchar*>("--nofork"), const_cast<gchar*>("--print-address=1"), nullptr};
    gint out = -1;
    GError* error = nullptr;
    if (!g_spawn_async_with_pipes(nullptr, busArgv, nullptr,
                                  GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD), nullptr, nullptr,
                                  &busPid_, nullptr, &out, nullptr, &error)) {
      const std::string message = std::string("dbus-daemon: ") + error->message;
      g_error_free(error);
      throw std::runtime_error(message);
    }
    char c;
    while (read(out, &c, 1) == 1 && c != '\n') address_ += c;
    close(out);
    if (address_.empty()) throw std::runtime_error("dbus-daemon gave no address");

    const fs::path home = dir_ / "home";
    const fs::path runtime = home / "run";
    fs::create_directories(runtime);
    chmod(runtime.c_str(), 0700);
    gchar** envp = g_environ_setenv(g_get_environ(), "DBUS_SESSION_BUS_ADDRESS", address_.c_str(), TRUE);
    envp = g_environ_setenv(envp, "HOME", home.c_str(), TRUE);
    envp = g_environ_setenv(envp, "XDG_DATA_HOME", (home / "data").c_str(), TRUE);
    envp = g_environ_setenv(envp, "XDG_CONFIG_HOME", (home / "config").c_str(), TRUE);
    envp = g_environ_setenv(envp, "XDG_CACHE_HOME", (home / "cache").c_str(), TRUE);
    envp = g_environ_setenv(envp, "XDG_RUNTIME_DIR", runtime.c_str(), TRUE);
    gchar* keyringArgv[] = {const_cast<gchar*>("gnome-keyring-daemon"), const_cast<gchar*>("--foreground"),
                            const_cast<gchar*>("--unlock"), const_cast<gchar*>("--components=secrets"), nullptr};
    gint in = -1;
    const bool started = g_spawn_async_with_pipes(
        nullptr, keyringArgv, envp,
        GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDOUT_TO_DEV_NULL), nullptr, nullptr,
        &keyringPid_, &in, nullptr, nullptr, &error);
    g_strfreev(envp);
    if (!started) {
      const std::string message = std::string("gnome-keyring-daemon: ") + error->message;
      g_error_free(error);
      throw std::runtime_error(message);
    }
    // Without a password there is no login keyring and so no default collection.
    const char password[] = "velum-bench";
    const bool sent = write(in, password, sizeof password - 1) == static_cast<ssize_t>(sizeof password - 1);
    close(in);
    if (!sent) throw std::runtime_error("could not unlock the bench keyring");
    g_setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), TRUE);
    if (!waitForSecrets()) throw std::runtime_error("the bench keyring did not appear on the private bus");
  }

  ~PrivateKeyring() {
    // GIO ends the process with SIGTERM when its shared session bus closes:
    // the bus going away with the bench is no reason for that.
    secret_service_disconnect();
    if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
      g_dbus_connection_set_exit_on_close(bus, FALSE);
      g_object_unref(bus);
    }
    stopChild(keyringPid_);
    stopChild(busPid_);
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  const std::string& address() const { return address_; }

 private:
  bool waitForSecrets() const {
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address_.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    if (!bus) return false;
    bool owned = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!owned && std::chrono::steady_clock::now() < deadline) {
      GVariant* reply = g_dbus_connection_call_sync(
          bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
          g_variant_new("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
          nullptr);
      gboolean has = FALSE;
      if (reply) {
        g_variant_get(reply, "(b)", &has);
        g_variant_unref(reply);
      }
      owned = has;
      if (!owned) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    g_object_unref(bus);
    return owned;
  }

  fs::path dir_;
  std::string address_;
  GPid busPid_ = 0;
  GPid keyringPid_ = 0;
};

// ---- a platform with nothing on screen, and the real keychain ------------------

class NoBiometrics : public svc::Biometrics {
 public:
  std::optional<svc::BiometricsError> canEvaluatePolicy(svc::LAPolicy) override {
    return svc::biometricsError(svc::LAErrorBiometryNotAvailable);
  }
  svc::BiometryType biometryType() override { return svc::BiometryType::None; }
  std::optional<Bytes> evaluatedPolicyDomainState() override { return std::nullopt; }
  void evaluatePolicy(svc::LAPolicy, const std::string&, const std::optional<std::string>&, Reply reply) override {
    reply(svc::biometricsError(svc::LAErrorBiometryNotAvailable));
  }
};

class BenchServices : public svc::DeviceServices {
 public:
  svc::Keychain& keychain() override { return keychain_; }
  svc::Biometrics& biometrics() override { return sensor_; }
  svc::PhotoLibrary& photoLibrary() override { return photos_; }
  svc::FileSystemAccess& files() override { return svc::defaultFileSystemAccess(); }
  svc::HTTPClient& httpClient() override { return svc::sharedHTTPClient(); }
  svc::DeviceInfo& deviceInfo() override { return deviceInfo_; }
  svc::PermissionStore& permissions() override { return permissions_; }
  svc::PushNotifications& pushNotifications() override { return push_; }
  svc::LocaleSettings& locale() override { return locale_; }
  svc::LocationProvider& location() override { return location_; }
  svc::SystemSounds& systemSounds() override { return sounds_; }
  svc::SpeechSynthesizer& speechSynthesizer() override { return speech_; }
  svc::QuickActions& quickActions() override { return quickActions_; }
  svc::NetworkMonitor& network() override { return network_; }
  svc::DeviceCapabilities& capabilities() override { return capabilities_; }
  svc::Camera& camera() override { return camera_; }
  svc::Images& images() override { return images_; }

 private:
  NoBiometrics sensor_;
  vlm::sim::SimLocationProvider location_;  // not used here
  vlm::sim::SimSystemSounds sounds_;        // not used here
  vlm::sim::SimSpeechSynthesizer speech_;  // not used here
  svc::QuickActions quickActions_;  // not used here
  vlm::sim::SimNetworkMonitor network_;  // not used here
  vlm::sim::SimDeviceCapabilities capabilities_;  // not used here
  vlm::sim::SimLocaleSettings locale_;  // not used here
  // Not used here.
  svc::PermissionStore permissions_;
  vlm::sim::SimPushNotifications push_;
  vlm::linux_backend::LinuxDeviceInfo deviceInfo_;
  // Not used here; a folder of its own in the bench's temporary home.
  svc::FolderPhotoLibrary photos_{vlm::Sandbox::home() + "/Photos"};
  vlm::linux_backend::LinuxKeychain keychain_{kBundleId, sensor_};
  vlm::sim::SimCamera camera_{photos_};  // not used here
  vlm::linux_backend::PixbufImages images_;  // not used here
};


// ---- the shell, built once ------------------------------------------------------

struct Shell {
  fs::path bundle;
  fs::path home;
  BenchPlatform platform;
  std::shared_ptr<VLMViewController> controller;
  long long nextCallback = 100000000;

  Shell() {
    vlm::adoptMainThread();
    bundle = makeTempDir("velum-storage-bench-bundle-XXXXXX");
    home = makeTempDir("velum-storage-bench-home-XXXXXX");
    writeFile(bundle / "config.xml",
              std::string("<?xml version='1.0' encoding='utf-8'?>\n"
                          "<widget id=\"") +
                  kBundleId +
                  "\" version=\"1.0.0\">\n"
                  "  <content src=\"index.html\"/>\n"
                  "  <feature name=\"SecureStorage\"><param name=\"ios-package\" value=\"SecureStorage\"/></feature>\n"
                  "  <feature name=\"NativeStorage\"><param name=\"ios-package\" value=\"NativeStorage\"/></feature>\n"
                  "  <preference name=\"SplashScreenDelay\" value=\"0\"/>\n"
                  "</widget>\n");
    fs::create_directories(bundle / "www");
    writeFile(bundle / "www/index.html", "<html></html>");

    registerApplicationPlugins(VLMPluginRegistry::shared());
    vlm::Sandbox::setHome(home.string());
    vlm::Bundle::setMainBundle(bundle.string());
    platform.setServices(std::make_shared<BenchServices>());
    controller = VLMViewController::create(platform);
    controller->view();
    vlm::drainMainLoop();
  }

  ~Shell() {
    controller.reset();
    vlm::drainMainLoop();
    std::error_code ec;
    fs::remove_all(bundle, ec);
    fs::remove_all(home, ec);
  }

  // Sends [callbackId, service, action, arguments] as the page would and runs
  // the main loop (blocking, as the shell's does) until the answer reaches the
  // web view. True when the answer is an OK result whose message starts with
  // `expected` (nothing checked when empty).
  bool call(const char* service, const char* action, Json arguments, const std::string& expected = {}) {
    const std::string callbackId = std::string(service) + std::to_string(nextCallback++);
    auto command = VLMInvokedUrlCommand::commandFromJson(
        Json::array({callbackId, service, action, std::move(arguments)}));
    const std::size_t target = platform.webView->evaluations + 1;
    controller->commandQueue()->execute(*command);
    while (platform.webView->evaluations < target) g_main_context_iteration(nullptr, TRUE);
    const std::string head = "nativeCallback('" + callbackId + "',1," + expected;
    return platform.webView->lastScript.find(head) != std::string::npos;
  }
};

Shell& shell() {
  static Shell instance;
  return instance;
}

// ---- libsecret, directly ----------------------------------------------------------

// The keychain's own schema, as LinuxKeychain declares it.
const SecretSchema* keychainSchema() {
  static const SecretSchema schema = {
      "org.velum.Keychain",
      SECRET_SCHEMA_NONE,
      {
          {"bundle", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"accessibility", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"presence", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
  };
  return &schema;
}

GHashTable* attributes(std::initializer_list<std::pair<const char*, std::string>> pairs) {
  GHashTable* table = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
  for (const auto& [name, value] : pairs) g_hash_table_insert(table, g_strdup(name), g_strdup(value.c_str()));
  return table;
}

// What a save of a new item stores: the same attributes, the same label.
bool directStore(const std::string& service, const std::string& accountName, const std::string& value) {
  GHashTable* attrs = attributes({{"bundle", kBundleId},
                                  {"service", service},
                                  {"account", accountName},
                                  {"accessibility", "whenunlocked"},
                                  {"presence", ""}});
  const std::string label = std::string(kBundleId) + ": " + service;
  GError* error = nullptr;
  const gboolean stored = secret_password_storev_sync(keychainSchema(), attrs, SECRET_COLLECTION_DEFAULT,
                                                      label.c_str(), value.c_str(), nullptr, &error);
  g_hash_table_unref(attrs);
  if (error) g_error_free(error);
  return stored;
}

// What a fetch looks up.
bool directLookup(const std::string& service, const std::string& accountName, const std::string& expected) {
  GHashTable* attrs =
      attributes({{"bundle", kBundleId}, {"service", service}, {"account", accountName}, {"presence", ""}});
  GError* error = nullptr;
  gchar* value = secret_password_lookupv_sync(keychainSchema(), attrs, nullptr, &error);
  g_hash_table_unref(attrs);
  if (error) g_error_free(error);
  const bool found = value && expected == value;
  secret_password_free(value);
  return found;
}

// ---- timings --------------------------------------------------------------------

using Clock = std::chrono::steady_clock;

// Runs `step` once and adds its time to `total` (milliseconds).
template <typename Step>
bool timed(double& total, Step&& step) {
  const auto start = Clock::now();
  const bool ok = step();
  total += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  return ok;
}

// The counters of each finished benchmark (the medians with repetitions).
std::map<std::string, benchmark::UserCounters> gCounters;

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      const bool iteration = run.run_type == Run::RT_Iteration && run.iterations > 0 && !run.error_occurred;
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (iteration || median) gCounters[run.run_name.function_name] = run.counters;
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

// Each round uses accounts of its own, so every set: adds a new item.
int gRound = 0;

std::string roundAccount(int i) { return "r" + std::to_string(gRound) + "-" + account(i); }

// ---- SecureStorage --------------------------------------------------------------

// The plugin and libsecret take turns, item by item, on one keyring: both see a
// keyring of the same size (gnome-keyring rewrites its whole file on every new
// item, so a set costs more as the keyring grows) and the same moments of load
// on the machine. Which of the two goes first alternates.
void SecureStorage_SetThenGet(benchmark::State& state) {
  Shell& s = shell();
  const std::string pluginService = "bench-plugin";
  for (auto _ : state) {
    ++gRound;
    double pluginSet = 0, pluginGet = 0, directSet = 0, directGet = 0;
    auto pluginSetOne = [&](int i) {
      return s.call("SecureStorage", "set", Json::array({pluginService, roundAccount(i), secretValue(i)}),
                    "\"" + roundAccount(i) + "\"");
    };
    auto pluginGetOne = [&](int i) {
      return s.call("SecureStorage", "get", Json::array({pluginService, roundAccount(i)}),
                    "\"" + secretValue(i) + "\"");
    };
    for (int i = 0; i < kKeychainItems; ++i) {
      const bool pluginFirst = i % 2 == 0;
      bool ok = true;
      if (pluginFirst) ok = timed(pluginSet, [&] { return pluginSetOne(i); });
      ok = ok && timed(directSet, [&] { return directStore(kService, roundAccount(i), secretValue(i)); });
      if (!pluginFirst) ok = ok && timed(pluginSet, [&] { return pluginSetOne(i); });
      if (!ok) {
        state.SkipWithError("a set failed");
        return;
      }
    }
    for (int i = 0; i < kKeychainItems; ++i) {
      const bool pluginFirst = i % 2 == 0;
      bool ok = true;
      if (pluginFirst) ok = timed(pluginGet, [&] { return pluginGetOne(i); });
      ok = ok && timed(directGet, [&] { return directLookup(kService, roundAccount(i), secretValue(i)); });
      if (!pluginFirst) ok = ok && timed(pluginGet, [&] { return pluginGetOne(i); });
      if (!ok) {
        state.SkipWithError("a get did not answer the stored value");
        return;
      }
    }
    state.counters["plugin_set_ms"] = pluginSet;
    state.counters["plugin_get_ms"] = pluginGet;
    state.counters["libsecret_set_ms"] = directSet;
    state.counters["libsecret_get_ms"] = directGet;
    state.counters["ratio"] = (pluginSet + pluginGet) / (directSet + directGet);
  }
}

// ---- NativeStorage --------------------------------------------------------------

// The standard store holds kStoreKeys keys of fixed-width values from the
// start, so every put rewrites a file of one size.
void fillStore() {
  for (int k = 0; k < kStoreKeys; ++k) {
    if (!shell().call("NativeStorage", "putString", Json::array({account(k), storeValue(k)}))) {
      throw std::runtime_error("putString: was not answered with OK");
    }
  }
}

std::uintmax_t storeFileSize() { return fs::file_size(vlm::UserDefaults::standardUserDefaults().filePath()); }

bool writeAll(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// One atomic replacement of `path`: write a temporary file beside it, fsync,
// rename over it; with `syncDirectory`, fsync the folder too, as the store does
// so that the rename itself survives a power cut.
bool replaceFile(const std::string& path, const std::string& tmp, const std::string& dir, const std::string& data,
                 bool syncDirectory) {
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const bool written = writeAll(fd, data) && ::fsync(fd) == 0;
  if (::close(fd) != 0 || !written) return false;
  if (::rename(tmp.c_str(), path.c_str()) != 0) return false;
  if (syncDirectory) {
    const int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) return false;
    const bool synced = ::fsync(dirFd) == 0;
    ::close(dirFd);
    return synced;
  }
  return true;
}

// putString: through the plugin, a plain atomic replacement and one with the
// folder synced take turns (the order rotating), beside each other in the
// store's folder, each file of the store file's size.
void NativeStorage_PutString(benchmark::State& state) {
  Shell& s = shell();
  const fs::path storePath = vlm::UserDefaults::standardUserDefaults().filePath();
  const std::string dir = storePath.parent_path().string();
  const std::string plain = dir + "/baseline.json", synced = dir + "/baseline-dirsync.json";
  const std::size_t size = static_cast<std::size_t>(storeFileSize());
  std::string data(size, 'x');
  for (auto _ : state) {
    double put = 0, replace = 0, replaceSyncDir = 0;
    for (int i = 0; i < kPuts; ++i) {
      // A different content each time, as with the store.
      const std::string mark = storeValue(i);
      data.replace(0, std::min(mark.size(), size), mark, 0, std::min(mark.size(), size));
      bool ok = true;
      for (int turn = 0; turn < 3 && ok; ++turn) {
        switch ((i + turn) % 3) {
          case 0:
            ok = timed(put, [&] {
              return s.call("NativeStorage", "putString", Json::array({account(i % kStoreKeys), storeValue(i)}),
                            "\"" + storeValue(i) + "\"");
            });
            break;
          case 1: ok = timed(replace, [&] { return replaceFile(plain, plain + ".tmp", dir, data, false); }); break;
          default:
            ok = timed(replaceSyncDir, [&] { return replaceFile(synced, synced + ".tmp", dir, data, true); });
            break;
        }
      }
      if (!ok) {
        state.SkipWithError("a write failed");
        return;
      }
    }
    state.counters["putString_ms"] = put;
    state.counters["replace_ms"] = replace;
    state.counters["replace_dirsync_ms"] = replaceSyncDir;
    state.counters["ratio"] = put / replace;
  }
  if (storeFileSize() != size) state.SkipWithError("the store file changed size");
  state.counters["file_bytes"] = static_cast<double>(size);
}

// One iteration is the whole 1,000 (each way) or 10,000 calls.
BENCHMARK(SecureStorage_SetThenGet)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(NativeStorage_PutString)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

double counter(const std::string& bench, const char* name) {
  auto b = gCounters.find(bench);
  if (b == gCounters.end()) return -1;
  auto c = b->second.find(name);
  return c == b->second.end() ? -1 : c->second.value;
}

void printRatio(const char* what, double measured, double floor, double target) {
  if (measured < 0 || floor <= 0) return;
  const double ratio = measured / floor;
  if (target > 0) {
    std::printf("ratio %-44s %6.2f  (target <= %.2f: %s)\n", (what + std::string(":")).c_str(), ratio, target,
                ratio <= target ? "met" : "MISSED");
  } else {
    std::printf("ratio %-44s %6.2f  (no target)\n", (what + std::string(":")).c_str(), ratio);
  }
}

void printSummary() {
  const std::string ss = "SecureStorage_SetThenGet", ns = "NativeStorage_PutString";
  const double ps = counter(ss, "plugin_set_ms"), pg = counter(ss, "plugin_get_ms");
  const double ds = counter(ss, "libsecret_set_ms"), dg = counter(ss, "libsecret_get_ms");
  if (ps >= 0 && ds >= 0) {
    std::printf("SecureStorage, %d set: + %d get: through the plugin: %.0f ms (set %.0f, get %.0f)\n",
                kKeychainItems, kKeychainItems, ps + pg, ps, pg);
    std::printf("libsecret direct, %d store + %d lookup:             %.0f ms (store %.0f, lookup %.0f)\n",
                kKeychainItems, kKeychainItems, ds + dg, ds, dg);
    printRatio("set: only", ps, ds, 0);
    printRatio("get: only", pg, dg, 0);
    printRatio("SecureStorage plugin / libsecret direct", ps + pg, ds + dg, 1.3);
  }
  const double put = counter(ns, "putString_ms"), rep = counter(ns, "replace_ms");
  const double repDir = counter(ns, "replace_dirsync_ms");
  if (put >= 0 && rep >= 0) {
    std::printf("NativeStorage, %d putString: %.0f ms; %d atomic replacements %.0f ms, with folder fsync %.0f ms "
                "(%.0f bytes)\n",
                kPuts, put, kPuts, rep, repDir, counter(ns, "file_bytes"));
    printRatio("putString / atomic replace", put, rep, 1.5);
    printRatio("putString / atomic replace + folder fsync", put, repDir, 0);
  }
}

// Before timing: the plugin and the direct calls must see each other's items
// (same schema, same attributes), and putString: must reach the file.
bool checkPaths() {
  Shell& s = shell();
  if (!s.call("SecureStorage", "set", Json::array({kService, "check-a", "from the plugin"}), "\"check-a\"")) {
    std::fprintf(stderr, "storage_bench: SecureStorage set: failed on the bench keyring: %s\n",
                 s.platform.webView->lastScript.c_str());
    return false;
  }
  if (!directLookup(kService, "check-a", "from the plugin")) {
    std::fprintf(stderr, "storage_bench: libsecret does not find what the plugin stored\n");
    return false;
  }
  if (!directStore(kService, "check-b", "stored directly") ||
      !s.call("SecureStorage", "get", Json::array({kService, "check-b"}), "\"stored directly\"")) {
    std::fprintf(stderr, "storage_bench: the plugin does not find what libsecret stored\n");
    return false;
  }
  fillStore();
  std::ifstream in(vlm::UserDefaults::standardUserDefaults().filePath());
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (text.find(storeValue(kStoreKeys - 1)) == std::string::npos) {
    std::fprintf(stderr, "storage_bench: putString: did not reach the store file\n");
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // The private bus comes first: nothing may reach the session bus this
  // program was started on, the user's keyring behind it least of all.
  std::unique_ptr<PrivateKeyring> keyring;
  try {
    keyring = std::make_unique<PrivateKeyring>();
    shell();
    if (!checkPaths()) return 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "storage_bench: %s\n", e.what());
    return 1;
  }
  std::printf("store file: %s (%ju bytes, %d keys)\n", vlm::UserDefaults::standardUserDefaults().filePath().c_str(),
              storeFileSize(), kStoreKeys);

  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\n");
  printSummary();
  std::fflush(stdout);
  benchmark::Shutdown();
  return 0;
}
