#include "run/safe_removal.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <array>
#include <atomic>
#include <memory>
#include <system_error>
#include <thread>

#include "platform/platform.h"
#include "run/port_refresh.h"
#include "run/run_records.h"

namespace kx {

namespace {

struct EjectThread {
  std::atomic<bool> done{false};
  std::thread thread;
};

void ProcessWindowEvents() {
  if (QCoreApplication::instance() != nullptr)
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

}  // namespace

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

void SafeRemoval::SafeRmBtnClick() {
  RunRecords& run = TheRunRecords();
  if (run.MatchedDeviceCount == 0) return;
  view_.SetSafeRemoveColour(SafeRemoveColour::Red);

  std::array<std::unique_ptr<EjectThread>, kPortCount> threads;
  uint32_t started = 0;
  const int ports = PortsToVisit(run.HubPortCount);
  for (int i = 0; i < ports && started < run.MatchedDeviceCount; ++i) {
    const PortRecord& live = run.PortStatusTable[static_cast<size_t>(i)];
    if (live.Supported == 0 || !view_.PortChecked(i)) continue;
    auto ejecting = std::make_unique<EjectThread>();
    std::atomic<bool>* done = &ejecting->done;
    try {
      ejecting->thread = std::thread([devInst = live.ParentDevInst, done] {
        EjectDeviceThread(devInst);
        done->store(true, std::memory_order_release);
      });
    } catch (const std::system_error&) {
      continue;  // a thread that could not start is not waited for
    }
    threads[static_cast<size_t>(i)] = std::move(ejecting);
    ++started;
  }

  for (bool running = true; running;) {
    running = false;
    for (const auto& ejecting : threads) {
      if (ejecting && !ejecting->done.load(std::memory_order_acquire)) {
        running = true;
        platform::TheSleeper().SleepMs(kEjectWaitPauseMs);
      }
      ProcessWindowEvents();
    }
  }
  for (const auto& ejecting : threads)
    if (ejecting) ejecting->thread.join();

  refresh_.EnumUSBDevice();
  if (run.MatchedDeviceCount != 0) view_.ShowWarning("Unable to remove all device!", "Warning");
}

}  // namespace kx
