#pragma once
// Named start-up timers, logged in milliseconds when stopped.
#include <chrono>
#include <map>
#include <memory>
#include <string>

struct VLMTimerItem {
  std::string name;
  std::chrono::steady_clock::time_point started;
  std::chrono::steady_clock::time_point ended;
  void log() const;
};

class VLMTimer {
 public:
  static VLMTimer& shared();  // created once, even under concurrent first use

  static void start(const std::string& name);
  static void stop(const std::string& name);
  static void clearAll();

  void add(const std::string& name);
  void remove(const std::string& name);
  void removeAll();

 private:
  std::map<std::string, VLMTimerItem> items_;  // lower-cased name -> item
};
