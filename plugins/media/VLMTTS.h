#pragma once
// Text to speech for the page (service "TTS"). `speak` answers when its text
// has been spoken; a newer `speak` or a `stop` interrupts it, and the
// interrupted request is answered at once with the error "interrupted", so
// every request gets exactly one answer, its own. Error texts follow the W3C
// speech synthesis error codes.
#include <optional>
#include <string>
#include <variant>

#include "platform/runtime/Json.h"
#include "platform/services/SpeechSynthesizer.h"
#include "shell/VLMPlugin.h"

class VLMTTS : public VLMNamedPlugin<VLMTTS> {
 public:
  static constexpr const char* kClassName = "VLMTTS";
  static constexpr const char* kDefaultLocale = "en-US";
  // The voice's pitch is raised a little above its own.
  static constexpr float kDefaultPitch = 1.2f;
  static constexpr const char* kInterrupted = "interrupted";
  static constexpr const char* kLanguageUnavailable = "language-unavailable";
  static constexpr const char* kInvalidArgument = "invalid-argument";
  static constexpr const char* kSynthesisFailed = "synthesis-failed";

  const VLMActionTable& actions() const override;
  void dispose() override;
  // The page that asked has gone: it is not spoken to any more.
  void onReset() override;

  void speak(const VLMInvokedUrlCommand& command);
  void stop(const VLMInvokedUrlCommand& command);

  // What a speak request asks for, read from its options object.
  struct Request {
    std::string text;
    std::string locale = kDefaultLocale;
    double rate = 1;  // the factor r
    float pitch = kDefaultPitch;
  };
  // The request, or the error text that answers it.
  static std::variant<Request, std::string> readOptions(const Json& options);
  // The synthesizer's rate for factor r: r² × (1.5 × minimum + normal) ÷ 2.5,
  // kept within the synthesizer's range.
  static float utteranceRate(double factor, const vlm::services::SpeechRates& rates);

 private:
  vlm::services::SpeechSynthesizer* synthesizer() const;
  void answer(const std::optional<std::string>& callbackId, const std::optional<std::string>& error);
};
