#pragma once
// Helps the page ask the user to rate the application (service "AppRate"):
// the application's version and name, the review prompt and the store page.
// On the desktop the review prompt is a shell dialog that offers the store
// page, shown at most three times in 365 days; the store page opens in the
// system browser at the preference "AppStoreURL" with "{id}" replaced by the
// store identifier.
#include <string>

#include "shell/VLMPlugin.h"

class VLMAppRate : public VLMNamedPlugin<VLMAppRate> {
 public:
  static constexpr const char* kClassName = "VLMAppRate";
  const VLMActionTable& actions() const override;

  void getAppVersion(const VLMInvokedUrlCommand& command);
  void getAppTitle(const VLMInvokedUrlCommand& command);
  // [store identifier, use the review prompt]; a missing second argument is false.
  void launchiOSReview(const VLMInvokedUrlCommand& command);

  void launchAppStore(const std::string& identifier);
  void launchInAppReview(const std::string& identifier);

  // The user-defaults key of the times (seconds since 1970) the prompt was shown.
  static constexpr const char* kPromptsKey = "VLMAppRateReviewPrompts";
  static constexpr int kPromptsPerYear = 3;

 private:
  void answerInfoKey(const VLMInvokedUrlCommand& command, const char* key);
};
