/*
 * Carves one zero-filled block into fixed-size slots, by port and then by slot.
 */
#include "kxlib/port_device.h"

#include <cstdlib>
#include <new>

namespace kx {

std::span<uint8_t> ErrorDetailTable::Slot(int port, int slot) {
  if (!Allocated() || port < 0 || port >= kPortCount || slot < 0 || slot >= kErrorDetailSlots)
    return {};
  // Slots of one port lie together: port 2, slot 5 is index 165, starting at byte 337,920.
  const size_t index = static_cast<size_t>(port) * kErrorDetailSlots + static_cast<size_t>(slot);
  return {storage_.data() + index * kErrorDetailSize, kErrorDetailSize};
}

void ErrorDetailTable::Allocate() {
  // Zero pages: the idle table costs no resident memory.
  storage_ = platform::PageBlock(kBytes);
}

void ErrorDetailTable::Free() {
  storage_ = platform::PageBlock();
}

}  // namespace kx
