/*
 * Counts a started task's status polls down one by one, then repeats its final status until the
 * next start.
 */
#include "sim/program_task.h"

namespace kx::sim {

void ProgramTask::Start(uint8_t doneCode, const TaskBehaviour& behaviour) {
  busyLeft_ = behaviour.busyPolls;
  status_ = behaviour.finalStatus.value_or(doneCode);
}

uint8_t ProgramTask::Poll() {
  if (busyLeft_ == 0) return status_;
  --busyLeft_;
  return kBusyStatus;
}

}  // namespace kx::sim
