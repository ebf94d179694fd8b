// Why: GTK 4.8 draws windows with OpenGL whenever OpenGL is there, also
// when Mesa rasterises it on the CPU because the machine has no GPU (virtual
// machines, servers, Xvfb). There every frame of an animation redraws the
// whole window on the CPU: a busy indicator turning over a full-screen page
// took most of a core from the page loading beneath it. GTK's cairo renderer
// redraws only what changed. So without a GPU render node the shell asks for
// cairo, unless the environment already names a renderer.
//
// When it can go: when GTK passes over software rasterisers by itself.
#include <glob.h>

#include <cstdlib>

#include "platform/linux/Workarounds.h"

namespace vlm::linux_backend {

void preferCairoWithoutGPU() {
  if (std::getenv("GSK_RENDERER")) return;
  glob_t nodes{};
  const bool gpu = glob("/dev/dri/renderD*", GLOB_NOSORT, nullptr, &nodes) == 0 && nodes.gl_pathc > 0;
  globfree(&nodes);
  if (!gpu) setenv("GSK_RENDERER", "cairo", 0);
}

}  // namespace vlm::linux_backend
