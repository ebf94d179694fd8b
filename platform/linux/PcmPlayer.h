#pragma once
// Plays 16-bit mono PCM samples handed over while they are being made (a
// speech synthesizer's output, a generated tone) through GStreamer:
// appsrc -> audioconvert -> audioresample -> the desktop's audio output, or a
// fake sink that keeps the clock's pace where there is no audio device.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace vlm::linux_backend {

enum class AudioOutput {
  Automatic,  // the desktop's output (autoaudiosink); a fake sink when it has none
  Silent,     // a fake sink synchronised to the clock: as long as real playback
};

class PcmPlayer {
 public:
  // `done(played)` runs once on the main thread: true when the last sample
  // has been played, false when the output failed. Never after stop().
  PcmPlayer(int sampleRate, AudioOutput output, std::function<void(bool played)> done);
  ~PcmPlayer();  // stops
  PcmPlayer(const PcmPlayer&) = delete;
  PcmPlayer& operator=(const PcmPlayer&) = delete;

  // Builds the pipeline and starts it; false when GStreamer cannot.
  bool start();
  // From any thread: more samples, then the end of them.
  void push(const std::int16_t* samples, std::size_t count);
  void endOfStream();
  // Main thread: tears the pipeline down at once; `done` is not called.
  void stop();
  // Called once, on a streaming thread, when the first samples reach the
  // sink (the benchmark's mark). Set before start().
  void onFirstBuffer(std::function<void()> observer);

  struct State;  // the pipeline, shared with its bus watch; in the .cpp

 private:
  std::shared_ptr<State> state_;
};

}  // namespace vlm::linux_backend
