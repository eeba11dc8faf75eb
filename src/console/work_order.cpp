/*
 * Takes the two work-order answers together or not at all; a refused Start keeps the earlier ones.
 */
#include "console/work_order.h"

namespace kx::console {

bool WorkOrderCore::Start(std::string_view workerId, std::string_view keyNumber) {
  if (workerId.empty() || keyNumber.empty()) {
    ui_.Message("Input error");
    return false;
  }
  workerId_ = workerId;
  keyNumber_ = keyNumber;
  return true;
}

}  // namespace kx::console
