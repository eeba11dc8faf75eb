#!/usr/bin/env bash
# Boots a real Linux kernel (Debian's, downloaded, never installed) in a QEMU virtual machine with
# USB hubs, USB disks and SATA disks, and runs the station's Linux backends against it inside the
# guest: the C++ check programs (kernel_tests from tests/kernel/*_test.cpp on the disks, then
# gadget_checks from tests/kernel/gadget on simulated drives served as USB gadgets, then
# kernel_round from tests/kernel/round, a production round on gadgets compared with the same
# round on the simulated station, then a fault round of a healthy drive and one drive per fault)
# and then the shell checks of tests/kernel/checks/*.sh. Needs root (apt-get); emulated (no
# KVM), so a run takes about two and a half minutes once the kernel and udev are cached (146, 150
# and 151 s measured on an 8-core machine, the guest on two of them), the first run, which
# downloads them, longer.
# Debian's udev (downloaded with the kernel, never installed) goes into the guest for the checks
# that run as the station's user: they start it with its rules and the station's own.
#
#   scripts/kernel-test.sh [options]
#     --program PATH    a check program (GoogleTest), run in the given order; repeatable
#                       [build/kernel_tests, build/gadget_checks, build/kernel_round]
#     --with PATH       a program the check programs start, put beside them; repeatable
#                       [build/kx_usb_gadget]
#     --filter PATTERN  GoogleTest filter of the C++ checks; alone it skips the shell checks
#     --checks GLOB     shell checks to run [*.sh, none with --filter]
#     --drives N        USB disks (usb-storage) [3]
#     --hubs M          USB hubs, each on a root port; drives go round the hubs, so drive 1 sits
#                       on hub 1 port 1, drive 2 on hub 2 port 1 ... (0: drives on root ports) [2]
#     --hub-ports P     ports per hub, 1..15 [8]
#     --chain           hub k+1 on the last port of hub k instead of on a root port
#     --port-power      hubs switch power per port (needed to re-enable a port through sysfs)
#     --uas             the drives are USB Attached SCSI disks on root ports
#     --removable       the USB disks report removable media
#     --ahci K          SATA disks on the AHCI controller [2]
#     --usb-size SZ     size of each USB disk [64M]
#     --ahci-size SZ    size of each SATA disk, or a comma list of sizes, one per disk (the
#                       last goes on): sata1 above 2 TiB so LBAs need 48 bits, sata2 small for
#                       the FAT32 checks (FAT32 ends at 2 TiB; a small volume formats and checks
#                       in moments) [3T,64M]
#     --module NAME     one more kernel module to load (vfat, scsi_debug ...), repeatable
#     --tool PATH       a host program for the checks (sfdisk ...) with its libraries, at the
#                       same path in the guest; repeatable [fsck.fat, which the FAT32 checks
#                       run; setpriv and setcap, for the checks as the station's user]
#     --timeout SEC     the whole run [300]    --wait SEC  for the disks to come up [60]
#     --keep            keep the run folder (disk images, kernel log, QEMU command line)
#     -v                print the kernel log after the run
#
# Inside the guest: the disks' QEMU ids, ports and serials in /kx/topology ("usb2 port=2.1
# serial=KXUSB0000002 qom=... plug=..."), kx-host runs a command on QEMU's monitor (device_del usb2 pulls
# drive 2; QMP JSON such as block_set_io_throttle holds its commands back), udev in /kx/udev
# (systemd-udevd, udevadm; not running until a check starts it, its rules in /lib/udev), and
# /kx/checklib.sh has the shell checks' helpers. Checks that reveal a known backend fault are
# listed in tests/kernel/known_faults: they show their failures and do not fail the run.
# Exit status: the checks' (0 when all pass), 124 on time-out, 125 when the harness fails.
set -Eeuo pipefail
cd "$(dirname "$0")/.."
root=$PWD
here=$root/tests/kernel

die() {
  echo "kernel-test: $*" >&2
  exit 125
}
note() { echo "kernel-test: $*" >&2; }
trap 'die "line $LINENO failed"' ERR

programs=() with=() filter="" checks="" drives=3 hubs=2 hub_ports=8 chain=0
port_power=off uas=0 removable=off ahci=2 usb_size=64M ahci_size=3T,64M timeout=300 wait=60
keep=0 verbose=0 modules=() tools=(fsck.fat setpriv setcap)
while (($#)); do
  case $1 in
    --program) programs+=("$2"); shift ;;
    --with) with+=("$2"); shift ;;
    --filter) filter=$2; shift ;;
    --checks) checks=$2; shift ;;
    --drives) drives=$2; shift ;;
    --hubs) hubs=$2; shift ;;
    --hub-ports) hub_ports=$2; shift ;;
    --chain) chain=1 ;;
    --port-power) port_power=on ;;
    --uas) uas=1 ;;
    --removable) removable=on ;;
    --ahci) ahci=$2; shift ;;
    --usb-size) usb_size=$2; shift ;;
    --ahci-size) ahci_size=$2; shift ;;
    --module) modules+=("$2"); shift ;;
    --tool) tools+=("$2"); shift ;;
    --timeout) timeout=$2; shift ;;
    --wait) wait=$2; shift ;;
    --keep) keep=1 ;;
    -v) verbose=1 ;;
    -h | --help) sed -n '2,/^set -E/{/^set -E/d;s/^# \{0,1\}//;p}' "$0"; exit 0 ;;
    *) die "unknown option '$1' (--help lists them)" ;;
  esac
  shift
done
for n in drives hubs hub_ports ahci timeout wait; do
  [[ ${!n} =~ ^[0-9]+$ ]] || die "--${n//_/-} needs a number, not '${!n}'"
done
((hub_ports >= 1 && hub_ports <= 15)) || die "--hub-ports must be 1..15"
if ((${#programs[@]} == 0)); then
  programs=(build/kernel_tests)
  [ -x build/gadget_checks ] && programs+=(build/gadget_checks)
  [ -x build/kernel_round ] && programs+=(build/kernel_round)
  [ -x build/kx_usb_gadget ] && with+=(build/kx_usb_gadget)
fi
for p in "${programs[@]}" "${with[@]}"; do
  [ -x "$p" ] || die "no program at $p (build it: cmake --build build)"
done
if [ -z "$checks" ]; then
  if [ -n "$filter" ]; then checks=none; else checks='*.sh'; fi
fi
[ "$(id -u)" = 0 ] || die "needs root (apt-get, the kernel cache)"

scripts/deps.sh kernel

# ---- The kernel: the package linux-image-amd64 points at, unpacked into a cache ----------------
cache=${KX_KERNEL_CACHE:-/var/cache/kxstation/kernel}
kernel_package() {
  { apt-cache depends linux-image-amd64 2>/dev/null || true; } |
    awk '/Depends: linux-image-[0-9].*-amd64$/ { print $2; exit }'
}
package=$(kernel_package)
if [ -z "$package" ]; then
  apt-get update -qq
  package=$(kernel_package)
fi
[ -n "$package" ] || die "no linux-image-*-amd64 package known to apt"
version=${package#linux-image-}
kdir=$cache/$version

# The uncompressed kernel boots straight into 64-bit code (PVH): under emulation that saves the
# seconds the compressed one spends unpacking itself. Finds the payload by its magic bytes.
extract_vmlinux() {
  local image=$1 out=$2 magic tool offset
  for pair in 'fd377a585a:xz' '28b52ffd:zstd' '1f8b08:gzip'; do
    magic=$(printf '%s' "${pair%%:*}" | sed 's/../\\x&/g')
    tool=${pair#*:}
    for offset in $({ LC_ALL=C grep -abo "$(printf "$magic")" "$image" || true; } | awk -F: 'NR <= 5 { print $1 }'); do
      tail -c +$((offset + 1)) "$image" | $tool -dc >"$out.part" 2>/dev/null || true
      if [ "$(head -c4 "$out.part" | od -An -tx1 | tr -d ' ')" = 7f454c46 ]; then
        mv "$out.part" "$out"
        return 0
      fi
    done
  done
  rm -f "$out.part"
  return 1
}

if [ ! -f "$kdir/.done" ]; then
  note "fetching $package (apt-get download, unpacked into $kdir, not installed)"
  # The kernels older package lists named go; only kernel folders, as the cache may be a folder
  # of the caller's choosing (KX_KERNEL_CACHE).
  rm -rf "$cache"/*-amd64
  mkdir -p "$kdir/download"
  download() { (cd "$kdir/download" && apt-get download -qq "$package" 2>&1 | grep -v unsandboxed >&2 || true); }
  download
  if ! compgen -G "$kdir/download/*.deb" >/dev/null; then
    apt-get update -qq
    download
  fi
  deb=$(compgen -G "$kdir/download/*.deb" | head -1) || die "apt-get download $package gave no package"
  dpkg -x "$deb" "$kdir/root"
  rm -rf "$kdir/download"
  depmod -b "$kdir/root" "$version"
  if grep -q '^CONFIG_PVH=y' "$kdir/root/boot/config-$version"; then
    extract_vmlinux "$kdir/root/boot/vmlinuz-$version" "$kdir/vmlinux" || note "no vmlinux found; booting vmlinuz"
  fi
  touch "$kdir/.done"
fi
kroot=$kdir/root
kernel=$kroot/boot/vmlinuz-$version
[ -s "$kdir/vmlinux" ] && kernel=$kdir/vmlinux

# ---- udev for the guest: the package apt would install, unpacked beside the kernel -------------
udev_candidate() {
  { apt-cache policy udev 2>/dev/null || true; } | awk '/Candidate:/ { print $2; exit }'
}
udev_version=$(udev_candidate)
if [ -z "$udev_version" ] || [ "$udev_version" = "(none)" ]; then
  apt-get update -qq
  udev_version=$(udev_candidate)
fi
[ -n "$udev_version" ] && [ "$udev_version" != "(none)" ] || die "no udev package known to apt"
udir=$cache/udev/$udev_version
if [ ! -f "$udir/.done" ]; then
  note "fetching udev $udev_version (apt-get download, unpacked into $udir, not installed)"
  rm -rf "$cache/udev"
  mkdir -p "$udir/download"
  (cd "$udir/download" && apt-get download -qq "udev=$udev_version" 2>&1 | grep -v unsandboxed >&2 || true)
  deb=$(compgen -G "$udir/download/*.deb" | head -1) || die "apt-get download udev gave no package"
  dpkg -x "$deb" "$udir/root"
  rm -rf "$udir/download"
  touch "$udir/.done"
fi

# ---- The run folder, the disks and the QEMU devices ------------------------------------------
run=$(mktemp -d /tmp/kx-kernel.XXXXXX)
qemu_pid="" link_pid="" tail_pid=""
cleanup() {
  for pid in $tail_pid $link_pid $qemu_pid; do kill "$pid" 2>/dev/null || true; done
  if ((keep)); then note "run folder kept: $run"; else rm -rf "$run"; fi
}
trap cleanup EXIT

topology=$run/topology
: >"$topology"
devices=(-device qemu-xhci,id=usb,p2=8,p3=8)
root_ports=8
declare -a hub_port
for ((h = 1; h <= hubs; h++)); do
  if ((chain && h > 1)); then port=${hub_port[h - 1]}.$hub_ports
  elif ((chain)); then port=1
  else port=$h; fi
  ((chain || h <= root_ports)) || die "more hubs than the $root_ports root ports"
  hub_port[h]=$port
  devices+=(-device "usb-hub,bus=usb.0,port=$port,ports=$hub_ports,port-power=$port_power,id=hub$h")
  echo "hub$h port=$port ports=$hub_ports" >>"$topology"
done
next_root=$((chain ? (hubs > 0 ? 2 : 1) : hubs + 1))
for ((i = 1; i <= drives; i++)); do
  image=$run/usb$i.img
  truncate -s "$usb_size" "$image"
  serial=$(printf 'KXUSB%07d' "$i")
  devices+=(-blockdev "driver=file,filename=$image,node-name=ud${i}file"
            -blockdev "driver=raw,file=ud${i}file,node-name=ud$i")
  if ((hubs > 0 && !uas)); then
    h=$(((i - 1) % hubs + 1))
    slot=$(((i - 1) / hubs + 1))
    free=$hub_ports
    ((chain && h < hubs)) && free=$((hub_ports - 1))
    ((slot <= free)) || die "too many drives for the hubs' ports (raise --hubs or --hub-ports)"
    port=${hub_port[h]}.$slot
  else
    ((next_root <= root_ports)) || die "too many drives for the $root_ports root ports"
    port=$next_root
    next_root=$((next_root + 1))
  fi
  if ((uas)); then
    devices+=(-device "usb-uas,bus=usb.0,port=$port,id=usb$i,serial=$serial"
              -device "scsi-hd,bus=usb$i.0,scsi-id=0,lun=0,drive=ud$i,serial=$serial,id=usb${i}disk")
    echo "usb$i port=$port serial=$serial qom=usb${i}disk" >>"$topology"
  else
    # plug= is what device_add needs to put the disk back after a device_del.
    plug="usb-storage,bus=usb.0,port=$port,drive=ud$i,id=usb$i,serial=$serial,removable=$removable"
    devices+=(-device "$plug")
    echo "usb$i port=$port serial=$serial qom=/machine/peripheral/usb$i/usb$i.0/legacy[0] plug=$plug" \
      >>"$topology"
  fi
done
IFS=, read -ra ahci_sizes <<<"$ahci_size"
((${#ahci_sizes[@]})) || die "--ahci-size needs a size"
for ((i = 1; i <= ahci; i++)); do
  image=$run/sata$i.img
  truncate -s "${ahci_sizes[i - 1]:-${ahci_sizes[-1]}}" "$image"
  serial=$(printf 'KXSATA%06d' "$i")
  controller=$(((i - 1) / 6))
  port=$(((i - 1) % 6))
  if ((controller == 0)); then
    bus=ide.$port # the AHCI controller built into the q35 machine
  else
    bus=ahci$controller.$port
    ((port == 0)) && devices+=(-device "ahci,id=ahci$controller")
  fi
  devices+=(-blockdev "driver=file,filename=$image,node-name=sd${i}file"
            -blockdev "driver=raw,file=sd${i}file,node-name=sd$i"
            -device "ide-hd,bus=$bus,drive=sd$i,id=sata$i,serial=$serial")
  echo "sata$i bus=$bus serial=$serial qom=sata$i" >>"$topology"
done

# ---- The initramfs: busybox, the drivers, the checks -----------------------------------------
fs=$run/root
mkdir -p "$fs"/{bin,sbin,usr/bin,usr/sbin,proc,sys,dev,tmp,root,etc,kx/bin}
busybox=$(command -v busybox)
cp "$busybox" "$fs/bin/busybox"
for applet in $("$busybox" --list); do [ "$applet" = busybox ] || ln -sf busybox "$fs/bin/$applet"; done
ln -sf ../bin/busybox "$fs/sbin/modprobe"
echo 'root:x:0:0:root:/root:/bin/sh' >"$fs/etc/passwd"
install -m 755 "$here/vm/init" "$fs/init"
install -m 755 "$here/vm/kx-host" "$fs/kx/bin/"
install -m 644 "$here/vm/checklib.sh" "$fs/kx/"
mkdir -p "$fs/kx/checks"
cp "$here"/checks/*.sh "$fs/kx/checks/" 2>/dev/null || true
cp "$topology" "$fs/kx/topology"

# A host program with its shared libraries (and their loader) at the same paths in the guest.
add_program() {
  local program=$1 destination=$2 file
  mkdir -p "$fs/$(dirname "$destination")"
  cp -L "$program" "$fs/$destination"
  for file in $({ ldd "$program" 2>/dev/null || true; } | grep -o '/[^ ]*'); do
    mkdir -p "$fs/$(dirname "$file")"
    cp -nL "$file" "$fs/$file"
  done
}
: >"$fs/kx/programs"
for p in "${programs[@]}"; do
  add_program "$p" "/kx/$(basename "$p")"
  basename "$p" >>"$fs/kx/programs"
done
for p in "${with[@]}"; do add_program "$p" "/kx/$(basename "$p")"; done
for tool in "${tools[@]}"; do
  tool=$(command -v "$tool") || die "--tool: no program $tool"
  add_program "$tool" "$tool"
done
# udev: the daemon is udevadm under the name systemd-udevd; the rules and the programs they run
# where udev looks for them (the hardware database's sources stay out: nothing compiles them).
udevadm=$(compgen -G "$udir/root/usr/bin/udevadm" || compgen -G "$udir/root/bin/udevadm") ||
  die "no udevadm in the udev package"
ulib=$udir/root/lib/udev
[ -d "$ulib/rules.d" ] || ulib=$udir/root/usr/lib/udev
add_program "$udevadm" /kx/udev/udevadm
ln -s udevadm "$fs/kx/udev/systemd-udevd"
mkdir -p "$fs/lib/udev"
cp -a "$ulib/rules.d" "$fs/lib/udev/"
for helper in "$ulib"/*; do
  if [ -f "$helper" ] && [ -x "$helper" ]; then add_program "$helper" "/lib/udev/${helper##*/}"; fi
done

# A kernel module and the modules it needs, into the initramfs.
add_module() {
  local deps kind path
  deps=$(modprobe -d "$kroot" -S "$version" --show-depends "$1" 2>/dev/null) ||
    die "kernel module $1 not found in $version"
  while read -r kind path _; do
    [ "$kind" = insmod ] || continue
    mkdir -p "$fs/$(dirname "${path#"$kroot"/}")"
    cp -n "$path" "$fs/${path#"$kroot"/}"
  done <<<"$deps"
}
# Drivers loaded at boot, in order (virtio_console for kx-host's port, configfs for the
# gadgets); modprobe in the guest resolves their dependencies. usb-storage does without its
# one-second settling delay. The gadget drivers are there for gadget_checks to load itself.
: >"$fs/kx/modules.load"
for module in usbcore xhci-pci scsi_mod sd_mod sg usb-storage uas libata libahci ahci virtio_pci \
  virtio_console configfs "${modules[@]}"; do
  add_module "$module"
  params=""
  [ "$module" = usb-storage ] && params=delay_use=0
  echo "$module $params" >>"$fs/kx/modules.load"
done
for module in dummy_hcd libcomposite usb_f_fs; do add_module "$module"; done
for f in modules.order modules.builtin modules.builtin.modinfo; do
  cp "$kroot/lib/modules/$version/$f" "$fs/lib/modules/$version/" 2>/dev/null || true
done
depmod -b "$fs" "$version"

cp "$here/known_faults" "$fs/kx/known_faults"
# The guest's init sources the config: a value goes in single quotes, its own quotes escaped.
sh_quoted() {
  local quote="'" escaped="'\\''"
  printf "'%s'" "${1//$quote/$escaped}"
}
cat >"$fs/kx/config" <<EOF
KX_EXPECT_DISKS=$((drives + ahci))
KX_WAIT=$wait
KX_FILTER=$(sh_quoted "$filter")
KX_CHECKS=$(sh_quoted "$checks")
EOF
(cd "$fs" && find . | cpio -o -H newc --quiet) >"$run/initrd.cpio"

# ---- Boot ----------------------------------------------------------------------------------
# Hardware virtualisation only where the processor has it: a /dev/kvm without vmx/svm (a
# paravirtual one) cannot run a stock kernel.
if [ -w /dev/kvm ] && grep -qwE 'vmx|svm' /proc/cpuinfo; then
  accel=(-accel kvm -cpu host)
else
  accel=(-accel tcg -cpu max)
fi
qemu=(qemu-system-x86_64 -machine q35 "${accel[@]}" -m 512 -smp 2
      -nodefaults -no-user-config -nographic -no-reboot
      -kernel "$kernel" -initrd "$run/initrd.cpio"
      -append "console=ttyS0,115200 panic=-1 loglevel=6"
      -serial "file:$run/console.log" -serial "file:$run/out.log"
      -chardev "socket,id=monitor-line,path=$run/monitor-line.sock,server=on,wait=off"
      -device virtio-serial-pci -device virtserialport,chardev=monitor-line,name=kx.monitor
      -qmp "unix:$run/qmp.sock,server=on,wait=off"
      "${devices[@]}")
printf '%q ' "${qemu[@]}" >"$run/qemu.cmd"
note "kernel $version, ${accel[1]}, $drives USB disk(s) on $hubs hub(s), $ahci SATA disk(s)"
: >"$run/out.log"
started=$SECONDS
timeout -k 5 "$timeout" "${qemu[@]}" </dev/null >"$run/qemu.log" 2>&1 &
qemu_pid=$!
# The guest's monitor port joined to QEMU's monitor (kx-host), once both sockets exist.
for _ in $(seq 100); do [ -S "$run/qmp.sock" ] && [ -S "$run/monitor-line.sock" ] && break; sleep 0.05; done
socat "UNIX-CONNECT:$run/monitor-line.sock" "UNIX-CONNECT:$run/qmp.sock" 2>>"$run/link.log" &
link_pid=$!
tail -s 0.2 -n +1 -f --pid=$qemu_pid "$run/out.log" 2>/dev/null | tr -d '\r' &
tail_pid=$!
qemu_rc=0
wait $qemu_pid || qemu_rc=$?
qemu_pid=""
wait $tail_pid 2>/dev/null || true
tail_pid=""

if ((verbose)); then
  echo "----- kernel log -----" >&2
  tr -d '\r' <"$run/console.log" >&2
fi
rc=$(tr -d '\r' <"$run/out.log" | sed -n 's/^===== KX END rc=\([0-9]*\).*/\1/p' | tail -1)
if [ -z "$rc" ]; then
  if ((qemu_rc == 124 || qemu_rc == 137)); then
    note "time-out after ${timeout}s"
    rc=124
  else
    note "the guest did not finish (QEMU exit status $qemu_rc)"
    rc=125
  fi
  cat "$run/qemu.log" >&2
  echo "----- last kernel log lines -----" >&2
  tr -d '\r' <"$run/console.log" | tail -40 >&2
fi
traces=$(tr -d '\r' <"$run/console.log" | grep -cE 'BUG:|WARNING:|Oops|Call Trace|Kernel panic' || true)
((traces == 0)) || note "the kernel log has $traces BUG/WARNING/trace lines (-v shows it)"
note "boot and checks took $((SECONDS - started))s"
exit "$rc"
