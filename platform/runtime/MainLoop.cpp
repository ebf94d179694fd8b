/*
 * Queues work onto GLib's default context or a pool of four threads, and adds one-shot timers and
 * loop control on top. A task is moved to the heap, run once and freed by its queue.
 * adoptMainThread() records the thread that isMainThread() compares against and installs the
 * custom poll function, without which expectWakeupSoon() would only store a time that nothing
 * reads.
 */
#include "platform/runtime/MainLoop.h"

#include <glib.h>

#include <algorithm>
#include <atomic>
#include <thread>

namespace vlm {
namespace {

std::atomic<std::thread::id> gMainThread{};
GMainLoop* gLoop = nullptr;

gboolean runTask(gpointer data) {
  auto* task = static_cast<Task*>(data);
  (*task)();
  // Makes the source one-shot: GLib drops it and then calls deleteTask, which frees the Task.
  return G_SOURCE_REMOVE;
}

void deleteTask(gpointer data) { delete static_cast<Task*>(data); }

// The end of the current expectWakeupSoon window, in g_get_monotonic_time().
std::atomic<gint64> gWakeupExpectedUntil{0};

// The default context's poll, but within an expected-wakeup window a wait
// first polls without blocking until something is ready, the window ends or
// the wait's own timeout (the next timer) comes.
gint pollExpectingWakeups(GPollFD* fds, guint count, gint timeout) {
  const gint64 windowEnd = gWakeupExpectedUntil.load(std::memory_order_relaxed);
  if (timeout != 0 && windowEnd > 0) {
    const gint64 start = g_get_monotonic_time();
    // GLib's timeout is in milliseconds, the clock in microseconds; a negative timeout means no
    // limit, so only the window bounds the busy phase. With timeout 10 and a window ending in 3
    // ms, this polls for about 3000 µs and then blocks for the remaining 7 ms.
    const gint64 until = timeout < 0 ? windowEnd : std::min(windowEnd, start + gint64{timeout} * 1000);
    gint64 now = start;
    while (now < until) {
      const gint ready = g_poll(fds, count, 0);
      if (ready != 0) return ready;
      now = g_get_monotonic_time();
    }
    if (timeout > 0) timeout = static_cast<gint>(std::max<gint64>(0, timeout - (now - start) / 1000));
  }
  return g_poll(fds, count, timeout);
}

GThreadPool* backgroundPool() {
  static GThreadPool* pool = [] {
    // Concurrent like a global queue, small enough for a 2-core machine to
    // keep the main thread responsive.
    return g_thread_pool_new(
        [](gpointer data, gpointer) {
          auto* task = static_cast<Task*>(data);
          (*task)();
          delete task;
        },
        nullptr, 4, FALSE, nullptr);
  }();
  return pool;
}

}  // namespace

void adoptMainThread() {
  gMainThread = std::this_thread::get_id();
  g_main_context_set_poll_func(g_main_context_default(), pollExpectingWakeups);
}

bool isMainThread() { return gMainThread.load() == std::this_thread::get_id(); }

void dispatchToMain(Task task) {
  // g_idle_add_full attaches to the default context, which the main thread
  // iterates; DEFAULT priority keeps tasks in FIFO order with other sources.
  g_idle_add_full(G_PRIORITY_DEFAULT, runTask, new Task(std::move(task)), deleteTask);
}

void expectWakeupSoon(std::chrono::microseconds window) {
  const gint64 until = g_get_monotonic_time() + window.count();
  gint64 current = gWakeupExpectedUntil.load(std::memory_order_relaxed);
  // A failed exchange reloads `current`, so the loop ends once another thread has stored an equal
  // or later end; the window is never shortened.
  while (current < until && !gWakeupExpectedUntil.compare_exchange_weak(current, until, std::memory_order_relaxed)) {
  }
}

void runInBackground(Task task) { g_thread_pool_push(backgroundPool(), new Task(std::move(task)), nullptr); }

struct OneShotTimer::State {
  guint source = 0;
  Task task;
};

OneShotTimer::OneShotTimer(std::chrono::milliseconds delay, Task task) : state_(std::make_shared<State>()) {
  state_->task = std::move(task);
  // The source holds only a weak reference, so the timer object alone keeps the state alive. The
  // destroy callback frees this pointer whether the source fires or is removed.
  auto* weak = new std::weak_ptr<State>(state_);
  state_->source = g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(delay.count() < 0 ? 0 : delay.count()),
      [](gpointer data) -> gboolean {
        auto state = static_cast<std::weak_ptr<State>*>(data)->lock();
        if (state) {
          // Cleared before the task runs: pending() is already false inside it, and a cancel()
          // from there does not remove the source that GLib is dispatching. The local `state` and
          // the moved-out task stay valid even if the task destroys its own timer.
          state->source = 0;
          Task task = std::move(state->task);
          if (task) task();
        }
        return G_SOURCE_REMOVE;
      },
      weak, [](gpointer data) { delete static_cast<std::weak_ptr<State>*>(data); });
}

OneShotTimer::~OneShotTimer() { cancel(); }
OneShotTimer::OneShotTimer(OneShotTimer&&) noexcept = default;
OneShotTimer& OneShotTimer::operator=(OneShotTimer&& other) noexcept {
  if (this != &other) {
    cancel();
    state_ = std::move(other.state_);
  }
  return *this;
}

void OneShotTimer::cancel() {
  if (state_ && state_->source) {
    g_source_remove(state_->source);
    state_->source = 0;
  }
  state_.reset();
}

bool OneShotTimer::pending() const { return state_ && state_->source != 0; }

void runMainLoop() {
  gLoop = g_main_loop_new(nullptr, FALSE);
  g_main_loop_run(gLoop);
  g_main_loop_unref(gLoop);
  gLoop = nullptr;
}

void quitMainLoop() {
  if (gLoop) g_main_loop_quit(gLoop);
}

bool spinUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const gint64 deadline = g_get_monotonic_time() + timeout.count() * 1000;
  while (!done()) {
    // One last check, since the final iteration or sleep may have made the condition true.
    if (g_get_monotonic_time() >= deadline) return done();
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
  }
  return true;
}

void drainMainLoop() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

}  // namespace vlm
