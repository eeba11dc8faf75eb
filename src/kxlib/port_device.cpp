#include "kxlib/port_device.h"

#include <atomic>
#include <cstdlib>
#include <new>

#include "kxlib/debug_print.h"

namespace kx {

std::array<PortDeviceRecord, kPortCount> PortDevice;
ErrorDetailTable PortErrorDetail;
ErrorDetailTable PortErrorDetailAux;

namespace {

constexpr size_t kErrorDetailTableSize = size_t{kPortCount} * kErrorDetailSlots * kErrorDetailSize;

// Test fixtures lower this to make an allocation fail; SIZE_MAX means no limit.
std::atomic<size_t> g_budget{SIZE_MAX};

// Takes size bytes from the test budget; false when the budget is spent.
bool TakeBudget(size_t size) {
  size_t left = g_budget.load();
  if (left == SIZE_MAX) return true;
  if (left < size) return false;
  g_budget = left - size;
  return true;
}

}  // namespace

void SetPortBufferBudgetForTest(size_t bytes) {
  g_budget = bytes;
}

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
  if (!TakeBudget(kErrorDetailTableSize)) throw std::bad_alloc();
  auto* p = static_cast<uint8_t*>(std::calloc(kErrorDetailTableSize, 1));
  if (!p) throw std::bad_alloc();
  storage_.reset(p);
}

void ErrorDetailTable::Free() {
  storage_.reset();
}

namespace {

void Allocate(HeapArray<uint8_t>& buffer, size_t size) {
  if (!TakeBudget(size)) throw std::bad_alloc();
  buffer.AllocateUninitialised(size);
}

}  // namespace

bool AllocPortBuffers() {
  try {
    for (PortDeviceRecord& port : PortDevice) {
      Allocate(port.EarlyTableBuf, kEarlyTableBufSize);
      Allocate(port.DefectTableBuf, kDefectTableBufSize);
      Allocate(port.BlockTableBuf, kBlockTableBufSize);
      Allocate(port.EraseCountBuf, kEraseCountBufSize);
      Allocate(port.SmartBuf, kSmartBufSize);
    }
    PortErrorDetail.Allocate();
    PortErrorDetailAux.Allocate();
  } catch (const std::bad_alloc&) {
    // No step may run with a missing buffer: give back what was taken and let the caller stop.
    FreePortBuffers();
    DebugPrint("AllocPortBuffers() fail\r\n");
    return false;
  }
  return true;
}

void FreePortBuffers() {
  for (PortDeviceRecord& port : PortDevice) {
    port.EarlyTableBuf.Free();
    port.DefectTableBuf.Free();
    port.BlockTableBuf.Free();
    port.EraseCountBuf.Free();
    port.SmartBuf.Free();
    port.BadBlockTable.Free();
  }
  PortErrorDetail.Free();
  PortErrorDetailAux.Free();
}

void ResetPortDevices() {
  FreePortBuffers();
  for (PortDeviceRecord& port : PortDevice) port = PortDeviceRecord{};
}

}  // namespace kx
