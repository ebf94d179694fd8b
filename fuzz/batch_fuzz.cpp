// Feeds arbitrary bytes, read as the text of a command batch, to the batch
// decoder and to a command queue that has no view controller behind it (every
// decoded command then ends at "plugin not found").
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/runtime/JSONHelpers.h"
#include "platform/runtime/Log.h"
#include "platform/runtime/MainLoop.h"
#include "shell/VLMCommandQueue.h"
#include "shell/VLMInvokedUrlCommand.h"

namespace {

// Queued behind every input: when its command has run, so has the input's
// batch, and it must have run last.
constexpr const char* kSentinelBatch = R"([["Sentinel1","FuzzSentinel","done",[]]])";
constexpr const char* kSentinelLine =
    "ERROR: Plugin 'FuzzSentinel' not found, or is not a VLMPlugin. Check your plugin mapping in config.xml.";

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  vlm::adoptMainThread();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);

  // The decoder that runs for a batch, on whichever thread.
  if (auto batch = vlm_JSONObject(text); batch && batch->is_array()) {
    for (const auto& entry : *batch) {
      if (auto command = VLMInvokedUrlCommand::commandFromJson(entry)) {
        command->argumentAtIndex(0, nullptr, VLMArgumentClass::Data);
      }
    }
  }

  // The queue itself. Short texts are decoded on this thread; a long one goes
  // to the background decoder, which hands it back through the main loop.
  static auto* capture = new vlm::LogCapture;
  static auto queue = std::make_shared<VLMCommandQueue>(std::weak_ptr<VLMViewController>());
  capture->clear();
  queue->enqueueCommandBatch(text);
  queue->enqueueCommandBatch(kSentinelBatch);
  queue->executePending();
  const bool ran = vlm::spinUntil([] { return capture->contains(kSentinelLine); }, std::chrono::seconds(10));
  // Batches run whole and in arrival order, whatever the first one held.
  const auto lines = capture->lines();
  if (!ran || lines.back() != kSentinelLine || queue->currentlyExecuting()) __builtin_trap();
  return 0;
}
