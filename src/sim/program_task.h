// The task a program started in the controller runs, and the status polling that follows it
// (sub-opcode 0x00 of the diagnostic and the test program).
//
// A task is busy for a number of status polls, not for a time: its first `busyPolls` polls
// answer 0xAA, every later poll its final status. So a test decides exactly which poll first sees
// the task done, whatever the clock does. Before any task was started a poll answers 0x00. A new
// task replaces one still running.
#pragma once

#include <cstdint>
#include <optional>

#include "sim/vendor_call.h"

namespace kx::sim {

constexpr uint8_t kBusyStatus = 0xAA;

struct TaskBehaviour {
  uint32_t busyPolls = 0;
  std::optional<uint8_t> finalStatus;  // nullopt: the task's done code
};

class ProgramTask {
 public:
  void Start(uint8_t doneCode, const TaskBehaviour& behaviour);
  // One status poll: 0xAA while busy, then the final status.
  uint8_t Poll();
  bool Busy() const { return busyLeft_ > 0; }

 private:
  uint32_t busyLeft_ = 0;
  uint8_t status_ = 0x00;
};

// The status poll every program answers: sub-opcode 0x00, one sector in, echoed.
constexpr SubOpcodeSpec kStatusPoll{0x00, platform::DataDirection::In, true};

}  // namespace kx::sim
