// What the station of every rig round is given, whatever its drives hang on (the simulated
// station of StationRig, or the Linux backends on a real kernel): its settings, its program files
// and, for the station's own steps, the stand-in program and firmware images.
#pragma once

#include <cstdint>
#include <string>

#include "kxlib/station.h"
#include "run/run_records.h"

namespace kx::testing {

// Four channels of two banks; the identity the rig's drives answer ("KXR30X SATA SSD",
// "KX1.00") and `userSectors` as the LBA capacity; serial number "KX0000000001" and UID
// "500000000"; one cycle of each host-side read/write test, over 10 % for the percentage test;
// the SATA firmware file "SYS_TEST.bin" in `folder` (a filler; UseStandInImages replaces it) with
// version number 123; the program files found; the port buffers allocated (std::runtime_error
// when they cannot be had).
void SetUpRigStation(Station& station, RunRecords& records, const std::string& folder,
                     uint64_t userSectors);

// For the station's own steps: the stand-in program images and the SATA and USB firmware images
// (the SATA file's name, "SYS_TEST_U.bin") written into `folder`, where the station then takes
// its program files from and puts its raw dumps. std::runtime_error when a file cannot be
// written.
void UseStandInImages(Station& station, const RunRecords& records, const std::string& folder);

}  // namespace kx::testing
