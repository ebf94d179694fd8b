#pragma once
// Reachability of the general internet route, over the device's network
// monitor: its status (not reachable, over a mobile link, over a local
// link), whether a connection must first be made, and a notifier that posts
// "kNetworkReachabilityChangedNotification" with the reachability as object.
#include <memory>

#include "platform/runtime/NotificationCenter.h"
#include "platform/services/NetworkMonitor.h"

inline constexpr const char* kNetworkReachabilityChangedNotification = "kNetworkReachabilityChangedNotification";

enum class NetworkStatus { NotReachable = 0, ReachableViaWWAN = 1, ReachableViaWiFi = 2 };

class VLMReachability {
 public:
  // `monitor` null: a device without a network service, never reachable.
  static std::shared_ptr<VLMReachability> reachabilityForInternetConnection(vlm::services::NetworkMonitor* monitor);
  ~VLMReachability();

  bool startNotifier();
  void stopNotifier();

  NetworkStatus currentReachabilityStatus() const;
  bool connectionRequired() const;
  // The path the status is read from (the link and its radio technology).
  vlm::services::NetworkPath currentPath() const;

  // Without the reachable flag the route is not reachable; a mobile link is
  // reachable over WWAN; otherwise a local link is reachable unless a
  // connection must be made first.
  static NetworkStatus networkStatusForFlags(const vlm::services::NetworkPath& path);

 private:
  explicit VLMReachability(vlm::services::NetworkMonitor* monitor) : monitor_(monitor) {}
  vlm::services::NetworkMonitor* monitor_;
  vlm::ObserverToken notifier_;
};
