#pragma once
// The simulated device's notification centre and push transport. Pushes and
// taps come from `velum sim push/tap/push-token` and from the scenario; each
// notification the device shows is logged as
//   velum-sim: notification "TITLE" "BODY" "ACTION TITLE" ...
// and the badge as "velum-sim: badge N".
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/runtime/Json.h"
#include "platform/services/PushNotifications.h"

namespace vlm::sim {

class SimPushNotifications : public vlm::services::PushNotifications {
 public:
  SimPushNotifications();

  void setDelegate(std::weak_ptr<vlm::services::PushNotificationsDelegate> delegate) override;
  void setNotificationCategories(std::vector<vlm::services::NotificationCategory> categories) override;
  void removeDeliveredNotifications(const Json& notId, std::function<void()> completion) override;
  void setApplicationIconBadgeNumber(int badge) override;
  int applicationIconBadgeNumber() override { return badge_; }
  void registerForRemoteNotifications() override;
  void unregisterForRemoteNotifications() override;
  bool isRegisteredForRemoteNotifications() override { return registered_; }
  bool messagingConfigured() override { return messagingConfigured_; }
  void configureMessaging(const std::string& senderId) override;
  std::optional<std::string> messagingToken() override { return messagingToken_; }
  void subscribeToTopic(const std::string& topic) override;
  void unsubscribeFromTopic(const std::string& topic) override;
  void setMessagingTokenRefreshHandler(std::function<void()> handler) override { tokenRefresh_ = std::move(handler); }
  void registerVoIP(std::weak_ptr<vlm::services::VoIPPushDelegate> delegate) override;

  // A push arrives, delivered by the application's state: will-present while
  // active (a silent one as a remote notification), otherwise as a remote
  // notification, shown first when it has something to show. With VoIP
  // registered it is a VoIP push. Null when it was delivered, else why not.
  std::optional<std::string> receivePush(const Json& payload);
  // The user taps the notification of `payload`, or its button `actionIdentifier`
  // (of the payload's category). A tap on the notification or on a foreground
  // button brings the application to the foreground first.
  std::optional<std::string> tap(const Json& payload, const std::optional<std::string>& actionIdentifier);
  // The device's tokens change: new device, messaging and VoIP tokens reach
  // whoever registered for them.
  void refreshTokens();

  // Scenario: "launchNotification": {"payload": {...}, "action": ID} (the app
  // starts from a tap, reported when the delegate is set) and
  // "pushRegistrationError": "text" (registration fails with that description).
  void applyScenario(const Json& scenario);

  const std::vector<Json>& deliveredNotifications() const { return delivered_; }

 private:
  void show(const Json& payload);
  const vlm::services::NotificationCategory* categoryOf(const Json& payload) const;
  void respond(const Json& payload, const std::string& actionIdentifier);

  std::weak_ptr<vlm::services::PushNotificationsDelegate> delegate_;
  std::weak_ptr<vlm::services::VoIPPushDelegate> voip_;
  std::vector<vlm::services::NotificationCategory> categories_;
  std::vector<Json> delivered_;
  int badge_ = 0;
  bool registered_ = false;
  bool voipRegistered_ = false;
  bool messagingConfigured_ = false;
  Bytes deviceToken_;
  Bytes voipToken_;
  std::optional<std::string> messagingToken_;
  std::function<void()> tokenRefresh_;
  std::optional<std::string> registrationError_;
  std::optional<std::pair<Json, std::string>> launchResponse_;
};

}  // namespace vlm::sim
