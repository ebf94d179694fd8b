#pragma once
// Turns plugin results into calls of the page's bridge callback, evaluates
// JavaScript on the main thread and picks up the batches it returns.
#include <memory>

#include "shell/VLMCommandDelegate.h"

class VLMCommandQueue;
class VLMViewController;

class VLMCommandDelegateImpl : public VLMCommandDelegate, public std::enable_shared_from_this<VLMCommandDelegateImpl> {
 public:
  explicit VLMCommandDelegateImpl(std::weak_ptr<VLMViewController> viewController);

  std::optional<std::string> pathForResource(const std::string& resourcePath) const override;
  std::shared_ptr<VLMPlugin> getCommandInstance(const std::string& pluginName) override;
  void sendPluginResult(const VLMPluginResult::Ptr& result, const std::optional<std::string>& callbackId) override;
  void evalJs(const std::string& js) override;
  void evalJs(const std::string& js, bool scheduledOnRunLoop) override;
  void runInBackground(vlm::Task block) override;
  const Json& settings() const override;

  // Runs the queue with every evaluation pushed to a later run-loop turn.
  void flushCommandQueueWithDelayedJs();

  static bool isValidCallbackId(const std::optional<std::string>& callbackId);
  // The bridge callback for a result; the id must already be valid (it is
  // placed between single quotes).
  static std::string callbackScript(const VLMPluginResult::Ptr& result, const std::string& callbackId);

 private:
  void evalJsHelper(std::string js);
  void evalJsHelper2(const std::string& js);

  std::weak_ptr<VLMViewController> viewController_;
  bool delayResponses_ = false;
};
