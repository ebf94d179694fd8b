#include "platform/runtime/NotificationCenter.h"

#include <algorithm>

namespace vlm {

NotificationCenter& NotificationCenter::defaultCenter() {
  static NotificationCenter* center = new NotificationCenter;  // outlives every observer
  return *center;
}

ObserverToken NotificationCenter::addObserver(const std::string& name, const void* object,
                                              NotificationHandler handler) {
  const std::uint64_t id = nextId_++;
  entries_.push_back({id, name, object, std::make_shared<NotificationHandler>(std::move(handler))});
  return ObserverToken([this, id] { remove(id); });
}

void NotificationCenter::remove(std::uint64_t id) {
  entries_.erase(std::remove_if(entries_.begin(), entries_.end(), [id](const Entry& e) { return e.id == id; }),
                 entries_.end());
}

void NotificationCenter::post(const std::string& name, const void* object, Json info) {
  // Snapshot first: handlers may add or remove observers while we deliver.
  std::vector<std::pair<std::uint64_t, std::weak_ptr<NotificationHandler>>> targets;
  for (const auto& entry : entries_) {
    if (entry.name == name && (entry.object == nullptr || entry.object == object)) {
      targets.emplace_back(entry.id, entry.handler);
    }
  }
  const Notification notification{name, object, std::move(info)};
  for (auto& [id, weak] : targets) {
    // An observer removed by an earlier handler in this post is not called.
    if (auto handler = weak.lock()) (*handler)(notification);
  }
}

}  // namespace vlm
