#pragma once
// One decoded bridge command: [callbackId, service, action, [arguments]].
#include <optional>
#include <string>

#include "platform/runtime/Json.h"

// The class check of argumentAtIndex(index, default, class).
enum class VLMArgumentClass { String, Number, Boolean, Array, Dictionary, Data };

class VLMInvokedUrlCommand {
 public:
  // nullopt when `json` is not an array of at least four elements whose
  // service and action are strings and whose arguments are an array.
  static std::optional<VLMInvokedUrlCommand> commandFromJson(const Json& json);

  VLMInvokedUrlCommand(Json arguments, std::optional<std::string> callbackId, std::string className,
                       std::string methodName);

  const std::optional<std::string>& callbackId() const { return callbackId_; }
  const std::string& className() const { return className_; }
  const std::string& methodName() const { return methodName_; }
  const Json& arguments() const { return arguments_; }

  Json argumentAtIndex(std::size_t index) const { return argumentAtIndex(index, nullptr); }
  Json argumentAtIndex(std::size_t index, const Json& defaultValue) const {
    return argumentAtIndex(index, defaultValue, std::nullopt);
  }
  Json argumentAtIndex(std::size_t index, const Json& defaultValue, std::optional<VLMArgumentClass> argumentClass) const;

 private:
  // Replaces {"VLMType": "ArrayBuffer", "data": base64} arguments by their bytes.
  void massageArguments();

  std::optional<std::string> callbackId_;
  std::string className_;
  std::string methodName_;
  Json arguments_;
};
