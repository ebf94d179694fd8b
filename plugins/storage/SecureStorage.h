#pragma once
// Small secret strings of the web application in the device keychain, one
// item per (service, key). Values never reach the log.
#include "shell/VLMPlugin.h"
#include "shell/VLMPluginResult.h"

namespace vlm::services {
class Keychain;
}

class SecureStorage : public VLMNamedPlugin<SecureStorage> {
 public:
  static constexpr const char* kClassName = "SecureStorage";
  const VLMActionTable& actions() const override;

  void init(const VLMInvokedUrlCommand& command);
  void get(const VLMInvokedUrlCommand& command);
  void set(const VLMInvokedUrlCommand& command);
  void remove(const VLMInvokedUrlCommand& command);
  void keys(const VLMInvokedUrlCommand& command);
  void clear(const VLMInvokedUrlCommand& command);

 private:
  // The device keychain, or null without services.
  vlm::services::Keychain* keychain() const;
  // Runs `work` on the background queue with the keychain; answers with its result.
  void inBackground(const VLMInvokedUrlCommand& command,
                    std::function<VLMPluginResult::Ptr(vlm::services::Keychain&)> work);
};
