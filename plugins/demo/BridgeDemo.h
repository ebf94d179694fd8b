#pragma once
// A small plugin that shows the bridge at work: an echo, a stream of events
// and a binary round trip. The demo page and the end-to-end tests use it.
#include <map>

#include "platform/runtime/MainLoop.h"
#include "shell/VLMPlugin.h"

class BridgeDemo : public VLMNamedPlugin<BridgeDemo> {
 public:
  static constexpr const char* kClassName = "BridgeDemo";
  const VLMActionTable& actions() const override;

  // [value] -> the same value.
  void echo(const VLMInvokedUrlCommand& command);
  // [count, intervalMs] -> count results {"tick": i, "of": count}, the callback kept open until the last.
  void ticks(const VLMInvokedUrlCommand& command);
  // [bytes] -> the bytes reversed.
  void reverseBytes(const VLMInvokedUrlCommand& command);
  // [bytes, text] -> a multipart answer [text, bytes, byte count].
  void multipart(const VLMInvokedUrlCommand& command);
  // [] -> answered from a background thread.
  void background(const VLMInvokedUrlCommand& command);
  // [] -> throws, to show a failing action leaves the queue running.
  void fail(const VLMInvokedUrlCommand& command);
  // [] -> never answered, to show a page may leave with commands unanswered.
  void silent(const VLMInvokedUrlCommand& command) {}

  // Answers app-scheme requests under /bridge-demo/ itself (text/plain naming
  // the path), to show a plugin taking a request over from the web folder.
  std::optional<bool> overrideSchemeTask(const std::shared_ptr<vlm::ui::URLSchemeTask>& task) override;

 private:
  void sendTick(std::string callbackId, int tick, int count, int intervalMs);
  std::map<std::string, vlm::OneShotTimer> streams_;
};
