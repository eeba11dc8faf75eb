#!/usr/bin/env bash
# Runs the station: installs the Debian packages it needs (scripts/deps.sh), builds the normal
# flavour's program and runs it with the arguments given, in the current folder. Without
# arguments it opens the main window on the sample simulated station in ./kx-station, or, where
# there is no display, runs one round there headless:
#   scripts/run.sh [--simulate FILE] [--folder DIR] [--headless]   (kxstation --help)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh"
(cd "$root" && cmake --preset normal >/dev/null && cmake --build --preset normal --target kxstation)
if [ $# -eq 0 ]; then
  set -- --simulate "$root/tools/station/station.sim" --folder kx-station
  if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "run.sh: no display: the station runs one production round without its main window"
    set -- "$@" --headless
  fi
fi
exec "$root/build/kxstation" "$@"
