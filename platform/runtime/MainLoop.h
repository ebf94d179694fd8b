#pragma once
// The main thread runs the GLib main loop of the default context. Every GTK and
// WebKit call, plugin action, notification and timer runs there; this is the
// one way to hop onto it.
#include <chrono>
#include <functional>
#include <memory>

namespace vlm {

using Task = std::function<void()>;

// Marks the calling thread as the main thread. Called once by main() and by
// test fixtures before anything else.
void adoptMainThread();
bool isMainThread();

// Runs `task` on the main thread on a later run-loop turn, never inline.
// Safe from any thread.
void dispatchToMain(Task task);

// Tells the main loop that work from another thread is expected within
// `window` (say, the answer of a request to a near server). Until then the
// main thread polls without blocking before it goes to sleep: waking a
// sleeping thread can take longer than such an answer does. Safe from any
// thread; windows overlap to the latest end.
void expectWakeupSoon(std::chrono::microseconds window);

// Default-priority concurrent background queue (a small thread pool).
void runInBackground(Task task);

// A one-shot delay on the main loop; destroying or cancelling it before it
// fires means it never fires.
class OneShotTimer {
 public:
  OneShotTimer() = default;
  OneShotTimer(std::chrono::milliseconds delay, Task task);
  ~OneShotTimer();
  OneShotTimer(OneShotTimer&&) noexcept;
  OneShotTimer& operator=(OneShotTimer&&) noexcept;
  OneShotTimer(const OneShotTimer&) = delete;
  OneShotTimer& operator=(const OneShotTimer&) = delete;

  void cancel();
  bool pending() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// Main loop control for main() and tests.
void runMainLoop();
void quitMainLoop();
// Runs pending main-loop work until `done` holds or `timeout` passes; returns done().
bool spinUntil(const std::function<bool()>& done,
               std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));
// Runs every source that is ready now, without blocking.
void drainMainLoop();

}  // namespace vlm
