#include "platform/services/NetworkMonitor.h"

#include <algorithm>

namespace vlm::services {

vlm::ObserverToken NetworkMonitor::observe(std::function<void()> handler) {
  const std::uint64_t id = nextId_++;
  observers_.push_back({id, std::make_shared<std::function<void()>>(std::move(handler))});
  std::weak_ptr<bool> alive = alive_;
  return vlm::ObserverToken([this, id, alive] {
    if (alive.expired()) return;
    std::erase_if(observers_, [id](const Observer& o) { return o.id == id; });
  });
}

void NetworkMonitor::notifyPathChanged() {
  // A copy: a handler may add or remove observers while it runs.
  const auto observers = observers_;
  for (const auto& observer : observers) (*observer.handler)();
}

}  // namespace vlm::services
