// Why: WebKit's web processes run inside bubblewrap. Where bubblewrap cannot
// create namespaces (containers, some CI runners) every web process dies at
// start, so the sandbox is turned off there, and only there, after a probe
// that runs bubblewrap the way WebKit would.
//
// When it can go: when WebKitGTK itself falls back, or when every machine the
// shell runs on allows unprivileged user namespaces.
#include <glib.h>

#include <cstdlib>

#include "platform/linux/GObjectPtr.h"
#include "platform/linux/Workarounds.h"

namespace vlm::linux_backend {

void prepareWebKitSandbox() {
  const gchar* argv[] = {"bwrap", "--ro-bind", "/", "/", "true", nullptr};
  gint status = 0;
  GErrorHolder error;
  const bool spawned = g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr,
                                    static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL |
                                                             G_SPAWN_STDERR_TO_DEV_NULL),
                                    nullptr, nullptr, nullptr, nullptr, &status, error.out());
  const bool works = spawned && g_spawn_check_wait_status(status, nullptr);
  if (!works) setenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1", 0);
}

}  // namespace vlm::linux_backend
