#include "run/safe_removal.h"

#include <system_error>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "run/main_thread.h"
#include "run/port_refresh.h"
#include "run/run_records.h"

namespace kx {

void EjectDeviceThread(uint32_t devInst) {
  platform::Ejector& ejector = platform::TheEjector();
  for (int round = 0; round < kEjectRounds; ++round) {
    const platform::EjectStatus status = ejector.Eject(devInst).status;
    if (status == platform::EjectStatus::Removed || status == platform::EjectStatus::NotFound)
      return;
    platform::TheSleeper().SleepMs(kEjectRetryPauseMs);
    ejector.Eject(devInst);  // asked once more; the next round's request tells
  }
}

Task<void> SafeRemoval::SafeRmBtnClick(std::stop_token stop) {
  AssertMainThread("SafeRemoval::SafeRmBtnClick");
  RunRecords& run = TheRunRecords();
  if (run.MatchedDeviceCount == 0) co_return;
  view_.SafeRemoveColourShown(SafeRemoveColour::Red);

  std::vector<uint32_t> devices;  // the USB devices to remove, chosen on the main thread
  const int ports = PortsToVisit(run.HubPortCount);
  for (int i = 0; i < ports && devices.size() < run.MatchedDeviceCount; ++i) {
    const PortRecord& live = run.PortStatusTable[static_cast<size_t>(i)];
    if (live.Supported == 0 || !view_.PortChecked(i)) continue;
    devices.push_back(live.ParentDevInst);
  }
  // One thread per device; the main thread serves its events until all of them have ended.
  co_await OffMainThread([&devices] {
    std::vector<std::thread> threads;
    for (uint32_t devInst : devices) {
      try {
        threads.emplace_back([devInst] { EjectDeviceThread(devInst); });
      } catch (const std::system_error&) {
        // a thread that could not start is not waited for
      }
    }
    for (std::thread& thread : threads) thread.join();
  });

  // A refresh that started meanwhile (a device notice) ends first: this one sees the removals.
  co_await refresh_.Idle();
  co_await refresh_.EnumUSBDevice();
  if (run.MatchedDeviceCount != 0 && !stop.stop_requested())
    ui_.Ask("Unable to remove all device!", "Warning", UiPort::Icon::Warning, UiPort::Buttons::Ok);
}

}  // namespace kx
