#pragma once
// The network connection the page is on (service "NetworkStatus"): one
// callback, opened by getConnectionInfo, gets the current type at once and
// every change of it later ("none", "wifi", "ethernet", "cellular", "2g",
// "3g", "4g", "unknown"). A type is reported once: a report that would
// repeat the last one is not sent.
#include <memory>
#include <optional>
#include <string>

#include "platform/services/NetworkMonitor.h"
#include "plugins/device/VLMReachability.h"
#include "shell/VLMPlugin.h"

class VLMConnection : public VLMNamedPlugin<VLMConnection> {
 public:
  static constexpr const char* kClassName = "VLMConnection";
  const VLMActionTable& actions() const override;
  void pluginInitialize() override;

  void getConnectionInfo(const VLMInvokedUrlCommand& command);

  // The type of a path: NotReachable "none"; a local link "wifi" (a wired
  // one "ethernet", which the desktop can tell apart); a mobile link "none"
  // while a connection is required, else by its radio technology, with
  // "cellular" for 5G and any technology the table does not know.
  static std::string w3cConnectionTypeFor(const vlm::services::NetworkPath& path);
  static bool isCellularConnection(const std::string& type);

  void updateReachability(const std::shared_ptr<VLMReachability>& reachability);
  void onPause();
  void onResume();

  const std::string& connectionType() const { return connectionType_; }

 private:
  void sendPluginResult();

  std::optional<std::string> callbackId_;
  std::shared_ptr<VLMReachability> internetReach_;
  std::string connectionType_ = "none";
};
