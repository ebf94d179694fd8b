/*
 * Connects the page's push calls to the platform's push services and sends tokens and
 * notifications back on one kept callback. Registration either hands over to VoIP at once, or
 * reads the messaging plist in the background and goes on in runRegistration on the main loop,
 * which stores the callback id and picks device-token or messaging mode. A payload waits in
 * notificationMessage until notificationReceived finds both it and a callback id; it is then sent
 * and dropped. Timers, observers and queued work hold the plugin weakly and lock it before use, so
 * pending work does not keep it alive.
 */
#include "plugins/push/PushPlugin.h"

#include <limits>

#include "platform/runtime/Bundle.h"
#include "platform/runtime/Format.h"
#include "platform/runtime/Log.h"
#include "platform/runtime/NotificationCenter.h"
#include "platform/runtime/PropertyList.h"
#include "platform/runtime/StringTruth.h"
#include "platform/services/DeviceServices.h"
#include "platform/services/PermissionStore.h"
#include "platform/ui/Application.h"
#include "plugins/push/PushMessage.h"
#include "shell/VLMCommandDelegate.h"
#include "shell/VLMViewController.h"

namespace svc = vlm::services;
using Status = VLMCommandStatus;

namespace {

// The status check and the request must use the same name, or a recorded answer would not be
// found.
constexpr const char* kNotificationsPermission = "notifications";
// Wait between a registration and the delivery of a notification that was already there when it
// ran.
constexpr auto kWaitingNotificationDelay = std::chrono::milliseconds(500);
// finish: is answered at once; the completion handler runs this much later.
constexpr auto kFinishDelay = std::chrono::milliseconds(100);

// dump() would put quotes around a string, so a string is taken as it is: "a" gives a, and the
// number 7 gives 7.
std::string textOf(const Json& value) { return value.is_string() ? value.get<std::string>() : value.dump(); }

}  // namespace

// The table is built on first use and shared by all instances. The texts are the names the page
// calls, so a method can be renamed freely but its text cannot.
const VLMActionTable& PushPlugin::actions() const {
  static const VLMActionTable table = VLMActionTable::of<PushPlugin>({
      {"init", &PushPlugin::init},
      {"unregister", &PushPlugin::unregister},
      {"subscribe", &PushPlugin::subscribe},
      {"unsubscribe", &PushPlugin::unsubscribe},
      {"hasPermission", &PushPlugin::hasPermission},
      {"setApplicationIconBadgeNumber", &PushPlugin::setApplicationIconBadgeNumber},
      {"getApplicationIconBadgeNumber", &PushPlugin::getApplicationIconBadgeNumber},
      {"clearAllNotifications", &PushPlugin::clearAllNotifications},
      {"clearNotification", &PushPlugin::clearNotification},
      {"finish", &PushPlugin::finish},
  });
  return table;
}

// Looked up again on each call rather than stored. The result is null when there is no controller
// or it has no services, so callers test it before use.
svc::PushNotifications* PushPlugin::push() const {
  auto controller = viewController();
  auto* services = controller ? controller->platform().services() : nullptr;
  return services ? &services->pushNotifications() : nullptr;
}

// Null under the same conditions as push(); the permission check then ends without registering.
svc::PermissionStore* PushPlugin::permissions() const {
  auto controller = viewController();
  auto* services = controller ? controller->platform().services() : nullptr;
  return services ? &services->permissions() : nullptr;
}

void PushPlugin::send(const VLMPluginResult::Ptr& result, const std::optional<std::string>& id) {
  if (auto delegate = commandDelegate()) delegate->sendPluginResult(result, id);
}

// Timers that have fired are dropped whenever a new one is added, which keeps the list from
// growing with each finish: call.
void PushPlugin::after(std::chrono::milliseconds delay, vlm::Task task) {
  std::erase_if(timers_, [](const vlm::OneShotTimer& timer) { return !timer.pending(); });
  timers_.emplace_back(delay, std::move(task));
}

// ---- registration ----

void PushPlugin::init(const VLMInvokedUrlCommand& command) {
  // A copy, because the background work below still needs the options after this call has
  // returned.
  const Json options = command.argumentAtIndex(0);
  if (push::registrationOptions(options).voip) {
    vlm::log("Push Plugin VoIP set to true");
    // The callback id is set before the VoIP registration starts, so that a token reported by
    // didUpdatePushCredentials has a callback to go to. This branch returns before the observers,
    // the plist and runRegistration, none of which it uses.
    callbackId = command.callbackId();
    if (auto* device = push()) device->registerVoIP(std::static_pointer_cast<PushPlugin>(shared_from_this()));
    return;
  }
  vlm::log("Push Plugin VoIP missing or false");
  registerObservers();
  // The messaging configuration is read from disk away from the main thread;
  // every field is then written on the main thread, in the registration's order.
  auto delegate = commandDelegate();
  if (!delegate) return;
  std::weak_ptr<PushPlugin> weak = std::static_pointer_cast<PushPlugin>(shared_from_this());
  const auto id = command.callbackId();
  delegate->runInBackground([weak, id, options] {
    Json plist;
    // A file that is absent or cannot be read leaves plist null, and the registration still goes
    // on with that.
    if (auto path = vlm::Bundle::mainBundle().pathForResource(push::kMessagingConfigurationFile, "plist"))
      plist = vlm::readPropertyListFile(*path).value_or(Json());
    // Only values and the weak pointer cross between the threads; the plugin itself is locked and
    // touched on the main thread alone.
    vlm::dispatchToMain([weak, id, options, plist] {
      if (auto self = weak.lock()) self->runRegistration(id, options, plist);
    });
  });
}

// Observers are registered once, however often the page calls init:, so no
// result arrives twice.
void PushPlugin::registerObservers() {
  if (observersRegistered_) return;
  observersRegistered_ = true;
  std::weak_ptr<PushPlugin> weak = std::static_pointer_cast<PushPlugin>(shared_from_this());
  if (auto* device = push())
    device->setMessagingTokenRefreshHandler([weak] {
      if (auto self = weak.lock()) self->onTokenRefresh();
    });
  keepObserver(vlm::NotificationCenter::defaultCenter().addObserver(
      pushPluginApplicationDidBecomeActiveNotification, nullptr, [weak](const vlm::Notification&) {
        // Each activation registers again if permission has been granted by then, for example
        // while the application was in the background.
        if (auto self = weak.lock()) self->handleNotificationSettingsWithAuthorizationOptions(0);
      }));
}

// Runs the registration in a fixed order: callback id and topics, badge, categories, permission,
// messaging mode, then any waiting notification. The callback id comes first because tokens and
// notifications are sent to it. A repeated init: runs all of it again with the new options.
void PushPlugin::runRegistration(const std::optional<std::string>& id, const Json& initArgument,
                                 const Json& messagingPlist) {
  const auto options = push::registrationOptions(initArgument);
  vlm::log("Push Plugin register called");
  // Replaces the id of an earlier init:, so tokens and notifications now go to the latest call.
  callbackId = id;
  fcmTopics = options.topics;

  // The badge number is touched only when the option is true, and is then set to 0; otherwise the
  // number stays as it was.
  if (!options.clearBadge) {
    vlm::log("PushPlugin.register: setting badge to false");
    clearBadge = false;
  } else {
    vlm::log("PushPlugin.register: setting badge to true");
    clearBadge = true;
    if (auto* device = push()) device->setApplicationIconBadgeNumber(0);
  }
  vlm::log(vlm::format("PushPlugin.register: clear badge is set to %d", clearBadge ? 1 : 0));

  // isInline is passed on as the message's "foreground", so messages say false until the field is
  // set again.
  isInline = false;
  vlm::log("PushPlugin.register: better button setup");
  auto categories = push::notificationCategories(options.categories, [](const std::string& key) {
    vlm::log("categories: key " + key);
    vlm::log("Adding category " + key);
  });
  if (auto* device = push()) device->setNotificationCategories(std::move(categories));

  // This only starts the registration. Its outcome comes back through the device-token hooks,
  // didRegister... or didFail....
  handleNotificationSettingsWithAuthorizationOptions(options.authorizationOptions);

  const auto messaging = push::messagingConfiguration(messagingPlist);
  // An empty sender id is stored as none, so messaging mode needs both the enabled flag and a
  // non-empty id. Enabled with an empty id therefore ends in the device-token branch.
  fcmSenderId = messaging.senderId.empty() ? std::nullopt : std::optional(messaging.senderId);
  vlm::log("FCM Sender ID " + (fcmSenderId ? *fcmSenderId : std::string("(null)")));
  if (messaging.enabled && fcmSenderId) {
    vlm::log("Using FCM Notification");
    usesFCM = true;
    std::weak_ptr<PushPlugin> weak = std::static_pointer_cast<PushPlugin>(shared_from_this());
    vlm::dispatchToMain([weak] {
      auto self = weak.lock();
      auto* device = self ? self->push() : nullptr;
      if (!device) return;
      // A second init: finds the client already configured and goes straight to reporting the
      // token.
      if (!device->messagingConfigured()) device->configureMessaging(*self->fcmSenderId);
      self->initRegistration();
    });
  } else {
    vlm::log("Using APNS Notification");
    usesFCM = false;
  }

  // Cleared first, then set only in messaging mode: with usesFCM false, the option has no effect.
  fcmSandbox = false;
  if (usesFCM && options.fcmSandbox) {
    vlm::log("Using FCM Sandbox");
    fcmSandbox = true;
  }

  // A notification that came before the page had a callback is still held here. It is delivered
  // after the delay, through the same method as later ones.
  if (notificationMessage) {
    std::weak_ptr<PushPlugin> weak = std::static_pointer_cast<PushPlugin>(shared_from_this());
    after(kWaitingNotificationDelay, [weak] {
      if (auto self = weak.lock()) self->notificationReceived();
    });
  }
}

void PushPlugin::askForNotifications(std::function<void(bool granted)> answer) {
  // The name is set in curly quotes, so a bundle called Foo asks: “Foo” Would Like to Send You
  // Notifications.
  const std::string name = vlm::Bundle::mainBundle().displayNameOrIdentifier();
  askToAllow("\u201c" + name + "\u201d Would Like to Send You Notifications",
             "Notifications may include alerts, sounds and icon badges.", "Allow", "Don't Allow", std::move(answer));
}

// Registers for remote notifications as far as the recorded permission allows: at once when
// granted, not at all when denied, and after asking when undecided. The options count only as zero
// or non-zero here; their single bits are not passed on.
void PushPlugin::handleNotificationSettingsWithAuthorizationOptions(unsigned options) {
  auto* store = permissions();
  if (!store) return;
  std::weak_ptr<PushPlugin> weak = std::static_pointer_cast<PushPlugin>(shared_from_this());
  // Shared by the granted case and the answer to the question. The plugin is looked up again on
  // the main loop, since it may be gone by the time the task runs.
  auto registerOnMain = [weak] {
    vlm::dispatchToMain([weak] {
      auto self = weak.lock();
      if (auto* device = self ? self->push() : nullptr) device->registerForRemoteNotifications();
    });
  };
  // There is no default case, so a compiler that checks enum switches can point out a status added
  // later.
  switch (store->status(kNotificationsPermission)) {
    case svc::AuthorizationStatus::Authorized:
    case svc::AuthorizationStatus::Provisional:
      return registerOnMain();
    case svc::AuthorizationStatus::Denied:
    case svc::AuthorizationStatus::AuthorizedWhenInUse:  // location's kinds, not recorded for notifications
    case svc::AuthorizationStatus::AuthorizedAlways:
      return;
    case svc::AuthorizationStatus::NotDetermined:
      // Asking needs something to ask for: the activation check (no options)
      // never raises the question.
      if (options == 0) return;
      store->request(
          kNotificationsPermission,
          [weak](std::function<void(bool)> answer) {
            // The store is waiting for an answer, so it gets a refusal when the plugin no longer
            // exists.
            if (auto self = weak.lock()) self->askForNotifications(std::move(answer));
            else answer(false);
          },
          [registerOnMain](svc::AuthorizationStatus status) {
            if (status == svc::AuthorizationStatus::Authorized) registerOnMain();
          });
      return;
  }
}

void PushPlugin::didRegisterForRemoteNotificationsWithDeviceToken(const Bytes& token) {
  const std::string hex = push::hexadecimalStringFromData(token);
  // Without a callback id there is nobody to tell, so the token is logged and not kept.
  if (!callbackId) {
    vlm::log("Unexpected call to didRegisterForRemoteNotificationsWithDeviceToken, ignoring: " + hex);
    return;
  }
  vlm::log("Push Plugin register success: " + hex);
  // An empty token is reported as an error in both modes, because this test comes before the one
  // on usesFCM.
  if (hex.empty()) return failWithMessage(callbackId, "No device token", std::nullopt);
  // In messaging-library mode the library's token is reported instead (initRegistration).
  if (!usesFCM) registerWithToken(hex);
}

void PushPlugin::didFailToRegisterForRemoteNotificationsWithError(const std::string& localizedDescription) {
  if (!callbackId) {
    vlm::log("Unexpected call to didFailToRegisterForRemoteNotificationsWithError, ignoring: " + localizedDescription);
    return;
  }
  vlm::log("Push Plugin register failed");
  failWithMessage(callbackId, "", localizedDescription);
}

// The callback is kept open because the same id later carries notifications and refreshed tokens.
// usesFCM must hold the chosen mode by now, as it decides the type sent with the token.
void PushPlugin::registerWithToken(const std::string& token) {
  auto result = VLMPluginResult::resultWithStatusMessageAsDictionary(
      Status::OK, Json{{"registrationId", token}, {"registrationType", usesFCM ? "FCM" : "APNS"}});
  result->setKeepCallbackAsBool(true);
  send(result, callbackId);
}

void PushPlugin::failWithMessage(const std::optional<std::string>& id, const std::string& message,
                                 const std::optional<std::string>& errorDescription) {
  // "No device token" without a description is sent as it is; with the description "timeout", a
  // message "A" becomes "A - timeout".
  const std::string text = errorDescription ? message + " - " + *errorDescription : message;
  send(VLMPluginResult::resultWithStatusMessageAsString(Status::Error, text), id);
}

void PushPlugin::successWithMessage(const std::optional<std::string>& id, const std::string& message) {
  // A command that has no callback id gets no answer.
  if (!id) return;
  send(VLMPluginResult::resultWithStatusMessageAsString(Status::OK, message), id);
}

// Reports the messaging token to the page and subscribes to the topics of the last registration.
// It is reached from runRegistration and from each token refresh, so a token that is not there yet
// is reported when the refresh arrives.
void PushPlugin::initRegistration() {
  auto* device = push();
  // Without a push service the token is empty too, so the return below also covers the uses of
  // device further down.
  const auto token = device ? device->messagingToken() : std::nullopt;
  if (!token) {
    vlm::log("FCM token is null");
    return;
  }
  vlm::log("FCM Registration Token: " + *token);
  fcmRegistrationToken = token;
  // Topics are subscribed again for every token reported, including a refreshed one.
  for (const auto& topic : fcmTopics) {
    vlm::log("subscribe to topic: " + topic);
    device->subscribeToTopic(topic);
  }
  registerWithToken(*token);
}

void PushPlugin::onTokenRefresh() {
  vlm::log("The FCM registration token needs to be changed.");
  initRegistration();
}

// ---- VoIP ----

void PushPlugin::didUpdatePushCredentials(const Bytes& token) {
  if (token.empty()) {
    vlm::log("VoIPPush Plugin register error - No device token:");
    return failWithMessage(callbackId, "No device token", std::nullopt);
  }
  vlm::log("VoIPPush Plugin register success");
  registerWithToken(push::hexadecimalStringFromData(token));
}

// The payload takes the same path as other notifications. If there is no callback id yet, it stays
// in notificationMessage.
void PushPlugin::didReceiveIncomingPush(const Json& payload) {
  vlm::log("VoIP Notification received");
  notificationMessage = payload;
  notificationReceived();
}

// ---- delivery ----

void PushPlugin::notificationReceived() {
  vlm::log("Notification received");
  // Both halves are needed, and they can come in either order. Returning here leaves the payload
  // in place for a later call.
  if (!notificationMessage || !callbackId) return;
  std::vector<std::string> apsKeys;
  // Both flags are read at delivery, not when the notification arrived.
  Json message = push::notificationMessage(*notificationMessage, isInline, coldstart, &apsKeys);
  for (const auto& key : apsKeys) vlm::log("Push Plugin key: " + key);
  auto result = VLMPluginResult::resultWithStatusMessageAsDictionary(Status::OK, std::move(message));
  result->setKeepCallbackAsBool(true);
  send(result, callbackId);
  // coldstart applies to one delivered message; the next says false unless the flag is set again.
  // Dropping the payload makes a further call, such as the delayed one from runRegistration, do
  // nothing.
  coldstart = false;
  notificationMessage.reset();
}

void PushPlugin::finish(const VLMInvokedUrlCommand& command) {
  vlm::log("Push Plugin finish called");
  const Json argument = command.argumentAtIndex(0);
  // No argument means the key "handler"; the number 7 means the key "7".
  const auto key = argument.is_null() ? std::optional<std::string>(push::kDefaultHandlerKey)
                                      : push::handlerKeyFromArgument(argument);
  if (!key) {
    send(VLMPluginResult::resultWithStatusMessageAsString(Status::Error, "finish needs a handler key (a text or a number)"),
         command.callbackId());
    return;
  }
  std::weak_ptr<PushPlugin> weak = std::static_pointer_cast<PushPlugin>(shared_from_this());
  // The key is captured by value because the argument is gone when the timer fires. The handler is
  // looked up only then, so one stored during the delay is still found.
  after(kFinishDelay, [weak, key = *key] {
    if (auto self = weak.lock()) self->stopBackgroundTask(key);
  });
  send(VLMPluginResult::resultWithStatus(Status::OK), command.callbackId());
}

// Runs the completion handler stored under the key. An unknown key, or one already used, does
// nothing, so finish: can be called twice with the same id.
void PushPlugin::stopBackgroundTask(const std::string& key) {
  vlm::log("Push Plugin stopBackgroundTask called");
  if (handlerObj.empty()) return;
  vlm::log("Push Plugin handlerObj");
  auto it = handlerObj.find(key);
  if (it == handlerObj.end()) return;
  // A handler runs once: it leaves the table as it is taken.
  completionHandler = std::move(it->second);
  handlerObj.erase(it);
  // The table may hold an empty function, and calling one would throw.
  if (!completionHandler) return;
  // A desktop application's background time has no limit.
  vlm::log(vlm::format("Push Plugin: stopBackgroundTask (remaining t: %f)", std::numeric_limits<double>::max()));
  completionHandler(svc::BackgroundFetchResult::NewData);
  // Emptying the field releases whatever the handler had captured.
  completionHandler = nullptr;
}

// ---- the other actions ----

void PushPlugin::unregister(const VLMInvokedUrlCommand& command) {
  const Json topics = command.argumentAtIndex(0);
  auto* device = push();
  // Only a list with entries means topics; an empty list counts like no list and unregisters from
  // remote notifications altogether.
  if (topics.is_array() && !topics.empty()) {
    for (const auto& topic : topics) {
      // Entries that are not text are passed over: ["a", 5] unsubscribes from "a" alone.
      if (!topic.is_string()) continue;
      vlm::log("unsubscribe from topic: " + topic.get<std::string>());
      if (device) device->unsubscribeFromTopic(topic.get<std::string>());
    }
  } else if (device) {
    device->unregisterForRemoteNotifications();
  }
  // Answered with topics too, so the page's call ends either way.
  successWithMessage(command.callbackId(), "unregistered");
}

void PushPlugin::subscribe(const VLMInvokedUrlCommand& command) {
  const Json topic = command.argumentAtIndex(0);
  // A topic that is not text ends the call here, before the push service is reached.
  if (!topic.is_string()) return successWithMessage(command.callbackId(), "There is no topic to subscribe");
  const std::string name = topic.get<std::string>();
  vlm::log("subscribe from topic: " + name);
  if (auto* device = push()) device->subscribeToTopic(name);
  vlm::log("Successfully subscribe to topic " + name);
  successWithMessage(command.callbackId(), "Successfully subscribe to topic " + name);
}

void PushPlugin::unsubscribe(const VLMInvokedUrlCommand& command) {
  const Json topic = command.argumentAtIndex(0);
  if (!topic.is_string()) return successWithMessage(command.callbackId(), "There is no topic to unsubscribe");
  const std::string name = topic.get<std::string>();
  vlm::log("unsubscribe from topic: " + name);
  if (auto* device = push()) device->unsubscribeFromTopic(name);
  vlm::log("Successfully unsubscribe from topic " + name);
  successWithMessage(command.callbackId(), "Successfully unsubscribe from topic " + name);
}

void PushPlugin::hasPermission(const VLMInvokedUrlCommand& command) {
  auto* app = vlm::ui::Application::shared();
  auto delegate = app ? app->delegate() : nullptr;
  if (!delegate) return;
  std::weak_ptr<PushPlugin> weak = std::static_pointer_cast<PushPlugin>(shared_from_this());
  const auto id = command.callbackId();
  // The answer may come after this call has returned, so the callback id is captured by value.
  delegate->checkUserHasRemoteNotificationsEnabledWithCompletionHandler([weak, id](bool enabled) {
    if (auto self = weak.lock())
      self->send(VLMPluginResult::resultWithStatusMessageAsDictionary(Status::OK, Json{{"isEnabled", enabled}}), id);
  });
}

void PushPlugin::setApplicationIconBadgeNumber(const VLMInvokedUrlCommand& command) {
  const Json options = command.argumentAtIndex(0);
  // Options without "badge", or that are no object, mean 0: {"badge": 3} sets 3 and {} clears the
  // badge.
  const Json badge = options.is_object() && options.contains("badge") ? options["badge"] : Json(0);
  const int number = static_cast<int>(vlm::platformIntegerValue(badge));
  if (auto* device = push()) device->setApplicationIconBadgeNumber(number);
  successWithMessage(command.callbackId(), vlm::format("app badge count set to %d", number));
}

void PushPlugin::getApplicationIconBadgeNumber(const VLMInvokedUrlCommand& command) {
  auto* device = push();
  // Without a push service the answer is 0, so the page's call still ends.
  send(VLMPluginResult::resultWithStatusMessageAsInt(Status::OK, device ? device->applicationIconBadgeNumber() : 0),
       command.callbackId());
}

void PushPlugin::clearAllNotifications(const VLMInvokedUrlCommand& command) {
  if (auto* device = push()) device->setApplicationIconBadgeNumber(0);
  successWithMessage(command.callbackId(), "cleared all notifications");
}

void PushPlugin::clearNotification(const VLMInvokedUrlCommand& command) {
  const Json id = command.argumentAtIndex(0);
  // Texts, numbers and booleans pass as ids; a missing id or a container is refused before the
  // service is asked.
  if (id.is_null() || id.is_object() || id.is_array()) {
    send(VLMPluginResult::resultWithStatusMessageAsString(Status::Error, "clearNotification needs a notification id"),
         command.callbackId());
    return;
  }
  auto* device = push();
  if (!device) return;
  std::weak_ptr<PushPlugin> weak = std::static_pointer_cast<PushPlugin>(shared_from_this());
  const auto callback = command.callbackId();
  // The page is answered from the removal's callback, not before it. The id's text is made now and
  // captured, because the answer quotes it.
  device->removeDeliveredNotifications(id, [weak, callback, text = textOf(id)] {
    if (auto self = weak.lock()) self->successWithMessage(callback, "Cleared notification with ID: " + text);
  });
}
