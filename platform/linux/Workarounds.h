#pragma once
// Arrangements for limits of other software that the desktop backend works
// around. Each lives in one function, in its own file, with its reason and
// the condition under which it can go. The first three are called before GTK
// and WebKit start.

#include <string>

namespace vlm::linux_backend {

// JavaScriptCore suspends threads for garbage collection with SIGUSR1 unless
// told otherwise; the shell keeps SIGUSR1 for a lifecycle event.
// (platform/linux/WorkaroundGCSignal.cpp)
void moveGarbageCollectorSignal();

// Lets WebKit run without its bubblewrap sandbox where the machine cannot
// create the namespaces it needs (containers, CI). An explicit setting in the
// environment is left alone. (platform/linux/WorkaroundWebKitSandbox.cpp)
void prepareWebKitSandbox();

// Draws the shell's windows with GTK's cairo renderer where the machine has
// no GPU, so that an animation redraws only what changes instead of the
// whole window on the CPU. An explicit GSK_RENDERER is left alone. With
// cairo, frames reuse their memory: cairo is kept from X11's MIT-SHM and
// glibc keeps frame-sized buffers. (platform/linux/WorkaroundSoftwareGL.cpp)
void preferCairoWithoutGPU();
// Whether the windows draw with the cairo renderer (after
// preferCairoWithoutGPU); cairo is then kept from MIT-SHM.
bool drawsWithCairo();

// Opens `path` for writing (created when missing), emptied only when it has
// something in it: ext4 flushes a file truncated to zero when it is closed.
// -1 with errno on failure. (platform/linux/WorkaroundExt4Truncate.cpp)
int openEmptiedForWriting(const std::string& path);

}  // namespace vlm::linux_backend
