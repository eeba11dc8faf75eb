// Safe removal: after a round the operator stops every selected drive before unplugging it. The
// USB device of each selected drive is removed on a short-lived thread of its own, so slow
// devices are removed side by side; the removal is a job's task: its step waits for all of them
// while the main thread serves its events, then refreshes the ports and warns when drives are
// still there.
//
// The device removed for a port is PortRecord.ParentDevInst of its live record (the USB device
// that carries the disk). A refused removal (a veto: a mounted volume, an open handle) is asked
// again as below; success is judged by the refresh afterwards.
//
// Decisions of this implementation:
// - The platform has one removal request (platform::Ejector::Eject) where the station had two (a
//   query-and-remove, and an eject request when that call failed): each round makes one request,
//   pauses and makes the round's second, unchecked request.
// - A request that finds no device with the instance ends the thread: the device is gone (the
//   second request of the round before removed it, or the drive was re-plugged meanwhile).
// - The threads run at normal priority: raising a thread above it needs privileges the station
//   does not have.
#pragma once

#include <cstdint>

#include "run/job.h"
#include "run/station_events.h"
#include "run/ui_port.h"

namespace kx {

class PortRefresh;

constexpr int kEjectRounds = 5;
constexpr uint32_t kEjectRetryPauseMs = 500;  // between two rounds of one drive

// Removes one USB device: at most kEjectRounds rounds of a removal request, a pause and a
// second request; ends at the first request that removed it (or found it gone).
void EjectDeviceThread(uint32_t devInst);

class SafeRemoval {
 public:
  SafeRemoval(PortRefresh& refresh, StationEvents& events, UiPort& ui)
      : refresh_(refresh), view_(events), ui_(ui) {}

  // The "Safe Remove" button: nothing without a matched drive; else the button turns red, one
  // removal thread per selected usable drive (at most as many as were matched), a wait for all
  // of them, a port refresh, and "Unable to remove all device!" when drives are still matched,
  // unless the job was cancelled meanwhile (a close: nobody is left to unplug them).
  // A job's task (its owner runs it).
  Task<void> SafeRmBtnClick();

 private:
  PortRefresh& refresh_;
  StationEvents& view_;
  UiPort& ui_;
};

}  // namespace kx
