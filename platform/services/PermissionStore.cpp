#include "platform/services/PermissionStore.h"

#include <algorithm>

#include "platform/runtime/MainLoop.h"
#include "platform/runtime/NotificationCenter.h"
#include "platform/runtime/Sandbox.h"
#include "platform/runtime/UserDefaults.h"

namespace vlm::services {

namespace {
constexpr std::pair<AuthorizationStatus, const char*> kStatusNames[] = {
    {AuthorizationStatus::NotDetermined, "notDetermined"},
    {AuthorizationStatus::Denied, "denied"},
    {AuthorizationStatus::Authorized, "authorized"},
    {AuthorizationStatus::Provisional, "provisional"},
    {AuthorizationStatus::AuthorizedWhenInUse, "whenInUse"},
    {AuthorizationStatus::AuthorizedAlways, "always"},
};
}  // namespace

const char* authorizationStatusName(AuthorizationStatus status) {
  for (const auto& [value, name] : kStatusNames)
    if (value == status) return name;
  return "notDetermined";
}

std::optional<AuthorizationStatus> authorizationStatusFromName(std::string_view name) {
  for (const auto& [value, text] : kStatusNames)
    if (name == text) return value;
  return std::nullopt;
}

const std::vector<std::string>& PermissionStore::knownPermissions() {
  static const std::vector<std::string> names = {
      "notifications", "camera", "location",
      // Permission diagnostics
      "microphone", "photos", "contacts", "calendar", "reminders", "motion", "bluetooth",
  };
  return names;
}

bool PermissionStore::isKnownPermission(std::string_view name) {
  const auto& names = knownPermissions();
  return std::find(names.begin(), names.end(), name) != names.end();
}

PermissionStore::PermissionStore(std::string filePath) : path_(std::move(filePath)) {}
PermissionStore::~PermissionStore() = default;

UserDefaults& PermissionStore::storeLocked() {
  if (!store_) store_ = std::make_unique<UserDefaults>(path_.empty() ? Sandbox::library() + "/Permissions.json" : path_);
  return *store_;
}

AuthorizationStatus PermissionStore::status(const std::string& name) {
  std::lock_guard lock(mutex_);
  const Json value = storeLocked().objectForKey(name);
  if (!value.is_string()) return AuthorizationStatus::NotDetermined;
  return authorizationStatusFromName(value.get<std::string>()).value_or(AuthorizationStatus::NotDetermined);
}

bool PermissionStore::setStatus(const std::string& name, AuthorizationStatus status) {
  if (!isKnownPermission(name)) return false;
  bool changed = false;
  bool written = false;
  {
    std::lock_guard lock(mutex_);
    auto& store = storeLocked();
    const Json before = store.objectForKey(name);
    if (status == AuthorizationStatus::NotDetermined) {
      store.removeObjectForKey(name);
      changed = !before.is_null();
    } else {
      store.setObject(name, authorizationStatusName(status));
      changed = before != Json(authorizationStatusName(status));
    }
    written = store.synchronize();
  }
  if (changed) {
    Json info{{"name", name}, {"status", authorizationStatusName(status)}};
    auto post = [info = std::move(info)] {
      NotificationCenter::defaultCenter().post(VLMPermissionStatusDidChangeNotification, nullptr, info);
    };
    if (isMainThread()) {
      post();
    } else {
      dispatchToMain(std::move(post));
    }
  }
  return written;
}

void PermissionStore::request(const std::string& name, const Ask& ask, Completion completion,
                              AuthorizationStatus granted) {
  const AuthorizationStatus current = status(name);
  if (current != AuthorizationStatus::NotDetermined || !ask) {
    if (completion) completion(current);
    return;
  }
  auto& waiting = waiting_[name];
  waiting.push_back(std::move(completion));
  if (waiting.size() > 1) return;  // the question is already open
  ask([this, name, granted](bool allowed) {
    const auto answer = allowed ? granted : AuthorizationStatus::Denied;
    setStatus(name, answer);
    auto completions = std::move(waiting_[name]);
    waiting_.erase(name);
    for (auto& done : completions)
      if (done) done(answer);
  });
}

}  // namespace vlm::services
