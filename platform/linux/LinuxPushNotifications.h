#pragma once
// The desktop's notification centre and push transport, on the session bus:
//  - notifications through org.freedesktop.Notifications (Notify with the
//    category's buttons and a "default" action; ActionInvoked and a user's
//    dismissal in NotificationClosed come back as notification responses);
//  - the badge as com.canonical.Unity.LauncherEntry's Update signal
//    ("count", "count-visible") for application://<bundle id>.desktop;
//  - pushes from a UnifiedPush distributor (D-Bus connector protocol 1): the
//    app registers with the first org.unifiedpush.Distributor.* name, the
//    distributor's endpoint is the registration token, Message calls deliver
//    payloads and NewEndpoint refreshes the token.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/services/PushNotifications.h"

typedef struct _GDBusConnection GDBusConnection;

namespace vlm::linux_backend {

class LinuxPushNotifications : public vlm::services::PushNotifications {
 public:
  // `desktopId`: the application's desktop entry name without ".desktop".
  explicit LinuxPushNotifications(std::string desktopId);
  ~LinuxPushNotifications() override;

  void setDelegate(std::weak_ptr<vlm::services::PushNotificationsDelegate> delegate) override;
  void setNotificationCategories(std::vector<vlm::services::NotificationCategory> categories) override;
  void removeDeliveredNotifications(const Json& notId, std::function<void()> completion) override;
  void setApplicationIconBadgeNumber(int badge) override;
  int applicationIconBadgeNumber() override { return badge_; }
  void registerForRemoteNotifications() override;
  void unregisterForRemoteNotifications() override;
  // A device token was asked for and the distributor gave its endpoint.
  bool isRegisteredForRemoteNotifications() override { return wantsDeviceToken_ && endpoint_.has_value(); }
  bool messagingConfigured() override { return messagingConfigured_; }
  void configureMessaging(const std::string& senderId) override;
  std::optional<std::string> messagingToken() override { return endpoint_; }
  void subscribeToTopic(const std::string& topic) override;
  void unsubscribeFromTopic(const std::string& topic) override;
  void setMessagingTokenRefreshHandler(std::function<void()> handler) override { tokenRefresh_ = std::move(handler); }
  void registerVoIP(std::weak_ptr<vlm::services::VoIPPushDelegate> delegate) override;

  // Shows `payload` as a desktop notification (nothing when it has no text).
  void show(const Json& payload);

  // For the connector's D-Bus handlers.
  void onMessage(const std::string& token, const std::string& body);
  void onNewEndpoint(const std::string& token, const std::string& endpoint);
  void onUnregistered(const std::string& token);
  void onActionInvoked(unsigned id, const std::string& actionKey);
  void onNotificationClosed(unsigned id, unsigned reason);

 private:
  GDBusConnection* bus();
  void registerWithDistributor();
  void registrationFailed(const std::string& reason);
  const vlm::services::NotificationCategory* categoryOf(const Json& payload) const;

  std::string desktopId_;
  GDBusConnection* bus_ = nullptr;
  bool busTried_ = false;
  unsigned connectorId_ = 0;
  unsigned actionSignal_ = 0;
  unsigned closedSignal_ = 0;
  std::weak_ptr<vlm::services::PushNotificationsDelegate> delegate_;
  std::weak_ptr<vlm::services::VoIPPushDelegate> voip_;
  std::vector<vlm::services::NotificationCategory> categories_;
  std::map<unsigned, Json> delivered_;  // notification id -> payload
  int badge_ = 0;
  bool wantsDeviceToken_ = false;
  bool voipRegistered_ = false;
  bool messagingConfigured_ = false;
  bool registering_ = false;
  std::string token_;                   // ours, handed to the distributor
  std::optional<std::string> endpoint_; // the distributor's, our registration token
  std::function<void()> tokenRefresh_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace vlm::linux_backend
