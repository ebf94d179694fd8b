#include "platform/services/HTTPClient.h"

#include <mutex>

namespace vlm::services {

namespace {
std::mutex activityMutex;
int activityCount = 0;
}  // namespace

// The desktop has no status-bar spinner to show; the count is what remains.
void startNetworkActivity() {
  std::lock_guard lock(activityMutex);
  ++activityCount;
}

void stopNetworkActivity() {
  std::lock_guard lock(activityMutex);
  if (activityCount > 0) --activityCount;
}

int networkActivityCount() {
  std::lock_guard lock(activityMutex);
  return activityCount;
}

}  // namespace vlm::services
