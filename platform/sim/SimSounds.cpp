/*
 * Logs beeps instead of playing them, and wraps a speech synthesizer so that the start and outcome
 * of each utterance are logged. Speech calls pass through voice(), which creates the silent
 * espeak-ng one on first use unless useVoice has supplied another.
 */
#include "platform/sim/SimSounds.h"

#include "platform/linux/EspeakSpeechSynthesizer.h"
#include "platform/runtime/Log.h"

namespace vlm::sim {

using vlm::services::SpeechOutcome;

void SimSystemSounds::playBeep(int count) {
  beeps_ += count;
  vlm::log("velum-sim: beep " + std::to_string(count));
}

SimSpeechSynthesizer::SimSpeechSynthesizer() = default;
SimSpeechSynthesizer::~SimSpeechSynthesizer() = default;

vlm::services::SpeechSynthesizer& SimSpeechSynthesizer::voice() {
  if (!voice_)
    voice_ = std::make_shared<vlm::linux_backend::EspeakSpeechSynthesizer>(vlm::linux_backend::AudioOutput::Silent);
  return *voice_;
}

vlm::services::SpeechRates SimSpeechSynthesizer::rates() const {
  // The const_cast is needed because even asking for the rates may have to create the voice.
  return const_cast<SimSpeechSynthesizer*>(this)->voice().rates();
}

std::optional<std::string> SimSpeechSynthesizer::voiceForLanguage(const std::string& language) {
  return voice().voiceForLanguage(language);
}

void SimSpeechSynthesizer::speak(const vlm::services::Utterance& utterance,
                                 std::function<void(SpeechOutcome)> completion) {
  vlm::log("velum-sim: speak \"" + utterance.text + "\" in " + utterance.voice);
  voice().speak(utterance, [completion = std::move(completion)](SpeechOutcome outcome) {
    // Indexed by the numeric value of the SpeechOutcome, so the words must keep the enum's order.
    static const char* const kWords[] = {"finished", "interrupted", "failed"};
    vlm::log(std::string("velum-sim: speech ") + kWords[static_cast<int>(outcome)]);
    if (completion) completion(outcome);
  });
}

void SimSpeechSynthesizer::stop() { voice().stop(); }

}  // namespace vlm::sim
