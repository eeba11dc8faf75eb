# The kernel's USB tree in sysfs holds each hub and each USB disk on the port the harness put it
# on (QEMU port h.p is the kernel's 1-h.p behind a hub), with its serial.
. /kx/checklib.sh

for hub in $(hubs); do
  dev=1-$(topology "$hub" port)
  if [ "$(cat "/sys/bus/usb/devices/$dev/bDeviceClass" 2>/dev/null)" = 09 ] &&
    [ "$(cat "/sys/bus/usb/devices/$dev/maxchild")" = "$(topology "$hub" ports)" ]; then
    pass "$hub is the hub $dev with $(topology "$hub" ports) ports"
  else
    fail "$hub: no hub at $dev"
  fi
done
for disk in $(usb_disks); do
  dev=$(usb_device "$disk") || { fail "$disk: no USB device with serial $(topology "$disk" serial)"; continue; }
  case $(topology "$disk" port) in
    *.*) want=1-$(topology "$disk" port) ;;
    *) want="[12]-$(topology "$disk" port)" ;; # a root port: bus 1 (USB 2) or 2 (USB 3)
  esac
  case $dev in
    $want) pass "$disk is $dev ($(cat "/sys/bus/usb/devices/$dev/speed") Mb/s) -> $(disk_sg "$disk") $(disk_block "$disk")" ;;
    *) fail "$disk sits at $dev, not $want" ;;
  esac
done
finish
