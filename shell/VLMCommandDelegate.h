/*
 * Lets plugins depend on an interface and not on the shell's implementation. Results, scripts,
 * background work, resource paths and settings are left to the implementing class; the URL
 * transformer is the only state kept here.
 */
#pragma once
// What every plugin calls to answer commands and reach the shell.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/runtime/Json.h"
#include "platform/runtime/MainLoop.h"
#include "platform/runtime/URL.h"
#include "shell/VLMPluginResult.h"

class VLMPlugin;

class VLMCommandDelegate {
 public:
  using URLTransformer = std::function<vlm::URL(const vlm::URL&)>;

  virtual ~VLMCommandDelegate() = default;

  virtual std::optional<std::string> pathForResource(const std::string& resourcePath) const = 0;
  virtual std::shared_ptr<VLMPlugin> getCommandInstance(const std::string& pluginName) = 0;
  // Safe from any thread.
  virtual void sendPluginResult(const VLMPluginResult::Ptr& result, const std::optional<std::string>& callbackId) = 0;
  virtual void evalJs(const std::string& js) = 0;
  virtual void evalJs(const std::string& js, bool scheduledOnRunLoop) = 0;
  virtual void runInBackground(vlm::Task block) = 0;
  // Returns a reference, so the implementation must have an object to refer to in every case.
  virtual const Json& settings() const = 0;

  // Empty until one is set; calling an empty std::function throws, so test it first.
  const URLTransformer& urlTransformer() const { return urlTransformer_; }
  void setUrlTransformer(URLTransformer transformer) { urlTransformer_ = std::move(transformer); }

 private:
  URLTransformer urlTransformer_;
};
