/*
 * Brings plugin results back to the page and runs scripts in it. A result takes the first route
 * open to it: the text of the batch being collected, a reply waiting for that callback id, or a
 * callback script. Scripts run at once or in a later turn of the main loop, and a string that a
 * script returns is queued as further commands. The controller is held weakly, so each use locks
 * it first and copes with its absence.
 */
#include "shell/VLMCommandDelegateImpl.h"

#include "platform/runtime/Bundle.h"
#include "platform/runtime/Format.h"
#include "platform/runtime/Log.h"
#include "platform/runtime/MainLoop.h"
#include "platform/ui/WebView.h"
#include "shell/VLMCommandQueue.h"
#include "shell/VLMViewController.h"
#include "shell/VLMWebViewEngineProtocol.h"

namespace {

constexpr std::size_t kMaxCallbackIdLength = 100;

bool isCallbackIdCharacter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
         c == '-';
}

}  // namespace

VLMCommandDelegateImpl::VLMCommandDelegateImpl(std::weak_ptr<VLMViewController> viewController)
    : viewController_(std::move(viewController)) {}

VLMCommandDelegateImpl::~VLMCommandDelegateImpl() = default;

// The id is written unescaped between single quotes in a script, so a quote, backslash or space
// must not get through. An id of exactly 100 characters passes, and so does an empty one.
bool VLMCommandDelegateImpl::isValidCallbackId(const std::optional<std::string>& callbackId) {
  if (!callbackId || callbackId->size() > kMaxCallbackIdLength) return false;
  for (char c : *callbackId) {
    if (!isCallbackIdCharacter(c)) return false;
  }
  return true;
}

void VLMCommandDelegateImpl::sendPluginResult(const VLMPluginResult::Ptr& result,
                                              const std::optional<std::string>& callbackId) {
  // This word would pass the character check, so it is dropped here, without a log entry.
  if (callbackId && *callbackId == "INVALID") return;
  if (!isValidCallbackId(callbackId)) {
    vlm::log("Invalid callback id received by sendPluginResult");
    return;
  }
  // Results from other threads skip the batch, which has no lock of its own.
  if (batch_ && vlm::isMainThread()) {
    auto found = batch_->indexOf.find(*callbackId);
    if (found != batch_->indexOf.end()) {
      auto& text = batch_->text;
      // More than one character means an entry follows the opening bracket, so a comma is due. A
      // result for the id at position 2 adds "[2,status,message,keep]".
      if (text.size() > 1) text.push_back(',');
      text.append("[").append(std::to_string(found->second)).append(",");
      appendReplyFields(text, result);
      text.append("]");
      // Each id is answered in the batch once; a further result for it goes on to the routes
      // below.
      batch_->indexOf.erase(found);
      return;
    }
  }
  if (auto reply = takeReply(*callbackId)) {
    answerReply(std::move(reply), replyText(result));
    return;
  }
  evalJsHelper(callbackScript(result, *callbackId));
}

// Each id keeps its position in the caller's list. An invalid id is left out but still counts: in
// a list of three with a bad second id, the third stays at 2.
void VLMCommandDelegateImpl::beginReplyBatch(const std::vector<std::string>& callbackIds) {
  batch_.emplace();
  for (std::size_t i = 0; i < callbackIds.size(); ++i) {
    if (isValidCallbackId(callbackIds[i])) batch_->indexOf.emplace(callbackIds[i], i);
  }
}

// Commands that gave no result yet have no entry; their later results take the other routes.
std::string VLMCommandDelegateImpl::endReplyBatch() {
  if (!batch_) return "[]";
  std::string text = std::move(batch_->text);
  batch_.reset();
  return text.append("]");
}

void VLMCommandDelegateImpl::awaitReply(const std::string& callbackId,
                                        std::unique_ptr<vlm::ui::ScriptMessageReply> reply) {
  std::unique_ptr<vlm::ui::ScriptMessageReply> replaced;  // answered undefined outside the lock
  std::lock_guard lock(repliesLock_);
  // One reply waits per id, and a newer one takes the slot.
  auto& slot = replies_[callbackId];
  replaced = std::move(slot);
  slot = std::move(reply);
}

void VLMCommandDelegateImpl::dropPendingReplies() {
  // Declared before the lock and so destroyed after it is released: the replies end without the
  // mutex held.
  std::map<std::string, std::unique_ptr<vlm::ui::ScriptMessageReply>> dropped;
  std::lock_guard lock(repliesLock_);
  dropped.swap(replies_);
}

// Finding and removing happen under one lock, so two threads with results for the same id cannot
// both get the reply.
std::unique_ptr<vlm::ui::ScriptMessageReply> VLMCommandDelegateImpl::takeReply(const std::string& callbackId) {
  std::lock_guard lock(repliesLock_);
  if (replies_.empty()) return nullptr;
  auto found = replies_.find(callbackId);
  if (found == replies_.end()) return nullptr;
  auto reply = std::move(found->second);
  replies_.erase(found);
  return reply;
}

void VLMCommandDelegateImpl::answerReply(std::unique_ptr<vlm::ui::ScriptMessageReply> reply, std::string text) {
  // A reply carries the first result of its command, so answering it at once
  // cannot overtake another result of the same callback; later results take
  // the script path behind it. Other threads hand it to the main thread.
  if (!delayResponses_ && vlm::isMainThread()) {
    reply->returnString(text);
    return;
  }
  // A shared pointer makes the closure copyable, which a captured unique pointer would not.
  std::shared_ptr<vlm::ui::ScriptMessageReply> pending(std::move(reply));
  vlm::dispatchToMain([pending, text = std::move(text)] { pending->returnString(text); });
}

// Writes status, message and keep flag, separated by commas and without brackets, for both the
// batch and the single reply. A null result is sent as NoResult with a null message and keep 0.
void VLMCommandDelegateImpl::appendReplyFields(std::string& out, const VLMPluginResult::Ptr& result) {
  const auto status = static_cast<int>(result ? result->status() : VLMCommandStatus::NoResult);
  out.append(std::to_string(status)).append(",");
  if (result) {
    result->appendArgumentsAsJSON(out);
  } else {
    out.append("null");
  }
  out.append(result && result->keepCallback() ? ",1" : ",0");
}

std::string VLMCommandDelegateImpl::replyText(const VLMPluginResult::Ptr& result) {
  std::string text;
  // The 32 leaves room for brackets, commas and numbers around the message, to spare large
  // messages a reallocation.
  text.reserve(32 + (result ? result->messageSizeHint() : 0));
  text.append("[");
  appendReplyFields(text, result);
  return text.append("]");
}

// For id a1, status 1 and a kept callback, the script ends in nativeCallback('a1',1,message,1, 0).
// The id must have passed isValidCallbackId.
std::string VLMCommandDelegateImpl::callbackScript(const VLMPluginResult::Ptr& result, const std::string& callbackId) {
  const auto status = static_cast<int>(result ? result->status() : VLMCommandStatus::NoResult);
  const int keep = result && result->keepCallback() ? 1 : 0;
  // The message is written straight into the script: a binary result's
  // message can be megabytes.
  static constexpr std::string_view kHead = "velum.require('velum/exec').nativeCallback('";
  std::string js;
  js.reserve(kHead.size() + callbackId.size() + 32 + (result ? result->messageSizeHint() : 0));
  js.append(kHead).append(callbackId).append("',").append(std::to_string(status)).append(",");
  if (result) {
    result->appendArgumentsAsJSON(js);
  } else {
    js.append("null");
  }
  js.append(",").append(std::to_string(keep)).append(", 0)");
  return js;
}


void VLMCommandDelegateImpl::evalJs(const std::string& js) { evalJs(js, true); }

void VLMCommandDelegateImpl::evalJs(const std::string& js, bool scheduledOnRunLoop) {
  // The wrapper hands what nativeEvalAndFetch returns back to evalJsHelper2, and an exception goes
  // to the page's console. Without scheduling the script is evaluated directly, on the caller's
  // thread.
  std::string wrapped = "try{velum.require('velum/exec').nativeEvalAndFetch(function(){" + js +
                        "})}catch(e){console.log('exception nativeEvalAndFetch : '+e);};";
  if (scheduledOnRunLoop) {
    evalJsHelper(std::move(wrapped));
  } else {
    evalJsHelper2(wrapped);
  }
}

bool VLMCommandDelegateImpl::answersAtOnce() const {
  // Answering at once keeps callbacks in order with the command running now;
  // in every other case the answer waits for a later run-loop turn, which
  // also keeps it out of another evaluation.
  if (delayResponses_ || !vlm::isMainThread()) return false;
  auto controller = viewController_.lock();
  auto queue = controller ? controller->commandQueue() : nullptr;
  return queue && queue->currentlyExecuting();
}

void VLMCommandDelegateImpl::evalJsHelper(std::string js) {
  if (answersAtOnce()) {
    evalJsHelper2(js);
    return;
  }
  // If the delegate is gone when the turn comes, the script is dropped. weak_from_this works only
  // if a shared pointer owns this object.
  std::weak_ptr<VLMCommandDelegateImpl> weak = weak_from_this();
  vlm::dispatchToMain([weak, js = std::move(js)] {
    if (auto self = weak.lock()) self->evalJsHelper2(js);
  });
}

void VLMCommandDelegateImpl::evalJsHelper2(const std::string& js) {
  auto controller = viewController_.lock();
  auto engine = controller ? controller->webViewEngine() : nullptr;
  if (!engine) return;
  std::weak_ptr<VLMViewController> weakController = controller;
  // A string is taken as a batch of commands from the page and executed straight away; errors and
  // other values are ignored. The weak pointer keeps a pending evaluation from holding the
  // controller alive.
  engine->evaluateJavaScript(js, [weakController](std::optional<Json> value, std::optional<std::string> error) {
    if (error || !value || !value->is_string()) return;
    auto controller = weakController.lock();
    auto queue = controller ? controller->commandQueue() : nullptr;
    if (!queue) return;
    queue->enqueueCommandBatch(value->get<std::string>());
    queue->executePending();
  });
}

void VLMCommandDelegateImpl::runInBackground(vlm::Task block) { vlm::runInBackground(std::move(block)); }

const Json& VLMCommandDelegateImpl::settings() const {
  // Static, so the returned reference stays valid when there is no controller.
  static const Json empty = Json::object();
  auto controller = viewController_.lock();
  return controller ? controller->settings() : empty;
}

std::shared_ptr<VLMPlugin> VLMCommandDelegateImpl::getCommandInstance(const std::string& pluginName) {
  auto controller = viewController_.lock();
  return controller ? controller->getCommandInstance(pluginName) : nullptr;
}

// With the folder "www", "img/a/logo.png" is looked up as "logo.png" in "www/img/a". A leading
// slash alone, as in "/logo.png", adds no subfolder.
std::optional<std::string> VLMCommandDelegateImpl::pathForResource(const std::string& resourcePath) const {
  auto controller = viewController_.lock();
  if (!controller) return std::nullopt;
  std::string directory = controller->wwwFolderName();
  std::string fileName = resourcePath;
  auto slash = resourcePath.rfind('/');
  if (slash != std::string::npos) {
    fileName = resourcePath.substr(slash + 1);
    std::string subFolder = resourcePath.substr(0, slash);
    if (!subFolder.empty()) directory += "/" + subFolder;
  }
  // The extension is empty because the file name already contains it.
  return vlm::Bundle::mainBundle().pathForResource(fileName, "", directory);
}

void VLMCommandDelegateImpl::flushCommandQueueWithDelayedJs() {
  // While this is set, waiting replies and callback scripts are posted to the main loop even
  // though a command is executing, so none of them runs inside this call. Results collected in a
  // batch are not affected.
  delayResponses_ = true;
  if (auto controller = viewController_.lock()) {
    if (auto queue = controller->commandQueue()) queue->executePending();
  }
  delayResponses_ = false;
}
