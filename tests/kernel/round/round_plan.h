// The production round that runs on the Linux backends against simulated drives served as USB
// gadgets, and the same round on the simulated station: its drives, its items, its settings and
// the differences between the two that are known, each with its reason. When a fault is mended,
// its item joins kRoundItems or its known difference goes: here, and nowhere else.
#pragma once

#include <array>
#include <span>
#include <string>
#include <vector>

#include "gadget/gadget_drive.h"
#include "gadget/gadget_rig.h"
#include "kxlib/station.h"
#include "round/round_results.h"
#include "run/production_console.h"
#include "run/run_records.h"

namespace kx::kernel_test {

// The items the round enables, in the order a worker runs them. 6 (the erase of the loader
// blocks) runs with the pre-format; 2 rebuilds the bad-block table with the diagnostic program;
// 13 sets the maximum LBA down to the product's size; 14 partitions the drive's disk and formats
// its volume FAT32; 16 reads the temperature; 22 checks the form of the serial number the
// download wrote; the table checks 11 and 29 read back what the download wrote. Not here: the
// items that need large drives or an operator's entries (PPID, names, IDEMA capacity) and the
// image copy and full and zero tests, which the simulated station's real-step rounds cover.
inline constexpr int kRoundItems[] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11,
                                      13, 14, 16, 17, 18, 22, 23, 24, 25, 29, 30};

// The items the simulated station fails while the drive on the real kernel passes them (see
// KnownDifference), each with its reason. None today; an entry reads
// {14, "why the simulated station fails the disk format"}.
inline const std::vector<KnownDifference> kKnownDifferences = {};

// An item a kind of drive fails on both sides alike (and so the later items, which are marked
// failed without running), with its reason. None today; an entry reads
// {GadgetKind::MakerUsb, 17, "why both sides fail the model check"}.
struct KnownFailure {
  GadgetKind kind;
  int item;
  const char* reason;
};
inline const std::vector<KnownFailure> kKnownFailures = {};

inline const KnownFailure* KnownFailureOf(GadgetKind kind) {
  for (const KnownFailure& known : kKnownFailures)
    if (known.kind == kind) return &known;
  return nullptr;
}

// The product: 62 MiB, a little smaller than the drives behind bridges, whose maximum LBA item 13
// sets down to it (a FAT32 volume needs at least 64K clusters of one sector). The maker's own USB
// device has no ATA side: nothing sets its maximum LBA, so such a drive comes at the product's
// size. The download writes both images, the SATA one for the bridge drive and the USB one for
// the maker's USB device, so the flash has 128 pages per block.
inline constexpr uint64_t kRoundSectors = 131'072;    // 64 MiB
inline constexpr uint64_t kProductSectors = 126'976;  // 62 MiB
inline constexpr uint32_t kRoundPagesPerBlock = 128;

// One drive behind a USB-to-SATA bridge and one of the maker's own USB devices. Their own serial
// numbers have another form than the product's, so the serial number check passes only on the
// number the download wrote.
std::vector<GadgetDrive> RoundDrives();

// The round's settings on a station that has the rig's (testing::SetUpRigStation): the items
// above enabled and counted, serial numbers and UIDs counted up per drive, the sample flash part
// with 128 pages per block, which the drives carry, with its SPI flash, the disk label "KXSSD",
// both firmware images chosen, and the product's identity, unlike the drives' factory one: the
// model "KXSTAT  KX STATION USB" (the INQUIRY vendor and product identification that the USB
// image's vendor and product names make, and the model number of the SATA image), firmware
// "1.00" (the SATA image's revision, and what a maker's USB device's own firmware reports),
// serial numbers beginning "KX". So the model check passes only when a drive runs the firmware
// the round downloaded, and the firmware check on the bridge drive too.
void SetRoundSettings(Station& station, RunRecords& records, ConsoleControls& controls);

// ---- The fault round ------------------------------------------------------------------------
// A second round on the real kernel with four drives behind USB-to-SATA bridges: a healthy one
// and one per fault. Its items reach the faults quickly: the bus interface test, the pre-format
// (the loader-block check before it), the download (with the SPI flash), the PPID write and the
// R/W test; the healthy drive passes each of them.
inline constexpr int kFaultRoundItems[] = {3, 7, 8, 12, 10};  // in the order a worker runs them

enum class DriveFault : uint8_t {
  None,
  Unbound,  // its gadget is unbound while it holds the download's first SPI write
  Held,     // it holds STANDBY (item 12) until the host's time-out resets its port
  Refused,  // its ids carry usb-storage's `t` quirk: the kernel refuses ATA pass-through
};

// What a drive of the fault round must end with: its record and its row of the result log.
struct FaultCase {
  DriveFault fault;
  const char* what;  // the fault table's words
  int item;          // the item the fault hits; 0: none
  uint32_t errorCode;
  const char* result;                                          // the log's result cell
  std::array<const char*, std::size(kFaultRoundItems)> cells;  // the log's cells, item by item
  bool errorReport;  // the round writes the drive an error report
  const char* why;
};

inline const FaultCase kFaultCases[] = {
    {DriveFault::None,
     "none",
     0,
     0,
     "Pass",
     {"Pass", "Pass", "Pass", "Pass", "Pass"},
     false,
     "the other drives' faults leave it alone"},
    {DriveFault::Unbound,
     "unbound mid-download",
     8,
     8,
     "D00",
     {"Pass", "Pass", "Fail", "Fail", "Fail"},
     true,
     "the held SPI write comes back failed when the drive goes, so the download fails with its "
     "own code and detail; every later item is marked failed without running; a download failure "
     "gets an error report"},
    {DriveFault::Held,
     "STANDBY held until time-out",
     12,
     12,
     "W00",
     {"Pass", "Pass", "Pass", "Fail", "Fail"},
     false,
     "STANDBY goes out with the bridge's 10 s time-out; the kernel gives up on it, resets the port "
     "and the call fails: the PPID write fails with its own code long before the watchdog (its "
     "T00 is for a worker outliving TimeOut); the R/W test is marked failed without running"},
    {DriveFault::Refused,
     "ATA pass-through refused (quirk t)",
     3,
     3,
     "A00",
     {"Fail", "----", "----", "----", "----"},
     false,
     "no vendor command reaches the drive, so its first item fails; a failure in items 3..5 ends "
     "the worker at the erase and loader-block step (items 7 and 8 are on), so the later items "
     "are not reached"},
};

// The fault round's gadgets, in the order of kFaultCases.
std::vector<RigGadget> FaultRoundGadgets();

// The fault round's settings: its items enabled and counted, serial numbers and UIDs counted up
// per drive, the sample flash part with its SPI flash, which its drives carry, the SATA image
// alone, the disk label "KXSSD" and the identity "KX STATION SSD 50G", "KXS2.00", OUI 0A1B2C.
void SetFaultRoundSettings(Station& station);

}  // namespace kx::kernel_test
