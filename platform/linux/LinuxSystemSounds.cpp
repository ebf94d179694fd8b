/*
 * Synthesises a run of beeps as 16-bit samples and queues it whole on a PcmPlayer, which playing_
 * holds until its callback erases it.
 */
#include "platform/linux/LinuxSystemSounds.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vlm::linux_backend {

namespace {
constexpr int kSampleRate = 44100;
constexpr double kToneHz = 880;
constexpr double kToneSeconds = 0.15;
constexpr double kPauseSeconds = 0.1;
}  // namespace

std::vector<std::int16_t> LinuxSystemSounds::beepSamples(int count, int sampleRate) {
  const int tone = static_cast<int>(kToneSeconds * sampleRate);
  const int pause = static_cast<int>(kPauseSeconds * sampleRate);
  const int fade = sampleRate / 200;  // 5 ms in and out, so the tone does not click
  // At 44100 Hz: 6615 tone samples plus 4410 left at zero as the pause, a quarter second per beep.
  std::vector<std::int16_t> one(tone + pause, 0);
  for (int i = 0; i < tone; ++i) {
    // The smallest term wins: with a fade of 220, sample 110 is scaled by 0.5 and the middle by 1.
    const double envelope = std::min({1.0, static_cast<double>(i) / fade, static_cast<double>(tone - i) / fade});
    one[i] = static_cast<std::int16_t>(12000 * envelope * std::sin(2 * std::numbers::pi * kToneHz * i / sampleRate));
  }
  std::vector<std::int16_t> all;
  for (int n = 0; n < count; ++n) all.insert(all.end(), one.begin(), one.end());
  return all;
}

void LinuxSystemSounds::playBeep(int count) {
  if (count <= 0) return;
  // A fresh id per call lets overlapping beeps each drop only their own player.
  const unsigned id = ++lastId_;
  auto player = std::make_shared<PcmPlayer>(kSampleRate, output_, [this, id](bool) { playing_.erase(id); });
  if (!player->start()) return;
  const auto samples = beepSamples(count, kSampleRate);
  player->push(samples.data(), samples.size());
  player->endOfStream();
  playing_.emplace(id, std::move(player));
}

}  // namespace vlm::linux_backend
