/*
 * Records permission decisions as text under each permission's name in a UserDefaults store, and
 * asks the user when no decision is recorded. A request reads the record through status; if
 * undecided, it queues its completion in waiting_, and the answer passes through setStatus before
 * the queue is run. The mutex guards store_ but not waiting_, so request and its answer must stay
 * on one thread.
 */
#include "platform/services/PermissionStore.h"

#include <algorithm>

#include "platform/runtime/Sandbox.h"
#include "platform/runtime/UserDefaults.h"

namespace vlm::services {

namespace {
constexpr std::pair<AuthorizationStatus, const char*> kStatusNames[] = {
    {AuthorizationStatus::NotDetermined, "notDetermined"},
    {AuthorizationStatus::Denied, "denied"},
    {AuthorizationStatus::Authorized, "authorized"},
    {AuthorizationStatus::Provisional, "provisional"},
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
  static const std::vector<std::string> names = {"notifications", "camera", "location", "photos", "microphone"};
  return names;
}

bool PermissionStore::isKnownPermission(std::string_view name) {
  const auto& names = knownPermissions();
  return std::find(names.begin(), names.end(), name) != names.end();
}

PermissionStore::PermissionStore(std::string filePath) : path_(std::move(filePath)) {}
PermissionStore::~PermissionStore() = default;

// The caller must hold mutex_, since creating store_ on first use has no guard of its own.
UserDefaults& PermissionStore::storeLocked() {
  if (!store_) store_ = std::make_unique<UserDefaults>(path_.empty() ? Sandbox::library() + "/Permissions.json" : path_);
  return *store_;
}

AuthorizationStatus PermissionStore::status(const std::string& name) {
  std::lock_guard lock(mutex_);
  const Json value = storeLocked().objectForKey(name);
  // A missing or non-string value, like unrecognised text below, reads as undecided, so the next
  // request can ask again.
  if (!value.is_string()) return AuthorizationStatus::NotDetermined;
  return authorizationStatusFromName(value.get<std::string>()).value_or(AuthorizationStatus::NotDetermined);
}

bool PermissionStore::setStatus(const std::string& name, AuthorizationStatus status) {
  if (!isKnownPermission(name)) return false;
  std::lock_guard lock(mutex_);
  auto& store = storeLocked();
  if (status == AuthorizationStatus::NotDetermined) {
    store.removeObjectForKey(name);
  } else {
    store.setObject(name, authorizationStatusName(status));
  }
  return store.synchronize();
}

void PermissionStore::request(const std::string& name, const Ask& ask, Completion completion) {
  // Called without holding mutex_, which status locks itself and which is not recursive.
  const AuthorizationStatus current = status(name);
  if (current != AuthorizationStatus::NotDetermined || !ask) {
    if (completion) completion(current);
    return;
  }
  auto& waiting = waiting_[name];
  // Empty completions are queued too, because the queue's size shows whether a question is open.
  waiting.push_back(std::move(completion));
  if (waiting.size() > 1) return;  // the question is already open
  // The store must outlive the question, as the callback keeps a bare this.
  ask([this, name](bool granted) {
    const auto answer = granted ? AuthorizationStatus::Authorized : AuthorizationStatus::Denied;
    setStatus(name, answer);
    // The queue is detached first, so a completion that calls request again cannot change the list
    // being walked.
    auto completions = std::move(waiting_[name]);
    waiting_.erase(name);
    for (auto& done : completions)
      if (done) done(answer);
  });
}

}  // namespace vlm::services
