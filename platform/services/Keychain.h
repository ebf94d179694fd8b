#pragma once
// The device keychain: small secrets kept per (service, account) as generic
// password items, with the phone's status codes. Backends: libsecret over the
// Secret Service (platform/linux) and an in-memory store with its own file in
// the sandbox (platform/sim). Every operation is safe from any thread and may
// block, so plugins call it from the background queue.
#include <atomic>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vlm::services {

// Keychain status codes (OSStatus values).
inline constexpr int errSecSuccess = 0;
inline constexpr int errSecUnimplemented = -4;
inline constexpr int errSecParam = -50;
inline constexpr int errSecAllocate = -108;
inline constexpr int errSecUserCanceled = -128;
inline constexpr int errSecNotAvailable = -25291;
inline constexpr int errSecAuthFailed = -25293;
inline constexpr int errSecDuplicateItem = -25299;
inline constexpr int errSecItemNotFound = -25300;
inline constexpr int errSecInteractionNotAllowed = -25308;
inline constexpr int errSecDecode = -26275;
// The store's own code for a save, fetch or delete without service, account or data.
inline constexpr int errKeychainBadArguments = -1001;

// The accessibility classes of items. The lower-case names are the values
// apps configure and the attribute stored with each item.
enum class KeychainAccessibility {
  AfterFirstUnlock,
  AfterFirstUnlockThisDeviceOnly,
  WhenUnlocked,
  WhenUnlockedThisDeviceOnly,
  WhenPasscodeSetThisDeviceOnly,
};
// The class a save uses when none is configured.
inline constexpr KeychainAccessibility kDefaultKeychainAccessibility = KeychainAccessibility::WhenUnlocked;

std::string_view keychainAccessibilityName(KeychainAccessibility accessibility);
// Exact match of a lower-case name.
std::optional<KeychainAccessibility> keychainAccessibilityFromName(std::string_view name);

// "errSecItemNotFound", ..., "errKeychainBadArguments"; "errSecDefault" for any other code.
std::string keychainStatusName(int status);
// The store's text for the status ("The specified item could not be found in the keychain.").
std::string keychainStatusDescription(int status);
// The generic description of a keychain status as an error of the OSStatus
// domain, for statuses passed on unchanged (the presence check).
std::string osStatusErrorDescription(int status);

// The status a presence check answers when the owner prompt failed with the
// local-authentication code `laErrorCode` (cancel -> errSecUserCanceled, ...).
int keychainStatusForAuthenticationError(int laErrorCode);

// One item as a listing returns it. The secret is not part of a listing.
struct KeychainItemAttributes {
  std::string service;  // "svce"
  std::string account;  // "acct"
  KeychainAccessibility accessibility = kDefaultKeychainAccessibility;  // "pdmn"
  bool userPresence = false;  // guarded by a user-presence check
};

class Keychain {
 public:
  virtual ~Keychain() = default;

  // The process-wide accessibility class of later saves and the filter of
  // listings; nullopt (the start) means the default class and no filter.
  void setAccessibility(std::optional<KeychainAccessibility> accessibility);
  std::optional<KeychainAccessibility> accessibility() const;

  // Updates the item of (service, account) or adds it. Empty service or
  // account, or no data, is errKeychainBadArguments.
  virtual int save(const std::string& service, const std::string& account, const std::optional<std::string>& data) = 0;
  // The item's data into `data`.
  virtual int fetch(const std::string& service, const std::string& account, std::string& data) = 0;
  // Every item of the service (filtered by the configured accessibility when
  // one is set); errSecItemNotFound when there is none.
  virtual int fetchAll(const std::string& service, std::vector<KeychainItemAttributes>& items) = 0;
  virtual int deleteItem(const std::string& service, const std::string& account) = 0;

  // Making the access control of a user-presence item: nullopt when this
  // keychain can guard items with a presence check, else why not.
  virtual std::optional<std::string> userPresenceAccessControlError() = 0;
  // An item readable only after the user proved presence (biometrics or the
  // device passcode), accessible when unlocked on this device only. Never
  // prompts; errSecDuplicateItem when it exists already.
  virtual int addUserPresenceItem(const std::string& service, const std::string& account, const std::string& data) = 0;
  // Asks the user to prove presence with `prompt` shown, for the item of
  // (service, account); blocks until the user answered. errSecSuccess,
  // errSecUserCanceled, errSecAuthFailed, errSecItemNotFound,
  // errSecNotAvailable, ... Never call it on the main thread.
  virtual int verifyUserPresence(const std::string& service, const std::string& account, const std::string& prompt) = 0;

 private:
  // Written by init: on the main thread, read by every background action.
  std::atomic<int> accessibility_{-1};
};

}  // namespace vlm::services
