// A drive's planned faults: which calls go wrong, and how.
//
// Each rule picks calls by what they carry (any of: the SCSI block's opcode, the ATA command
// inside a pass-through block or an ATA call, the vendor sub-opcode, the flash block and page a
// vendor packet names, the drive's call index; an empty match picks every call) and hits the next
// `times` calls it picks (0: every one, for ever). Rules are tried in the order they were added;
// one call takes at most one fault.
//
// The vendor sub-opcode of a call is byte 2 of an FF block, byte 2 of a packet sector (a vendor
// write with LBA low 0xFF and LBA mid/high 0x34/0x12) and the LBA low byte of a vendor data
// phase, so a rule on a sub-opcode picks both transfers of a bridge command (the loader-exit
// read, a vendor read with LBA low 0xFF, counts as sub-opcode 0xFF).
//
// The flash page of a call is packet bytes 5..6 (block) and 7..8 (page), big-endian, of a vendor
// packet: a packet sector on the SATA command path, an FF block on the USB command path. Only
// those calls carry one, so a rule on a page hits the packet of a page command and the command
// fails before its data phase: that is how a page that cannot be read shows to the station.
//
// What each kind does:
// - CallFailed, TimedOut: the call returns that outcome; the drive never sees the command.
// - CheckCondition: CHECK CONDITION with the rule's sense and nothing done (on an ATA call:
//   Status ERR, Error ABRT).
// - MissingEcho: the command is carried out but its reply lacks the 0xE5 echo (the value at
//   byte 0, as on the USB command path). The rule waits for a call whose reply echoes; a call
//   that has no echo to drop does not use it up.
// - Stall: the call blocks, holding no lock, until the calling thread's stop token is triggered
//   (Cancelled) or the drive is unplugged (CallFailed); the command is not carried out.
// - Delay: the call first waits `delayMs` through the platform's Sleeper (a fake clock advances
//   at once), then is carried out; a stop during the wait gives Cancelled and nothing done.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "sim/scsi_reply.h"

namespace kx::sim {

enum class FaultKind : uint8_t { CallFailed, TimedOut, CheckCondition, MissingEcho, Stall, Delay };

struct FlashPageMatch {
  uint32_t block = 0;
  uint32_t page = 0;
  bool operator==(const FlashPageMatch&) const = default;
};

struct FaultMatch {
  std::optional<uint8_t> cdbOpcode;
  std::optional<uint8_t> ataCommand;
  std::optional<uint8_t> subOpcode;
  std::optional<uint64_t> callIndex;
  std::optional<FlashPageMatch> flashPage;
};

struct FaultRule {
  FaultKind kind = FaultKind::CallFailed;
  FaultMatch match;
  uint32_t times = 1;                      // 0 = every matching call
  SenseCode sense = sense::kInvalidField;  // CheckCondition
  uint32_t delayMs = 0;                    // Delay
};

// Shorthands: Fault(FaultKind::CallFailed, OnSubOpcode(0x84)), Fault(FaultKind::Stall), ...
inline FaultMatch OnCdbOpcode(uint8_t opcode) {
  return {opcode, {}, {}, {}, {}};
}
inline FaultMatch OnAtaCommand(uint8_t command) {
  return {{}, command, {}, {}, {}};
}
inline FaultMatch OnSubOpcode(uint8_t subOpcode) {
  return {{}, {}, subOpcode, {}, {}};
}
inline FaultMatch OnCall(uint64_t index) {
  return {{}, {}, {}, index, {}};
}
// A page command (sub-opcode) that names this block and page.
inline FaultMatch OnFlashPage(uint8_t subOpcode, uint32_t block, uint32_t page) {
  return {{}, {}, subOpcode, {}, FlashPageMatch{block, page}};
}
inline FaultRule Fault(FaultKind kind, const FaultMatch& match = {}, uint32_t times = 1) {
  FaultRule r;
  r.kind = kind;
  r.match = match;
  r.times = times;
  return r;
}
inline FaultRule CheckConditionFault(SenseCode code, const FaultMatch& match = {},
                                     uint32_t times = 1) {
  FaultRule r = Fault(FaultKind::CheckCondition, match, times);
  r.sense = code;
  return r;
}
inline FaultRule DelayFault(uint32_t delayMs, const FaultMatch& match = {}, uint32_t times = 1) {
  FaultRule r = Fault(FaultKind::Delay, match, times);
  r.delayMs = delayMs;
  return r;
}

// What a call carries, for matching.
struct CallTraits {
  uint64_t index = 0;
  std::optional<uint8_t> cdbOpcode;
  std::optional<uint8_t> ataCommand;
  std::optional<uint8_t> subOpcode;
  std::optional<FlashPageMatch> flashPage;
};

class FaultPlan {
 public:
  void Add(const FaultRule& rule) { rules_.push_back({rule, 0}); }
  void Clear() { rules_.clear(); }
  bool Empty() const { return rules_.empty(); }

  // The fault that hits this call (other than MissingEcho), used up by one.
  std::optional<FaultRule> Take(const CallTraits& call);
  // Whether a MissingEcho rule picks this call; it is used up only by EchoDropped.
  bool WantsMissingEcho(const CallTraits& call) const;
  void EchoDropped(const CallTraits& call);

 private:
  struct Armed {
    FaultRule rule;
    uint32_t used;
  };
  static bool Picks(const Armed& armed, const CallTraits& call);
  void UseUp(size_t index);

  std::vector<Armed> rules_;
};

}  // namespace kx::sim
