// The station's state in one object: the per-port device records and error-detail slots, the
// station-wide records (flash parameters, settings, identity overrides, bin header values,
// device options, transfer mode, flash part list, program and profile paths, raw-dump folder),
// each port's route and each port's run context.
//
// Who writes what:
// - The main thread alone writes the station-wide records, and only while no worker runs
//   (settings pages, settings load, flash choice, start-up checks, START).
// - A port's route (device path, command path, ATA pass-through, bridge kind) is one immutable
//   value that the main thread replaces whole (SetRoute). A reader takes the current value once
//   (Route) and keeps it for the whole call; a run pins the route of its start. A thread other
//   than the main thread works on a port only inside a run, so every command of a worker goes
//   the same way even when the main thread replaces the route meanwhile.
// - A worker works on its port's run context: its own copies of the settings, the flash
//   parameters, the transfer mode, the identity overrides and the bin header values, made by
//   BeginPortRun on the main thread before the worker starts. Every function called with a port
//   reads and writes that context, never the station-wide records, so a download that switches
//   the transfer mode or a readback that parses a drive's flash parameters stays on its port.
//   Outside a run the context belongs to the main thread (BeginPortRun refreshes it).
// - A worker writes only its own port's PortDevice record, work buffers and error-detail slots.
//
// The program uses one default instance through TheStation(); a test makes its own with
// ScopedStation, so every test starts from a fresh station.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "kxlib/bin_header.h"
#include "kxlib/device_options.h"
#include "kxlib/flash_param.h"
#include "kxlib/flash_part.h"
#include "kxlib/port_device.h"
#include "kxlib/setting_block.h"
#include "kxlib/vendor_packet.h"

namespace kx {

// How commands reach a port's drive. Immutable: the main thread replaces it whole.
struct PortRoute {
  std::string DevicePath;  // empty: the port has no usable drive
  uint8_t UsbCmdPath = 0;  // 1: vendor packets are the command blocks (maker's USB device)
  uint8_t NativeAta = 0;   // 1: ATA pass-through instead of SCSI (never selected by the matching)
  BridgeType Bridge = kBridgeUnknown;
};

// A worker's own copies of the station-wide records, made when its run starts.
struct PortRunContext {
  SettingBlockRecord Settings;
  FlashParamRecord Flash;
  uint8_t TransferMode = 2;  // 2 UDMA, 1 vendor PIO, other: plain READ/WRITE SECTORS
  std::array<std::string, kIdentifyWords> IdentifyOverride;
  BinHeaderInfoRecord BinHeader;
  std::shared_ptr<const PortRoute> Route;  // pinned for the run; null outside a run
};

class Station {
 public:
  Station();
  ~Station();
  Station(const Station&) = delete;
  Station& operator=(const Station&) = delete;

  std::array<PortDeviceRecord, kPortCount> PortDevice;  // drive data and work buffers
  ErrorDetailTable PortErrorDetail;
  ErrorDetailTable PortErrorDetailAux;
  FlashParamRecord FlashParam;
  SettingBlockRecord SettingBlock;
  // Overrides of the IDENTIFY words (setting_block.h); all empty: no override.
  std::array<std::string, kIdentifyWords> IdentifyOverride;
  BinHeaderInfoRecord BinHeaderInfo;
  DeviceOptionsRecord DeviceOptions;
  uint8_t TransferMode = 2;  // what a run starts with (the settings' bus mode)
  FlashPartList FlashList;
  // The timing profile the settings load chose ("TMC.ini" beside the program); every flash part
  // application reads it again. Empty: no profile is read.
  std::string TimingProfilePath;
  // The diagnostic and the test program; the start-up check sets them to the files beside the
  // program. The older diagnostic program "GDP_OLD.bin" is taken from GdpProgramPath's folder.
  std::string GdpProgramPath = "GDP.bin";
  std::string TestProgramPath = "satatest.bin";
  std::filesystem::path RawDumpFolder = ".";  // where raw dumps go

  // The port's current route; never null (an empty route for a port without one, or an
  // invalid port). Any thread.
  std::shared_ptr<const PortRoute> Route(int port) const;
  // Replaces the port's route (main thread). An invalid port is ignored.
  void SetRoute(int port, PortRoute route);

  // The port's run context (valid port only: std::out_of_range otherwise).
  PortRunContext& RunContext(int port);
  // Main thread: copies the station-wide records and the current route into the port's context
  // before its worker starts (or before the main thread itself works on the port).
  void BeginPortRun(int port);
  // Main thread, after the worker has ended: unpins the route.
  void EndPortRun(int port);

  // Allocates every port's work buffers and both error-detail tables. Returns false, with
  // everything freed again and a line on the debug channel, when memory runs out: the program
  // must not go on then (the caller tells the operator and ends).
  bool AllocPortBuffers();
  // Frees the work buffers, each port's BadBlockTable and the error-detail tables.
  void FreePortBuffers();
  // Test fixtures: the bytes AllocPortBuffers may still take (no limit by default), so a test
  // can make it run out of memory part way.
  void SetBufferBudgetForTest(size_t bytes) { budget_ = bytes; }

 private:
  struct RouteSlot {
    mutable std::mutex mutex;
    std::shared_ptr<const PortRoute> route;
  };
  bool TakeBudget(size_t bytes);
  void Allocate(HeapArray<uint8_t>& buffer, size_t size);

  std::array<RouteSlot, kPortCount> routes_;
  std::array<PortRunContext, kPortCount> contexts_;
  size_t budget_ = SIZE_MAX;
};

// The installed station: the innermost ScopedStation, else the program's default instance.
Station& TheStation();

// A fresh station installed for a scope (a test), the previous one back after it. Made and
// ended on the main thread while no worker runs.
class ScopedStation {
 public:
  ScopedStation();
  ~ScopedStation();
  ScopedStation(const ScopedStation&) = delete;
  ScopedStation& operator=(const ScopedStation&) = delete;

  Station& operator*() { return *station_; }
  Station* operator->() { return station_.get(); }

 private:
  std::unique_ptr<Station> station_;
  Station* previous_;
};

// The port's record of the installed station; nullptr outside 0..kPortCount-1.
PortDeviceRecord* FindPort(int port);
// The port's run context of the installed station; nullptr outside 0..kPortCount-1.
PortRunContext* FindRunContext(int port);
// The route a call on the port uses: the pinned one during a run, else the current one. Never
// null. Read it once per call and keep it for the whole call.
std::shared_ptr<const PortRoute> PortRouteOf(int port);

}  // namespace kx
