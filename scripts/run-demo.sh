#!/usr/bin/env bash
# Installs what Velum needs, builds it and runs the demo bundle. With a display
# the demo opens full-screen; without one it runs on a private virtual display
# for a while and leaves a screenshot of the window in demo.png.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec ./build/velum run examples/demo "$@"
fi
echo "run-demo: no display here; running headless for 8 seconds and writing demo.png"
./build/velum run examples/demo --headless --screenshot demo.png --quit-after 8 "$@"
echo "run-demo: screenshot of the demo window: $(pwd)/demo.png"
