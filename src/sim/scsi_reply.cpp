#include "sim/scsi_reply.h"

namespace kx::sim {

using platform::CallOutcome;
using platform::PassThroughResult;

PassThroughResult ScsiGood(uint32_t transferred) {
  PassThroughResult r;
  r.outcome = CallOutcome::Done;
  r.transferred = transferred;
  return r;
}

PassThroughResult OutcomeOnly(CallOutcome outcome) {
  PassThroughResult r;
  r.outcome = outcome;
  return r;
}

PassThroughResult CheckCondition(SenseCode code) {
  PassThroughResult r = ScsiGood(0);
  r.scsiStatus = platform::kScsiStatusCheckCondition;
  r.sense[0] = 0x70;
  r.sense[2] = code.key;
  r.sense[7] = 10;  // additional length: bytes 8..17
  r.sense[12] = code.asc;
  r.sense[13] = code.ascq;
  r.senseLength = 18;
  return r;
}

PassThroughResult AtaStatusSense(SenseCode code, const AtaReturn& regs) {
  PassThroughResult r = ScsiGood(0);
  r.scsiStatus = platform::kScsiStatusCheckCondition;
  r.sense[0] = 0x72;
  r.sense[1] = code.key;
  r.sense[2] = code.asc;
  r.sense[3] = code.ascq;
  r.sense[7] = 14;  // one ATA Status Return descriptor
  auto* d = &r.sense[8];
  d[0] = 0x09;
  d[1] = 0x0C;
  d[2] = regs.ext48 ? 1 : 0;
  d[3] = regs.current.features;  // Error
  d[4] = regs.previous.sectorCount;
  d[5] = regs.current.sectorCount;
  d[6] = regs.previous.lbaLow;
  d[7] = regs.current.lbaLow;
  d[8] = regs.previous.lbaMid;
  d[9] = regs.current.lbaMid;
  d[10] = regs.previous.lbaHigh;
  d[11] = regs.current.lbaHigh;
  d[12] = regs.current.device;
  d[13] = regs.current.command;  // Status
  r.senseLength = 22;
  return r;
}

}  // namespace kx::sim
