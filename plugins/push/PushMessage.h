#pragma once
// The pure parts of the push plugin: the JSON message a page receives for a
// notification payload, the registration options, the notification
// categories and the key a completion handler is kept under.
#include <optional>
#include <string>
#include <vector>

#include "platform/runtime/Json.h"
#include "platform/services/PushNotifications.h"

namespace push {

// The message of a notification: "aps" -> "alert" (its "body" and "title"
// when an object, else itself as "message"), "title", "badge" as "count",
// "sound", "image" on top; every other entry of "aps" and of the payload in
// "additionalData", which also gets "foreground" and "coldstart". An "aps"
// that is not an object is an ordinary entry. `apsKeys` (when given) receives
// the keys of "aps" in order, for the log.
Json notificationMessage(const Json& payload, bool foreground, bool coldstart,
                         std::vector<std::string>* apsKeys = nullptr);

// The key a completion handler of `payload` is kept under: its top-level
// "notId" as text (7 and "7" are the same key), else "handler".
std::string handlerKey(const Json& payload);
inline constexpr const char* kDefaultHandlerKey = "handler";
// A key the page passes back to finish:, read the same way; nullopt when it
// is neither a text nor a number.
std::optional<std::string> handlerKeyFromArgument(const Json& argument);

// The "ios" member of init:'s options, read once.
struct RegistrationOptions {
  bool voip = false;
  unsigned authorizationOptions = 0;  // UNAuthorizationOption bits
  bool clearBadge = false;
  bool fcmSandbox = false;
  Json categories;                    // the "categories" member as given (null when absent)
  std::vector<std::string> topics;
};
RegistrationOptions registrationOptions(const Json& initArgument);

// One action button; nullopt when `action` is not an object or has no
// "callback" text to come back with.
std::optional<vlm::services::NotificationAction> createAction(const Json& action);
// The categories of the "categories" option: for each id, the actions under
// "yes", "no" and "maybe", in that order, skipping members that are not
// action objects. `onCategory` is told each id (for the log).
std::vector<vlm::services::NotificationCategory> notificationCategories(
    const Json& categories, const std::function<void(const std::string&)>& onCategory = nullptr);

// The push-messaging client's configuration, from PushMessaging.plist in the
// bundle: "SenderID" (text) and "MessagingEnabled" (truth rule).
struct MessagingConfiguration {
  std::string senderId;
  bool enabled = false;
};
MessagingConfiguration messagingConfiguration(const Json& plist);
inline constexpr const char* kMessagingConfigurationFile = "PushMessaging";  // .plist

// Lowercase hexadecimal, two digits per byte; empty for no bytes.
std::string hexadecimalStringFromData(const Bytes& data);

}  // namespace push
