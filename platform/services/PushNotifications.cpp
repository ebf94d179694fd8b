/*
 * Routes an incoming push to the application's delegate and derives the title and body a
 * notification shows, treating absent parts of the payload as null.
 */
#include "platform/services/PushNotifications.h"

namespace vlm::services {

namespace {
// Gives a shared null for a non-object or an absent key, so lookups can be chained; otherwise the
// reference points into `object`, which must outlive it.
const Json& member(const Json& object, const char* key) {
  static const Json none;
  if (!object.is_object()) return none;
  const auto it = object.find(key);
  return it == object.end() ? none : *it;
}
std::string textOf(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_null()) return "";
  return value.dump();
}
}  // namespace

void deliverPush(PushNotificationsDelegate& delegate, const Json& payload, bool active,
                 const std::function<void(const Json&)>& show,
                 std::function<void(BackgroundFetchResult)> completion) {
  if (active && !isSilentNotification(payload)) {
    delegate.willPresentNotification(payload, [] {});
    return;
  }
  // `show` runs before the delegate gets the payload, and in the background a silent push goes
  // through it too.
  if (!active && show) show(payload);
  delegate.didReceiveRemoteNotification(payload, std::move(completion));
}

NotificationText notificationText(const Json& payload) {
  const Json& aps = member(payload, "aps");
  const Json& alert = member(aps, "alert");
  NotificationText text;
  text.title = textOf(member(aps, "title"));
  if (alert.is_object()) {
    // The alert's title wins: "A" in aps and "B" in alert give "B", while a missing alert title
    // leaves "A".
    if (!member(alert, "title").is_null()) text.title = textOf(member(alert, "title"));
    text.body = textOf(member(alert, "body"));
  } else {
    text.body = textOf(alert);
  }
  return text;
}

const char* backgroundFetchResultName(BackgroundFetchResult result) {
  switch (result) {
    case BackgroundFetchResult::NewData: return "newData";
    case BackgroundFetchResult::NoData: return "noData";
    case BackgroundFetchResult::Failed: return "failed";
  }
  return "failed";
}

}  // namespace vlm::services
