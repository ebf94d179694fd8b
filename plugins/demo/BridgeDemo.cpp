/*
 * Answers bridge commands with different kinds of result: an echoed value, a timed series, binary
 * data, a multipart message, a reply from a background task and a thrown error. Commands are
 * looked up by name in the action table, and those that reply do so through the command delegate
 * under the command's callback id. Only the tick series keeps state between calls, as one pending
 * timer per callback id in streams_. Separately, the plugin serves plain text for URL paths under
 * its own prefix.
 */
#include "plugins/demo/BridgeDemo.h"

#include <algorithm>
#include <stdexcept>

#include "shell/VLMCommandDelegate.h"
#include "shell/VLMPluginResult.h"

const VLMActionTable& BridgeDemo::actions() const {
  // Built on the first call and then shared by all instances, so it must hold nothing that belongs
  // to one instance.
  static const VLMActionTable table = VLMActionTable::of<BridgeDemo>({
      {"echo", &BridgeDemo::echo},
      {"ticks", &BridgeDemo::ticks},
      {"reverseBytes", &BridgeDemo::reverseBytes},
      {"multipart", &BridgeDemo::multipart},
      {"background", &BridgeDemo::background},
      {"fail", &BridgeDemo::fail},
      {"silent", &BridgeDemo::silent},
  });
  return table;
}

void BridgeDemo::echo(const VLMInvokedUrlCommand& command) {
  auto delegate = commandDelegate();
  if (!delegate || !command.callbackId()) return;  // fire and forget: nobody to answer
  delegate->sendPluginResult(std::make_shared<VLMPluginResult>(VLMCommandStatus::OK, command.argumentAtIndex(0)),
                             command.callbackId());
}

void BridgeDemo::ticks(const VLMInvokedUrlCommand& command) {
  // Out-of-range numbers are pulled to the nearest limit: a count of 0 becomes 1 and 5000 becomes
  // 1000, so at least one tick is sent.
  const int count = std::clamp(command.argumentAtIndex(0, 3, VLMArgumentClass::Number).get<int>(), 1, 1000);
  const int intervalMs = std::clamp(command.argumentAtIndex(1, 100, VLMArgumentClass::Number).get<int>(), 0, 60000);
  if (!command.callbackId()) return;
  sendTick(*command.callbackId(), 1, count, intervalMs);
}

// Sends one tick, then schedules the next through a timer. With count 3 and intervalMs 100, tick 1
// goes out at once and ticks 2 and 3 follow about 100 ms apart; only tick 3 clears the keep flag.
// The id is taken by value, so it stays valid while the map entry whose closure held it is
// replaced or erased.
void BridgeDemo::sendTick(std::string callbackId, int tick, int count, int intervalMs) {
  auto delegate = commandDelegate();
  if (!delegate) return;
  auto result = VLMPluginResult::resultWithStatusMessageAsDictionary(VLMCommandStatus::OK, {{"tick", tick}, {"of", count}});
  result->setKeepCallbackAsBool(tick < count);
  delegate->sendPluginResult(result, callbackId);
  if (tick >= count) {
    streams_.erase(callbackId);
    return;
  }
  // A weak pointer keeps a pending timer from prolonging the plugin's life; if the plugin is gone,
  // the series just stops.
  std::weak_ptr<BridgeDemo> weak = std::static_pointer_cast<BridgeDemo>(shared_from_this());
  streams_[callbackId] = vlm::OneShotTimer(std::chrono::milliseconds(intervalMs), [=] {
    if (auto self = weak.lock()) self->sendTick(callbackId, tick + 1, count, intervalMs);
  });
}

void BridgeDemo::reverseBytes(const VLMInvokedUrlCommand& command) {
  auto delegate = commandDelegate();
  if (!delegate) return;
  // The null default fails the is_binary() check, so it leads to the error reply.
  const Json argument = command.argumentAtIndex(0, nullptr, VLMArgumentClass::Data);
  if (!argument.is_binary()) {
    delegate->sendPluginResult(
        VLMPluginResult::resultWithStatusMessageAsString(VLMCommandStatus::Error, "argument 0 must be an ArrayBuffer"),
        command.callbackId());
    return;
  }
  Bytes bytes = argument.get_binary();
  std::reverse(bytes.begin(), bytes.end());
  delegate->sendPluginResult(VLMPluginResult::resultWithStatusMessageAsArrayBuffer(VLMCommandStatus::OK, bytes),
                             command.callbackId());
}

void BridgeDemo::multipart(const VLMInvokedUrlCommand& command) {
  auto delegate = commandDelegate();
  if (!delegate) return;
  // The empty binary default keeps get_binary() valid below and gives a size of 0.
  const Json bytes = command.argumentAtIndex(0, Json::binary({}), VLMArgumentClass::Data);
  const Json text = command.argumentAtIndex(1, "", VLMArgumentClass::String);
  delegate->sendPluginResult(VLMPluginResult::resultWithStatusMessageAsMultipart(
                                 VLMCommandStatus::OK, Json::array({text, bytes, bytes.get_binary().size()})),
                             command.callbackId());
}

void BridgeDemo::background(const VLMInvokedUrlCommand& command) {
  auto delegate = commandDelegate();
  if (!delegate) return;
  // The task may run after this call returns, so it holds its own copy of the id and not a
  // reference to the command.
  auto callbackId = command.callbackId();
  std::weak_ptr<VLMCommandDelegate> weakDelegate = delegate;
  delegate->runInBackground([weakDelegate, callbackId] {
    if (auto d = weakDelegate.lock()) {
      d->sendPluginResult(VLMPluginResult::resultWithStatusMessageAsString(VLMCommandStatus::OK, "from background"),
                          callbackId);
    }
  });
}

void BridgeDemo::fail(const VLMInvokedUrlCommand&) { throw std::runtime_error("BridgeDemo.fail was asked to fail"); }

std::optional<bool> BridgeDemo::overrideSchemeTask(const std::shared_ptr<vlm::ui::URLSchemeTask>& task) {
  const vlm::URL& url = task->request().url;
  const std::string path = url.path();
  // Matches only at position 0, trailing slash included: "/bridge-demo/x" is answered,
  // "/bridge-demo" is not. Other tasks are left untouched.
  if (path.rfind("/bridge-demo/", 0) != 0) return false;
  const std::string body = "BridgeDemo answered " + path;
  vlm::ui::URLSchemeResponse response{url};
  response.statusCode = 200;
  response.mimeType = "text/plain";
  response.headers = {{"Content-Type", "text/plain"}, {"Cache-Control", "no-cache"}};
  // The order matters: response first, then data, then finish.
  task->didReceiveResponse(response);
  task->didReceiveData(Bytes(body.begin(), body.end()));
  task->didFinish();
  return true;
}
