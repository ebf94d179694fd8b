#!/usr/bin/env bash
# Configures and builds Velum into build/ (or $VELUM_BUILD_DIR) with Ninja.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${VELUM_BUILD_DIR:-build}
# ccache reuses objects across clones of the tree (CI builds a fresh clone on
# the same machine): paths are made relative to the tree, and the working
# folder is left out of the hash of debug builds. Objects compiled with the
# precompiled header are cacheable only when ccache may ignore the header's
# time stamps and predefined macros.
export CCACHE_BASEDIR="$(pwd)" CCACHE_NOHASHDIR=1
export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=${VELUM_BUILD_TYPE:-RelWithDebInfo} "$@" >/dev/null
ninja -C "$BUILD_DIR" -j2
