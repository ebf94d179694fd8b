/*
 * Reads the network monitor's current path, reduces it to one of three statuses, and reposts the
 * monitor's changes as a notification. With a null monitor the path is empty, no connection is
 * required and the notifier does not start.
 */
#include "plugins/device/VLMReachability.h"

using vlm::services::NetworkLink;
using vlm::services::NetworkPath;

std::shared_ptr<VLMReachability> VLMReachability::reachabilityForInternetConnection(
    vlm::services::NetworkMonitor* monitor) {
  return std::shared_ptr<VLMReachability>(new VLMReachability(monitor));
}

VLMReachability::~VLMReachability() { stopNotifier(); }

bool VLMReachability::startNotifier() {
  if (!monitor_) return false;
  // The callback holds a bare this, so the destructor must drop the token through stopNotifier.
  notifier_ = monitor_->observe([this] {
    vlm::NotificationCenter::defaultCenter().post(kNetworkReachabilityChangedNotification, this);
  });
  return true;
}

void VLMReachability::stopNotifier() { notifier_.reset(); }

NetworkPath VLMReachability::currentPath() const { return monitor_ ? monitor_->currentPath() : NetworkPath{}; }

NetworkStatus VLMReachability::currentReachabilityStatus() const { return networkStatusForFlags(currentPath()); }

bool VLMReachability::connectionRequired() const { return monitor_ && currentPath().connectionRequired; }

NetworkStatus VLMReachability::networkStatusForFlags(const NetworkPath& path) {
  if (!path.reachable || path.link == NetworkLink::None) return NetworkStatus::NotReachable;
  if (path.link == NetworkLink::Cellular) return NetworkStatus::ReachableViaWWAN;
  // With connectionRequired set, a local link gives NotReachable, while a cellular one has already
  // returned ReachableViaWWAN.
  return path.connectionRequired ? NetworkStatus::NotReachable : NetworkStatus::ReachableViaWiFi;
}
