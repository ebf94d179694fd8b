#pragma once
#include <memory>
#include <optional>
#include <string>

#include "platform/runtime/NotificationCenter.h"
#include "platform/services/PushNotifications.h"
#include "platform/services/QuickActions.h"
#include "shell/VLMAppDelegate.h"

class PushPlugin;

// The application's delegate: its root view controller is a MainViewController.
// It is also the receiver of the device's notifications (the push hooks): it
// routes each one to the push plugin (service "PushNotification") and keeps a
// notification the page cannot take yet until the application becomes active.
class AppDelegate : public VLMAppDelegate,
                    public vlm::services::PushNotificationsDelegate,
                    public std::enable_shared_from_this<AppDelegate> {
 public:
  bool didFinishLaunchingWithOptions(vlm::ui::Application& application, const Json& launchOptions) override;

  // ---- push hooks ----
  std::shared_ptr<PushPlugin> getCommandInstance(const std::string& pluginName) const;
  // Makes the delegate the notification centre's delegate and observes the
  // application becoming active. Runs once, as the application launches.
  void pushPluginSwizzledInit(vlm::ui::Application& application);

  void didRegisterForRemoteNotificationsWithDeviceToken(const Bytes& token) override;
  void didFailToRegisterForRemoteNotificationsWithError(const std::string& localizedDescription) override;
  void didReceiveRemoteNotification(const Json& payload,
                                    std::function<void(vlm::services::BackgroundFetchResult)> completion) override;
  void willPresentNotification(const Json& payload, std::function<void()> completion) override;
  void didReceiveNotificationResponse(const Json& payload, const std::string& actionIdentifier,
                                      std::function<void()> completion) override;
  void pushPluginOnApplicationDidBecomeActive();
  bool checkUserHasRemoteNotificationsEnabledWithCompletionHandler(std::function<void(bool)> completion) override;

  std::optional<Json> launchNotification;
  std::optional<bool> coldstart;

  static constexpr const char* kUserDefaultsSuite = "farrow-plugin-push";
  static constexpr const char* kFirstLaunchKey = "firstLaunchKey";

  // ---- quick actions ----
  // The user picked a quick action: the page hears of it through
  // "ThreeDeeTouch.onHomeIconPressed" once it is ready.
  void performActionForShortcutItem(const vlm::services::ShortcutItem& item);
  // Evaluates `js` through the "ThreeDeeTouch" service once the page has
  // called its deviceIsReady; false when the bundle has no such service.
  bool callJavascriptFunctionWhenAvailable(const std::string& js);

  // A page under www/ shown instead of config.xml's start page (`velum test`).
  std::optional<std::string> startPage;

 private:
  vlm::ui::Application* application_ = nullptr;
  vlm::ObserverToken becameActive_;
};
