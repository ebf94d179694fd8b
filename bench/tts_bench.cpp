// Time from speak() to the first audio buffer reaching the output, for a
// short sentence: espeak-ng on its thread, its first 20 ms chunk through
// appsrc, audioconvert and audioresample into the sink (the silent output,
// a fakesink that keeps the clock's pace, so the figure holds without a sound
// card; a real device adds its own latency after the sink's pad). Next to it
// the floor: espeak-ng alone making the first word.
//
// Target: speak to first buffer <= 100 ms. The two figures are printed at the
// end (medians when --benchmark_repetitions is given).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <thread>

#include "platform/linux/EspeakSpeechSynthesizer.h"
#include "platform/runtime/MainLoop.h"

namespace {

using Clock = std::chrono::steady_clock;
using vlm::linux_backend::AudioOutput;
using vlm::linux_backend::EspeakSpeechSynthesizer;

constexpr const char* kSentence = "The meeting starts in five minutes.";

vlm::services::Utterance sentence(EspeakSpeechSynthesizer& voice) {
  vlm::services::Utterance u;
  u.text = kSentence;
  u.voice = voice.voiceForLanguage("en-US").value_or("en");
  u.rate = 175;
  return u;
}

void speakToFirstBuffer(benchmark::State& state, EspeakSpeechSynthesizer& voice) {
  std::atomic<Clock::rep> heard{0};
  voice.onFirstBuffer([&] { heard = Clock::now().time_since_epoch().count(); });
  const auto utterance = sentence(voice);
  for (auto _ : state) {
    heard = 0;
    const auto start = Clock::now();
    voice.speak(utterance, nullptr);
    while (heard == 0) std::this_thread::yield();
    const auto took = Clock::time_point(Clock::duration(heard.load())) - start;
    state.SetIterationTime(std::chrono::duration<double>(took).count());
    voice.stop();
    vlm::drainMainLoop();
  }
}

void BM_SpeakToFirstBuffer(benchmark::State& state) {
  static EspeakSpeechSynthesizer voice(AudioOutput::Silent);
  speakToFirstBuffer(state, voice);
}
BENCHMARK(BM_SpeakToFirstBuffer)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);

// The same through the desktop's output: autoaudiosink picks a device for
// every utterance, so this adds the machine's own probing (on a machine
// without a sound server it tries PulseAudio, JACK and OSS, then plays to
// nothing).
void BM_SpeakToFirstBufferDesktopOutput(benchmark::State& state) {
  static EspeakSpeechSynthesizer voice(AudioOutput::Automatic);
  speakToFirstBuffer(state, voice);
}
BENCHMARK(BM_SpeakToFirstBufferDesktopOutput)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);

// The floor: espeak-ng making the sentence's first word alone, with no player
// around it.
void BM_EspeakFirstChunk(benchmark::State& state) {
  static EspeakSpeechSynthesizer voice(AudioOutput::Silent);
  auto utterance = sentence(voice);
  utterance.text = "The";
  for (auto _ : state) {
    benchmark::DoNotOptimize(EspeakSpeechSynthesizer::synthesizeToBuffer(utterance));
  }
}
BENCHMARK(BM_EspeakFirstChunk)->Unit(benchmark::kMillisecond)->Iterations(30);

std::map<std::string, double> gTimes;

class FigureReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      const bool iteration = run.run_type == Run::RT_Iteration && run.iterations > 0;
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (iteration || median) gTimes[run.run_name.function_name] = run.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  vlm::adoptMainThread();
  benchmark::Initialize(&argc, argv);
  FigureReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  if (gTimes.count("BM_SpeakToFirstBuffer") && gTimes.count("BM_EspeakFirstChunk"))
    std::printf(
        "speak to first buffer: %.1f ms (target <= 100 ms), %.1f ms through the desktop's output; "
        "espeak-ng's first word alone: %.1f ms\n",
        gTimes["BM_SpeakToFirstBuffer"], gTimes["BM_SpeakToFirstBufferDesktopOutput"], gTimes["BM_EspeakFirstChunk"]);
  return 0;
}
