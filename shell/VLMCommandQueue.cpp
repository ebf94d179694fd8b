/*
 * Batches of commands from the page wait in a queue of holders, one per batch, in arrival order.
 * Short batches are decoded on the spot, long ones in the background, and a holder keeps its place
 * meanwhile. executePending works from the head of the queue and passes each command to execute,
 * which gets the plugin from the controller's delegate. A run gives way to the main loop once its
 * time slice is used up and posts itself again for the rest.
 */
#include "shell/VLMCommandQueue.h"

#include <glib.h>

#include "platform/runtime/Format.h"
#include "platform/runtime/JSONHelpers.h"
#include "platform/runtime/Log.h"
#include "platform/runtime/MainLoop.h"
#include "platform/runtime/QueueAdditions.h"
#include "shell/VLMCommandDelegate.h"
#include "shell/VLMPlugin.h"
#include "shell/VLMViewController.h"
#include "shell/VLMWebViewEngineProtocol.h"

namespace {

// The GLib clock counts microseconds and ignores changes to the wall clock: a reading of 2500000
// becomes 2.5 seconds.
double nowSeconds() { return static_cast<double>(g_get_monotonic_time()) / 1e6; }

// A decoded batch must be an array of commands; anything else runs nothing.
std::deque<Json> commandsOf(std::optional<Json> batch) {
  std::deque<Json> commands;
  if (batch && batch->is_array()) {
    for (auto& command : *batch) commands.push_back(std::move(command));
  }
  return commands;
}

}  // namespace

VLMCommandQueue::VLMCommandQueue(std::weak_ptr<VLMViewController> viewController)
    : viewController_(std::move(viewController)),
      clock_(nowSeconds),
      runInBackground_([](std::function<void()> task) { vlm::runInBackground(std::move(task)); }) {}

// Commands still queued after this are taken out as usual, but execute finds no controller, so
// each is logged and dropped.
void VLMCommandQueue::dispose() { viewController_.reset(); }

// A short batch is only stored here, so the caller has to follow with executePending; a long one
// starts its own run once decoded.
void VLMCommandQueue::enqueueCommandBatch(const std::string& batchJSON) {
  if (batchJSON.empty()) return;
  auto holder = std::make_shared<Holder>();
  vlm_enqueue(queue_, holder);  // arrival order holds however long decoding takes

  // The size is in bytes: 4095 are decoded inline, 4096 in the background.
  if (batchJSON.size() >= kBackgroundDecodeThreshold) {
    std::weak_ptr<VLMCommandQueue> weak = weak_from_this();
    // The task owns the holder and a copy of the text, since the caller's string may be gone by
    // then, but it does not keep the queue alive.
    runInBackground_([weak, holder, text = batchJSON] {
      auto commands = commandsOf(vlm_JSONObject(text));
      {
        // Decoding happened before the lock is taken, so the main thread waits for no more than
        // this hand-over.
        std::lock_guard lock(holder->lock);
        holder->commands = std::move(commands);
        holder->decoded = true;
      }
      vlm::dispatchToMain([weak] {
        if (auto self = weak.lock()) self->executePending();
      });
    });
  } else {
    auto commands = commandsOf(vlm_JSONObject(batchJSON));
    std::lock_guard lock(holder->lock);
    holder->commands = std::move(commands);
    holder->decoded = true;
  }
}

void VLMCommandQueue::executePending() {
  // The outer run reads the queue afresh on each pass, so a batch added by a nested call is still
  // executed.
  if (startExecutionTime_ > 0) return;  // a run is already under way further up the stack
  // The start time doubles as the running flag, so the clock must return a value above zero.
  startExecutionTime_ = clock_();
  // Whatever happens inside a command, the queue ends idle.
  struct Idle {
    double& start;
    ~Idle() { start = 0; }
  } idle{startExecutionTime_};

  while (!queue_.empty()) {
    // This copy keeps the holder and its mutex alive after the holder has left the queue.
    auto holder = *vlm_queueHead(queue_);
    std::unique_lock lock(holder->lock);
    // Later batches wait too, even if already decoded, because running them first would break the
    // arrival order.
    if (!holder->decoded) return;  // its decoder will start a new run
    while (!holder->commands.empty()) {
      Json commandJson = std::move(holder->commands.front());
      holder->commands.pop_front();
      // Removing the holder before its last command runs lets the slice check below use an empty
      // queue as the sign that nothing is left to post.
      if (holder->commands.empty()) vlm_dequeue(queue_);
      // The command may re-enter the queue (a batch returned by evaluated
      // JavaScript), so the holder is not locked while it runs.
      lock.unlock();
      executeCommandJson(commandJson);
      lock.lock();

      // Checked after a command, so each run makes progress however slow that command is. With a
      // start at 10.000 s and commands ending at 10.005 and 10.009, the rest is posted after the
      // second one.
      if (!queue_.empty() && clock_() - startExecutionTime_ > kMaxExecutionSlice) {
        std::weak_ptr<VLMCommandQueue> weak = weak_from_this();
        vlm::dispatchToMain([weak] {
          if (auto self = weak.lock()) self->executePending();
        });
        return;
      }
    }
    // A batch that decoded to no commands leaves its holder behind; drop it.
    if (!queue_.empty() && queue_.front() == holder) vlm_dequeue(queue_);
  }
}

void VLMCommandQueue::executeCommandJson(const Json& commandJson) {
  auto command = VLMInvokedUrlCommand::commandFromJson(commandJson);
  if (!command) {
    vlm::log("ERROR: Classname and/or methodName not found for command.");
    return;
  }
  // A standard exception costs just this command; the loop in executePending goes on with the
  // next.
  try {
    execute(*command);
  } catch (const std::exception& e) {
    vlm::log(std::string("ERROR: exception in '") + command->className() + "." + command->methodName() + "': " + e.what());
  }
}

bool VLMCommandQueue::execute(const VLMInvokedUrlCommand& command) {
  if (command.className().empty() || command.methodName().empty()) {
    vlm::log("ERROR: Classname and/or methodName not found for command.");
    return false;
  }
  auto viewController = viewController_.lock();
  auto delegate = viewController ? viewController->commandDelegate() : nullptr;
  auto plugin = delegate ? delegate->getCommandInstance(command.className()) : nullptr;
  if (!plugin) {
    vlm::log("ERROR: Plugin '" + command.className() +
             "' not found, or is not a VLMPlugin. Check your plugin mapping in config.xml.");
    return false;
  }

  // Timing starts after the plugin lookup, so creating a plugin does not count towards the 10 ms
  // warning.
  const double started = clock_();
  const bool hasAction = plugin->performAction(command.methodName(), command);
  if (!hasAction) {
    vlm::log("ERROR: Method '" + command.methodName() + ":' not defined in Plugin '" + command.className() + "'");
  }
  const double elapsedMs = (clock_() - started) * 1000.0;
  if (elapsedMs > 10) {
    vlm::log(vlm::format("THREAD WARNING: ['%s'] took '%f' ms. Plugin should use a background thread.",
                         command.className().c_str(), elapsedMs));
  }
  return hasAction;
}

// The page answers with the batch as JSON text in a string. An empty string adds nothing, yet the
// run that follows still handles whatever is waiting.
void VLMCommandQueue::fetchCommandsFromJs() {
  auto viewController = viewController_.lock();
  auto engine = viewController ? viewController->webViewEngine() : nullptr;
  if (!engine) return;
  std::weak_ptr<VLMCommandQueue> weak = weak_from_this();
  engine->evaluateJavaScript("velum.require('velum/exec').nativeFetchMessages()",
                             [weak](std::optional<Json> value, std::optional<std::string> error) {
                               auto self = weak.lock();
                               if (!self || error || !value || !value->is_string()) return;
                               self->enqueueCommandBatch(value->get<std::string>());
                               self->executePending();
                             });
}
