#pragma once
// The desktop's beep: a short generated tone played through GStreamer.
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "platform/linux/PcmPlayer.h"
#include "platform/services/SystemSounds.h"

namespace vlm::linux_backend {

class LinuxSystemSounds : public vlm::services::SystemSounds {
 public:
  explicit LinuxSystemSounds(AudioOutput output = AudioOutput::Automatic) : output_(output) {}
  void playBeep(int count) override;
  // Whether a beep is still being played.
  bool playing() const { return !playing_.empty(); }

  // One beep and the pause after it, at `sampleRate`, repeated `count` times.
  static std::vector<std::int16_t> beepSamples(int count, int sampleRate);

 private:
  AudioOutput output_;
  unsigned lastId_ = 0;
  std::map<unsigned, std::shared_ptr<PcmPlayer>> playing_;  // kept until they end
};

}  // namespace vlm::linux_backend
