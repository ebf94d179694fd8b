/*
 * Turns the current network path into one short type word and keeps one page callback informed of
 * it. `pluginInitialize` reads the first type, starts the notifier and registers the observers; a
 * change then runs through `updateReachability`, which compares and stores, to `sendPluginResult`,
 * which delivers. The type is tracked even before a page asks, so `getConnectionInfo` can answer
 * at once. The notifier rests while the application is in the background.
 */
#include "plugins/device/VLMConnection.h"

#include <algorithm>

#include "platform/services/DeviceServices.h"
#include "platform/ui/Application.h"
#include "shell/VLMCommandDelegate.h"
#include "shell/VLMPluginResult.h"
#include "shell/VLMViewController.h"

using vlm::services::NetworkLink;
using vlm::services::NetworkPath;

namespace {

std::string typeForRadio(const std::string& technology) {
  namespace radio = vlm::services::radio;
  static const std::pair<const char*, const char*> kTypes[] = {
      {radio::GPRS, "2g"},         {radio::Edge, "2g"},         {radio::WCDMA, "3g"},
      {radio::HSDPA, "3g"},        {radio::HSUPA, "3g"},        {radio::CDMA1x, "3g"},
      {radio::CDMAEVDORev0, "3g"}, {radio::CDMAEVDORevA, "3g"}, {radio::CDMAEVDORevB, "3g"},
      {radio::eHRPD, "3g"},        {radio::LTE, "4g"},
  };
  // Names are compared by their exact text; anything that matches no entry falls through to
  // "cellular".
  for (const auto& [name, type] : kTypes)
    if (technology == name) return type;
  return "cellular";
}

}  // namespace

const VLMActionTable& VLMConnection::actions() const {
  static const VLMActionTable table =
      VLMActionTable::of<VLMConnection>({{"getConnectionInfo", &VLMConnection::getConnectionInfo}});
  return table;
}

std::string VLMConnection::w3cConnectionTypeFor(const NetworkPath& path) {
  switch (VLMReachability::networkStatusForFlags(path)) {
    case NetworkStatus::NotReachable:
      return "none";
    case NetworkStatus::ReachableViaWiFi:
      return path.link == NetworkLink::Ethernet ? "ethernet" : "wifi";
    case NetworkStatus::ReachableViaWWAN:
      // An LTE path gives "4g" when it is ready for use, but "none" while a connection must still
      // be made.
      return path.connectionRequired ? "none" : typeForRadio(path.radioAccessTechnology);
  }
  // Reached only if the status is none of the three values above.
  return "unknown";
}

bool VLMConnection::isCellularConnection(const std::string& type) {
  return type == "2g" || type == "3g" || type == "4g" || type == "cellular";
}

void VLMConnection::pluginInitialize() {
  auto controller = viewController();
  auto* services = controller ? controller->platform().services() : nullptr;
  connectionType_ = "none";
  internetReach_ = VLMReachability::reachabilityForInternetConnection(services ? &services->network() : nullptr);
  // Stored before the observers exist, so the first notification is compared with a measured type
  // and not with the initial "none".
  connectionType_ = w3cConnectionTypeFor(internetReach_->currentPath());
  internetReach_->startNotifier();

  // The observers hold the plugin weakly, so registering them does not keep it alive.
  std::weak_ptr<VLMConnection> weak = std::static_pointer_cast<VLMConnection>(shared_from_this());
  auto& center = vlm::NotificationCenter::defaultCenter();
  // Only this plugin's own reachability: any change of the path, the radio
  // technology included, is recomputed and reported when the type differs.
  keepObserver(center.addObserver(kNetworkReachabilityChangedNotification, internetReach_.get(),
                                  [weak](const vlm::Notification&) {
                                    if (auto self = weak.lock()) self->updateReachability(self->internetReach_);
                                  }));
  keepObserver(center.addObserver(vlm::ui::UIApplicationDidEnterBackgroundNotification, nullptr,
                                  [weak](const vlm::Notification&) {
                                    if (auto self = weak.lock()) self->onPause();
                                  }));
  keepObserver(center.addObserver(vlm::ui::UIApplicationWillEnterForegroundNotification, nullptr,
                                  [weak](const vlm::Notification&) {
                                    if (auto self = weak.lock()) self->onResume();
                                  }));
}

void VLMConnection::getConnectionInfo(const VLMInvokedUrlCommand& command) {
  // A later call takes over: its id replaces the earlier one, and the current type is sent even if
  // it has not changed.
  callbackId_ = command.callbackId();
  sendPluginResult();
}

// A null argument skips the comparison and sends the stored type again. Otherwise a path change
// that leaves the type alone, say from one "wifi" path to another, sends nothing, while "4g" to
// "wifi" does. The new type is stored even when no page listens.
void VLMConnection::updateReachability(const std::shared_ptr<VLMReachability>& reachability) {
  if (reachability) {
    const std::string type = w3cConnectionTypeFor(reachability->currentPath());
    if (type == connectionType_) return;
    connectionType_ = type;
  }
  sendPluginResult();
}

void VLMConnection::sendPluginResult() {
  auto delegate = commandDelegate();
  if (!delegate || !callbackId_) return;  // no page listens yet
  auto result = VLMPluginResult::resultWithStatusMessageAsString(VLMCommandStatus::OK, connectionType_);
  // Kept open, because each later change goes out on the same callback.
  result->setKeepCallbackAsBool(true);
  delegate->sendPluginResult(result, *callbackId_);
}

void VLMConnection::onPause() {
  if (internetReach_) internetReach_->stopNotifier();
}

void VLMConnection::onResume() {
  if (!internetReach_) return;
  // Changes made while the notifier was stopped were not reported, so the path is also read by
  // hand. Starting the notifier first leaves no gap between that reading and the next
  // notification.
  internetReach_->startNotifier();
  updateReachability(internetReach_);
}
