// The drive side of the defect and later-bad tables: the table mode's get and put (a drive's
// table into its text file and back, through the diagnostic program) and the "Rebuild Bad Block"
// item, in which the program rebuilds the drive's bad-block tables itself.
//
// Files: a get replaces its file whole; a put reads the file the operator picked only when it is
// a regular file of at most 16 MB, and checks the whole text before anything is written or
// erased, so a refused file changes nothing on the drive.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "production/system_image.h"

namespace kx {

inline constexpr uint16_t kTablePutSequence = 120;  // the information page a defect put writes
inline constexpr uint8_t kDefectPutTaskOption = 0x10;

// The defect table page set of the first loader block into the text file.
bool GetDefectTable(int port, std::span<uint8_t> buffer, const std::string& path, int version);

// The text file into the defect table page of every loader block, after the information page
// (sequence 120, its file table laid out from `files`). False, with nothing sent to the drive,
// when the file cannot be read or is refused.
bool PutDefectTable(int port, std::span<uint8_t> buffer, const std::string& path, int version,
                    const FirmwareFileList& files);

// Every unit's newest later-bad page set into the text file, and into the port's BlockTableBuf
// (slot 2 x bank + die, for the 8 banks of 2 dies it holds). False when the path is empty or the
// file cannot be written (before any unit is read when it cannot be created).
bool GetLaterTable(int port, std::span<uint8_t> buffer, const std::string& path, int version);

// The text file into the drive: the system table page of every loader block (each block read,
// erased and written again with its information and defect pages), then each unit's block
// erased and its later-bad page set written to page 1. False, with nothing erased, when the path
// is empty, the file cannot be opened or it is refused.
bool PutLaterTable(int port, std::span<uint8_t> buffer, const std::string& path);

// The loader-block check, the diagnostic program ("GDP_OLD.bin" when asked), then its task 4:
// true when the task ends with status 18.
bool RebuildBadBlock(int port, std::span<uint8_t> buffer, uint32_t address, bool useOldProgram);

}  // namespace kx
