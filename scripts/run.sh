#!/usr/bin/env bash
# Runs the station: installs the Debian packages it needs (scripts/deps.sh), builds the normal
# flavour's program and runs it with the arguments given, in the current folder. Without
# arguments it runs the sample simulated station headless in ./kx-station:
#   scripts/run.sh [--simulate FILE] [--folder DIR] [--headless]   (kxstation --help)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh"
(cd "$root" && cmake --preset normal >/dev/null && cmake --build --preset normal --target kxstation)
if [ $# -eq 0 ]; then
  set -- --simulate "$root/tools/station/station.sim" --folder kx-station --headless
fi
exec "$root/build/kxstation" "$@"
