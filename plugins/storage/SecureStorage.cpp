/*
 * Serves page requests to read, write, list and delete strings in the device keychain. The data
 * actions read their arguments on the calling thread and hand a closure over copies of them to
 * inBackground, which runs it on the background queue and sends its result to the command's
 * callback. Keychain calls report a numeric status: success becomes an OK result, and a failure
 * becomes an error text built by failWithMessage. init works differently: it applies a preference
 * to the keychain object directly on the calling thread. The keychain belongs to the platform's
 * services, so a background task touches it only while it holds the plugin alive.
 */
#include "plugins/storage/SecureStorage.h"

#include <cctype>

#include "platform/services/DeviceServices.h"
#include "platform/services/Keychain.h"
#include "platform/ui/Application.h"
#include "shell/VLMCommandDelegate.h"
#include "shell/VLMPluginResult.h"
#include "shell/VLMViewController.h"
#include "shell/VelumPreferences.h"
#include "platform/runtime/Text.h"

namespace svc = vlm::services;

namespace {

// "<text> - <the keychain's description of the status>".
VLMPluginResult::Ptr failWithMessage(const std::string& text, int status) {
  return VLMPluginResult::resultWithStatusMessageAsString(VLMCommandStatus::Error,
                                                          text + " - " + svc::keychainStatusDescription(status));
}

// Anything that is not a string, such as the null default, becomes an empty string. The actions
// therefore go on with an empty service or key and leave the outcome to the keychain's status.
std::string stringArgument(const VLMInvokedUrlCommand& command, std::size_t index) {
  const Json value = command.argumentAtIndex(index, nullptr, VLMArgumentClass::String);
  return value.is_string() ? value.get<std::string>() : std::string();
}

}  // namespace

const VLMActionTable& SecureStorage::actions() const {
  // Built on the first call and shared by all instances. A function-local static is initialised
  // once even when threads race for it, and it outlives the returned reference.
  static const VLMActionTable table = VLMActionTable::of<SecureStorage>({
      {"init", &SecureStorage::init},
      {"get", &SecureStorage::get},
      {"set", &SecureStorage::set},
      {"remove", &SecureStorage::remove},
      {"keys", &SecureStorage::keys},
      {"clear", &SecureStorage::clear},
  });
  return table;
}

// The pointer is borrowed from the platform's services and must not be deleted. It is null when
// the plugin has no view controller or the platform has no services, so callers check it first.
svc::Keychain* SecureStorage::keychain() const {
  auto controller = viewController();
  if (!controller) return nullptr;
  auto* services = controller->platform().services();
  return services ? &services->keychain() : nullptr;
}

// The keychain is looked up here, on the calling thread, and its absence is answered at once
// without queueing anything. Otherwise `work` runs later and whatever it returns is the answer, so
// each path through `work` must return a result. Without a command delegate there is no way to
// answer, and the call ends silently.
void SecureStorage::inBackground(const VLMInvokedUrlCommand& command,
                                 std::function<VLMPluginResult::Ptr(svc::Keychain&)> work) {
  auto delegate = commandDelegate();
  if (!delegate) return;
  svc::Keychain* store = keychain();
  if (!store) {
    // A shell without device services has no keychain at all.
    delegate->sendPluginResult(VLMPluginResult::resultWithStatusMessageAsString(
                                   VLMCommandStatus::Error, svc::keychainStatusDescription(svc::errSecNotAvailable)),
                               command.callbackId());
    return;
  }
  // Weak references keep a queued task from prolonging the life of the plugin or the delegate. The
  // callback id is copied into the closure because `command` is a reference that may be gone when
  // the task runs.
  std::weak_ptr<VLMCommandDelegate> weakDelegate = delegate;
  std::weak_ptr<VLMPlugin> weakSelf = shared_from_this();
  delegate->runInBackground([weakSelf, weakDelegate, store, work = std::move(work), callbackId = command.callbackId()] {
    // The plugin alive means its shell, and so the platform's services, are too.
    auto self = weakSelf.lock();
    // The lock does more than test: `self` stays in scope until the task ends, which keeps the
    // plugin, and with it the raw `store` pointer, valid during `work`. If the plugin is gone, the
    // keychain is not touched and no answer is sent.
    if (!self) return;
    auto result = work(*store);
    if (auto delegate = weakDelegate.lock()) delegate->sendPluginResult(result, callbackId);
  });
}

// Applies the "KeychainAccessibility" preference. A preference that is missing or not a string
// leaves the keychain as it is and still answers OK; a name that is not recognised changes nothing
// and answers with an error.
void SecureStorage::init(const VLMInvokedUrlCommand& command) {
  auto delegate = commandDelegate();
  if (!delegate) return;
  const Json preference = velumSettingForKey(delegate->settings(), "KeychainAccessibility");
  VLMPluginResult::Ptr result = VLMPluginResult::resultWithStatus(VLMCommandStatus::OK);
  if (preference.is_string()) {
    // Lowercasing makes the preference's letter case irrelevant: "WhenUnlocked" and "whenunlocked"
    // lead to the same lookup.
    const std::string name = vlm::asciiLowercase(preference.get<std::string>());
    const auto accessibility = svc::keychainAccessibilityFromName(name);
    svc::Keychain* store = keychain();
    if (!accessibility) {
      result = VLMPluginResult::resultWithStatusMessageAsString(VLMCommandStatus::Error,
                                                                "Unrecognized KeychainAccessibility value in config");
    } else if (store) {
      store->setAccessibility(accessibility);
    }
  }
  delegate->sendPluginResult(result, command.callbackId());
}

// Answers with the stored string. There is no separate branch for errSecItemNotFound as in keys
// and clear, so that status is answered as an error like other failures.
void SecureStorage::get(const VLMInvokedUrlCommand& command) {
  const std::string service = stringArgument(command, 0), key = stringArgument(command, 1);
  inBackground(command, [service, key](svc::Keychain& store) {
    std::string value;
    const int status = store.fetch(service, key, value);
    if (status != svc::errSecSuccess) return failWithMessage("Failure in SecureStorage.get()", status);
    // An empty value reads as no string.
    if (value.empty()) return VLMPluginResult::resultWithStatus(VLMCommandStatus::OK);
    return VLMPluginResult::resultWithStatusMessageAsString(VLMCommandStatus::OK, value);
  });
}

// Saves the third argument under (service, key) and answers with the key, not the value.
void SecureStorage::set(const VLMInvokedUrlCommand& command) {
  const std::string service = stringArgument(command, 0), key = stringArgument(command, 1);
  const Json value = command.argumentAtIndex(2, nullptr, VLMArgumentClass::String);
  // Stays unset when the argument is not a string, so save can tell a missing value from an empty
  // string.
  std::optional<std::string> data;
  if (value.is_string()) data = value.get<std::string>();
  inBackground(command, [service, key, data](svc::Keychain& store) {
    const int status = store.save(service, key, data);
    if (status != svc::errSecSuccess) return failWithMessage("Failure in SecureStorage.set()", status);
    return VLMPluginResult::resultWithStatusMessageAsString(VLMCommandStatus::OK, key);
  });
}

void SecureStorage::remove(const VLMInvokedUrlCommand& command) {
  const std::string service = stringArgument(command, 0), key = stringArgument(command, 1);
  inBackground(command, [service, key](svc::Keychain& store) {
    const int status = store.deleteItem(service, key);
    if (status != svc::errSecSuccess) return failWithMessage("Failure in SecureStorage.remove()", status);
    return VLMPluginResult::resultWithStatusMessageAsString(VLMCommandStatus::OK, key);
  });
}

void SecureStorage::keys(const VLMInvokedUrlCommand& command) {
  const std::string service = stringArgument(command, 0);
  inBackground(command, [service](svc::Keychain& store) {
    std::vector<svc::KeychainItemAttributes> items;
    const int status = store.fetchAll(service, items);
    Json accounts = Json::array();
    // A service without items is a normal state, not a failure: the page gets an empty array.
    if (status == svc::errSecItemNotFound) {
      return VLMPluginResult::resultWithStatusMessageAsArray(VLMCommandStatus::OK, accounts);
    }
    if (status != svc::errSecSuccess) return failWithMessage("Failure in SecureStorage.keys()", status);
    // An item's account is the key it was saved under, so items saved as "a" and "b" give an array
    // of those two names. The values are not part of the answer.
    for (const auto& item : items) accounts.push_back(item.account);
    return VLMPluginResult::resultWithStatusMessageAsArray(VLMCommandStatus::OK, accounts);
  });
}

// Lists the service's items, then deletes them one at a time by account. Finding no items counts
// as success, so clearing twice is fine.
void SecureStorage::clear(const VLMInvokedUrlCommand& command) {
  const std::string service = stringArgument(command, 0);
  inBackground(command, [service](svc::Keychain& store) {
    std::vector<svc::KeychainItemAttributes> items;
    int status = store.fetchAll(service, items);
    if (status == svc::errSecItemNotFound) return VLMPluginResult::resultWithStatus(VLMCommandStatus::OK);
    if (status != svc::errSecSuccess) return failWithMessage("Failure in SecureStorage.clear()", status);
    for (const auto& item : items) {
      status = store.deleteItem(service, item.account);
      // The first failure ends the loop, and earlier deletions are not undone. If the second of
      // three items fails, the first is gone, the third has not been tried, and the page gets the
      // second's status.
      if (status != svc::errSecSuccess) return failWithMessage("Failure in SecureStorage.clear()", status);
    }
    return VLMPluginResult::resultWithStatus(VLMCommandStatus::OK);
  });
}
