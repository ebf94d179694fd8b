/*
 * Translates accessibility classes and status codes to and from the forms that are stored or
 * reported, and holds the accessibility setting that keychain backends inherit. The lookups scan
 * small constant tables from the front and change nothing, so concurrent calls need no lock. The
 * setting is a single atomic int, written and read through the two Keychain methods at the end.
 */
#include "platform/services/Keychain.h"

#include <array>
#include <utility>

namespace vlm::services {
namespace {

// Both lookups below read this one table, so a name produced from a class leads back to the same
// class. A class without a row would be named "whenunlocked" and come back as WhenUnlocked.
constexpr std::array<std::pair<KeychainAccessibility, std::string_view>, 5> kAccessibilityNames{{
    {KeychainAccessibility::AfterFirstUnlock, "afterfirstunlock"},
    {KeychainAccessibility::AfterFirstUnlockThisDeviceOnly, "afterfirstunlockthisdeviceonly"},
    {KeychainAccessibility::WhenUnlocked, "whenunlocked"},
    {KeychainAccessibility::WhenUnlockedThisDeviceOnly, "whenunlockedthisdeviceonly"},
    {KeychainAccessibility::WhenPasscodeSetThisDeviceOnly, "whenpasscodesetthisdeviceonly"},
}};

struct StatusText {
  int status;
  const char* name;
  const char* text;
};

// The store's string table: name and text of every status it knows.
constexpr StatusText kStatusTexts[] = {
    {errSecUnimplemented, "errSecUnimplemented", "Function or operation not implemented."},
    {errSecParam, "errSecParam", "One or more parameters passed to the function were not valid."},
    {errSecAllocate, "errSecAllocate", "Failed to allocate memory."},
    {errSecNotAvailable, "errSecNotAvailable", "No keychain is available."},
    {errSecAuthFailed, "errSecAuthFailed", "Authorization/Authentication failed."},
    {errSecDuplicateItem, "errSecDuplicateItem", "The item already exists."},
    {errSecItemNotFound, "errSecItemNotFound", "The item cannot be found."},
    {errSecInteractionNotAllowed, "errSecInteractionNotAllowed", "Interaction with the Security Server is not allowed."},
    {errSecDecode, "errSecDecode", "Unable to decode the provided data."},
    {errKeychainBadArguments, "errKeychainBadArguments", "Some of the arguments were invalid."},
};

// These answer for codes without a row above, among them errSecSuccess and errSecUserCanceled:
// -128 gives "errSecDefault".
constexpr const char* kDefaultName = "errSecDefault";
constexpr const char* kDefaultText = "An error occurred.";

}  // namespace

std::string_view keychainAccessibilityName(KeychainAccessibility accessibility) {
  for (const auto& [value, name] : kAccessibilityNames) {
    if (value == accessibility) return name;
  }
  // Reached only by a value outside the table; the name matches kDefaultKeychainAccessibility.
  return "whenunlocked";
}

std::optional<KeychainAccessibility> keychainAccessibilityFromName(std::string_view name) {
  for (const auto& [value, known] : kAccessibilityNames) {
    if (known == name) return value;
  }
  return std::nullopt;
}

std::string keychainStatusName(int status) {
  for (const auto& entry : kStatusTexts) {
    if (entry.status == status) return entry.name;
  }
  return kDefaultName;
}

std::string keychainStatusDescription(int status) {
  for (const auto& entry : kStatusTexts) {
    if (entry.status == status) return entry.text;
  }
  return kDefaultText;
}

std::string osStatusErrorDescription(int status) {
  // The code goes in as a signed decimal: -25300 ends the text with "(OSStatus error -25300.)".
  return "The operation couldn\u2019t be completed. (OSStatus error " + std::to_string(status) + ".)";
}

// Several prompt failures fold into one status, so the original code cannot be recovered from the
// result. A code not listed, such as -1, counts as failed authentication.
int keychainStatusForAuthenticationError(int laErrorCode) {
  switch (laErrorCode) {
    case -2:     // user cancel
    case -3:     // user fallback: an owner prompt has no fallback of the app's
    case -4:     // system cancel
    case -9:     // app cancel
      return errSecUserCanceled;
    case -5:     // passcode not set
    case -6:     // biometry not available
    case -7:     // biometry not enrolled
      return errSecNotAvailable;
    case -1004:  // not interactive
      return errSecInteractionNotAllowed;
    default:
      return errSecAuthFailed;
  }
}

void Keychain::setAccessibility(std::optional<KeychainAccessibility> accessibility) {
  // The enumerators count up from 0, so -1 cannot collide with a class and can stand for "not
  // configured".
  accessibility_.store(accessibility ? static_cast<int>(*accessibility) : -1);
}

std::optional<KeychainAccessibility> Keychain::accessibility() const {
  const int value = accessibility_.load();
  if (value < 0) return std::nullopt;
  // The cast holds because setAccessibility is the only writer and stores either -1 or an
  // enumerator's value.
  return static_cast<KeychainAccessibility>(value);
}

}  // namespace vlm::services
