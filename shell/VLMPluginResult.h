#pragma once
// A plugin's answer to a command: a status, an optional message and whether
// more answers for the same callback will follow.
#include <any>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/runtime/Json.h"

enum class VLMCommandStatus : unsigned {
  NoResult = 0,
  OK = 1,
  ClassNotFoundException = 2,
  IllegalAccessException = 3,
  InstantiationException = 4,
  MalformedUrlException = 5,
  IOException = 6,
  InvalidAction = 7,
  JSONException = 8,
  Error = 9,
};

// "No result", "OK", "Class not found", ...; empty for an unknown code.
const char* VLMCommandStatusDescription(VLMCommandStatus status);

class VLMPluginResult {
 public:
  using Ptr = std::shared_ptr<VLMPluginResult>;

  VLMPluginResult() = default;  // status 0, no message
  VLMPluginResult(VLMCommandStatus status, Json message);

  static Ptr resultWithStatus(VLMCommandStatus status);
  static Ptr resultWithStatusMessageAsString(VLMCommandStatus status, const std::string& message);
  static Ptr resultWithStatusMessageAsArray(VLMCommandStatus status, Json array);
  static Ptr resultWithStatusMessageAsDictionary(VLMCommandStatus status, Json dictionary);
  static Ptr resultWithStatusMessageAsInt(VLMCommandStatus status, std::int32_t value);
  static Ptr resultWithStatusMessageAsNSInteger(VLMCommandStatus status, std::int64_t value);
  static Ptr resultWithStatusMessageAsNSUInteger(VLMCommandStatus status, std::uint64_t value);
  static Ptr resultWithStatusMessageAsDouble(VLMCommandStatus status, double value);
  static Ptr resultWithStatusMessageAsBool(VLMCommandStatus status, bool value);
  static Ptr resultWithStatusMessageAsArrayBuffer(VLMCommandStatus status, const Bytes& bytes);
  // Byte blocks among the parts become "ArrayBuffer" maps.
  static Ptr resultWithStatusMessageAsMultipart(VLMCommandStatus status, const Json& parts);
  static Ptr resultWithStatusMessageToErrorObject(VLMCommandStatus status, int errorCode);

  VLMCommandStatus status() const { return status_; }
  const Json& message() const { return message_; }
  bool keepCallback() const { return keepCallback_; }
  void setKeepCallbackAsBool(bool keep) { keepCallback_ = keep; }
  void setKeepCallback(bool keep) { keepCallback_ = keep; }
  std::any associatedObject;

  // The JSON text of the message alone ("null" when there is none). A message
  // that cannot be encoded gives "null" after the encoder logged its error,
  // so the callback stays well-formed JavaScript.
  std::string argumentsAsJSON() const;
  // The same text appended to `out`.
  void appendArgumentsAsJSON(std::string& out) const;
  // About how long that text is, for sizing buffers (exact for plain text and
  // binary messages, a small guess for others).
  std::size_t messageSizeHint() const;

 private:
  VLMCommandStatus status_ = VLMCommandStatus::NoResult;
  Json message_;
  bool keepCallback_ = false;
};

// {"VLMType": "ArrayBuffer", "data": base64}
Json VLMArrayBufferMessage(const Bytes& bytes);
