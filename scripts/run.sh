#!/usr/bin/env bash
# Runs the station: installs the Debian packages it needs (scripts/deps.sh), builds the normal
# flavour's program and runs it with the arguments given, in the current folder. Until the main
# window is built the program is the simulated station:
#   scripts/run.sh [--simulated] [--folder DIR] [--drives N]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh"
(cd "$root" && cmake --preset normal >/dev/null && cmake --build --preset normal --target kxstation)
exec "$root/build/kxstation" "$@"
