#pragma once
// The desktop's network path: NetworkManager on the system bus tells the
// kind of the primary connection (Wi-Fi, Ethernet, a modem and what its
// radio can do) and whether it reaches beyond the site; where NetworkManager
// does not run, GNetworkMonitor tells only whether the network is available.
#include <memory>

#include "platform/services/NetworkMonitor.h"

namespace vlm::linux_backend {

// NetworkManager's own numbers (nm-dbus-interface.h), for the path's rules.
struct NMManagerState {
  unsigned state = 0;         // NMState: 20 disconnected, 50 local, 60 site, 70 global
  unsigned connectivity = 0;  // NMConnectivityState: 1 none, 2 portal, 3 limited, 4 full
  std::string primaryConnectionType;  // "802-11-wireless", "802-3-ethernet", "gsm", "cdma", ...
  unsigned modemCapabilities = 0;     // NMDeviceModemCapabilities of the primary connection's modem
};

// The path NetworkManager's state describes.
vlm::services::NetworkPath pathFromNetworkManager(const NMManagerState& manager);

class LinuxNetworkMonitor : public vlm::services::NetworkMonitor {
 public:
  // Main thread. Connects to the system bus asynchronously: until
  // NetworkManager answers, the path is GNetworkMonitor's.
  LinuxNetworkMonitor();
  ~LinuxNetworkMonitor() override;

  vlm::services::NetworkPath currentPath() override { return path_; }

 private:
  struct State;
  void recompute();

  std::unique_ptr<State> state_;
  vlm::services::NetworkPath path_;
};

}  // namespace vlm::linux_backend
