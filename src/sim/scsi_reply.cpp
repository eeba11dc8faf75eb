/*
 * Builds the replies of the simulated devices. Both check-condition builders start from a good
 * reply with nothing transferred, then add the SCSI status and the sense bytes; the call outcome
 * stays Done, since the device did answer.
 */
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
  // The 8 bytes up to the length field plus the 10 it announces.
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
  const platform::AtaTaskFile& cur = regs.registers.current;
  // Zeros stand in for the high-order bytes unless EXTEND is set.
  const platform::AtaTaskFile prev =
      regs.extend ? regs.registers.previous : platform::AtaTaskFile{};
  auto* d = &r.sense[8];
  d[0] = 0x09;
  // 12 bytes follow this one, so the descriptor is 14 long and the sense data 8 + 14 = 22.
  d[1] = 0x0C;
  d[2] = regs.extend ? 1 : 0;
  d[3] = cur.Error();
  // From here each high-order byte comes before its low-order partner.
  d[4] = prev.SectorCount;
  d[5] = cur.SectorCount;
  d[6] = prev.LbaLow;
  d[7] = cur.LbaLow;
  d[8] = prev.LbaMid;
  d[9] = cur.LbaMid;
  d[10] = prev.LbaHigh;
  d[11] = cur.LbaHigh;
  d[12] = cur.Device;
  d[13] = cur.Status();
  r.senseLength = 22;
  return r;
}

}  // namespace kx::sim
