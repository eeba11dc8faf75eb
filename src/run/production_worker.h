// The thread that produces one drive. It runs the pre-checks, then the enabled test items in
// their fixed order, each a production step (production_steps.h), and records every item's
// status, the first failure's code and detail, and the final result in its port's PortRecord;
// the port's panel follows through its PortProgress. Everything it reads comes from its run
// context (its own settings copy, flash parameters, transfer mode and identity overrides) and
// from the block it was started with; it never touches a window.
//
// Failure rules: a failed pre-check, a failed item 1 or 2, a failed loader-block check or a
// rebuild-only round ends the worker at once (later items stay off). After a failure in items
// 3..5 the erase and loader-block step ends it when any of items 7, 8, 9, 11 is on; after any
// other failure every later enabled item is marked failed without running. Only the first
// failure records a code (the DRAM test refines its own).
//
// Check points: before each step and each write to its record the worker tests its port's stop
// request; once it is set (watchdog, abort) the worker ends at once, writing nothing more to its
// record, its progress or the batch flags. A step in flight is cancelled through the port's stop
// token, which the worker binds to its thread.
#pragma once

#include <cstdint>
#include <string>

#include "kxlib/device_options.h"
#include "run/batch_state.h"
#include "run/production_steps.h"
#include "run/worker_param.h"
#include "run/worker_slots.h"

namespace kx {

inline constexpr size_t kWorkerBufferBytes = 131'072;
inline constexpr size_t kClearedBufferBytes = 65'536;
inline constexpr uint32_t kColourYellow = 0xFFFF00;
inline constexpr uint32_t kDriveLetterTries = 101;
inline constexpr uint32_t kDriveLetterWaitMs = 1'000;
inline constexpr uint32_t kSata3SpeedRegister = 0xB0005040;
inline constexpr uint8_t kPpidLog = 0x9A;
inline constexpr size_t kPpidBytes = 23;
inline constexpr uint32_t kIdemaBaseSectors = 97'696'368;  // 50 GB
inline constexpr uint32_t kIdemaSectorsPerGB = 1'953'504;

// What the round gives a worker beside its WorkerParam (copied for each worker on the main
// thread before it starts; read-only while it runs).
struct WorkerEnvironment {
  const ProductionSteps* Steps = nullptr;
  WorkerSlots* Workers = nullptr;  // marks the worker finished with its final result
  BatchState* Batch = nullptr;
  const DeviceOptionsRecord* Options = nullptr;  // EnBatchMode, BatchStopOnError
  const FirmwareFileList* Files = nullptr;       // the firmware files START listed
  std::string LogDir;                            // where the defect table text of a download goes
  uint32_t FwVersionNumber = 0;
  std::string BarcodeSN;      // the port's PortBarcodeSN
  std::string ProgramFolder;  // where the RDT log tree goes
  bool IsWin2000 = false;
};

// The drive's serial number text a download writes its defect table into: LogDir + serial +
// "_EB.txt", or the first of "(0)", "(1)", ... before "_EB.txt" that no file has. The serial is
// made safe for a file name.
std::string DefectTableFileName(const std::string& logDir, const std::string& serial);

// The worker thread's body. Binds the port's stop token to the calling thread.
void PortWorkerThread(const WorkerParam& param, const WorkerEnvironment& env);

}  // namespace kx
