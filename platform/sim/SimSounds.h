#pragma once
// The simulated device's sounds and voice: beeps are logged and counted, not
// played; speech is synthesised for real by espeak-ng but played into a fake
// audio output that keeps real time, so a page hears "finished" when a person
// would have heard the last word. Each utterance is logged.
#include <memory>
#include <optional>
#include <string>

#include "platform/services/SpeechSynthesizer.h"
#include "platform/services/SystemSounds.h"

namespace vlm::sim {

class SimSystemSounds : public vlm::services::SystemSounds {
 public:
  // Logs "velum-sim: beep COUNT".
  void playBeep(int count) override;
  int beepsPlayed() const { return beeps_; }

 private:
  int beeps_ = 0;
};

class SimSpeechSynthesizer : public vlm::services::SpeechSynthesizer {
 public:
  SimSpeechSynthesizer();
  ~SimSpeechSynthesizer() override;
  // Tests put a voice of their own in place of espeak-ng.
  void useVoice(std::shared_ptr<vlm::services::SpeechSynthesizer> voice) { voice_ = std::move(voice); }

  vlm::services::SpeechRates rates() const override;
  std::optional<std::string> voiceForLanguage(const std::string& language) override;
  // Logs "velum-sim: speak "TEXT" in VOICE" and, when it ends, "velum-sim:
  // speech finished|interrupted|failed".
  void speak(const vlm::services::Utterance& utterance,
             std::function<void(vlm::services::SpeechOutcome)> completion) override;
  void stop() override;

 private:
  vlm::services::SpeechSynthesizer& voice();
  std::shared_ptr<vlm::services::SpeechSynthesizer> voice_;  // espeak-ng, made on first use
};

}  // namespace vlm::sim
