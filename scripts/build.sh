#!/usr/bin/env bash
# Configures and builds one flavour: scripts/build.sh <build-dir> [cmake options...]
# (the build type defaults to RelWithDebInfo with line tables; CMakePresets.json names the usual
# flavours).
set -euo pipefail
cd "$(dirname "$0")/.."
dir=$1
shift
cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
cmake --build "$dir"
