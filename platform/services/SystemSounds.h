#pragma once
// Short feedback sounds of the shell itself, such as the beep a page asks for.
// Called on the main thread; playing never blocks it.
namespace vlm::services {

class SystemSounds {
 public:
  virtual ~SystemSounds() = default;
  // Plays the beep `count` times, one after another (the caller bounds the count).
  virtual void playBeep(int count) = 0;
};

}  // namespace vlm::services
