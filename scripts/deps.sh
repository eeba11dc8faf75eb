#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, only those missing.
#   scripts/deps.sh          the build (with ccache), the tests, the fuzz targets and the benchmarks
#   scripts/deps.sh kernel   the virtual machine of scripts/kernel-test.sh
set -euo pipefail
cd "$(dirname "$0")/.."
case ${1:-build} in
  build)
    # ccache: the build uses it when present, so a later run recompiles only what changed.
    pkgs=(cmake ninja-build g++ clang clang-format libclang-rt-14-dev libgtest-dev libgmock-dev
          libbenchmark-dev libsodium-dev qt6-base-dev dosfstools mtools fdisk hdparm libudev-dev
          # Caps Lock off through the X keyboard extension.
          libx11-dev
          # The main window driven from outside: a virtual X server, the accessibility bus and
          # its Python bindings, X input and screenshots.
          qt6-qpa-plugins xvfb xdotool imagemagick dbus at-spi2-core python3-pyatspi
          ccache) ;;
  kernel)
    # QEMU, a static busybox for the guest's userland, what builds its initramfs and talks to
    # QEMU's monitor, fsck.fat for the guest and setcap for its checks as the station's user
    # (setpriv comes with util-linux). The guest kernel and udev are downloaded, not installed.
    pkgs=(qemu-system-x86 busybox-static cpio kmod socat xz-utils zstd dosfstools libcap2-bin) ;;
  *) echo "deps.sh: unknown group '$1'" >&2; exit 2 ;;
esac
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
