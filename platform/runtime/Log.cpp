/*
 * Sends each logged line to stderr, to an optional file and to every live LogCapture, all under
 * one shared mutex, so they all see the lines in the same order. Captures enter the shared list on
 * construction and leave it on destruction; each keeps its lines behind a second mutex of its own.
 */
#include "platform/runtime/Log.h"

#include <algorithm>
#include <cstdio>
#include <mutex>

namespace vlm {
namespace {

struct Sinks {
  std::mutex mutex;
  FILE* file = nullptr;
  std::vector<LogCapture*> captures;
};

Sinks& sinks() {
  static Sinks* instance = new Sinks;  // never destroyed: logging may happen during exit
  return *instance;
}

}  // namespace

struct LogCapture::State {
  mutable std::mutex mutex;
  std::vector<std::string> lines;
};

void log(std::string_view line) {
  auto& s = sinks();
  std::lock_guard lock(s.mutex);
  std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
  if (s.file) {
    std::fprintf(s.file, "%.*s\n", static_cast<int>(line.size()), line.data());
    std::fflush(s.file);
  }
  for (auto* capture : s.captures) {
    // Lock order: the shared mutex first, then the capture's own. lines(), count() and clear()
    // take only the second, so they cannot deadlock with this.
    std::lock_guard captureLock(capture->state_->mutex);
    capture->state_->lines.emplace_back(line);
  }
}

bool setLogFile(const std::string& path) {
  // "e": close-on-exec, so that no child process (the web content processes
  // among them) is handed the log.
  FILE* file = std::fopen(path.c_str(), "ae");
  // A failed open returns before the swap, so the previous log file stays in use.
  if (!file) return false;
  auto& s = sinks();
  std::lock_guard lock(s.mutex);
  if (s.file) std::fclose(s.file);
  s.file = file;
  return true;
}

LogCapture::LogCapture() : state_(new State) {
  auto& s = sinks();
  std::lock_guard lock(s.mutex);
  s.captures.push_back(this);
}

LogCapture::~LogCapture() {
  {
    // Taking the lock waits for a log() in progress; after this block none can reach state_, which
    // may then be deleted.
    auto& s = sinks();
    std::lock_guard lock(s.mutex);
    s.captures.erase(std::remove(s.captures.begin(), s.captures.end(), this), s.captures.end());
  }
  delete state_;
}

std::vector<std::string> LogCapture::lines() const {
  std::lock_guard lock(state_->mutex);
  return state_->lines;
}

bool LogCapture::contains(std::string_view line) const { return count(line) > 0; }

std::size_t LogCapture::count(std::string_view line) const {
  std::lock_guard lock(state_->mutex);
  return static_cast<std::size_t>(std::count(state_->lines.begin(), state_->lines.end(), line));
}

void LogCapture::clear() {
  std::lock_guard lock(state_->mutex);
  state_->lines.clear();
}

}  // namespace vlm
