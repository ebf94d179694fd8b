#pragma once
// Text to speech: one utterance at a time, spoken aloud by a voice chosen by
// language. Every call comes from the main thread, and every completion runs
// there too, exactly once per utterance.
#include <functional>
#include <optional>
#include <string>

namespace vlm::services {

struct Utterance {
  std::string text;
  std::string voice;             // a voice name that voiceForLanguage answered
  float rate = 175;              // in the synthesizer's unit (SpeechRates)
  float pitchMultiplier = 1.0f;  // 1 is the voice's own pitch; 0.5 to 2
};

// The synthesizer's speaking rates, in its own unit (words per minute here).
struct SpeechRates {
  double minimum = 0;
  double normal = 0;
  double maximum = 0;
};

enum class SpeechOutcome {
  Finished,     // spoken to the end
  Interrupted,  // stopped by stop() or by the next speak()
  Failed,       // the voice or the audio output failed
};

class SpeechSynthesizer {
 public:
  virtual ~SpeechSynthesizer() = default;
  virtual SpeechRates rates() const = 0;
  // The voice that speaks `language` (a BCP 47 tag such as "en-US" or "fr"):
  // the exact match, else the voice of the bare language; nullopt when there
  // is none.
  virtual std::optional<std::string> voiceForLanguage(const std::string& language) = 0;
  // Speaks `utterance`; whatever was being spoken is stopped first and
  // completes Interrupted before this returns.
  virtual void speak(const Utterance& utterance, std::function<void(SpeechOutcome)> completion) = 0;
  // Stops at once; the current utterance, if any, completes Interrupted.
  virtual void stop() = 0;
};

}  // namespace vlm::services
