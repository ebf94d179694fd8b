/*
 * Keeps one process-wide home folder behind a mutex and derives the other sandbox paths from it.
 * The path getters go through home() on each call, so a later setHome changes what they return. If
 * no home is set by the first such call, a folder named after the process id is chosen and kept.
 */
#include "platform/runtime/Sandbox.h"

#include <fcntl.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <unistd.h>

#include <mutex>

namespace vlm {
namespace {

struct State {
  std::mutex mutex;
  std::string home;
};

State& state() {
  static State* s = new State;  // never destroyed: stores may flush during exit
  return *s;
}

// Missing parents are made too, so "Library" needs no entry of its own. Callers hold the state
// mutex, which is not recursive, so nothing here may call home().
void createFolders(const std::string& home) {
  static const char* const kFolders[] = {"Documents",       "Library/Caches",      "Library/NoCloud",
                                         "Library/Cloud",   "Library/Preferences", "tmp"};
  g_mkdir_with_parents(home.c_str(), 0700);
  for (const char* folder : kFolders) {
    const std::string path = home + "/" + folder;
    g_mkdir_with_parents(path.c_str(), 0700);
  }
}

}  // namespace

void Sandbox::setHome(const std::string& home) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.home = home;
  while (s.home.size() > 1 && s.home.back() == '/') s.home.pop_back();
  createFolders(s.home);
}

// Only builds the path; nothing is created or switched until it goes to setHome.
std::string Sandbox::defaultHomeForBundleIdentifier(const std::string& bundleIdentifier) {
  return std::string(g_get_user_data_dir()) + "/velum/" + bundleIdentifier;
}

const std::string& Sandbox::home() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  if (s.home.empty()) {
    // Nothing chose a home (tests, tools): keep this process's files private
    // and away from the user's real data.
    s.home = std::string(g_get_tmp_dir()) + "/velum-sandbox-" + std::to_string(static_cast<long>(getpid()));
    createFolders(s.home);
  }
  return s.home;
}

std::string Sandbox::documents() { return home() + "/Documents"; }
std::string Sandbox::library() { return home() + "/Library"; }
std::string Sandbox::caches() { return library() + "/Caches"; }
std::string Sandbox::preferences() { return library() + "/Preferences"; }
std::string Sandbox::temporary() { return home() + "/tmp"; }

std::string Sandbox::makeTemporaryFile(const std::string& prefix) {
  const std::string folder = temporary();
  g_mkdir_with_parents(folder.c_str(), 0700);
  // g_mkstemp_full overwrites the six X characters in place, so after the call this string is the
  // real file name.
  std::string pattern = folder + "/" + prefix + "XXXXXX";
  const int fd = g_mkstemp_full(pattern.data(), O_RDWR | O_CLOEXEC, 0666);
  if (fd < 0) return {};
  ::close(fd);
  return pattern;
}

}  // namespace vlm
