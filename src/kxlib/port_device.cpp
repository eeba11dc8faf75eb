#include "kxlib/port_device.h"

#include <cstdlib>
#include <new>

namespace kx {

void ErrorDetailTable::FreeDeleter::operator()(uint8_t* p) const {
  std::free(p);
}

std::span<uint8_t> ErrorDetailTable::Slot(int port, int slot) {
  if (!storage_ || port < 0 || port >= kPortCount || slot < 0 || slot >= kErrorDetailSlots)
    return {};
  const size_t index = static_cast<size_t>(port) * kErrorDetailSlots + static_cast<size_t>(slot);
  return {storage_.get() + index * kErrorDetailSize, kErrorDetailSize};
}

void ErrorDetailTable::Allocate() {
  // One zeroed block for all slots: calloc of a block this size maps fresh zero pages, so the
  // idle table costs no resident memory.
  auto* p = static_cast<uint8_t*>(std::calloc(kBytes, 1));
  if (!p) throw std::bad_alloc();
  storage_.reset(p);
}

void ErrorDetailTable::Free() {
  storage_.reset();
}

}  // namespace kx
