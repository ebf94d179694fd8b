/*
 * Routes the device's push notifications to the push plugin, or holds one back until the
 * application becomes active. Launching creates the view controller, runs the base class's launch
 * and then connects the push hooks. An incoming payload is either handed over directly, by filling
 * the plugin's notificationMessage and isInline and calling notificationReceived, or stored in
 * launchNotification, which pushPluginOnApplicationDidBecomeActive later moves into the plugin. A
 * system completion that has to wait for the page is kept in the plugin's handlerObj under a key
 * taken from the payload.
 */
#include "app/AppDelegate.h"

#include "app/MainViewController.h"
#include "platform/runtime/Log.h"
#include "platform/runtime/MainLoop.h"
#include "platform/runtime/UserDefaults.h"
#include "platform/services/DeviceServices.h"
#include "platform/services/PermissionStore.h"
#include "plugins/push/PushMessage.h"
#include "plugins/push/PushPlugin.h"

namespace svc = vlm::services;
using State = vlm::ui::Application::State;

namespace {

// The safe handler: the system's handler runs on a later main-loop turn,
// whichever thread finish: uses and whatever the page does meanwhile.
PushPlugin::CompletionHandler safeHandler(std::function<void(svc::BackgroundFetchResult)> completion) {
  // The posted block has its own copy of completion, so the call still happens if the plugin drops
  // the stored handler before that turn runs. An empty completion is skipped.
  return [completion = std::move(completion)](svc::BackgroundFetchResult result) {
    vlm::dispatchToMain([completion, result] {
      if (completion) completion(result);
    });
  };
}

// Callers store the handler before they trigger notificationReceived, so it can already be found
// under its key when the message is processed.
void keepHandler(PushPlugin& plugin, const Json& payload, PushPlugin::CompletionHandler handler) {
  const std::string key = push::handlerKey(payload);
  vlm::log(key == push::kDefaultHandlerKey ? std::string("Push Plugin notId handler") : "Push Plugin notId " + key);
  plugin.handlerObj[key] = std::move(handler);  // a later notification with the same key replaces it
}

}  // namespace

bool AppDelegate::didFinishLaunchingWithOptions(vlm::ui::Application& application, const Json& launchOptions) {
  // The controller gets its start page before the base class launches, and the push hooks are
  // connected after that, so a notification reported while connecting finds viewController set.
  viewController = VLMViewController::create<MainViewController>(application.platform());
  if (startPage) viewController->setStartPage(*startPage);
  const bool launched = VLMAppDelegate::didFinishLaunchingWithOptions(application, launchOptions);
  pushPluginSwizzledInit(application);
  return launched;
}

void AppDelegate::pushPluginSwizzledInit(vlm::ui::Application& application) {
  // application_ doubles as the run-once flag: a second call stops here and adds no second
  // observer.
  if (application_) return;
  application_ = &application;
  // The observer and the posted block hold a weak reference, so they neither keep the delegate
  // alive nor run on a destroyed one. If no shared_ptr owns the delegate, weak is empty, both do
  // nothing and setDelegate is skipped.
  std::weak_ptr<AppDelegate> weak = weak_from_this();
  becameActive_ = vlm::NotificationCenter::defaultCenter().addObserver(
      vlm::ui::UIApplicationDidBecomeActiveNotification, nullptr, [weak](const vlm::Notification&) {
        if (auto self = weak.lock()) self->pushPluginOnApplicationDidBecomeActive();
      });
  // Launching makes the application active without a lifecycle notification;
  // the hooks count it as the first becoming active.
  vlm::dispatchToMain([weak] {
    if (auto self = weak.lock()) self->pushPluginOnApplicationDidBecomeActive();
  });
  // Set last: a launch from a notification tap is reported at once, while the
  // application is still inactive.
  if (auto* services = application.platform().services())
    if (!weak.expired()) services->pushNotifications().setDelegate(weak);
}

std::shared_ptr<PushPlugin> AppDelegate::getCommandInstance(const std::string& pluginName) const {
  if (!viewController) return nullptr;
  // The cast gives null when the service is of another type, so callers need one test for no
  // controller, no plugin and a wrong plugin.
  return std::dynamic_pointer_cast<PushPlugin>(viewController->getCommandInstance(pluginName));
}

void AppDelegate::didRegisterForRemoteNotificationsWithDeviceToken(const Bytes& token) {
  if (auto plugin = getCommandInstance("PushNotification")) plugin->didRegisterForRemoteNotificationsWithDeviceToken(token);
}

void AppDelegate::didFailToRegisterForRemoteNotificationsWithError(const std::string& localizedDescription) {
  if (auto plugin = getCommandInstance("PushNotification"))
    plugin->didFailToRegisterForRemoteNotificationsWithError(localizedDescription);
}

void AppDelegate::didReceiveRemoteNotification(const Json& payload,
                                               std::function<void(svc::BackgroundFetchResult)> completion) {
  vlm::log("didReceiveNotification with fetchCompletionHandler");
  // Foreground notifications reach the plugin through willPresentNotification, so an active
  // application only answers NoData here.
  if (application_ && application_->applicationState() == State::Active) {
    completion(svc::BackgroundFetchResult::NoData);
    return;
  }
  vlm::log("app in-active");
  if (svc::isSilentNotification(payload)) {
    vlm::log("this should be a silent push");
    auto plugin = getCommandInstance("PushNotification");
    if (!plugin) return completion(svc::BackgroundFetchResult::NoData);
    // From here completion belongs to the stored handler and is not called in this method; calling
    // it here as well would answer the system twice.
    keepHandler(*plugin, payload, safeHandler(std::move(completion)));
    plugin->notificationMessage = payload;
    plugin->isInline = false;
    plugin->notificationReceived();
    return;
  }
  vlm::log("just put it in the shade");
  // There is room for one waiting payload, so a later one replaces it. The system is answered at
  // once because the page sees the payload only after activation.
  launchNotification = payload;
  completion(svc::BackgroundFetchResult::NewData);
}

void AppDelegate::willPresentNotification(const Json& payload, std::function<void()> completion) {
  vlm::log("NotificationCenter Handle push from foreground");
  if (auto plugin = getCommandInstance("PushNotification")) {
    plugin->notificationMessage = payload;
    // isInline is true on this foreground path; the other deliveries in this class set it to
    // false.
    plugin->isInline = true;
    plugin->notificationReceived();
  }
  completion();  // nothing is shown: the page has the notification
}

void AppDelegate::didReceiveNotificationResponse(const Json& payload, const std::string& actionIdentifier,
                                                 std::function<void()> completion) {
  vlm::log("Push Plugin didReceiveNotificationResponse: actionIdentifier " + actionIdentifier + ", notification: " +
           payload.dump());
  Json copy = payload;
  // The action travels inside a copy, and only when the payload is an object that can hold a named
  // member.
  if (copy.is_object()) copy["actionCallback"] = actionIdentifier;
  vlm::log("Push Plugin userInfo " + copy.dump());
  // Without a stored application the state counts as Inactive, so the tap is kept for later
  // instead of being lost.
  const State state = application_ ? application_->applicationState() : State::Inactive;
  if (state == State::Active) {
    if (auto plugin = getCommandInstance("PushNotification")) {
      plugin->notificationMessage = copy;
      plugin->isInline = false;
      plugin->notificationReceived();
    }
    completion();
  } else if (state == State::Inactive) {
    // The tap opens the application: the payload itself waits for becoming active.
    vlm::log("coldstart");
    launchNotification = payload;
    coldstart = true;
    completion();
  } else {
    auto plugin = getCommandInstance("PushNotification");
    if (!plugin) return completion();
    // This completion takes no argument, so a small wrapper drops the fetch result to fit the
    // plugin's handler type.
    keepHandler(*plugin, copy, safeHandler([completion = std::move(completion)](svc::BackgroundFetchResult) {
                  completion();
                }));
    plugin->notificationMessage = copy;
    plugin->isInline = false;
    std::weak_ptr<PushPlugin> weak = plugin;
    vlm::dispatchToMain([weak] {
      if (auto p = weak.lock()) p->notificationReceived();
    });
  }
}

void AppDelegate::pushPluginOnApplicationDidBecomeActive() {
  vlm::log("active");
  auto& defaults = vlm::UserDefaults::suite(kUserDefaultsSuite);
  // A missing or non-boolean value counts as a first launch, and the type test keeps get<bool>
  // away from other types. This badge reset needs no plugin and ignores clearBadge.
  if (!defaults.objectForKey(kFirstLaunchKey).is_boolean() || !defaults.objectForKey(kFirstLaunchKey).get<bool>()) {
    vlm::log("application first launch: remove badge icon number");
    defaults.setObject(kFirstLaunchKey, true);
    defaults.synchronize();
    if (auto* services = application_ ? application_->platform().services() : nullptr)
      services->pushNotifications().setApplicationIconBadgeNumber(0);
  }
  auto plugin = getCommandInstance("PushNotification");
  if (plugin) {
    if (plugin->clearBadge) {
      vlm::log("PushPlugin clearing badge");
      if (auto* services = application_ ? application_->platform().services() : nullptr)
        services->pushNotifications().setApplicationIconBadgeNumber(0);
    } else {
      vlm::log("PushPlugin skip clear badge");
    }
    // This runs only with a plugin at hand; otherwise launchNotification stays stored for the next
    // activation.
    if (launchNotification) {
      plugin->isInline = false;
      plugin->coldstart = coldstart.value_or(false);
      plugin->notificationMessage = std::move(launchNotification);
      // Moving from an optional leaves it engaged, so the reset is what empties it. Without it the
      // next activation would deliver a moved-from payload.
      launchNotification.reset();
      coldstart = false;
      std::weak_ptr<PushPlugin> weak = plugin;
      vlm::dispatchToMain([weak] {
        if (auto p = weak.lock()) p->notificationReceived();
      });
    }
  }
  vlm::NotificationCenter::defaultCenter().post(pushPluginApplicationDidBecomeActiveNotification);
}

bool AppDelegate::checkUserHasRemoteNotificationsEnabledWithCompletionHandler(std::function<void(bool)> completion) {
  auto* services = application_ ? application_->platform().services() : nullptr;
  if (!services) {
    completion(false);
    return true;
  }
  // The answer goes to completion before this method returns, and the return value is true
  // whatever the status. Provisional permission counts as enabled.
  switch (services->permissions().status("notifications")) {
    case svc::AuthorizationStatus::Authorized:
    case svc::AuthorizationStatus::Provisional:
      completion(true);
      break;
    case svc::AuthorizationStatus::NotDetermined:
    case svc::AuthorizationStatus::Denied:
    case svc::AuthorizationStatus::WhenInUse:  // a location status, never a notification one
      completion(false);
      break;
  }
  return true;
}
