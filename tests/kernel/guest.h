// What the checks know of the virtual machine that scripts/kernel-test.sh boots: its disks, by
// the ids QEMU knows them by, found in sysfs by their serials, and QEMU's monitor. The checks run
// on real devices and real time: they wait for the kernel, never for a fake clock.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/device_io.h"

namespace kx::kernel_test {

struct GuestDisk {
  std::string id;         // QEMU's id: "usb1" (a USB disk), "sata1" (a disk on the AHCI controller)
  std::string serial;     // "KXUSB0000001", "KXSATA000001"
  std::string qom;        // the device that QEMU throttles (block_set_io_throttle's "id")
  std::string plug;       // what device_add needs to plug a pulled USB disk back in
  std::string sysfs;      // the SCSI device folder
  std::string usbDevice;  // the USB device folder of a USB disk ("/sys/bus/usb/devices/1-2.1")
  std::string sg;         // "/dev/sg1"
  std::string block;      // "/dev/sdb"
  uint64_t sectors = 0;   // 512-byte sectors
  uint32_t maxTransferBytes = 0;  // the block queue's limit (max_hw_sectors_kb)
};

// True inside the virtual machine: the checks write to every disk they find.
bool InsideTheVm();

// Whether the harness made a disk with this id (--drives, --ahci).
bool InTopology(std::string_view id);

// The disk with this QEMU id as the kernel shows it now; nullopt when it is not (or no longer)
// there.
std::optional<GuestDisk> FindDisk(std::string_view id);

// Runs one command on QEMU's monitor (a command line or QMP JSON, see kx-host); its answer, or
// nullopt when the monitor refused it or did not answer.
std::optional<std::string> Monitor(const std::string& command);

// Plugs a pulled USB disk back into its port (device_add) and waits until the kernel shows it
// again; whether it did.
bool Replug(const GuestDisk& disk);

// Limits a disk's reads to bytesPerSecond (0 lifts the limit). After one read of 64 KiB the
// next waits a minute: a command held back for as long as a check needs.
bool ThrottleReads(const GuestDisk& disk, uint64_t bytesPerSecond);

// A call's outcome, status, error and sense bytes, for failure messages.
std::string Describe(const platform::PassThroughResult& result);

// Polls condition every 20 ms until it holds or limit has passed; whether it held.
bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit);

}  // namespace kx::kernel_test
