#pragma once
// Text to speech on the desktop: espeak-ng synthesises into memory on a
// thread of its own, and a PcmPlayer plays the samples as they come.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/PcmPlayer.h"
#include "platform/services/SpeechSynthesizer.h"

namespace vlm::linux_backend {

class EspeakSpeechSynthesizer : public vlm::services::SpeechSynthesizer {
 public:
  explicit EspeakSpeechSynthesizer(AudioOutput output = AudioOutput::Automatic);
  ~EspeakSpeechSynthesizer() override;

  // espeak-ng's own range, in words per minute.
  vlm::services::SpeechRates rates() const override;
  // espeak-ng's language names: "en-US" finds "en-us", "de-AT" falls back to "de".
  std::optional<std::string> voiceForLanguage(const std::string& language) override;
  void speak(const vlm::services::Utterance& utterance,
             std::function<void(vlm::services::SpeechOutcome)> completion) override;
  void stop() override;

  // Called once per utterance, on a streaming thread, when its first samples
  // reach the audio output (the benchmark's mark).
  void onFirstBuffer(std::function<void()> observer) { firstBuffer_ = std::move(observer); }

  // The whole utterance as samples at sampleRate(), made on the calling
  // thread's behalf by the synthesis thread; empty when espeak-ng fails.
  static std::vector<std::int16_t> synthesizeToBuffer(const vlm::services::Utterance& utterance);
  static int sampleRate();

 private:
  struct Speaking;
  void finish(vlm::services::SpeechOutcome outcome);

  AudioOutput output_;
  std::function<void()> firstBuffer_;
  std::shared_ptr<Speaking> current_;
};

}  // namespace vlm::linux_backend
