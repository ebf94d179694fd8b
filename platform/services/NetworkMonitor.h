#pragma once
// The device's network path, as the connection plugin needs it: whether the
// internet route is reachable, over which kind of link, and for a mobile link
// its radio access technology. The desktop backend reads GNetworkMonitor and
// NetworkManager over D-Bus (platform/linux); the simulated device is set by
// the scenario's "network" and `velum sim network` (platform/sim).
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/runtime/NotificationCenter.h"

namespace vlm::services {

enum class NetworkLink { None, WiFi, Ethernet, Cellular, Other };

// Radio access technologies of a mobile link, by the names the phone uses
// without their "CTRadioAccessTechnology" prefix.
namespace radio {
inline constexpr const char* GPRS = "GPRS";
inline constexpr const char* Edge = "Edge";
inline constexpr const char* WCDMA = "WCDMA";
inline constexpr const char* HSDPA = "HSDPA";
inline constexpr const char* HSUPA = "HSUPA";
inline constexpr const char* CDMA1x = "CDMA1x";
inline constexpr const char* CDMAEVDORev0 = "CDMAEVDORev0";
inline constexpr const char* CDMAEVDORevA = "CDMAEVDORevA";
inline constexpr const char* CDMAEVDORevB = "CDMAEVDORevB";
inline constexpr const char* eHRPD = "eHRPD";
inline constexpr const char* LTE = "LTE";
inline constexpr const char* NR = "NR";  // 5G
}  // namespace radio

struct NetworkPath {
  bool reachable = false;           // a route to the internet exists
  bool connectionRequired = false;  // the route needs a step first (a captive portal's login)
  NetworkLink link = NetworkLink::None;
  std::string radioAccessTechnology;  // for Cellular; empty when the modem does not say

  bool operator==(const NetworkPath&) const = default;
};

class NetworkMonitor {
 public:
  virtual ~NetworkMonitor() = default;

  // The path now. Main thread.
  virtual NetworkPath currentPath() = 0;

  // `handler` runs on the main thread after each change of the path (a
  // change of the radio technology alone included), until the token goes.
  [[nodiscard]] vlm::ObserverToken observe(std::function<void()> handler);

 protected:
  // Backends call this on the main thread when the path changed.
  void notifyPathChanged();

 private:
  struct Observer {
    std::uint64_t id;
    std::shared_ptr<std::function<void()>> handler;
  };
  std::vector<Observer> observers_;
  std::uint64_t nextId_ = 1;
  // Owned by the monitor so that a token outliving it removes nothing.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace vlm::services
