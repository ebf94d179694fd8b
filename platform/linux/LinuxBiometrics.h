#pragma once
// Biometrics on the desktop: the default fingerprint reader of fprintd on the
// system bus. The enrolled fingers of the current user are the enrolled set;
// a verification claims the reader, shows the reason in a prompt with the
// app's fallback button and "Cancel", and ends on the first match, on a
// button, or after three failed scans.
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "platform/services/Biometrics.h"

namespace vlm::linux_backend {

// What a verification shows while the reader waits for a finger.
struct BiometricPrompt {
  std::string reason;
  std::vector<std::string> buttons;  // the fallback button (when any) first, "Cancel" last
};
// Shows a prompt on the main thread; `pressed` gets the index of the button
// the user chose (at most once). Answers a function that takes the prompt away
// (called on the main thread once the verification is over; a no-op after a press).
using BiometricPromptPresenter =
    std::function<std::function<void()>(const BiometricPrompt& prompt, std::function<void(std::size_t)> pressed)>;

// A small modal GTK window over the application's window.
BiometricPromptPresenter gtkBiometricPromptPresenter();

class LinuxBiometrics : public vlm::services::Biometrics {
 public:
  explicit LinuxBiometrics(BiometricPromptPresenter presenter);

  std::optional<vlm::services::BiometricsError> canEvaluatePolicy(vlm::services::LAPolicy policy) override;
  vlm::services::BiometryType biometryType() override;
  std::optional<Bytes> evaluatedPolicyDomainState() override;
  void evaluatePolicy(vlm::services::LAPolicy policy, const std::string& localizedReason,
                      const std::optional<std::string>& fallbackTitle, Reply reply) override;

  // The fallback button's title when the app gives none.
  static constexpr const char* kDefaultFallbackTitle = "Enter Password";
  static constexpr int kMaximumAttempts = 3;

 private:
  BiometricPromptPresenter presenter_;
};

}  // namespace vlm::linux_backend
