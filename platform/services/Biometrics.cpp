/*
 * Maps local-authentication codes to error values with fixed descriptions, and condenses a device
 * name and its enrolled fingers into a SHA-256 digest.
 */
#include "platform/services/Biometrics.h"

#include <glib.h>

#include <algorithm>

namespace vlm::services {

BiometricsError biometricsError(int code) {
  switch (code) {
    case LAErrorAuthenticationFailed: return {code, "Application retry limit exceeded."};
    case LAErrorUserCancel: return {code, "Canceled by user."};
    case LAErrorUserFallback: return {code, "Fallback authentication mechanism selected."};
    case LAErrorSystemCancel: return {code, "Canceled by another authentication."};
    case LAErrorPasscodeNotSet: return {code, "Passcode not set."};
    case LAErrorBiometryNotAvailable: return {code, "Biometry is not available on this device."};
    case LAErrorBiometryNotEnrolled: return {code, "No identities are enrolled."};
    case LAErrorBiometryLockout: return {code, "Biometry is locked out."};
    case LAErrorAppCancel: return {code, "Canceled by the application."};
    case LAErrorNotInteractive: return {code, "Interaction is not allowed."};
    // An unlisted code keeps its number and gets only the general wording.
    default: return {code, "Authentication failed."};
  }
}

// The list is taken by value, so sorting it leaves the caller's copy alone.
Bytes biometricsDomainState(const std::string& device, std::vector<std::string> enrolled) {
  std::sort(enrolled.begin(), enrolled.end());
  std::string text = device;
  // The newline keeps neighbouring names apart: fingers "ab", "c" and "a", "bc" would otherwise
  // hash the same text.
  for (const auto& finger : enrolled) text += '\n' + finger;
  GChecksum* checksum = g_checksum_new(G_CHECKSUM_SHA256);
  g_checksum_update(checksum, reinterpret_cast<const guchar*>(text.data()), static_cast<gssize>(text.size()));
  Bytes digest(32);
  // Passed in as the buffer's capacity and set by GLib to the bytes written.
  gsize length = digest.size();
  g_checksum_get_digest(checksum, digest.data(), &length);
  g_checksum_free(checksum);
  digest.resize(length);
  return digest;
}

}  // namespace vlm::services
