#pragma once
// The device's notification centre and push transport, as the push plugin and
// the application delegate's push hooks need them:
//  - the notification centre: categories with their action buttons, showing
//    a delivered payload, removing delivered ones, the badge, and the user's
//    taps coming back as responses;
//  - remote-notification registration (a device token), the push-messaging
//    client (a registration token, topics, token refreshes) and VoIP pushes.
// Backends: freedesktop notifications, the launcher-entry badge and a
// UnifiedPush distributor on the session bus (platform/linux), and a scripted
// device (platform/sim). Every call and every delegate call is on the main thread.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/runtime/Json.h"

namespace vlm::services {

// The action identifier of a plain tap on a notification (not on one of its buttons).
inline constexpr const char* UNNotificationDefaultActionIdentifier = "com.velum.UNNotificationDefaultActionIdentifier";
// The action identifier of a notification the user dismissed.
inline constexpr const char* UNNotificationDismissActionIdentifier = "com.velum.UNNotificationDismissActionIdentifier";

// UNAuthorizationOptions bits.
inline constexpr unsigned UNAuthorizationOptionBadge = 1;
inline constexpr unsigned UNAuthorizationOptionSound = 2;
inline constexpr unsigned UNAuthorizationOptionAlert = 4;

// A silent notification wakes the application without showing anything: its
// "aps" -> "content-available" is the number 1 or the text "1".
inline bool isSilentNotification(const Json& payload) {
  if (!payload.is_object()) return false;
  const auto aps = payload.find("aps");
  if (aps == payload.end() || !aps->is_object()) return false;
  const auto available = aps->find("content-available");
  if (available == aps->end()) return false;
  if (available->is_string()) return available->get_ref<const std::string&>() == "1";
  if (available->is_number()) return available->get<double>() >= 1 && available->get<double>() < 2;
  return false;
}

enum class BackgroundFetchResult { NewData, NoData, Failed };

struct NotificationAction {
  std::string identifier;
  std::string title;
  bool foreground = false;   // choosing it brings the application to the foreground
  bool destructive = false;
};

struct NotificationCategory {
  std::string identifier;
  std::vector<NotificationAction> actions;  // in the order shown
};

// Receives what the device delivers; the application delegate implements it.
class PushNotificationsDelegate {
 public:
  virtual ~PushNotificationsDelegate() = default;
  virtual void didRegisterForRemoteNotificationsWithDeviceToken(const Bytes& token) = 0;
  virtual void didFailToRegisterForRemoteNotificationsWithError(const std::string& localizedDescription) = 0;
  // A remote notification while the application is not showing it itself:
  // in the background, or silent. `completion` must be called once.
  virtual void didReceiveRemoteNotification(const Json& payload,
                                            std::function<void(BackgroundFetchResult)> completion) = 0;
  // A notification that arrives while the application is active.
  virtual void willPresentNotification(const Json& payload, std::function<void()> completion) = 0;
  // The user tapped a notification (`actionIdentifier` is
  // UNNotificationDefaultActionIdentifier) or one of its buttons.
  virtual void didReceiveNotificationResponse(const Json& payload, const std::string& actionIdentifier,
                                              std::function<void()> completion) = 0;
};

// The VoIP push registry's delegate (the push plugin in VoIP mode).
class VoIPPushDelegate {
 public:
  virtual ~VoIPPushDelegate() = default;
  virtual void didUpdatePushCredentials(const Bytes& token) = 0;
  virtual void didReceiveIncomingPush(const Json& payload) = 0;
};

// How the device hands a push to the application: will-present while the
// application is active (a silent push while active as a remote notification,
// which it ignores), otherwise as a remote notification, after `show` put
// it in the notification list. `completion` receives the remote
// notification's fetch result.
void deliverPush(PushNotificationsDelegate& delegate, const Json& payload, bool active,
                 const std::function<void(const Json&)>& show,
                 std::function<void(BackgroundFetchResult)> completion);

// The title and body a notification of `payload` shows: "aps" -> "alert"
// ("title" and "body" of an object, or the text itself as body), or "aps" -> "title".
struct NotificationText {
  std::string title;
  std::string body;
};
NotificationText notificationText(const Json& payload);
const char* backgroundFetchResultName(BackgroundFetchResult result);  // "newData", "noData", "failed"

class PushNotifications {
 public:
  virtual ~PushNotifications() = default;

  // The notification centre's delegate. Set by the application delegate as it
  // is created; a launch from a notification tap is reported to it as soon as it is set.
  virtual void setDelegate(std::weak_ptr<PushNotificationsDelegate> delegate) = 0;

  // ---- notification centre ----
  virtual void setNotificationCategories(std::vector<NotificationCategory> categories) = 0;
  // Removes the delivered notifications whose payload's "notId" equals `notId`
  // (compared as texts: 7 and "7" match); `completion` runs after.
  virtual void removeDeliveredNotifications(const Json& notId, std::function<void()> completion) = 0;
  virtual void setApplicationIconBadgeNumber(int badge) = 0;
  virtual int applicationIconBadgeNumber() = 0;

  // ---- remote notifications ----
  // Registers with the push transport; the device token (or the failure)
  // reaches the delegate.
  virtual void registerForRemoteNotifications() = 0;
  virtual void unregisterForRemoteNotifications() = 0;
  // Registered for remote notifications and not unregistered since.
  virtual bool isRegisteredForRemoteNotifications() = 0;

  // ---- push-messaging client ----
  // Starts the client with the sender identifier of its configuration.
  virtual bool messagingConfigured() = 0;
  virtual void configureMessaging(const std::string& senderId) = 0;
  // The current registration token; nullopt while there is none yet.
  virtual std::optional<std::string> messagingToken() = 0;
  virtual void subscribeToTopic(const std::string& topic) = 0;
  virtual void unsubscribeFromTopic(const std::string& topic) = 0;
  // Called whenever the registration token changes (replaces an earlier one).
  virtual void setMessagingTokenRefreshHandler(std::function<void()> handler) = 0;

  // ---- VoIP ----
  // Registers for VoIP pushes: credentials and pushes reach `delegate`.
  virtual void registerVoIP(std::weak_ptr<VoIPPushDelegate> delegate) = 0;
};

}  // namespace vlm::services
