#pragma once
// Turns plugin results into calls of the page's bridge callback, evaluates
// JavaScript on the main thread and picks up the batches it returns.
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "shell/VLMCommandDelegate.h"

namespace vlm::ui {
class ScriptMessageReply;
}

class VLMCommandQueue;
class VLMViewController;

class VLMCommandDelegateImpl : public VLMCommandDelegate, public std::enable_shared_from_this<VLMCommandDelegateImpl> {
 public:
  explicit VLMCommandDelegateImpl(std::weak_ptr<VLMViewController> viewController);
  ~VLMCommandDelegateImpl() override;

  std::optional<std::string> pathForResource(const std::string& resourcePath) const override;
  std::shared_ptr<VLMPlugin> getCommandInstance(const std::string& pluginName) override;
  void sendPluginResult(const VLMPluginResult::Ptr& result, const std::optional<std::string>& callbackId) override;
  void evalJs(const std::string& js) override;
  void evalJs(const std::string& js, bool scheduledOnRunLoop) override;
  void runInBackground(vlm::Task block) override;
  const Json& settings() const override;

  // Runs the queue with every evaluation pushed to a later run-loop turn.
  void flushCommandQueueWithDelayedJs();

  // The first result for `callbackId` answers `reply` instead of calling the
  // page's callback script; later results take the script path. Any thread
  // may send that result: the reply is answered on the main thread.
  void awaitReply(const std::string& callbackId, std::unique_ptr<vlm::ui::ScriptMessageReply> reply);
  // Drops every reply still waiting (the page that posted them is gone).
  void dropPendingReplies();
  // Several commands posted in one reply message. Their first results given
  // while they run, on the main thread, are collected between begin and end;
  // end gives the reply's text, "[[index,status,message,keepCallback],...]"
  // with the index of the command in the message. Results given after that
  // take the script path.
  void beginReplyBatch(const std::vector<std::string>& callbackIds);
  std::string endReplyBatch();
  // What a reply carries for a result: "[status,message,keepCallback]".
  static std::string replyText(const VLMPluginResult::Ptr& result);

  static bool isValidCallbackId(const std::optional<std::string>& callbackId);
  // The bridge callback for a result; the id must already be valid (it is
  // placed between single quotes).
  static std::string callbackScript(const VLMPluginResult::Ptr& result, const std::string& callbackId);

 private:
  void evalJsHelper(std::string js);
  void evalJsHelper2(const std::string& js);
  std::unique_ptr<vlm::ui::ScriptMessageReply> takeReply(const std::string& callbackId);
  void answerReply(std::unique_ptr<vlm::ui::ScriptMessageReply> reply, std::string text);
  bool answersAtOnce() const;
  static void appendReplyFields(std::string& out, const VLMPluginResult::Ptr& result);

  std::weak_ptr<VLMViewController> viewController_;
  bool delayResponses_ = false;
  std::mutex repliesLock_;
  std::map<std::string, std::unique_ptr<vlm::ui::ScriptMessageReply>> replies_;
  struct ReplyBatch {
    std::unordered_map<std::string, std::size_t> indexOf;  // commands not answered yet
    std::string text = "[";
  };
  std::optional<ReplyBatch> batch_;  // main thread only
};
