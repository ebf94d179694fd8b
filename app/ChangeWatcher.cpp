/*
 * Turns GIO file monitor events into settled batches of changed paths. The constructor normalises
 * the roots and calls watch on each, which adds monitors down the folder tree. Events arrive in
 * changed, which filters them, updates the monitors and passes the path to noteChange; that
 * collects paths in burst and restarts one timer, whose firing hands the batch to the handler. The
 * signal handlers and the timer hold a raw pointer to State, so the destructor stops them before
 * State is freed.
 */
#include "app/ChangeWatcher.h"

#include <gio/gio.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

#include "platform/linux/GObjectPtr.h"
#include "platform/runtime/MainLoop.h"

namespace fs = std::filesystem;
using vlm::linux_backend::adoptGObject;
using vlm::linux_backend::GCharPtr;
using vlm::linux_backend::GObjectPtr;

struct ChangeWatcher::State {
  std::chrono::milliseconds quiet;
  std::chrono::milliseconds longest;
  Handler handler;
  std::set<std::string> roots;
  // One monitor per folder: GLib's directory monitor sees only its own entries.
  std::map<std::string, GObjectPtr<GFileMonitor>> monitors;
  std::vector<std::string> burst;
  std::chrono::steady_clock::time_point burstStart;
  vlm::OneShotTimer settle;

  void watch(const fs::path& path) {
    std::error_code ec;
    if (monitors.count(path.string())) return;
    const bool folder = fs::is_directory(path, ec);
    // A plain file gets its own monitor only when it is a root; otherwise the monitor of its
    // folder reports it.
    if (!folder && !roots.count(path.string())) return;
    auto file = adoptGObject(g_file_new_for_path(path.c_str()));
    GFileMonitor* monitor = folder ? g_file_monitor_directory(file.get(), G_FILE_MONITOR_WATCH_MOVES, nullptr, nullptr)
                                   : g_file_monitor_file(file.get(), G_FILE_MONITOR_WATCH_MOVES, nullptr, nullptr);
    if (!monitor) return;
    g_signal_connect(monitor, "changed", G_CALLBACK(&State::changed), this);
    monitors.emplace(path.string(), adoptGObject(monitor));
    if (!folder) return;
    for (const auto& entry : fs::directory_iterator(path, ec))
      if (entry.is_directory(ec) && !ignored(entry.path())) watch(entry.path());
  }

  static bool ignored(const fs::path& path) {
    const std::string name = path.filename().string();
    return name.empty() || name[0] == '.' || name.back() == '~';
  }

  static void changed(GFileMonitor*, GFile* file, GFile* other, GFileMonitorEvent event, gpointer data) {
    auto* self = static_cast<State*>(data);
    // For a rename GIO passes the old name as file and the new one as other; the new name is the
    // one to watch and report.
    if (event == G_FILE_MONITOR_EVENT_RENAMED && other) file = other;
    GCharPtr path(g_file_get_path(file));
    if (!path || ignored(path.get())) return;
    switch (event) {
      case G_FILE_MONITOR_EVENT_CREATED:
      case G_FILE_MONITOR_EVENT_MOVED_IN:
      case G_FILE_MONITOR_EVENT_RENAMED:
        self->watch(path.get());
        break;
      case G_FILE_MONITOR_EVENT_DELETED:
      case G_FILE_MONITOR_EVENT_MOVED_OUT:
        // A root keeps its monitor: a file saved by replacing it comes back.
        if (!self->roots.count(path.get())) self->monitors.erase(path.get());
        break;
      case G_FILE_MONITOR_EVENT_CHANGED:
      case G_FILE_MONITOR_EVENT_CHANGES_DONE_HINT:
      case G_FILE_MONITOR_EVENT_ATTRIBUTE_CHANGED:
        break;
      default:
        return;  // pre-unmount, unmounted, moved (not sent with WATCH_MOVES)
    }
    self->noteChange(path.get());
  }

  void noteChange(const std::string& path) {
    const auto now = std::chrono::steady_clock::now();
    // No pending timer means the last burst was delivered, so this change starts a new one.
    if (!settle.pending()) {
      burstStart = now;
      burst.clear();
    }
    if (std::find(burst.begin(), burst.end(), path) == burst.end()) burst.push_back(path);
    const auto sinceStart = std::chrono::duration_cast<std::chrono::milliseconds>(now - burstStart);
    // With quiet at 200 ms and longest at 1000 ms, a change 900 ms into the burst waits min(200,
    // 100) = 100 ms, so steady changes cannot postpone the report without end. Past the limit, max
    // keeps the delay at 0 instead of negative.
    const auto delay = std::min(quiet, std::max(longest - sinceStart, std::chrono::milliseconds(0)));
    settle = vlm::OneShotTimer(delay, [this] {
      // The batch is taken out before the handler runs, so burst is already empty if the handler
      // leads to new changes.
      const auto paths = std::move(burst);
      burst.clear();
      handler(paths);
    });
  }
};

ChangeWatcher::ChangeWatcher(const std::vector<std::string>& roots, std::chrono::milliseconds quiet,
                             std::chrono::milliseconds longest, Handler handler)
    : state_(std::make_unique<State>()) {
  state_->quiet = quiet;
  state_->longest = longest;
  state_->handler = std::move(handler);
  // All roots are stored before the first watch call, because watch consults them to decide
  // whether a plain file gets a monitor.
  for (const auto& root : roots) state_->roots.insert(fs::path(root).lexically_normal().string());
  for (const auto& root : state_->roots) state_->watch(root);
}

ChangeWatcher::~ChangeWatcher() {
  state_->settle.cancel();
  for (auto& [path, monitor] : state_->monitors) {
    g_signal_handlers_disconnect_by_data(monitor.get(), state_.get());
    g_file_monitor_cancel(monitor.get());
  }
}

std::size_t ChangeWatcher::monitorCount() const { return state_->monitors.size(); }
