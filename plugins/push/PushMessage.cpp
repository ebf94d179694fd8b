/*
 * Translates between push data as JSON and the structures the push plugin works with: incoming
 * payloads become messages for the page, and the page's options become authorization flags, topics
 * and notification categories. The functions are independent and keep no state. Most malformed
 * input is skipped or left at its default rather than reported, so one bad entry does not spoil
 * the rest.
 */
#include "plugins/push/PushMessage.h"

#include "platform/runtime/StringTruth.h"

namespace push {

namespace svc = vlm::services;

// Known aps fields move to the top level and everything else is flattened into additionalData. For
// example {"aps": {"alert": {"title": "A", "body": "B"}, "badge": 3}, "notId": 7} gives title "A",
// message "B", count 3 and additionalData with notId 7 plus the two flags. Names of aps entries
// are appended to `apsKeys` if it is given; the list is not cleared first.
Json notificationMessage(const Json& payload, bool foreground, bool coldstart, std::vector<std::string>* apsKeys) {
  Json message = Json::object();
  Json additionalData = Json::object();
  if (payload.is_object()) {
    for (const auto& [key, value] : payload.items()) {
      // An "aps" entry that is not an object has no fields to sort, so it is passed on whole like
      // any custom key.
      if (key != "aps" || !value.is_object()) {
        additionalData[key] = value;
        continue;
      }
      for (const auto& [apsKey, apsValue] : value.items()) {
        if (apsKeys) apsKeys->push_back(apsKey);
        if (apsKey == "alert") {
          if (!apsValue.is_object()) {
            message["message"] = apsValue;
            continue;
          }
          for (const auto& [alertKey, alertValue] : apsValue.items()) {
            if (alertKey == "body") message["message"] = alertValue;
            else if (alertKey == "title") message["title"] = alertValue;
            else additionalData[alertKey] = alertValue;
          }
        } else if (apsKey == "title") {
          // Shares its field with the title inside an alert object; if both are present, the one
          // visited last stays.
          message["title"] = apsValue;
        } else if (apsKey == "badge") {
          message["count"] = apsValue;
        } else if (apsKey == "sound" || apsKey == "image") {
          message[apsKey] = apsValue;
        } else {
          additionalData[apsKey] = apsValue;
        }
      }
    }
  }
  // Set after the loop so that payload entries with these names cannot override the real state.
  additionalData["foreground"] = foreground;
  additionalData["coldstart"] = coldstart;
  message["additionalData"] = std::move(additionalData);
  return message;
}

std::optional<std::string> handlerKeyFromArgument(const Json& argument) {
  if (argument.is_string()) return argument.get<std::string>();
  if (argument.is_number_integer()) return argument.dump();
  if (argument.is_number_float()) {
    const double value = argument.get<double>();
    if (value == static_cast<double>(static_cast<long long>(value))) return std::to_string(static_cast<long long>(value));
    return argument.dump();
  }
  return std::nullopt;
}

// Only a top-level notId is considered; a missing or unusable one falls back to the shared default
// key.
std::string handlerKey(const Json& payload) {
  if (payload.is_object()) {
    if (auto it = payload.find("notId"); it != payload.end())
      if (auto key = handlerKeyFromArgument(*it)) return *key;
  }
  return kDefaultHandlerKey;
}

RegistrationOptions registrationOptions(const Json& initArgument) {
  RegistrationOptions options;
  static const Json none = Json::object();
  // Points at an empty object until a valid "ios" section is found, so the lookups below need no
  // null check.
  const Json* ios = &none;
  if (initArgument.is_object())
    if (auto it = initArgument.find("ios"); it != initArgument.end() && it->is_object()) ios = &*it;
  auto truth = [&](const char* key) {
    auto it = ios->find(key);
    return it != ios->end() && vlm::platformBoolValue(*it);
  };
  options.voip = truth("voip");
  if (truth("badge")) options.authorizationOptions |= svc::UNAuthorizationOptionBadge;
  if (truth("sound")) options.authorizationOptions |= svc::UNAuthorizationOptionSound;
  if (truth("alert")) options.authorizationOptions |= svc::UNAuthorizationOptionAlert;
  options.clearBadge = truth("clearBadge");
  options.fcmSandbox = truth("fcmSandbox");
  // Copied in whatever shape it has; notificationCategories checks it later.
  if (auto it = ios->find("categories"); it != ios->end()) options.categories = *it;
  if (auto it = ios->find("topics"); it != ios->end() && it->is_array())
    for (const auto& topic : *it)
      if (topic.is_string()) options.topics.push_back(topic.get<std::string>());
  return options;
}

// A string "callback" is required because it becomes the action's identifier; a missing title is
// tolerated.
std::optional<svc::NotificationAction> createAction(const Json& action) {
  if (!action.is_object()) return std::nullopt;
  const auto callback = action.find("callback");
  if (callback == action.end() || !callback->is_string()) return std::nullopt;
  svc::NotificationAction result;
  result.identifier = callback->get<std::string>();
  if (auto title = action.find("title"); title != action.end() && title->is_string()) result.title = title->get<std::string>();
  auto truth = [&](const char* key) {
    auto it = action.find(key);
    return it != action.end() && vlm::platformBoolValue(*it);
  };
  result.foreground = truth("foreground");
  result.destructive = truth("destructive");
  return result;
}

std::vector<svc::NotificationCategory> notificationCategories(const Json& categories,
                                                              const std::function<void(const std::string&)>& onCategory) {
  std::vector<svc::NotificationCategory> result;
  if (!categories.is_object()) return result;
  for (const auto& [identifier, members] : categories.items()) {
    // Called before the members are examined, so it also reports categories that end up without
    // actions. Those are still returned.
    if (onCategory) onCategory(identifier);
    svc::NotificationCategory category{identifier, {}};
    if (members.is_object()) {
      // The fixed list sets the order of the actions, independent of the order in the JSON object.
      for (const char* slot : {"yes", "no", "maybe"}) {
        auto it = members.find(slot);
        if (it == members.end()) continue;
        if (auto action = createAction(*it)) category.actions.push_back(std::move(*action));
      }
    }
    result.push_back(std::move(category));
  }
  return result;
}

MessagingConfiguration messagingConfiguration(const Json& plist) {
  MessagingConfiguration configuration;
  if (!plist.is_object()) return configuration;
  if (auto it = plist.find("SenderID"); it != plist.end() && it->is_string()) configuration.senderId = it->get<std::string>();
  if (auto it = plist.find("MessagingEnabled"); it != plist.end()) configuration.enabled = vlm::platformBoolValue(*it);
  return configuration;
}

// Writes the high half of each byte first and keeps leading zeros, so byte 15 becomes "0f" and the
// text is exactly twice as long as the data.
std::string hexadecimalStringFromData(const Bytes& data) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(data.size() * 2);
  for (auto byte : data) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0xf];
  }
  return text;
}

}  // namespace push
