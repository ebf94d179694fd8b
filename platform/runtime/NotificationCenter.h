#pragma once
// The process-wide notification centre. Observers run on the thread that
// posts, which in this system is always the main thread.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/runtime/Json.h"

namespace vlm {

struct Notification {
  std::string name;
  const void* object = nullptr;  // the sender, used for filtering
  Json info;                     // the payload (a URL text, a map, a size, ...)
};

using NotificationHandler = std::function<void(const Notification&)>;

// Removes its observer when destroyed or reset, so an owner that keeps its
// tokens can never be called after it is gone.
class ObserverToken {
 public:
  ObserverToken() = default;
  explicit ObserverToken(std::function<void()> remove) : remove_(std::move(remove)) {}
  ~ObserverToken() { reset(); }
  ObserverToken(ObserverToken&& other) noexcept : remove_(std::move(other.remove_)) { other.remove_ = nullptr; }
  ObserverToken& operator=(ObserverToken&& other) noexcept {
    if (this != &other) {
      reset();
      remove_ = std::move(other.remove_);
      other.remove_ = nullptr;
    }
    return *this;
  }
  ObserverToken(const ObserverToken&) = delete;
  ObserverToken& operator=(const ObserverToken&) = delete;
  void reset() {
    if (remove_) {
      auto remove = std::move(remove_);
      remove_ = nullptr;
      remove();
    }
  }

 private:
  std::function<void()> remove_;
};

class NotificationCenter {
 public:
  static NotificationCenter& defaultCenter();

  // `object` null observes every sender; otherwise only posts with that sender.
  [[nodiscard]] ObserverToken addObserver(const std::string& name, const void* object,
                                          NotificationHandler handler);
  void post(const std::string& name, const void* object = nullptr, Json info = nullptr);

 private:
  struct Entry {
    std::uint64_t id;
    std::string name;
    const void* object;
    std::shared_ptr<NotificationHandler> handler;
  };
  void remove(std::uint64_t id);
  std::vector<Entry> entries_;
  std::uint64_t nextId_ = 1;
};

}  // namespace vlm
