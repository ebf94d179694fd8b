/*
 * Turns utterances into 16-bit samples with espeak-ng and plays them or returns them as a buffer.
 * Calls to espeak-ng become jobs in one queue that a single detached thread works through; speak()
 * posts a job and returns, while synthesizeToBuffer() waits for its own. A spoken utterance's
 * samples go from espeak-ng's callback through a sink into its player, whose end callback leads to
 * finish(). The member current_ names the utterance that counts: late callbacks compare themselves
 * with it and do nothing once it has been replaced.
 */
#include "platform/linux/EspeakSpeechSynthesizer.h"

#include <espeak-ng/speak_lib.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "platform/runtime/Log.h"
#include "platform/runtime/MainLoop.h"
#include "platform/runtime/Text.h"

namespace vlm::linux_backend {

using vlm::services::SpeechOutcome;
using vlm::services::Utterance;

namespace {

// espeak-ng keeps one global state, so one thread makes every call to it, in
// the order they were posted. The thread lives as long as the process.
class EspeakEngine {
 public:
  using SampleSink = std::function<bool(const std::int16_t* samples, std::size_t count)>;

  // The engine is allocated and not deleted, because its detached thread keeps using the queue and
  // the mutex until the process ends; a plain static object would be destroyed under it at exit.
  static EspeakEngine& shared() {
    static auto* engine = new EspeakEngine();
    return *engine;
  }

  void post(std::function<void()> job) {
    {
      std::lock_guard lock(mutex_);
      jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
  }

  // Waits until the engine's thread has worked through the jobs queued earlier and then this one.
  // Capturing by reference is sound because get() keeps this frame alive until the result is set.
  // Calling it from a job would deadlock: the thread would wait for itself.
  template <typename Result>
  Result run(std::function<Result()> job) {
    std::promise<Result> promise;
    auto future = promise.get_future();
    post([&] { promise.set_value(job()); });
    return future.get();
  }

  // Both are fixed once espeak-ng has started; they never wait for synthesis.
  int sampleRate() {
    started_.wait();
    return sampleRate_;
  }
  const std::map<std::string, std::string>& languages() {
    started_.wait();
    return languages_;
  }

  // On the engine's thread: synthesises `utterance`, handing samples to
  // `sink` as they are made until it answers false. False when espeak-ng
  // could not speak it.
  bool synthesize(const Utterance& utterance, const SampleSink& sink) {
    if (sampleRate_ <= 0) return false;
    // The voice is looked up again only when it changes. voice_ is updated after espeak-ng accepts
    // the voice, so a refused one is tried again next time.
    if (utterance.voice != voice_) {
      espeak_VOICE wanted{};
      wanted.languages = utterance.voice.c_str();
      if (espeak_SetVoiceByProperties(&wanted) != EE_OK) return false;
      voice_ = utterance.voice;
    }
    espeak_SetParameter(espeakRATE, static_cast<int>(utterance.rate), 0);
    // A multiplier of 1 gives 50, the middle of espeak-ng's 0 to 100 scale; 1.5 gives 75, and 3
    // would give 150 and is clamped to 100. Adding 0.5 before the cast rounds to the nearest step.
    espeak_SetParameter(espeakPITCH, std::clamp(static_cast<int>(50 * utterance.pitchMultiplier + 0.5f), 0, 100), 0);
    // onSamples is a plain C callback that finds the sink through this pointer. Output is
    // synchronous, so the callbacks happen inside espeak_Synth and the caller's sink need not
    // outlive this call.
    current_ = &sink;
    const espeak_ERROR status = espeak_Synth(utterance.text.c_str(), utterance.text.size() + 1, 0, POS_CHARACTER, 0,
                                             espeakCHARS_UTF8, nullptr, nullptr);
    current_ = nullptr;
    return status == EE_OK;
  }

 private:
  EspeakEngine() : started_(startedPromise_.get_future().share()), thread_([this] { loop(); }) { thread_.detach(); }

  void loop() {
    start();
    // Set even when start() failed, so callers waiting in sampleRate() or languages() are
    // released; they then see a rate of 0 or less and an empty map.
    startedPromise_.set_value();
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return !jobs_.empty(); });
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      // Runs without the lock, so other threads can post while a long synthesis is under way.
      job();
    }
  }

  void start() {
    // 20 ms chunks: the first sound is handed over soon after synthesis starts.
    sampleRate_ = espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 20, nullptr, 0);
    if (sampleRate_ <= 0) {
      vlm::log("EspeakSpeechSynthesizer: espeak-ng cannot start");
      return;
    }
    espeak_SetSynthCallback(&EspeakEngine::onSamples);
    // A voice's "languages" are pairs of a priority byte and a name, ended by a zero byte.
    for (const espeak_VOICE** voice = espeak_ListVoices(nullptr); voice && *voice; ++voice) {
      // For a priority byte followed by "en" and its zero, the step is 2 + 2 = 4 bytes, which
      // lands on the next priority byte.
      for (const char* entry = (*voice)->languages; entry && *entry; entry += std::strlen(entry + 1) + 2) {
        const std::string name = entry + 1;
        // emplace keeps the first spelling when several voices share a language name.
        languages_.emplace(vlm::asciiLowercase(name), name);
      }
    }
  }

  // espeak-ng also calls this without samples, as at the end of a text; answering 0 lets it carry
  // on.
  static int onSamples(short* samples, int count, espeak_EVENT*) {
    const SampleSink* sink = shared().current_;
    if (!sink || !samples || count <= 0) return 0;
    return (*sink)(samples, static_cast<std::size_t>(count)) ? 0 : 1;  // 1 stops synthesis
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  std::promise<void> startedPromise_;
  std::shared_future<void> started_;
  // Written by start() before started_ is ready, read-only afterwards.
  int sampleRate_ = 0;
  std::map<std::string, std::string> languages_;
  // Only the engine's thread touches these.
  std::string voice_;
  const SampleSink* current_ = nullptr;
  std::thread thread_;  // last: it starts once every member above is made
};

}  // namespace

// The state of one utterance. current_ holds it strongly and the callbacks weakly; the flag is
// atomic because the engine's thread reads it while another thread may set it.
struct EspeakSpeechSynthesizer::Speaking {
  std::function<void(SpeechOutcome)> completion;
  std::shared_ptr<PcmPlayer> player;
  std::atomic<bool> cancelled{false};
};

EspeakSpeechSynthesizer::EspeakSpeechSynthesizer(AudioOutput output) : output_(output) {
  EspeakEngine::shared();  // starts loading the voices now, not at the first word
}

// An utterance still in progress is silenced without its completion being called.
EspeakSpeechSynthesizer::~EspeakSpeechSynthesizer() {
  if (current_) {
    current_->cancelled = true;
    current_->player->stop();
  }
}

vlm::services::SpeechRates EspeakSpeechSynthesizer::rates() const {
  return {espeakRATE_MINIMUM, espeakRATE_NORMAL, espeakRATE_MAXIMUM};
}

int EspeakSpeechSynthesizer::sampleRate() { return EspeakEngine::shared().sampleRate(); }

// "de_AT" becomes "de-at" and, if that is unknown, "de". Subtags are dropped all at once:
// "en-gb-scotland" falls back to "en" without trying "en-gb". The first call may wait for the
// voices to load.
std::optional<std::string> EspeakSpeechSynthesizer::voiceForLanguage(const std::string& language) {
  std::string tag = vlm::asciiLowercase(language);
  std::replace(tag.begin(), tag.end(), '_', '-');
  if (tag.empty()) return std::nullopt;
  const auto& languages = EspeakEngine::shared().languages();
  if (auto exact = languages.find(tag); exact != languages.end()) return exact->second;
  const std::string bare = tag.substr(0, tag.find('-'));
  if (auto base = languages.find(bare); base != languages.end()) return base->second;
  return std::nullopt;
}

// current_ is emptied before anything is called, so the completion may start a new utterance, and
// a second finish() finds nothing and returns. Setting the flag makes a synthesis under way stop
// at its next chunk.
void EspeakSpeechSynthesizer::finish(SpeechOutcome outcome) {
  auto speaking = std::move(current_);
  current_.reset();
  if (!speaking) return;
  speaking->cancelled = true;
  speaking->player->stop();
  if (speaking->completion) speaking->completion(outcome);
}

void EspeakSpeechSynthesizer::stop() { finish(SpeechOutcome::Interrupted); }

// An utterance in progress is completed as Interrupted first, before the new one exists.
void EspeakSpeechSynthesizer::speak(const Utterance& utterance, std::function<void(SpeechOutcome)> completion) {
  stop();
  auto speaking = std::make_shared<Speaking>();
  speaking->completion = std::move(completion);
  // The player belongs to the Speaking object, so a strong pointer in the player's callback would
  // form a cycle that keeps both alive.
  std::weak_ptr<Speaking> weak = speaking;
  speaking->player = std::make_shared<PcmPlayer>(sampleRate(), output_, [this, weak](bool played) {
    if (auto done = weak.lock(); done && done == current_)
      finish(played ? SpeechOutcome::Finished : SpeechOutcome::Failed);
  });
  if (firstBuffer_) speaking->player->onFirstBuffer(firstBuffer_);
  current_ = speaking;
  if (!speaking->player->start()) {
    // Posted rather than called here, so the completion does not run inside speak(). By then
    // another utterance may be current, hence the comparison.
    vlm::dispatchToMain([this, weak] {
      if (auto failed = weak.lock(); failed && failed == current_) finish(SpeechOutcome::Failed);
    });
    return;
  }
  // The job may run long after speak() has returned, so it copies the utterance and shares the
  // player. If the utterance was cancelled while queued, it returns without synthesising.
  EspeakEngine::shared().post([this, weak, utterance, player = speaking->player] {
    auto speaking = weak.lock();
    if (!speaking || speaking->cancelled) return;
    const bool spoken =
        EspeakEngine::shared().synthesize(utterance, [&](const std::int16_t* samples, std::size_t count) {
          if (speaking->cancelled) return false;
          player->push(samples, count);
          return true;
        });
    // A cancelled utterance was already answered by finish() or dropped by the destructor, so
    // there is nothing to report.
    if (speaking->cancelled) return;
    if (spoken) {
      player->endOfStream();  // the player's end answers Finished
      return;
    }
    vlm::log("EspeakSpeechSynthesizer: espeak-ng could not speak in " + utterance.voice);
    vlm::dispatchToMain([this, weak] {
      if (auto failed = weak.lock(); failed && failed == current_) finish(SpeechOutcome::Failed);
    });
  });
}

std::vector<std::int16_t> EspeakSpeechSynthesizer::synthesizeToBuffer(const Utterance& utterance) {
  auto& engine = EspeakEngine::shared();
  return engine.run<std::vector<std::int16_t>>([&] {
    std::vector<std::int16_t> buffer;
    const bool spoken = engine.synthesize(utterance, [&](const std::int16_t* samples, std::size_t count) {
      buffer.insert(buffer.end(), samples, samples + count);
      return true;
    });
    // Samples made before a failure are dropped, so an empty buffer tells the caller that
    // synthesis failed.
    if (!spoken) buffer.clear();
    return buffer;
  });
}

}  // namespace vlm::linux_backend
