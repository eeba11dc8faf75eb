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
// blocks) runs with the pre-format; 14 partitions the drive's disk and formats its volume FAT32.
// Not yet: the table checks 11 and 29 (after the download the simulated drive does not boot the
// downloaded firmware), the others a round of two drives cannot pass (a 50 GB capacity check, the
// PPID items that need an operator's entries) or that the stand-in round covers.
inline constexpr int kRoundItems[] = {1, 3, 4, 5, 6, 7, 8, 9, 10, 14, 17, 18, 23, 24, 25, 30};

// None today. (Item 14 passes on both sides: a volume needs at least 64K clusters, which the
// round's 64 MiB drives hold and 32 MiB drives do not.) An entry reads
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
     "on the USB command path the model number is INQUIRY's vendor and product, which the "
     "simulated USB device answers as \"KESTRIX KX USB SSD\", not the settings' model number"},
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
// above enabled and counted, serial numbers and UIDs counted up per drive, and the sample flash
// part, which the drives carry, with its SPI flash and the page map a part without low-page mode
// gets; the disk label "KXSSD".
void SetRoundSettings(Station& station);

}  // namespace kx::kernel_test
