// Why: GTK 4.8 draws windows with OpenGL whenever OpenGL is there, also
// when Mesa rasterises it on the CPU because the machine has no GPU (virtual
// machines, servers, Xvfb). There every frame of an animation redraws the
// whole window on the CPU: a busy indicator turning over a full-screen page
// took most of a core from the page loading beneath it. GTK's cairo renderer
// redraws only what changed. So without a GPU render node the shell asks for
// cairo, unless the environment already names a renderer.
//
// On X11, cairo then hands every frame to the server through MIT-SHM, and it
// frees its shared-memory pool as soon as nothing in it is in use: each frame
// maps fresh shared memory and faults in every page of it again, and glibc
// does the same with the frame's own buffers, which are big enough to be
// mapped apart and returned when freed. A full-window frame (the launch
// screen fading over the page) took about 80 ms on a virtual machine, most
// of it in page faults, and blocked the main thread meanwhile. With the
// cairo renderer chosen here, the shell tells cairo the server has no MIT-SHM
// (cairo then sends frames with plain XPutImage) and keeps buffers of up to
// 16 MiB in the heap, so a frame reuses the memory the previous one touched.
//
// When it can go: when GTK passes over software rasterisers by itself, and
// when cairo keeps its shared-memory pool between frames.
#include <dlfcn.h>
#include <glob.h>
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "platform/linux/Workarounds.h"

namespace {

std::atomic<bool> gHideXShm{false};

}  // namespace

// Interposes libXext's query, which cairo asks before it uses MIT-SHM. The
// executable exports it (CMakeLists.txt) so that the libraries bind to it;
// anything else is answered by libXext as before.
extern "C" __attribute__((visibility("default"))) int XShmQueryExtension(void* display) {
  if (gHideXShm.load(std::memory_order_relaxed)) return 0;
  using Query = int (*)(void*);
  static const auto libXext = reinterpret_cast<Query>(dlsym(RTLD_NEXT, "XShmQueryExtension"));
  return libXext ? libXext(display) : 0;
}

namespace vlm::linux_backend {

void preferCairoWithoutGPU() {
  if (const char* named = std::getenv("GSK_RENDERER")) {
    if (std::strcmp(named, "cairo") != 0) return;
  } else {
    glob_t nodes{};
    const bool gpu = glob("/dev/dri/renderD*", GLOB_NOSORT, nullptr, &nodes) == 0 && nodes.gl_pathc > 0;
    globfree(&nodes);
    if (gpu) return;
    setenv("GSK_RENDERER", "cairo", 0);
  }
  gHideXShm = true;
  constexpr int kFrameBuffersInHeap = 16 << 20;
  mallopt(M_MMAP_THRESHOLD, kFrameBuffersInHeap);
  mallopt(M_TRIM_THRESHOLD, 2 * kFrameBuffersInHeap);
}

bool drawsWithCairo() { return gHideXShm.load(std::memory_order_relaxed); }

}  // namespace vlm::linux_backend
