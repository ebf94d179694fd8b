/*
 * Turns one JSON array into a command and gives plugins checked access to its arguments.
 * commandFromJson verifies the shape, the constructor then converts encoded binary arguments, and
 * argumentAtIndex later reads the converted list, falling back to the caller's default when an
 * argument does not fit.
 */
#include "shell/VLMInvokedUrlCommand.h"

#include "platform/runtime/Base64.h"

std::optional<VLMInvokedUrlCommand> VLMInvokedUrlCommand::commandFromJson(const Json& json) {
  // Elements after the fourth are ignored. ["cb1","Echo","say",["hi"]] gives callback id cb1,
  // class Echo, method say and one argument.
  if (!json.is_array() || json.size() < 4) return std::nullopt;
  const Json& callbackId = json[0];
  // A null callback id is allowed and becomes nullopt; a number here rejects the whole command.
  if (!callbackId.is_null() && !callbackId.is_string()) return std::nullopt;
  if (!json[1].is_string() || !json[2].is_string() || !json[3].is_array()) return std::nullopt;
  return VLMInvokedUrlCommand(json[3],
                              callbackId.is_null() ? std::nullopt : std::optional(callbackId.get<std::string>()),
                              json[1].get<std::string>(), json[2].get<std::string>());
}

VLMInvokedUrlCommand::VLMInvokedUrlCommand(Json arguments, std::optional<std::string> callbackId,
                                           std::string className, std::string methodName)
    : callbackId_(std::move(callbackId)),
      className_(std::move(className)),
      methodName_(std::move(methodName)),
      arguments_(std::move(arguments)) {
  // Done in the constructor, so commands built directly get the same conversion as those from
  // JSON.
  massageArguments();
}

// Looks at top-level arguments only; a wrapper nested inside another array or object stays as it
// is.
void VLMInvokedUrlCommand::massageArguments() {
  if (!arguments_.is_array()) return;
  for (auto& argument : arguments_) {
    if (!argument.is_object()) continue;
    auto type = argument.find("VLMType");
    auto data = argument.find("data");
    if (type == argument.end() || *type != "ArrayBuffer" || data == argument.end()) continue;
    // Data that is not strict Base64 decodes to nothing: the argument becomes
    // null, which argumentAtIndex answers with the caller's default.
    std::optional<Bytes> bytes = data->is_string() ? vlm::base64Decode(data->get_ref<const std::string&>()) : std::nullopt;
    // The iterators point into the argument being replaced, so the bytes have to be decoded before
    // this assignment. Data "AQI=" becomes the two bytes 1 and 2.
    argument = bytes ? Json::binary(std::move(*bytes)) : Json(nullptr);
  }
}

namespace {

bool isOfClass(const Json& value, VLMArgumentClass argumentClass) {
  switch (argumentClass) {
    case VLMArgumentClass::String: return value.is_string();
    // Booleans pass as numbers, but not the other way round: 1 is refused where a Boolean is asked
    // for.
    case VLMArgumentClass::Number: return value.is_number() || value.is_boolean();
    case VLMArgumentClass::Boolean: return value.is_boolean();
    case VLMArgumentClass::Array: return value.is_array();
    case VLMArgumentClass::Dictionary: return value.is_object();
    case VLMArgumentClass::Data: return value.is_binary();
  }
  return false;
}

}  // namespace

Json VLMInvokedUrlCommand::argumentAtIndex(std::size_t index, const Json& defaultValue,
                                           std::optional<VLMArgumentClass> argumentClass) const {
  // No conversion is tried: with arguments [null,"7"], index 0, index 2 and index 1 asked for as a
  // Number all give the default.
  if (!arguments_.is_array() || index >= arguments_.size()) return defaultValue;
  const Json& argument = arguments_[index];
  if (argument.is_null()) return defaultValue;
  if (argumentClass && !isOfClass(argument, *argumentClass)) return defaultValue;
  return argument;
}
