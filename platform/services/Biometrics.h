#pragma once
// The device's biometric sensor and owner authentication, with the phone's
// local-authentication codes. Backends: fprintd on the system bus
// (platform/linux) and a scripted sensor (platform/sim).
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/runtime/Json.h"

namespace vlm::services {

// Local-authentication error codes (the numbering of the phone's LAError).
inline constexpr int LAErrorAuthenticationFailed = -1;
inline constexpr int LAErrorUserCancel = -2;
inline constexpr int LAErrorUserFallback = -3;
inline constexpr int LAErrorSystemCancel = -4;
inline constexpr int LAErrorPasscodeNotSet = -5;
inline constexpr int LAErrorBiometryNotAvailable = -6;
inline constexpr int LAErrorBiometryNotEnrolled = -7;
inline constexpr int LAErrorBiometryLockout = -8;
inline constexpr int LAErrorAppCancel = -9;
inline constexpr int LAErrorNotInteractive = -1004;

struct BiometricsError {
  int code = LAErrorAuthenticationFailed;
  std::string localizedDescription;
};
// The description that goes with a code ("Authentication was canceled by the user.").
BiometricsError biometricsError(int code);

enum class BiometryType { None, TouchID, FaceID };

enum class LAPolicy {
  DeviceOwnerAuthenticationWithBiometrics,  // the sensor only, with the app's fallback button
  DeviceOwnerAuthentication,                // the sensor, or the device passcode
};

// An opaque state of the enrolled set: equal sets give equal bytes. Fingers
// are sorted first, so the order a daemon lists them in does not matter.
Bytes biometricsDomainState(const std::string& device, std::vector<std::string> enrolled);

class Biometrics {
 public:
  using Reply = std::function<void(std::optional<BiometricsError> error)>;

  virtual ~Biometrics() = default;

  // Whether the policy can be evaluated now: nullopt when it can, otherwise
  // why not (not available, not enrolled, passcode not set). Safe from any thread.
  virtual std::optional<BiometricsError> canEvaluatePolicy(LAPolicy policy) = 0;
  // The kind of sensor; None without one. Safe from any thread.
  virtual BiometryType biometryType() = 0;
  // The state of the enrolled set; nullopt when there is no enrolled set to describe.
  virtual std::optional<Bytes> evaluatedPolicyDomainState() = 0;

  // Asks the user, showing `localizedReason`. `fallbackTitle` names the
  // app's fallback button (nullopt: the default title; empty: no button).
  // `reply` runs once, on the main thread: nullopt on success, else the error
  // (LAErrorUserCancel, LAErrorUserFallback, LAErrorAuthenticationFailed, ...).
  virtual void evaluatePolicy(LAPolicy policy, const std::string& localizedReason,
                              const std::optional<std::string>& fallbackTitle, Reply reply) = 0;
};

}  // namespace vlm::services
