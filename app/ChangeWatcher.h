#pragma once
// `velum run --watch`: watches folders (and everything below them) and single
// files, and reports changes on the main loop once they settle, so an
// editor's burst of writes (or a build writing twenty files) becomes one
// report, not twenty.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class ChangeWatcher {
 public:
  // Called on the main thread with the paths changed in one burst, each once,
  // in the order of their first change.
  using Handler = std::function<void(const std::vector<std::string>& paths)>;

  // A burst ends after `quiet` without a change, or `longest` after it began
  // when changes keep coming. Each of `roots` is a folder, watched with every
  // folder below it (also those created later), or a file. Hidden files and
  // editor backups (".name", "name~") are ignored.
  ChangeWatcher(const std::vector<std::string>& roots, std::chrono::milliseconds quiet,
                std::chrono::milliseconds longest, Handler handler);
  ~ChangeWatcher();
  ChangeWatcher(const ChangeWatcher&) = delete;
  ChangeWatcher& operator=(const ChangeWatcher&) = delete;

  // How many folders and files have a monitor of their own.
  std::size_t monitorCount() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};
