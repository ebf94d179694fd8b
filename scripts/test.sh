#!/usr/bin/env bash
# Installs what the tests need, builds, and runs every test: unit, integration
# (real WebKitGTK under a virtual display, private D-Bus buses), end-to-end
# (the real binary), the page-side bridge tests, and the unit and integration
# tests again under AddressSanitizer and UBSan.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

bash scripts/build.sh
echo "== tests =="
( cd build && dbus-run-session -- xvfb-run -a -s "-screen 0 1280x800x24" \
    ctest --output-on-failure --timeout 900 )

if [ "${VELUM_SKIP_SANITIZERS:-0}" != "1" ]; then
  echo "== unit and integration tests under ASan+UBSan =="
  VELUM_BUILD_DIR=build-asan VELUM_BUILD_TYPE=Debug bash scripts/build.sh -DVELUM_SANITIZE=ON -DVELUM_BENCH=OFF
  # WebKit's own processes are not built with the sanitizer; leaks in system
  # libraries (fontconfig, GTK) are theirs, not ours.
  ( cd build-asan && ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
      dbus-run-session -- xvfb-run -a -s "-screen 0 1280x800x24" \
      ctest --output-on-failure --timeout 900 -L 'unit|integration' )
fi
