#pragma once
// Brings commands in from JavaScript: orders command batches as they arrive,
// decodes long ones in the background, and runs commands on the main thread
// in slices of about 8 ms.
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/runtime/Json.h"
#include "shell/VLMInvokedUrlCommand.h"

class VLMViewController;

class VLMCommandQueue : public std::enable_shared_from_this<VLMCommandQueue> {
 public:
  // Texts of this many characters or more are decoded off the main thread.
  static constexpr std::size_t kBackgroundDecodeThreshold = 4096;
  // One execution slice, in seconds.
  static constexpr double kMaxExecutionSlice = 0.008;

  explicit VLMCommandQueue(std::weak_ptr<VLMViewController> viewController);

  void dispose();
  bool currentlyExecuting() const { return startExecutionTime_ > 0; }

  void enqueueCommandBatch(const std::string& batchJSON);
  void executePending();
  // Runs one command now; true when the plugin had the action.
  bool execute(const VLMInvokedUrlCommand& command);
  void fetchCommandsFromJs();

  // Seconds on a monotonic clock; replaceable so tests can give commands an
  // exact duration.
  using Clock = double (*)();
  void setClock(Clock clock) { clock_ = clock; }
  // Where long batches are decoded (the background queue by default);
  // replaceable so tests can hold a decode back.
  using BackgroundRunner = std::function<void(std::function<void()>)>;
  void setBackgroundRunner(BackgroundRunner runner) { runInBackground_ = std::move(runner); }

 private:
  // Empty while its batch is decoded; afterwards holds the decoded commands.
  struct Holder {
    std::mutex lock;
    bool decoded = false;
    std::deque<Json> commands;
  };
  void executeCommandJson(const Json& commandJson);

  std::weak_ptr<VLMViewController> viewController_;
  std::deque<std::shared_ptr<Holder>> queue_;
  double startExecutionTime_ = 0;
  Clock clock_;
  BackgroundRunner runInBackground_;
};
