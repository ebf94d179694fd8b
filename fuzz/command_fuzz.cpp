// Feeds arbitrary bytes, read as one JSON message body, to the command decoder
// and the argument accessors plugins use, and checks the JSON writer on it.
#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform/runtime/JSONHelpers.h"
#include "platform/runtime/Json.h"
#include "shell/VLMInvokedUrlCommand.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A body arrives already parsed; bytes that are not JSON never reach the decoder.
  Json body = Json::parse(data, data + size, nullptr, /*allow_exceptions=*/false);
  if (body.is_discarded()) return 0;

  // Answers carry such values back: the bridge's compact writer must write
  // exactly what nlohmann's dump() writes.
  const Json wrapped = Json::array({body});
  if (vlm_JSONString(wrapped) != std::optional<std::string>(wrapped.dump())) __builtin_trap();

  auto command = VLMInvokedUrlCommand::commandFromJson(body);
  if (!command) return 0;

  static constexpr VLMArgumentClass kClasses[] = {VLMArgumentClass::String, VLMArgumentClass::Number,
                                                  VLMArgumentClass::Boolean, VLMArgumentClass::Array,
                                                  VLMArgumentClass::Dictionary, VLMArgumentClass::Data};
  const Json fallback = "fallback";
  const std::size_t count = command->arguments().size();
  // One index past the end too: plugins ask for optional trailing arguments.
  for (std::size_t i = 0; i <= count; ++i) {
    Json plain = command->argumentAtIndex(i);
    // The default comes back for a missing or null argument, never a null.
    if (command->argumentAtIndex(i, fallback).is_null()) __builtin_trap();
    for (auto argumentClass : kClasses) {
      Json typed = command->argumentAtIndex(i, fallback, argumentClass);
      // A typed lookup answers the argument itself or the default, nothing else.
      if (typed != fallback && typed != plain) __builtin_trap();
    }
  }
  return 0;
}
