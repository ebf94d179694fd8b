#pragma once
// Push notifications for the page (service "PushNotification"): registration
// in one of three modes (remote notifications with a device token, the
// push-messaging client with its registration token, VoIP), every delivered
// notification as one message on init:'s callback, categories with action
// buttons, the badge, topics, and finish: for the completion handlers of
// notifications handled in the background. The application delegate's push
// hooks feed it (app/AppDelegate); every field is written on the main thread.
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/runtime/MainLoop.h"
#include "platform/services/PushNotifications.h"
#include "shell/VLMPlugin.h"
#include "shell/VLMPluginResult.h"

namespace vlm::services {
class PermissionStore;
}

// Posted by the application delegate each time the application becomes active.
inline constexpr const char* pushPluginApplicationDidBecomeActiveNotification =
    "pushPluginApplicationDidBecomeActiveNotification";

class PushPlugin : public VLMNamedPlugin<PushPlugin>, public vlm::services::VoIPPushDelegate {
 public:
  static constexpr const char* kClassName = "PushPlugin";
  // A completion handler kept for finish: (the safe handler: it calls the
  // system's handler on a later main-loop turn).
  using CompletionHandler = std::function<void(vlm::services::BackgroundFetchResult)>;

  const VLMActionTable& actions() const override;

  void init(const VLMInvokedUrlCommand& command);
  void unregister(const VLMInvokedUrlCommand& command);
  void subscribe(const VLMInvokedUrlCommand& command);
  void unsubscribe(const VLMInvokedUrlCommand& command);
  void hasPermission(const VLMInvokedUrlCommand& command);
  void setApplicationIconBadgeNumber(const VLMInvokedUrlCommand& command);
  void getApplicationIconBadgeNumber(const VLMInvokedUrlCommand& command);
  void clearAllNotifications(const VLMInvokedUrlCommand& command);
  void clearNotification(const VLMInvokedUrlCommand& command);
  void finish(const VLMInvokedUrlCommand& command);

  // Operations of the application delegate's hooks.
  void didRegisterForRemoteNotificationsWithDeviceToken(const Bytes& token);
  void didFailToRegisterForRemoteNotificationsWithError(const std::string& localizedDescription);
  void notificationReceived();

  // VoIP push registry's delegate.
  void didUpdatePushCredentials(const Bytes& token) override;
  void didReceiveIncomingPush(const Json& payload) override;

  void registerWithToken(const std::string& token);
  void failWithMessage(const std::optional<std::string>& callbackId, const std::string& message,
                       const std::optional<std::string>& errorDescription);
  void successWithMessage(const std::optional<std::string>& callbackId, const std::string& message);
  void initRegistration();
  void onTokenRefresh();
  void handleNotificationSettingsWithAuthorizationOptions(unsigned options);
  void stopBackgroundTask(const std::string& key);

  // Fields the hooks read and write (main thread).
  std::optional<Json> notificationMessage;
  bool isInline = false;
  bool clearBadge = false;
  std::map<std::string, CompletionHandler> handlerObj;
  CompletionHandler completionHandler;
  bool coldstart = false;
  bool usesFCM = false;
  std::optional<std::string> callbackId;
  bool fcmSandbox = false;
  std::optional<std::string> fcmSenderId;
  std::optional<std::string> fcmRegistrationToken;
  std::vector<std::string> fcmTopics;

 private:
  vlm::services::PushNotifications* push() const;
  vlm::services::PermissionStore* permissions() const;
  void send(const VLMPluginResult::Ptr& result, const std::optional<std::string>& callbackId);
  void registerObservers();
  void runRegistration(const std::optional<std::string>& callbackId, const Json& options, const Json& messagingPlist);
  void askForNotifications(std::function<void(bool granted)> answer);
  // One-shot delays owned by the plugin (finish:'s timers, the waiting notification).
  void after(std::chrono::milliseconds delay, vlm::Task task);

  bool observersRegistered_ = false;
  std::vector<vlm::OneShotTimer> timers_;
};
