#!/usr/bin/env bash
# Runs the station: installs the Debian packages it needs (scripts/deps.sh), builds the normal
# flavour's program and runs it in the current folder, on the sample simulated station in
# ./kx-station unless the command line names another station file, another folder or the
# machine's own drives (scripts/run.sh --help).
# KX_RUN_PRINT=1 prints the program's command, one argument a line, instead of installing,
# building and running (the tests check the command line that way).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
program="$root/build/kxstation"

usage() {
  cat <<EOF
usage: scripts/run.sh [--machine-drives] [kxstation's options and switches]

Builds the station program (build/kxstation) and runs it in the current folder. What the
command line leaves out comes from the sample station:
  the station     the simulated station tools/station/station.sim, unless --simulate FILE
                  names another or --machine-drives asks for the machine's own drives
  the folder      ./kx-station, unless --folder DIR names another; with --machine-drives the
                  program's own default, the current folder
  --machine-drives  run.sh's own option (not passed on): the machine's drives, which a round
                    formats; where there is no display the program then runs only with
                    --headless
Everything else goes to the program as given. Where there is no display the program runs one
round without its main window on a simulated station.
  scripts/run.sh                                     the sample station, ./kx-station
  scripts/run.sh --headless                          the same, one round as text
  scripts/run.sh --simulate tools/station/faults.sim --folder /tmp/station
  scripts/run.sh --machine-drives --folder /srv/kx --headless

EOF
}

help=0 machine=0 simulate=0 folder=0
args=()
while (($#)); do
  case $1 in
    --machine-drives) machine=1 ;;
    --help) help=1 ;;
    --simulate=* | --folder=*)
      [[ $1 == --simulate=* ]] && simulate=1 || folder=1
      args+=("$1") ;;
    --simulate | --folder)
      # The program takes the next argument as the value, whatever it looks like.
      [ "$1" = --simulate ] && simulate=1 || folder=1
      args+=("$1")
      if (($# > 1)); then
        shift
        args+=("$1")
      fi ;;
    *) args+=("$1") ;;
  esac
  shift
done
if ((machine && simulate)); then
  echo "run.sh: --machine-drives and --simulate name two stations; give one" >&2
  exit 2
fi
if ((help)); then
  usage
  args=(--help)
else
  ((machine || simulate)) || args=(--simulate "$root/tools/station/station.sim" "${args[@]}")
  ((machine || folder)) || args=(--folder kx-station "${args[@]}")
fi

if [ "${KX_RUN_PRINT:-}" = 1 ]; then
  printf '%s\n' "$program" "${args[@]}"
  exit 0
fi
"$root/scripts/deps.sh"
(cd "$root" && cmake --preset normal >/dev/null && cmake --build --preset normal --target kxstation)
exec "$program" "${args[@]}"
