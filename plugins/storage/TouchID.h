#pragma once
// Proof of the user's presence with the device's biometric sensor: whether it
// is there and of which kind, whether the enrolled set changed, and the
// verification itself, gated by a keychain item that requires user presence
// or through the sensor alone with the app's own fallback button.
#include <optional>
#include <string>

#include "shell/VLMPlugin.h"
#include "shell/VLMPluginResult.h"

namespace vlm::services {
class Biometrics;
class Keychain;
}  // namespace vlm::services

class TouchID : public VLMNamedPlugin<TouchID> {
 public:
  static constexpr const char* kClassName = "TouchID";
  const VLMActionTable& actions() const override;

  void isAvailable(const VLMInvokedUrlCommand& command);
  void didFingerprintDatabaseChange(const VLMInvokedUrlCommand& command);
  void verifyFingerprint(const VLMInvokedUrlCommand& command);
  void verifyFingerprintWithCustomPasswordFallback(const VLMInvokedUrlCommand& command);
  void verifyFingerprintWithCustomPasswordFallbackAndEnterPasswordLabel(const VLMInvokedUrlCommand& command);

  // The shared routine of the custom-fallback actions (background thread).
  void verifyFingerprintWithCustomPasswordFallbackWithMessage(const std::optional<std::string>& callbackId,
                                                              const std::string& message,
                                                              const std::optional<std::string>& fallbackTitle);
  // Creates the presence-gate item; false when its access control cannot be made.
  bool createKeyChainEntry();

  static constexpr const char* kKeychainAccount = "TouchIDKey";
  static constexpr const char* kDomainStateKey = "FingerprintDatabaseStateKey";

 private:
  vlm::services::Keychain* keychain() const;
  vlm::services::Biometrics* biometrics() const;
  // Runs `work` on the background queue while the plugin lives.
  void inBackground(std::function<void(TouchID&)> work);
  void send(const std::shared_ptr<VLMPluginResult>& result, const std::optional<std::string>& callbackId);
};
