/*
 * Measures named spans on the steady clock, which changes to the wall clock do not disturb, and
 * logs each span when it is stopped. The static calls work on one shared instance, where names
 * differing only in ASCII case mean the same timer.
 */
#include "shell/VLMTimer.h"

#include <algorithm>

#include "platform/runtime/Format.h"
#include "platform/runtime/Log.h"
#include "platform/runtime/Text.h"

void VLMTimerItem::log() const {
  const double ms = std::chrono::duration<double, std::milli>(ended - started).count();
  vlm::log(vlm::format("[VLMTimer][%s] %fms", name.c_str(), ms));
}

VLMTimer& VLMTimer::shared() {
  static VLMTimer instance;  // thread-safe first initialization
  return instance;
}

void VLMTimer::start(const std::string& name) { shared().add(name); }
void VLMTimer::stop(const std::string& name) { shared().remove(name); }
void VLMTimer::clearAll() { shared().removeAll(); }

void VLMTimer::add(const std::string& name) {
  const std::string key = vlm::asciiLowercase(name);
  // A repeated start keeps the first start time, so the running measurement goes on.
  if (items_.count(key)) {
    vlm::log("Timer called '" + name + "' already exists.");
    return;
  }
  items_[key] = VLMTimerItem{name, std::chrono::steady_clock::now(), {}};
}

void VLMTimer::remove(const std::string& name) {
  auto it = items_.find(vlm::asciiLowercase(name));
  if (it == items_.end()) {
    vlm::log("Timer called '" + name + "' does not exist.");
    return;
  }
  // Must be set before log(), which subtracts the two times.
  it->second.ended = std::chrono::steady_clock::now();
  it->second.log();
  items_.erase(it);
}

// Running timers are dropped without being logged.
void VLMTimer::removeAll() { items_.clear(); }
