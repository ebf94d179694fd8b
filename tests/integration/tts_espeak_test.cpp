// espeak-ng and GStreamer for real: the synthesised samples follow the text
// and the rate, voices are found by language, and speaking through the
// player ends once per utterance (a silent output, so no sound card is needed).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "platform/linux/EspeakSpeechSynthesizer.h"
#include "platform/linux/LinuxSystemSounds.h"
#include "platform/runtime/MainLoop.h"

using vlm::linux_backend::AudioOutput;
using vlm::linux_backend::EspeakSpeechSynthesizer;
using vlm::services::SpeechOutcome;
using vlm::services::Utterance;

namespace {

// Each test has a synthesiser of its own with a silent output. The synthesis tests look at the
// sample buffers directly, while the speaking test goes through the player and depends on the main
// loop for its end.
class EspeakTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { vlm::adoptMainThread(); }
  EspeakSpeechSynthesizer voice{AudioOutput::Silent};

  Utterance utterance(std::string text, float rate = espeakNormal()) {
    Utterance u;
    u.text = std::move(text);
    // Dereferenced without a check, so an English voice must be installed; the language test
    // covers that same lookup.
    u.voice = *voice.voiceForLanguage("en-US");
    u.rate = rate;
    return u;
  }
  // espeak-ng's default speed in words per minute, the base that the rate test doubles.
  static float espeakNormal() { return 175; }
};

TEST_F(EspeakTest, VoicesAreFoundByLanguageWithTheBareLanguageAsFallback) {
  // Case and the separator do not matter: "en_US" and "en-US" both give "en-us". "de-AT" has no
  // voice of its own and falls back to "de", while an unknown or empty language gives no voice.
  const std::pair<const char*, std::optional<std::string>> cases[] = {{"en-US", "en-us"},      {"en_US", "en-us"},
                                                                      {"de-AT", "de"},         {"FR", "fr"},
                                                                      {"zz-ZZ", std::nullopt}, {"", std::nullopt}};
  for (const auto& [language, expected] : cases) EXPECT_EQ(voice.voiceForLanguage(language), expected) << language;
}

TEST_F(EspeakTest, SamplesGrowWithTheTextAndShrinkWithTheRate) {
  const auto shortText = EspeakSpeechSynthesizer::synthesizeToBuffer(utterance("Hello."));
  const auto longText = EspeakSpeechSynthesizer::synthesizeToBuffer(
      utterance("Hello. This is a much longer sentence, said at the same speed."));
  const auto fast = EspeakSpeechSynthesizer::synthesizeToBuffer(
      utterance("Hello. This is a much longer sentence, said at the same speed.", 2 * espeakNormal()));
  ASSERT_GT(shortText.size(), 0u);
  EXPECT_GT(longText.size(), 3 * shortText.size());
  // Twice the rate should about halve the samples. The bounds leave room around that: for 100000
  // samples, the fast version must lie between 25000 and 75000.
  EXPECT_LT(fast.size(), longText.size() * 3 / 4);
  EXPECT_GT(fast.size(), longText.size() / 4);
  // Not silence: a voice moves the samples.
  EXPECT_TRUE(std::any_of(shortText.begin(), shortText.end(), [](std::int16_t s) { return std::abs(s) > 1000; }));
  // About a second of audio for "Hello.", at the engine's own rate.
  const double seconds = static_cast<double>(shortText.size()) / EspeakSpeechSynthesizer::sampleRate();
  EXPECT_GT(seconds, 0.3);
  EXPECT_LT(seconds, 3.0);
}

TEST_F(EspeakTest, SpeakingEndsOncePerUtteranceAndTheNextInterrupts) {
  std::vector<std::string> outcomes;
  auto record = [&](std::string name) {
    // The name is captured by value because the callback runs after record has returned.
    return [&outcomes, name](SpeechOutcome outcome) {
      outcomes.push_back(name + (outcome == SpeechOutcome::Finished      ? " finished"
                                 : outcome == SpeechOutcome::Interrupted ? " interrupted"
                                                                         : " failed"));
    };
  };
  int firstBuffers = 0;
  voice.onFirstBuffer([&] { ++firstBuffers; });
  voice.speak(utterance("A long sentence that will not be heard to its end."), record("a"));
  voice.speak(utterance("Short."), record("b"));
  // Checked before the loop runs: the second speak reports the interruption of the first within
  // the call itself, whereas "b finished" needs the loop below.
  EXPECT_EQ(outcomes, std::vector<std::string>{"a interrupted"});
  ASSERT_TRUE(vlm::spinUntil([&] { return outcomes.size() == 2; }, std::chrono::seconds(10)));
  EXPECT_EQ(outcomes, (std::vector<std::string>{"a interrupted", "b finished"}));
  // At least one, since the first utterance may be cut off before it produces a buffer.
  EXPECT_GE(firstBuffers, 1);

  voice.stop();  // nothing is spoken: nothing more is answered
  vlm::drainMainLoop();
  EXPECT_EQ(outcomes.size(), 2u);
}

TEST(Beep, PlaysThroughTheOutputToItsEnd) {
  vlm::adoptMainThread();
  vlm::linux_backend::LinuxSystemSounds sounds(AudioOutput::Silent);
  sounds.playBeep(2);
  // playBeep returns while the sound is still playing; its end is seen by running the main loop.
  EXPECT_TRUE(sounds.playing());
  EXPECT_TRUE(vlm::spinUntil([&] { return !sounds.playing(); }, std::chrono::seconds(10)));
}

TEST(Beep, SamplesRepeatTheToneForEachBeep) {
  const auto one = vlm::linux_backend::LinuxSystemSounds::beepSamples(1, 8000);
  const auto three = vlm::linux_backend::LinuxSystemSounds::beepSamples(3, 8000);
  EXPECT_EQ(three.size(), 3 * one.size());
  // The third beep starts after two full ones, pauses included, and must equal the single beep
  // sample for sample.
  EXPECT_TRUE(std::equal(one.begin(), one.end(), three.begin() + 2 * one.size()));
  // This 8000 is a loudness threshold for 16-bit samples, unrelated to the sample rate of 8000
  // passed above.
  EXPECT_TRUE(std::any_of(one.begin(), one.end(), [](std::int16_t s) { return std::abs(s) > 8000; }));
  EXPECT_EQ(one.back(), 0) << "each beep ends in a pause";
}

}  // namespace
