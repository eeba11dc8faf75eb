# The partition and FAT32 format of a USB disk by the station's user instead of root: an
# ordinary user in the group that the udev rule of a station's set-up gives the USB disks to, the
# program with CAP_SYS_ADMIN alone, Debian's udev with its own rules and the station's. The
# kernel makes a new partition's node root's and udev hands it to the group a moment later, so
# whatever opens the new volume at once meets "Permission denied" unless the Disk Format steps
# wait for udev. kernel_tests' partition, format, fsck.fat and volume lock checks of the USB disk
# run as the user, several times over, as the moment differs from one run to the next.
. /kx/checklib.sh

passes=5
filter='Disks/DiskFormat.*/UsbStorage*:Disks/VolumeLock.*/UsbStorage'
cases=3 # the tests the filter selects
user=kxop uid=1000 group=kxstation gid=990
program=/opt/kx/kernel_tests
udevadm=/kx/udev/udevadm
setpriv=/usr/bin/setpriv # util-linux's: busybox's own, which the shell prefers, sets no user

blk=$(disk_block usb1) || {
  echo "no USB disk usb1 in this run: nothing to check"
  exit 0
}

# The accounts, and the rule file of a station's set-up.
printf 'root:x:0:\ndisk:x:6:\n%s:x:%s:%s\n%s:x:%s:\n' "$group" "$gid" "$user" "$user" "$uid" >/etc/group
echo "$user:x:$uid:$uid:KX operator:/tmp:/bin/sh" >>/etc/passwd
mkdir -p /etc/udev/rules.d /run/udev
cat >/etc/udev/rules.d/70-kxstation.rules <<'EOF'
# The KX station's drives: USB disks driven by usb-storage, for the group kxstation.
# UDISKS_IGNORE keeps a desktop session from showing and mounting them.
SUBSYSTEM=="block", DRIVERS=="usb-storage", GROUP="kxstation", MODE="0660", \
  ENV{UDISKS_IGNORE}="1"
SUBSYSTEM=="scsi_generic", DRIVERS=="usb-storage", GROUP="kxstation", MODE="0660"
# Safe removal: the group may write "remove" and "authorized" of the USB device.
SUBSYSTEM=="usb", ENV{DEVTYPE}=="usb_interface", DRIVER=="usb-storage", \
  ACTION!="remove", \
  RUN+="/bin/chgrp kxstation /sys%p/../remove /sys%p/../authorized", \
  RUN+="/bin/chmod g+w /sys%p/../remove /sys%p/../authorized"
EOF
/kx/udev/systemd-udevd --daemon >/dev/null 2>&1 || fail "udev did not start"
$udevadm trigger
$udevadm settle --timeout=60
node=$(stat -c '%G %a' "$blk")
if [ "$node" = "$group 660" ]; then
  pass "udev gave $blk to the group ($node)"
else
  fail "$blk is '$node' after udev, not '$group 660'"
fi

# The program as a station installs it: the group may run it, the right is the program's.
mkdir -p "${program%/*}"
cp /kx/kernel_tests "$program"
chown "root:$group" "$program"
chmod 0750 "$program"
setcap cap_sys_admin=ep "$program" || fail "setcap on $program"

for k in $(seq "$passes"); do
  out=$(cd /kx && $setpriv --reuid="$uid" --regid="$gid" --init-groups "$program" \
    --gtest_filter="$filter" 2>&1)
  rc=$?
  ran=$(echo "$out" | grep -c '^\[       OK \]')
  if [ "$rc" = 0 ] && [ "$ran" = "$cases" ]; then
    pass "pass $k as $user: partition, format, fsck.fat and volume lock ($ran checks)"
  else
    fail "pass $k as $user: exit status $rc, $ran of $cases checks passed"
    lines=$(echo "$out" | grep -E 'Failure|Actual|Expected|reports|^\[  FAILED  \]')
    [ -n "$lines" ] || lines=$(echo "$out" | head -5)
    echo "$lines" | sed 's/^/    /'
  fi
done

$udevadm settle --timeout=60
$udevadm control --exit
finish
