#!/usr/bin/env bash
# The station program driven from outside as an operator drives it: under a virtual X server,
# with a private D-Bus session and accessibility bus, the program is started on a simulated
# station of 8 drives; drive_station.py presses START through the accessibility tree, waits for
# the round's end, reads each port's result from the window, checks the day's result log, then
# works as an engineer (unlock, channel and bank, expected drives, START on the RD page with a
# table chosen, a mistyped number then START), closes the window and checks the settings file
# and "Style.cs". Screenshots during and after
# the round are left in the output folder. Every process started here is stopped by its pid.
#
#   tests/gui_e2e/run_station_e2e.sh <kxstation> <station description> <output folder>
#
# Exit status: 0 passed, 77 skipped (no Xvfb or no accessibility bindings), else failed.
set -uo pipefail

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
PROGRAM=${1:?the station program}
STATION=${2:?the station description}
OUT=${3:?the output folder}
PY=/usr/bin/python3

log() { printf '[e2e] %s\n' "$*"; }
skip() { log "skipped: $*"; exit 77; }
die() { log "ERROR: $*" >&2; exit 2; }

for tool in Xvfb dbus-daemon dbus-send /usr/bin/import /usr/bin/xdotool /usr/libexec/at-spi-bus-launcher; do
  command -v "$tool" >/dev/null 2>&1 || skip "missing $tool (scripts/deps.sh gui)"
done
"$PY" -c 'import gi; gi.require_version("Atspi", "2.0"); from gi.repository import Atspi' \
  2>/dev/null || skip "$PY cannot import gi.repository.Atspi (python3-pyatspi)"
[ -x "$PROGRAM" ] || die "no program at $PROGRAM"

mkdir -p "$OUT"
rm -f "$OUT"/*.png "$OUT"/*.log
W=$(mktemp -d /tmp/kx-e2e.XXXXXX)
chmod 700 "$W"
mkdir -p "$W/runtime" "$W/cache" "$W/config" "$W/station"
chmod 700 "$W/runtime"
export XDG_RUNTIME_DIR="$W/runtime" XDG_CACHE_HOME="$W/cache" XDG_CONFIG_HOME="$W/config"
unset WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS AT_SPI_BUS_ADDRESS SESSION_MANAGER

XVFB_PID="" DBUS_PID=""

alive() {
  [ -n "$1" ] && kill -0 "$1" 2>/dev/null && [ "$(ps -o stat= -p "$1" 2>/dev/null | cut -c1)" != Z ]
}
stop_pid() {
  local pid=$1 i
  alive "$pid" || return 0
  kill -TERM "$pid" 2>/dev/null
  for i in $(seq 60); do alive "$pid" || break; sleep 0.05; done
  alive "$pid" && kill -KILL "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  return 0
}
session_members() {
  [ -n "$DBUS_PID" ] || return 0
  ps -eo pid=,sid= | awk -v s="$DBUS_PID" '$2 == s && $1 != s {print $1}'
}
cleanup() {
  local rc=$? p
  trap - EXIT INT TERM
  [ -s "$W/app.pid" ] && stop_pid "$(cat "$W/app.pid")"
  for p in $(session_members); do stop_pid "$p"; done
  stop_pid "$DBUS_PID"
  stop_pid "$XVFB_PID"
  cp "$W"/*.log "$OUT/" 2>/dev/null
  rm -rf "$W"
  log "exit $rc"
  exit "$rc"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp -noreset 3>"$W/display" >"$W/xvfb.log" 2>&1 &
XVFB_PID=$!
for i in $(seq 100); do [ -s "$W/display" ] && break; sleep 0.05; done
[ -s "$W/display" ] || die "Xvfb did not report a display"
export DISPLAY=":$(tr -d '[:space:]' <"$W/display")"
log "Xvfb on $DISPLAY"

dbus-daemon --session --fork --print-address=1 --print-pid=1 >"$W/dbus.out" 2>"$W/dbus.log" \
  || die "dbus-daemon failed"
DBUS_SESSION_BUS_ADDRESS=$(sed -n 1p "$W/dbus.out")
DBUS_PID=$(sed -n 2p "$W/dbus.out")
export DBUS_SESSION_BUS_ADDRESS
dbus-send --session --print-reply=literal --reply-timeout=10000 --dest=org.a11y.Bus \
  /org/a11y/bus org.a11y.Bus.GetAddress >/dev/null 2>"$W/a11y.log" || die "no accessibility bus"

export QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
"$PY" "$HERE/drive_station.py" --program "$PROGRAM" --station "$STATION" \
  --folder "$W/station" --pidfile "$W/app.pid" --app-log "$W/app.log" --out "$OUT" \
  2>&1 | tee "$OUT/drive.log"
exit "${PIPESTATUS[0]}"
