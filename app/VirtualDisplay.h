#pragma once
// A private X display (Xvfb) that the process starts for --headless and stops
// when it ends.
#include <optional>
#include <string>

class VirtualDisplay {
 public:
  // Starts Xvfb and points DISPLAY at it; nullopt with `error` set when it cannot.
  static std::optional<VirtualDisplay> start(std::string& error);
  VirtualDisplay(VirtualDisplay&& other) noexcept : pid_(other.pid_), display_(std::move(other.display_)) { other.pid_ = -1; }
  VirtualDisplay& operator=(VirtualDisplay&&) = delete;
  ~VirtualDisplay();

  const std::string& display() const { return display_; }

 private:
  VirtualDisplay(int pid, std::string display) : pid_(pid), display_(std::move(display)) {}
  int pid_;
  std::string display_;
};
