#pragma once
// A persistent key-value store for the web application in the shell's user
// defaults: the standard store, or a named suite after initWithSuiteName:.
// Every write is flushed to disk (fsync and atomic rename) before it is
// answered, so an answered write survives a crash.
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "shell/VLMPlugin.h"
#include "shell/VLMPluginResult.h"

namespace vlm {
class UserDefaults;
}

class NativeStorage : public VLMNamedPlugin<NativeStorage> {
 public:
  static constexpr const char* kClassName = "NativeStorage";
  const VLMActionTable& actions() const override;

  void initWithSuiteName(const VLMInvokedUrlCommand& command);
  void putBoolean(const VLMInvokedUrlCommand& command);
  void getBoolean(const VLMInvokedUrlCommand& command);
  void putInt(const VLMInvokedUrlCommand& command);
  void getInt(const VLMInvokedUrlCommand& command);
  void putDouble(const VLMInvokedUrlCommand& command);
  void getDouble(const VLMInvokedUrlCommand& command);
  void putString(const VLMInvokedUrlCommand& command);
  void getString(const VLMInvokedUrlCommand& command);
  void setItem(const VLMInvokedUrlCommand& command);
  void getItem(const VLMInvokedUrlCommand& command);
  void remove(const VLMInvokedUrlCommand& command);
  void clear(const VLMInvokedUrlCommand& command);
  void keys(const VLMInvokedUrlCommand& command);

  // The store in use: the suite's when one was chosen, else the standard one.
  vlm::UserDefaults& getUserDefault() const;
  std::optional<std::string> suiteName() const;

 private:
  // Runs `work` on the background queue; its result answers the command.
  void inBackground(const VLMInvokedUrlCommand& command, std::function<VLMPluginResult::Ptr(NativeStorage&)> work);

  // Written by initWithSuiteName:, read by every action on any thread.
  mutable std::mutex suiteMutex_;
  std::optional<std::string> suiteName_;
  vlm::UserDefaults* appGroupUserDefaults_ = nullptr;
};
