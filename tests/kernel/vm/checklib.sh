# Helpers of the shell checks in tests/kernel/checks (sourced: . /kx/checklib.sh).
# A check prints what it finds, calls fail for each fault, and ends with "finish".

faults=0
pass() { echo "ok: $*"; }
fail() {
  echo "FAULT: $*"
  faults=$((faults + 1))
}
finish() { [ "$faults" = 0 ]; }

# topology ID FIELD: a field of a disk or hub in /kx/topology ("topology usb2 port" -> 2.1).
topology() {
  awk -v id="$1" -v field="$2=" '$1 == id {
    for (i = 2; i <= NF; i++) if (index($i, field) == 1) print substr($i, length(field) + 1)
  }' /kx/topology
}

# The disks and hubs the harness made, by QEMU id: usb1 usb2 ... sata1 ... hub1 ...
usb_disks() { awk '/^usb/ { print $1 }' /kx/topology; }
sata_disks() { awk '/^sata/ { print $1 }' /kx/topology; }
hubs() { awk '/^hub/ { print $1 }' /kx/topology; }

# usb_device ID: the sysfs USB device (1-2.1) of a USB disk, found by its serial.
usb_device() {
  serial=$(topology "$1" serial)
  for d in /sys/bus/usb/devices/*; do
    [ "$(cat "$d/serial" 2>/dev/null)" = "$serial" ] && { echo "${d##*/}"; return 0; }
  done
  return 1
}

# disk_sysfs ID: the SCSI device folder of a disk (/sys/devices/.../host6/target6:0:0/6:0:0:0),
# found by its serial: the USB device's for a USB disk, the unit serial number page otherwise.
disk_sysfs() {
  serial=$(topology "$1" serial)
  case $1 in
    usb*) base=$(readlink -f "/sys/bus/usb/devices/$(usb_device "$1")") || return 1 ;;
  esac
  for g in /sys/class/scsi_generic/sg*; do
    p=$(readlink -f "$g/device")
    case $1 in
      usb*) case $p in "$base"/*) echo "$p"; return 0 ;; esac ;;
      *) [ "$(tail -c +5 "$p/vpd_pg80" 2>/dev/null | tr -d ' \000')" = "$serial" ] && { echo "$p"; return 0; } ;;
    esac
  done
  return 1
}

# disk_sg ID / disk_block ID: the disk's /dev/sgN and /dev/sdX.
disk_sg() { p=$(disk_sysfs "$1") && echo "/dev/$(ls "$p/scsi_generic")"; }
disk_block() { p=$(disk_sysfs "$1") && echo "/dev/$(ls "$p/block")"; }
