/*
 * Simulates push registration, arriving pushes and taps on notifications, reporting them to the
 * app's weakly held delegates. A push goes to the VoIP delegate once one was registered, otherwise
 * through deliverPush, which gets show as the callback that logs a notification and adds it to the
 * delivered list. Taps and a launch notification both end in respond; the launch one waits for
 * setDelegate, so its scenario has to be applied before that. Registration answers come on a later
 * main-loop turn, while refreshTokens calls its receivers directly. The registered categories
 * supply the buttons that show lists and tap accepts.
 */
#include "platform/sim/SimPushNotifications.h"

#include <random>

#include "platform/runtime/Log.h"
#include "platform/runtime/MainLoop.h"
#include "platform/ui/Application.h"

namespace vlm::sim {

namespace svc = vlm::services;

namespace {

// Tokens are deterministic: the n-th token of a run is the same on every run.
Bytes makeToken(std::mt19937& generator) {
  Bytes token(32);
  for (auto& byte : token) byte = static_cast<std::uint8_t>(generator() & 0xff);
  return token;
}

std::string hex(const Bytes& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (auto byte : bytes) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0xf];
  }
  return text;
}

// One generator serves the whole process, so a second SimPushNotifications continues the sequence
// instead of repeating it, and adding or reordering draws changes the tokens that follow.
std::mt19937& tokenGenerator() {
  static std::mt19937 generator(20261214);
  return generator;
}

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

// Lets ids compare across JSON types: the number 7 and the string "7" give the same text.
std::string textOf(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_null()) return "";
  return value.dump();
}

// Yields a null value for a missing key or a non-object, so lookups can be nested without checks;
// a found member is a reference into `object` and lives no longer than it.
const Json& member(const Json& object, const char* key) {
  static const Json none;
  if (!object.is_object()) return none;
  const auto it = object.find(key);
  return it == object.end() ? none : *it;
}

vlm::ui::Application::State applicationState() {
  auto* app = vlm::ui::Application::shared();
  return app ? app->applicationState() : vlm::ui::Application::State::Inactive;
}

}  // namespace

SimPushNotifications::SimPushNotifications() {
  deviceToken_ = makeToken(tokenGenerator());
  voipToken_ = makeToken(tokenGenerator());
}

void SimPushNotifications::setDelegate(std::weak_ptr<svc::PushNotificationsDelegate> delegate) {
  delegate_ = std::move(delegate);
  if (launchResponse_) {
    // Taken out and reset before respond, so a delegate that calls setDelegate from its response
    // handler does not get the launch tap twice.
    auto [payload, action] = std::move(*launchResponse_);
    launchResponse_.reset();
    respond(payload, action);
  }
}

void SimPushNotifications::applyScenario(const Json& scenario) {
  if (!scenario.is_object()) return;
  if (auto it = scenario.find("launchNotification"); it != scenario.end() && it->is_object()) {
    const Json& payload = member(*it, "payload");
    const Json& action = member(*it, "action");
    if (payload.is_object())
      launchResponse_.emplace(payload, action.is_string() ? action.get<std::string>()
                                                          : svc::UNNotificationDefaultActionIdentifier);
  }
  // An absent "pushRegistrationError" leaves an earlier error standing; only an explicit null
  // clears it.
  if (auto it = scenario.find("pushRegistrationError"); it != scenario.end()) {
    if (it->is_string()) registrationError_ = it->get<std::string>();
    if (it->is_null()) registrationError_.reset();
  }
}

void SimPushNotifications::setNotificationCategories(std::vector<svc::NotificationCategory> categories) {
  categories_ = std::move(categories);
}

void SimPushNotifications::removeDeliveredNotifications(const Json& notId, std::function<void()> completion) {
  const std::string wanted = textOf(notId);
  std::erase_if(delivered_, [&](const Json& payload) {
    const Json& id = member(payload, "notId");
    // The null check keeps payloads without an id, which would otherwise match an empty `wanted`.
    const bool match = !id.is_null() && textOf(id) == wanted;
    if (match) vlm::log("velum-sim: removed notification " + wanted);
    return match;
  });
  if (completion) completion();
}

void SimPushNotifications::setApplicationIconBadgeNumber(int badge) {
  badge_ = badge;
  vlm::log("velum-sim: badge " + std::to_string(badge));
}

void SimPushNotifications::registerForRemoteNotifications() {
  registered_ = true;
  // The delegate, error and token are read when the task runs, so a change made after this call
  // still counts. The task holds a plain `this`, so the object must outlive it.
  vlm::dispatchToMain([this] {
    auto delegate = delegate_.lock();
    if (!delegate) return;
    if (registrationError_) return delegate->didFailToRegisterForRemoteNotificationsWithError(*registrationError_);
    delegate->didRegisterForRemoteNotificationsWithDeviceToken(deviceToken_);
  });
}

void SimPushNotifications::unregisterForRemoteNotifications() { registered_ = false; }

// Until this runs, messagingToken() is null. The token uses the first 32 of the 64 hex characters
// that the 32-byte device token gives.
void SimPushNotifications::configureMessaging(const std::string& senderId) {
  messagingConfigured_ = true;
  // The desktop's registration token is the distributor's endpoint; the
  // simulated one has the same shape.
  messagingToken_ = "https://push.velum-sim.invalid/" + senderId + "/" + hex(deviceToken_).substr(0, 32);
}

void SimPushNotifications::subscribeToTopic(const std::string& topic) {
  vlm::log("velum-sim: subscribed to topic " + topic);
}

void SimPushNotifications::unsubscribeFromTopic(const std::string& topic) {
  vlm::log("velum-sim: unsubscribed from topic " + topic);
}

void SimPushNotifications::registerVoIP(std::weak_ptr<svc::VoIPPushDelegate> delegate) {
  voip_ = std::move(delegate);
  voipRegistered_ = true;
  vlm::dispatchToMain([this] {
    if (auto voip = voip_.lock()) voip->didUpdatePushCredentials(voipToken_);
  });
}

void SimPushNotifications::refreshTokens() {
  // New tokens are drawn even with nobody registered, so a later registration reports them.
  deviceToken_ = makeToken(tokenGenerator());
  voipToken_ = makeToken(tokenGenerator());
  if (registered_) {
    if (auto delegate = delegate_.lock()) delegate->didRegisterForRemoteNotificationsWithDeviceToken(deviceToken_);
  }
  if (messagingConfigured_) {
    // Stored before the handler runs, because the handler gets no argument and can only learn the
    // new token through messagingToken().
    messagingToken_ = "https://push.velum-sim.invalid/refreshed/" + hex(deviceToken_).substr(0, 32);
    if (tokenRefresh_) tokenRefresh_();
  }
  if (voipRegistered_) {
    if (auto voip = voip_.lock()) voip->didUpdatePushCredentials(voipToken_);
  }
}

// The pointer refers into categories_ and is good only until setNotificationCategories replaces
// them.
const svc::NotificationCategory* SimPushNotifications::categoryOf(const Json& payload) const {
  const Json& category = member(member(payload, "aps"), "category");
  if (!category.is_string()) return nullptr;
  for (const auto& c : categories_)
    if (c.identifier == category.get_ref<const std::string&>()) return &c;
  return nullptr;
}

void SimPushNotifications::show(const Json& payload) {
  const auto text = svc::notificationText(payload);
  if (text.title.empty() && text.body.empty()) return;  // nothing to show
  std::string line = "velum-sim: notification " + quoted(text.title) + " " + quoted(text.body);
  if (const auto* category = categoryOf(payload))
    for (const auto& action : category->actions) line += " " + quoted(action.title);
  vlm::log(line);
  delivered_.push_back(payload);
}

std::optional<std::string> SimPushNotifications::receivePush(const Json& payload) {
  if (!payload.is_object()) return "the payload is not a JSON object";
  if (voipRegistered_) {
    auto voip = voip_.lock();
    // There is no fallback to the ordinary delegate: nothing resets voipRegistered_ once
    // registerVoIP has run, so a vanished VoIP delegate means refusal.
    if (!voip) return "the app no longer takes VoIP pushes";
    voip->didReceiveIncomingPush(payload);
    return std::nullopt;
  }
  auto delegate = delegate_.lock();
  if (!delegate) return "the app takes no notifications";
  svc::deliverPush(*delegate, payload, applicationState() == vlm::ui::Application::State::Active,
                   [this](const Json& shown) { show(shown); }, [](svc::BackgroundFetchResult result) {
                     vlm::log(std::string("velum-sim: background fetch ") + svc::backgroundFetchResultName(result));
                   });
  return std::nullopt;
}

// The payload is not looked up in delivered_, nor removed from it. With the app in the background,
// a foreground tap calls enterForeground, then respond, then becomeActive, so the delegate hears
// the response between the two lifecycle notifications. An app that is merely inactive skips the
// first step, and a background button moves no state here.
std::optional<std::string> SimPushNotifications::tap(const Json& payload,
                                                     const std::optional<std::string>& actionIdentifier) {
  if (!payload.is_object()) return "the payload is not a JSON object";
  if (delegate_.expired()) return "the app takes no notifications";
  bool foreground = true;
  if (actionIdentifier) {
    const auto* category = categoryOf(payload);
    const svc::NotificationAction* action = nullptr;
    if (category)
      for (const auto& a : category->actions)
        if (a.identifier == *actionIdentifier) action = &a;
    if (!action) return "the notification has no action \"" + *actionIdentifier + "\"";
    foreground = action->foreground;
  }
  auto* app = vlm::ui::Application::shared();
  const bool wasActive = applicationState() == vlm::ui::Application::State::Active;
  if (foreground && !wasActive && app && applicationState() == vlm::ui::Application::State::Background)
    app->enterForeground();
  respond(payload, actionIdentifier.value_or(svc::UNNotificationDefaultActionIdentifier));
  if (foreground && !wasActive && app) app->becomeActive();
  return std::nullopt;
}

void SimPushNotifications::respond(const Json& payload, const std::string& actionIdentifier) {
  auto delegate = delegate_.lock();
  if (!delegate) return;
  delegate->didReceiveNotificationResponse(payload, actionIdentifier,
                                           [] { vlm::log("velum-sim: notification response completed"); });
}

}  // namespace vlm::sim
