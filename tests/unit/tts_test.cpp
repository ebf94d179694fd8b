// Text to speech: every request answered once and by its own callback when
// requests overlap, the options read into an utterance, and the refusals.
#include <gtest/gtest.h>

#include "platform/runtime/MainLoop.h"
#include "platform/runtime/NotificationCenter.h"
#include "plugins/media/VLMTTS.h"
#include "shell/VLMNotifications.h"
#include "tests/support/ShellFixture.h"

using vlm::services::SpeechOutcome;
using vlm::services::Utterance;
using vlm::test::ShellFixture;

namespace {

// A voice the test finishes by hand. Its rates are a phone's (0, 0.5, 1), so
// the figures below read as the phone's. Languages starting with "zz" have no voice.
class ScriptedVoice : public vlm::services::SpeechSynthesizer {
 public:
  // The expected rates in TTSUtterances are worked out from these three numbers, so changing one
  // of them shifts those figures too.
  vlm::services::SpeechRates rates() const override { return {0, 0.5, 1}; }
  // An empty result is what leads to the "unknown locale" refusal. Otherwise the language is kept
  // inside the voice's name, so a test can read from "voice:fr-FR" which language was looked up.
  std::optional<std::string> voiceForLanguage(const std::string& language) override {
    if (language.rfind("zz", 0) == 0) return std::nullopt;
    return "voice:" + language;
  }
  // The old completion must be ended before the new one is stored. In the other order stop() would
  // report Interrupted to the request that has just begun, and the earlier one would get no
  // outcome.
  void speak(const Utterance& utterance, std::function<void(SpeechOutcome)> completion) override {
    stop();
    spoken.push_back(utterance);
    current = std::move(completion);
  }
  void stop() override { end(SpeechOutcome::Interrupted); }
  // The completion is taken out of current before it is called, so it runs at most once. A later
  // end(), or a stop() with nothing being spoken, finds null and does nothing.
  void end(SpeechOutcome outcome) {
    if (auto completion = std::exchange(current, nullptr)) completion(outcome);
  }
  // Holds what reached the voice, in order, and is not emptied by stop(). An empty list therefore
  // proves that a request was turned away before it got here.
  std::vector<Utterance> spoken;
  std::function<void(SpeechOutcome)> current;
};

struct Answer {
  int status = -1;
  Json message;
  // Whole lists of answers are compared with this, so a duplicate or a missing answer fails a test
  // just as a wrong status does.
  bool operator==(const Answer&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Answer& a) { return out << a.status << " " << a.message; }

class TTSTest : public ShellFixture {
 protected:
  void SetUp() override {
    platform.deviceServices->simSpeechSynthesizer().useVoice(voice);
    makeBundle(configWith(vlm::test::feature("TTS", "VLMTTS")));
    loadController();
  }
  // Each request gets a callback id of its own (TTS1, TTS2 and so on), which is what lets
  // overlapping requests be told apart. The main loop is drained before returning, so an answer
  // that was queued there is already visible to answersTo().
  std::string send(const std::string& action, Json arguments) {
    const std::string id = "TTS" + std::to_string(++sent_);
    webView()->postMessage("velum", Json::array({id, "TTS", action, std::move(arguments)}));
    vlm::drainMainLoop();
    return id;
  }
  std::string speak(Json options) { return send("speak", Json::array({std::move(options)})); }
  // Answers are read back from the scripts the web view was asked to evaluate. The quote and comma
  // that close the head keep TTS1 from also matching the scripts for TTS10.
  std::vector<Answer> answersTo(const std::string& id) {
    std::vector<Answer> answers;
    const std::string head = "velum.require('velum/exec').nativeCallback('" + id + "',";
    for (const auto& script : webView()->evaluatedScripts) {
      if (script.rfind(head, 0) != 0) continue;
      const std::string rest = script.substr(head.size());
      // The first comma ends the status, and later commas may belong to the message. The length
      // passed to the second substr leaves out the last six characters of the script, which follow
      // the message and are not part of its JSON.
      const auto comma = rest.find(',');
      answers.push_back(
          {std::stoi(rest.substr(0, comma)), Json::parse(rest.substr(comma + 1, rest.size() - comma - 7))});
    }
    return answers;
  }
  void finishSpeaking() {
    voice->end(SpeechOutcome::Finished);
    vlm::drainMainLoop();
  }

  std::shared_ptr<ScriptedVoice> voice = std::make_shared<ScriptedVoice>();
  int sent_ = 0;
};

const Answer kDone{1, nullptr};
const Answer kInterrupted{9, VLMTTS::kInterrupted};

TEST_F(TTSTest, OverlappingRequestsAreEachAnsweredOnceByTheirOwnOutcome) {
  const std::string a = speak({{"text", "first"}});
  EXPECT_TRUE(answersTo(a).empty()) << "answered before it was spoken";
  const std::string b = speak({{"text", "second"}});
  EXPECT_EQ(answersTo(a), std::vector<Answer>{kInterrupted}) << "the interrupted request is answered at once";
  const std::string c = speak({{"text", "third"}});
  EXPECT_EQ(answersTo(b), std::vector<Answer>{kInterrupted});
  EXPECT_TRUE(answersTo(c).empty());
  // Only the third request still has a completion in the voice. The two size checks below make
  // sure that its end does not answer the interrupted ones a second time.
  finishSpeaking();
  EXPECT_EQ(answersTo(c), std::vector<Answer>{kDone});
  EXPECT_EQ(answersTo(a).size(), 1u);
  EXPECT_EQ(answersTo(b).size(), 1u);

  // Stop interrupts what is spoken; with nothing spoken it is still answered.
  const std::string d = speak({{"text", "fourth"}});
  const std::string stop = send("stop", Json::array());
  EXPECT_EQ(answersTo(d), std::vector<Answer>{kInterrupted});
  EXPECT_EQ(answersTo(stop), std::vector<Answer>{kDone});
  EXPECT_EQ(answersTo(send("stop", Json::array())), std::vector<Answer>{kDone});

  // A navigation of the page silences it too.
  const std::string e = speak({{"text", "fifth"}});
  const vlm::ui::WebView* page = webView().get();
  // The page does not really navigate: posting the reset notification with the web view as its
  // object is enough to interrupt the speech.
  vlm::NotificationCenter::defaultCenter().post(VLMPluginResetNotification, page);
  vlm::drainMainLoop();
  EXPECT_EQ(answersTo(e), std::vector<Answer>{kInterrupted});
}

TEST_F(TTSTest, EmptyTextIsAnsweredAtOnceAndStillInterrupts) {
  const std::string speaking = speak({{"text", "long story"}});
  // Empty text and missing text are treated alike: both succeed without an utterance, and a locale
  // alone does not change that.
  for (const Json& options : {Json{{"text", ""}}, Json{{"locale", "fr-FR"}}}) {
    EXPECT_EQ(answersTo(speak(options)), std::vector<Answer>{kDone}) << options;
  }
  EXPECT_EQ(answersTo(speaking), std::vector<Answer>{kInterrupted});
  EXPECT_EQ(voice->spoken.size(), 1u) << "nothing to say reached the voice";
}

struct RefusalCase {
  const char* what;
  Json options;
  const char* error;
};
class TTSRefusals : public TTSTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(TTSRefusals, AnswerTheErrorAtOnce) {
  const std::string id = speak(GetParam().options);
  // The extra parentheses are needed because the preprocessor does not see braces as grouping and
  // would split the macro's argument at the comma.
  EXPECT_EQ(answersTo(id), (std::vector<Answer>{{9, GetParam().error}}));
  EXPECT_TRUE(voice->spoken.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TTSRefusals,
    ::testing::Values(
        RefusalCase{"unknown locale", {{"text", "hi"}, {"locale", "zz-ZZ"}}, VLMTTS::kLanguageUnavailable},
        RefusalCase{"options not an object", "hi", VLMTTS::kInvalidArgument},
        RefusalCase{"text not a text", {{"text", 42}}, VLMTTS::kInvalidArgument},
        RefusalCase{"rate not a number", {{"text", "hi"}, {"rate", "fast"}}, VLMTTS::kInvalidArgument},
        RefusalCase{"locale not a text", {{"text", "hi"}, {"locale", true}}, VLMTTS::kInvalidArgument}),
    vlm::test::namedBy([](const RefusalCase& c) { return c.what; }));

struct UtteranceCase {
  const char* what;
  Json options;
  std::string voice;
  // With factor 1 at 0.2, a requested rate of 2 gives 4 × 0.2 = 0.8, and a rate of 3 ends at 1.0,
  // the top of the voice's range.
  float rate;
  // Without a pitch option 1.2 is expected. A pitch of 0.8 passes through unchanged, while 9 is
  // brought down to 2.0.
  float pitch;
};
class TTSUtterances : public TTSTest, public ::testing::WithParamInterface<UtteranceCase> {};

TEST_P(TTSUtterances, CarryVoiceRateAndPitch) {
  speak(GetParam().options);
  // This has to be fatal, since the next line reads element 0.
  ASSERT_EQ(voice->spoken.size(), 1u);
  const Utterance& spoken = voice->spoken[0];
  EXPECT_EQ(spoken.text, "hello");
  EXPECT_EQ(spoken.voice, GetParam().voice);
  EXPECT_FLOAT_EQ(spoken.rate, GetParam().rate);
  EXPECT_FLOAT_EQ(spoken.pitchMultiplier, GetParam().pitch);
}

// With the phone's rates, factor 1 is (1.5 × 0 + 0.5) ÷ 2.5 = 0.2.
INSTANTIATE_TEST_SUITE_P(
    Cases, TTSUtterances,
    ::testing::Values(
        UtteranceCase{"defaults", {{"text", "hello"}}, "voice:en-US", 0.2f, 1.2f},
        UtteranceCase{"null locale", {{"text", "hello"}, {"locale", nullptr}}, "voice:en-US", 0.2f, 1.2f},
        UtteranceCase{"rate 0 is factor 1", {{"text", "hello"}, {"rate", 0}}, "voice:en-US", 0.2f, 1.2f},
        UtteranceCase{"rate 2 is four times", {{"text", "hello"}, {"rate", 2}}, "voice:en-US", 0.8f, 1.2f},
        UtteranceCase{"rate kept in range", {{"text", "hello"}, {"rate", 3}}, "voice:en-US", 1.0f, 1.2f},
        UtteranceCase{
            "locale and pitch", {{"text", "hello"}, {"locale", "fr-FR"}, {"pitch", 0.8}}, "voice:fr-FR", 0.2f, 0.8f},
        UtteranceCase{"pitch kept in range", {{"text", "hello"}, {"pitch", 9}}, "voice:en-US", 0.2f, 2.0f}),
    vlm::test::namedBy([](const UtteranceCase& c) { return c.what; }));

}  // namespace
