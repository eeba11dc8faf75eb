// The RDT log dump: finds a drive's RDT record in the flash of channel 0, chip enable 0 through
// the diagnostic program, and writes the drive's RDT log tree under the program's folder:
//
//   RDT_Log/MaxEccPage.csv                         block-by-block maximum ECC, rewritten by
//                                                  every dump
//   RDT_Log/RDT_OK/<drive>/                        a passing drive
//   RDT_Log/RDT_NG/P07|P05|P06/<drive>/            a failing drive, by its first flag of bits
//                                                  0, 1, 2
//   RDT_Log/RDT_NG/<drive>/                        a failing drive whose flags name none of
//                                                  them (bit 5 alone, say): the drive still
//                                                  gets its log, beside the category folders
//   <drive>/Factory/<drive>_F<p><c>.ms0            factory-bad blocks of each flash position
//   <drive>/RDT/<drive>_F<p><c>.ms1                the RDT report of each flash position
//
// The worker asks for the dump during its pre-checks and goes on whatever happens; the result
// says what happened (and carries the texts) for a window that shows the reader. Nothing here
// touches a window.
//
// Several workers may dump at once: each call has its own buffers; a folder that another call
// has just created counts as created; every file is written to a temporary name of its own in
// the same folder and renamed over the old one, so a file is always one whole dump; and
// "MaxEccPage.csv" is written under one lock shared by all calls (the last writer's table stays).
//
// What the record says is bounded before use. The dump refuses the record (a debug line, nothing
// more written) when the flash part has no chip enables, pages do not fit the 128 KiB page
// buffer, the block count cannot be addressed, the page index names a page outside the mark
// block or more factory-bad or error pages than the buffer holds, or a die in use lies outside
// the 16 report positions. The maximum-ECC pages end at the mark block's last page.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "kxlib/flash_param.h"
#include "production/rdt_record.h"

namespace kx {

inline constexpr size_t kRdtPageBufferBytes = 131'072;
inline constexpr uint32_t kRdtLowestProbedBlock = 11;  // block 10 and below are never read
inline constexpr uint32_t kRdtProbeWaitMs = 10;
inline constexpr size_t kRdtMaxEccPageLimit = 32;

// The geometry one dump works with, taken at its start.
struct RdtLogGeometry {
  uint32_t blocks = 0;  // blocks of a chip enable + the extended blocks (N)
  uint32_t pagesPerBlock = 0;
  uint32_t sectorsPerPage = 0;
  uint32_t banks = 0;
  uint32_t chipEnables = 0;  // of the flash part
  uint8_t eccMode = 0;       // page read option bytes
  uint8_t readOption = 0;

  uint32_t PageBytes() const { return sectorsPerPage * 512; }
};
RdtLogGeometry RdtLogGeometryOf(const FlashParamRecord& flash);

enum class RdtDumpOutcome : uint8_t {
  Written,    // the whole tree was written (files that could not be created are skipped)
  NotLoaded,  // the diagnostic program could not be loaded: nothing written
  NoRecord,   // no mark block above block 10: nothing written below the root
  Refused,    // the record (or the geometry) is outside what the reader accepts
  Failed,     // a read or a folder failed: `message` says which
  Stopped,    // the port's stop request ended a wait
};

struct RdtDumpResult {
  RdtDumpOutcome outcome = RdtDumpOutcome::Failed;
  // The failure as the reader's window shows it ("Cannot create ssd directory.", "RDT Page read:
  // fail. Block:%u  Page:%u", ...); empty when there is nothing to show.
  std::string message;
  uint32_t block = 0;  // the mark block, once found
  uint8_t flags = 0;   // the information page's result flags
  std::string driveName;
  RdtReports reports;  // the texts of the used positions (empty until built)
};

// Reads the drive's RDT record and writes its RDT log tree under programFolder/"RDT_Log", with
// the geometry of the port's run context as it is at the start of the call.
RdtDumpResult DumpRDTResult(int port, const std::filesystem::path& programFolder);

}  // namespace kx
