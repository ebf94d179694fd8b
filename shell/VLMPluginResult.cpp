/*
 * Builds the answers that go back to the page: each factory pairs a status with a message held as
 * JSON, and the callback is not kept unless the caller sets that afterwards. Bytes have no JSON
 * form, so they travel as base64 inside an object whose "VLMType" tells the page how to unpack it.
 * For sending, messageSizeHint lets a caller reserve room before appendArgumentsAsJSON writes the
 * text.
 */
#include "shell/VLMPluginResult.h"

#include "platform/runtime/Base64.h"
#include "platform/runtime/JSONHelpers.h"

const char* VLMCommandStatusDescription(VLMCommandStatus status) {
  // Indexed by the numeric status, so the order must follow VLMCommandStatus and a new status
  // needs its text at the same position.
  static const char* const descriptions[] = {"No result",   "OK",       "Class not found", "Illegal access",
                                             "Instantiation error", "Malformed url", "IO error", "Invalid action",
                                             "JSON error",  "Error"};
  // Being unsigned, the code needs a single upper bound check: 9 gives "Error", 10 gives the empty
  // string.
  const auto code = static_cast<unsigned>(status);
  return code < std::size(descriptions) ? descriptions[code] : "";
}

Json VLMArrayBufferMessage(const Bytes& bytes) {
  Json map = Json::object();
  map["VLMType"] = "ArrayBuffer";
  // The bytes 1, 2, 3 become "AQID".
  map["data"] = vlm::base64Encode(bytes);
  return map;
}

VLMPluginResult::VLMPluginResult(VLMCommandStatus status, Json message)
    : status_(status), message_(std::move(message)) {}

using Ptr = VLMPluginResult::Ptr;

// The null message is written as "null" in the callback's argument.
Ptr VLMPluginResult::resultWithStatus(VLMCommandStatus status) { return std::make_shared<VLMPluginResult>(status, nullptr); }
Ptr VLMPluginResult::resultWithStatusMessageAsString(VLMCommandStatus status, const std::string& message) {
  return std::make_shared<VLMPluginResult>(status, message);
}
Ptr VLMPluginResult::resultWithStatusMessageAsArray(VLMCommandStatus status, Json array) {
  return std::make_shared<VLMPluginResult>(status, std::move(array));
}
Ptr VLMPluginResult::resultWithStatusMessageAsDictionary(VLMCommandStatus status, Json dictionary) {
  return std::make_shared<VLMPluginResult>(status, std::move(dictionary));
}
Ptr VLMPluginResult::resultWithStatusMessageAsInt(VLMCommandStatus status, std::int32_t value) {
  return std::make_shared<VLMPluginResult>(status, value);
}
Ptr VLMPluginResult::resultWithStatusMessageAsNSInteger(VLMCommandStatus status, std::int64_t value) {
  return std::make_shared<VLMPluginResult>(status, value);
}
Ptr VLMPluginResult::resultWithStatusMessageAsNSUInteger(VLMCommandStatus status, std::uint64_t value) {
  return std::make_shared<VLMPluginResult>(status, value);
}
Ptr VLMPluginResult::resultWithStatusMessageAsDouble(VLMCommandStatus status, double value) {
  return std::make_shared<VLMPluginResult>(status, value);
}
Ptr VLMPluginResult::resultWithStatusMessageAsBool(VLMCommandStatus status, bool value) {
  return std::make_shared<VLMPluginResult>(status, value);
}
Ptr VLMPluginResult::resultWithStatusMessageAsArrayBuffer(VLMCommandStatus status, const Bytes& bytes) {
  return std::make_shared<VLMPluginResult>(status, VLMArrayBufferMessage(bytes));
}
Ptr VLMPluginResult::resultWithStatusMessageAsMultipart(VLMCommandStatus status, const Json& parts) {
  Json messages = Json::array();
  for (const auto& part : parts) {
    // Order is kept and other parts pass unchanged: "a" followed by a byte block gives "a" and
    // then an "ArrayBuffer" object.
    messages.push_back(part.is_binary() ? VLMArrayBufferMessage(part.get_binary()) : part);
  }
  Json map = Json::object();
  map["VLMType"] = "MultiPart";
  map["messages"] = std::move(messages);
  return std::make_shared<VLMPluginResult>(status, std::move(map));
}
Ptr VLMPluginResult::resultWithStatusMessageToErrorObject(VLMCommandStatus status, int errorCode) {
  // The page receives an object, not a bare number: code 3 becomes {"code": 3}.
  return std::make_shared<VLMPluginResult>(status, Json{{"code", errorCode}});
}

std::string VLMPluginResult::argumentsAsJSON() const {
  std::string text;
  appendArgumentsAsJSON(text);
  return text;
}

void VLMPluginResult::appendArgumentsAsJSON(std::string& out) const {
  // The message's text as the array encoder writes it for a one-element array
  // holding the message, without the brackets; written straight into `out`,
  // since a binary result's message can be megabytes.
  if (!vlm_appendCompactJSON(message_, out)) out += "null";
}

std::size_t VLMPluginResult::messageSizeHint() const {
  // The 2 is for the quotes, so "hello" gives 7; characters that need escaping make the real text
  // longer.
  if (message_.is_string()) return message_.get_ref<const std::string&>().size() + 2;
  if (message_.is_object()) {
    auto data = message_.find("data");
    // An ArrayBuffer object without its data takes 35 characters in compact form, so 48 covers it.
    // Any other object with a string under "data" is estimated this way too.
    if (data != message_.end() && data->is_string()) return data->get_ref<const std::string&>().size() + 48;
  }
  // Numbers, arrays, null and multipart messages end here whatever their real length, so the
  // result must not be used as a limit.
  return 64;
}
