// Why: JavaScriptCore's collector stops the threads of a process with a
// signal, SIGUSR1 by default, and GLib's handler for the shell's lifecycle
// signal (SIGUSR1 sends the app to the background) would take it over, so the
// next collection in this process would wait for ever. The collector is given
// SIGPWR instead, before WebKit starts.
//
// How: through JavaScriptCore's exported JSConfigureSignalForGC rather than
// the JSC_SIGNAL_FOR_GC variable. JavaScriptCore also reads every JSC_*
// variable as one of its options and prints "ERROR: invalid option" for this
// one, in this process and in each web and network process that inherits it.
// Those processes never get the shell's lifecycle signals and keep SIGUSR1.
//
// When it can go: when the lifecycle signals move off SIGUSR1/SIGUSR2, or
// when WebKitGTK stops using a signal for its collector.
#include <csignal>

#include "platform/linux/Workarounds.h"

// Exported by libjavascriptcoregtk-6.0; declared in no installed header.
extern "C" void JSConfigureSignalForGC(int signal);

namespace vlm::linux_backend {

void moveGarbageCollectorSignal() {
  static bool moved = false;  // JavaScriptCore takes the signal once, before it starts
  if (moved) return;
  moved = true;
  JSConfigureSignalForGC(SIGPWR);
}

}  // namespace vlm::linux_backend
