#pragma once
// The system log: plain lines on stderr, optionally copied to a file.
// There are no levels; the texts are the system's own.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vlm {

void log(std::string_view line);

// Adds a copy of every following line to `path` (appending). Returns false
// when the file cannot be opened.
bool setLogFile(const std::string& path);

// Collects the lines logged while it lives (from any thread), for tests.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> lines() const;
  bool contains(std::string_view line) const;
  std::size_t count(std::string_view line) const;
  void clear();

 private:
  friend void log(std::string_view line);
  struct State;
  State* state_;
};

}  // namespace vlm
