/*
 * Keeps keychain items in a vector and, when given a file, mirrors them to it after each change.
 * The constructor loads the file; afterwards lookups read only the vector, and save,
 * addUserPresenceItem and deleteItem rewrite the stored list through persistLocked. One mutex
 * guards the items and the scripted failure, and methods ending in Locked expect the caller to
 * hold it. A service and account pair identifies an item. Items that need user presence are added
 * by their own method, hidden from fetch, and checked by verifyUserPresence, which asks the
 * biometrics service and blocks until it answers.
 */
#include "platform/sim/SimKeychain.h"

#include <future>

#include "platform/runtime/Json.h"
#include "platform/runtime/UserDefaults.h"
#include "platform/services/Biometrics.h"

namespace vlm::sim {

namespace svc = vlm::services;

namespace {
constexpr const char* kItemsKey = "items";
}

SimKeychain::SimKeychain(svc::Biometrics& biometrics, std::string filePath) : biometrics_(biometrics) {
  // file_ stays null here, which is what later turns persistLocked into a no-op.
  if (filePath.empty()) return;
  // The file store logs and replaces a corrupt file, so a damaged keychain
  // file never stops the simulated device.
  file_ = std::make_unique<vlm::UserDefaults>(std::move(filePath));
  const Json stored = file_->objectForKey(kItemsKey);
  if (!stored.is_array()) return;
  for (const auto& entry : stored) {
    if (!entry.is_object()) continue;
    const Json service = entry.value("svce", Json()), account = entry.value("acct", Json());
    const Json data = entry.value("v_Data", Json());
    // An entry without text names and binary data is skipped. The next persistLocked also drops it
    // from the file, because the list is rebuilt from items_ alone.
    if (!service.is_string() || !account.is_string() || !data.is_binary()) continue;
    Item item;
    item.attributes.service = service.get<std::string>();
    item.attributes.account = account.get<std::string>();
    // An accessibility name that is not recognised falls back to the default, so the item itself
    // is not lost.
    item.attributes.accessibility = svc::keychainAccessibilityFromName(entry.value("pdmn", std::string()))
                                        .value_or(svc::kDefaultKeychainAccessibility);
    item.attributes.userPresence = entry.value("presence", false);
    const auto& bytes = data.get_binary();
    item.data.assign(bytes.begin(), bytes.end());
    items_.push_back(std::move(item));
  }
}

// Defined here because the header only forward-declares UserDefaults, and unique_ptr needs the
// complete type to delete it.
SimKeychain::~SimKeychain() = default;

// The failure lives in memory only and stays until it is replaced or cleared with nullopt.
void SimKeychain::setFailure(std::optional<int> status) {
  std::lock_guard lock(mutex_);
  failure_ = status;
}

// Call with mutex_ held. The pointer aims into items_, so adding or erasing an item can invalidate
// it.
SimKeychain::Item* SimKeychain::findLocked(const std::string& service, const std::string& account) {
  for (auto& item : items_) {
    if (item.attributes.service == service && item.attributes.account == account) return &item;
  }
  return nullptr;
}

void SimKeychain::persistLocked() {
  if (!file_) return;
  Json list = Json::array();
  for (const auto& item : items_) {
    // The data is stored as binary because it may hold bytes that are not valid UTF-8 text; the
    // constructor accepts no other type for it.
    list.push_back({{"svce", item.attributes.service},
                    {"acct", item.attributes.account},
                    {"pdmn", std::string(svc::keychainAccessibilityName(item.attributes.accessibility))},
                    {"presence", item.attributes.userPresence},
                    {"v_Data", Json::binary(Bytes(item.data.begin(), item.data.end()))}});
  }
  file_->setObject(kItemsKey, std::move(list));
  file_->synchronize();
}

int SimKeychain::save(const std::string& service, const std::string& account, const std::optional<std::string>& data) {
  // Missing data is a bad argument, but an empty string is a value and is stored. This check comes
  // before the scripted failure, so bad arguments get their own status even while a failure is
  // set.
  if (service.empty() || account.empty() || !data) return svc::errKeychainBadArguments;
  std::lock_guard lock(mutex_);
  if (failure_) return *failure_;
  const auto configured = accessibility();
  if (Item* item = findLocked(service, account)) {
    item->data = *data;
    // Without a configured accessibility an existing item keeps the one it has; only a new item
    // takes the default.
    if (configured) item->attributes.accessibility = *configured;
  } else {
    Item added;
    added.attributes.service = service;
    added.attributes.account = account;
    added.attributes.accessibility = configured.value_or(svc::kDefaultKeychainAccessibility);
    added.data = *data;
    items_.push_back(std::move(added));
  }
  persistLocked();
  return svc::errSecSuccess;
}

int SimKeychain::fetch(const std::string& service, const std::string& account, std::string& data) {
  if (service.empty() || account.empty()) return svc::errKeychainBadArguments;
  std::lock_guard lock(mutex_);
  if (failure_) return *failure_;
  Item* item = findLocked(service, account);
  // A presence-guarded item is never handed out without its prompt.
  if (!item || item->attributes.userPresence) return svc::errSecItemNotFound;
  data = item->data;
  return svc::errSecSuccess;
}

int SimKeychain::fetchAll(const std::string& service, std::vector<svc::KeychainItemAttributes>& items) {
  std::lock_guard lock(mutex_);
  if (failure_) return *failure_;
  const auto filter = accessibility();
  // Cleared only after the failure check, so a scripted failure leaves the caller's list as it
  // was.
  items.clear();
  for (const auto& item : items_) {
    if (item.attributes.service != service) continue;
    // With no accessibility configured, items of every accessibility are listed. Guarded items are
    // listed too, since only attributes leave here, never the data.
    if (filter && item.attributes.accessibility != *filter) continue;
    items.push_back(item.attributes);
  }
  return items.empty() ? svc::errSecItemNotFound : svc::errSecSuccess;
}

int SimKeychain::deleteItem(const std::string& service, const std::string& account) {
  if (service.empty() || account.empty()) return svc::errKeychainBadArguments;
  std::lock_guard lock(mutex_);
  if (failure_) return *failure_;
  for (auto it = items_.begin(); it != items_.end(); ++it) {
    if (it->attributes.service == service && it->attributes.account == account) {
      items_.erase(it);
      persistLocked();
      return svc::errSecSuccess;
    }
  }
  return svc::errSecItemNotFound;
}

// Reports the scripted failure as text; nullopt means that a guarded item can be created.
std::optional<std::string> SimKeychain::userPresenceAccessControlError() {
  std::lock_guard lock(mutex_);
  if (failure_) return svc::keychainStatusDescription(*failure_);
  return std::nullopt;
}

int SimKeychain::addUserPresenceItem(const std::string& service, const std::string& account, const std::string& data) {
  if (service.empty() || account.empty()) return svc::errKeychainBadArguments;
  std::lock_guard lock(mutex_);
  if (failure_) return *failure_;
  // Unlike save, this never overwrites: a second add for the same pair is refused, whether or not
  // the first item is guarded.
  if (findLocked(service, account)) return svc::errSecDuplicateItem;
  Item added;
  // The accessibility is fixed here and ignores the configured one; the final true marks the item
  // as needing user presence.
  added.attributes = {service, account, svc::KeychainAccessibility::WhenUnlockedThisDeviceOnly, true};
  added.data = data;
  items_.push_back(std::move(added));
  persistLocked();
  return svc::errSecSuccess;
}

int SimKeychain::verifyUserPresence(const std::string& service, const std::string& account, const std::string& prompt) {
  {
    // The lock covers only the lookup. Held across the prompt, it would block every other keychain
    // call until the user answered.
    std::lock_guard lock(mutex_);
    if (failure_) return *failure_;
    Item* item = findLocked(service, account);
    if (!item) return svc::errSecItemNotFound;
  }
  // The owner prompt answers on the main thread; this thread waits for it.
  auto answered = std::make_shared<std::promise<std::optional<svc::BiometricsError>>>();
  auto future = answered->get_future();
  biometrics_.evaluatePolicy(svc::LAPolicy::DeviceOwnerAuthentication, prompt, std::nullopt,
                             [answered](std::optional<svc::BiometricsError> error) { answered->set_value(error); });
  // Blocks the calling thread, so call this off the main thread, where the answer is given.
  const auto error = future.get();
  if (!error) return svc::errSecSuccess;
  return svc::keychainStatusForAuthenticationError(error->code);
}

}  // namespace vlm::sim
