// The production round that runs on the Linux backends against simulated drives served as USB
// gadgets, and the same round on the simulated station: its drives, its items, its settings and
// the differences between the two that are known, each with its reason. When a fault is mended,
// its item joins kRoundItems or its known difference goes: here, and nowhere else.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "gadget/gadget_drive.h"
#include "kxlib/station.h"
#include "round/round_results.h"

namespace kx::kernel_test {

// The items the round enables, in the order a worker runs them. 6 (the erase of the loader
// blocks) runs with the pre-format; 14 partitions the drive's disk and formats its volume FAT32;
// the table checks 11 and 29 read back what the download wrote. Not here: the items that need
// large drives or an operator's entries (the rebuild, PPID, SET MAX, temperature, names, IDEMA
// capacity and serial number checks) and the image copy and full and zero tests, which the
// simulated station's real-step rounds cover.
inline constexpr int kRoundItems[] = {1,  3,  4,  5,  6,  7,  8,  9,  10,
                                      11, 14, 17, 18, 23, 24, 25, 29, 30};

// The items the simulated station fails while the drive on the real kernel passes them (see
// KnownDifference), each with its reason. None today; an entry reads
// {14, "why the simulated station fails the disk format"}.
inline const std::vector<KnownDifference> kKnownDifferences = {};

// An item a kind of drive fails on both sides alike (and so the later items, which are marked
// failed without running).
struct KnownFailure {
  GadgetKind kind;
  int item;
  const char* reason;
};
inline constexpr KnownFailure kKnownFailures[] = {
    {GadgetKind::MakerUsb, 17,
     "on the USB command path the drive's model is the 24 bytes of INQUIRY's vendor and product, "
     "but the check compares 40 bytes with the blank-padded model number: bytes 24..39 never "
     "match (whether such ports should pad the model is not settled)"},
};

inline const KnownFailure* KnownFailureOf(GadgetKind kind) {
  for (const KnownFailure& known : kKnownFailures)
    if (known.kind == kind) return &known;
  return nullptr;
}

// One drive behind a USB-to-SATA bridge and one of the maker's own USB devices, 64 MiB each (a
// FAT32 volume needs at least 64K clusters of one sector).
inline constexpr uint64_t kRoundSectors = 131'072;
std::vector<GadgetDrive> RoundDrives();

// The round's settings on a station that has the rig's (testing::SetUpRigStation): the items
// above enabled and counted, serial numbers and UIDs counted up per drive, the sample flash part,
// which the drives carry, with its SPI flash, the disk label "KXSSD", and an identity unlike the
// drives' factory one ("KX STATION SSD 50G", "KXS2.00", OUI 0A1B2C), so that the model and
// firmware checks pass only when a drive runs the firmware the round downloaded.
void SetRoundSettings(Station& station);

}  // namespace kx::kernel_test
