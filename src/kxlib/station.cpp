/*
 * Looks up the current station and hands out routes and run contexts by port. BeginPortRun copies
 * the station-wide records into a port's context and pins its route there; PortRouteOf then
 * prefers that pin until EndPortRun drops it. Route slots have a lock per port, while contexts
 * have none and rely on the calling order. Buffers are taken all or nothing through one byte
 * budget.
 */
#include "kxlib/station.h"

#include <atomic>
#include <new>
#include <stdexcept>

#include "kxlib/debug_print.h"

namespace kx {

namespace {

// Installed by ScopedStation on the main thread before any worker of its scope starts.
std::atomic<Station*> g_installed{nullptr};

bool ValidPort(int port) {
  return port >= 0 && port < kPortCount;
}

// One shared empty route stands in for a port without a route and for an invalid port, so callers
// of Route can dereference the result unchecked.
const std::shared_ptr<const PortRoute>& EmptyRoute() {
  static const auto empty = std::make_shared<const PortRoute>();
  return empty;
}

}  // namespace

Station::Station() {
  for (RouteSlot& slot : routes_) slot.route = EmptyRoute();
}

Station::~Station() = default;

std::shared_ptr<const PortRoute> Station::Route(int port) const {
  if (!ValidPort(port)) return EmptyRoute();
  const RouteSlot& slot = routes_[static_cast<size_t>(port)];
  std::lock_guard lock(slot.mutex);
  return slot.route;
}

void Station::SetRoute(int port, PortRoute route) {
  if (!ValidPort(port)) return;
  // Built before the lock is taken: a failed allocation leaves the old route in place, and readers
  // wait only for a pointer swap.
  auto next = std::make_shared<const PortRoute>(std::move(route));
  RouteSlot& slot = routes_[static_cast<size_t>(port)];
  std::lock_guard lock(slot.mutex);
  slot.route.swap(next);
  // `next` now holds the old route: it goes after the lock, once its last reader lets go.
}

PortRunContext& Station::RunContext(int port) {
  if (!ValidPort(port)) throw std::out_of_range("port index");
  return contexts_[static_cast<size_t>(port)];
}

void Station::BeginPortRun(int port) {
  PortRunContext& context = RunContext(port);
  context.Settings = SettingBlock;
  context.Flash = FlashParam;
  context.TransferMode = TransferMode;
  context.IdentifyOverride = IdentifyOverride;
  context.BinHeader = BinHeaderInfo;
  context.Route = Route(port);
}

void Station::EndPortRun(int port) {
  // Only the pin goes; the other copies stay until the next BeginPortRun.
  RunContext(port).Route.reset();
}

bool Station::TakeBudget(size_t bytes) {
  // SIZE_MAX means no limit and is never counted down. With a budget of 200,000, the first
  // 131,072-byte table leaves 68,928, so the second is refused.
  if (budget_ == SIZE_MAX) return true;
  if (budget_ < bytes) return false;
  budget_ -= bytes;
  return true;
}

void Station::Allocate(HeapArray<uint8_t>& buffer, size_t size) {
  // A spent budget throws what real memory exhaustion throws, so both reach the same cleanup in
  // AllocPortBuffers.
  if (!TakeBudget(size)) throw std::bad_alloc();
  buffer.AllocatePages(size);
}

bool Station::AllocPortBuffers() {
  try {
    for (PortDeviceRecord& port : PortDevice) {
      Allocate(port.EarlyTableBuf, kEarlyTableBufSize);
      Allocate(port.DefectTableBuf, kDefectTableBufSize);
      Allocate(port.BlockTableBuf, kBlockTableBufSize);
      Allocate(port.EraseCountBuf, kEraseCountBufSize);
      Allocate(port.SmartBuf, kSmartBufSize);
    }
    for (ErrorDetailTable* table : {&PortErrorDetail, &PortErrorDetailAux}) {
      if (!TakeBudget(ErrorDetailTable::kBytes)) throw std::bad_alloc();
      table->Allocate();
    }
  } catch (const std::bad_alloc&) {
    // No step may run with a missing buffer: give back what was taken and let the caller stop.
    FreePortBuffers();
    DebugPrint("AllocPortBuffers() fail\r\n");
    return false;
  }
  return true;
}

// Also works after a partial allocation, since freeing an empty buffer does nothing. Spans and
// pointers into the buffers dangle afterwards.
void Station::FreePortBuffers() {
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

Station& TheStation() {
  // The acquire load pairs with the exchange in ScopedStation, so a thread that sees the pointer
  // also sees the constructed station. The default station is built only when first needed.
  if (Station* installed = g_installed.load(std::memory_order_acquire)) return *installed;
  static Station program;
  return program;
}

// station_ is declared before previous_, so the new station exists before the exchange publishes
// it.
ScopedStation::ScopedStation()
    : station_(std::make_unique<Station>()),
      previous_(g_installed.exchange(station_.get(), std::memory_order_acq_rel)) {}

ScopedStation::~ScopedStation() {
  // Runs before station_ is destroyed, so the pointer to it is withdrawn first. Nested scopes must
  // end in reverse order.
  g_installed.store(previous_, std::memory_order_release);
}

PortDeviceRecord* FindPort(int port) {
  return ValidPort(port) ? &TheStation().PortDevice[static_cast<size_t>(port)] : nullptr;
}

PortRunContext* FindRunContext(int port) {
  return ValidPort(port) ? &TheStation().RunContext(port) : nullptr;
}

std::shared_ptr<const PortRoute> PortRouteOf(int port) {
  Station& station = TheStation();
  // RunContext throws on an invalid port, so that case is answered with the empty route first.
  if (!ValidPort(port)) return station.Route(port);
  if (std::shared_ptr<const PortRoute> pinned = station.RunContext(port).Route) return pinned;
  return station.Route(port);
}

}  // namespace kx
