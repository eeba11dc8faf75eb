// The block a worker thread is started with: which port, which kind of round, and the port's run
// context, which carries the worker's own copies of the settings (the settings copy every setting
// is read from), the flash parameters, the transfer mode, the identity overrides and the pinned
// route. The round makes it on the main thread just before it starts the thread, after taking
// the settings and before advancing the serial number and UID for the next drive.
#pragma once

#include <stop_token>

#include "kxlib/setting_block.h"
#include "kxlib/station.h"
#include "run/run_records.h"

namespace kx {

constexpr int kRoundNormal = 0;
constexpr int kRoundRebuild = 1;  // rebuild-only round

struct WorkerParam {
  RunRecords* Form = nullptr;  // the run's records: results, progress, stop request
  int Port = -1;
  int Mode = kRoundNormal;
  PortRunContext* Context = nullptr;  // the station's run context of the port
  std::stop_token Stop;               // the worker binds it to its thread (platform::StopScope)

  const SettingBlockRecord& SettingCopy() const { return Context->Settings; }
};

// Main thread: copies the station-wide records into the port's run context and pins its route
// (Station::BeginPortRun), clears the port's stop request, cancel token and progress record
// (RunRecords::BeginWorker) and returns the block. The port must be valid.
WorkerParam MakeWorkerParam(int port, int mode);
// Main thread, after the worker has ended: unpins the route and marks the port idle.
void ReleaseWorkerParam(const WorkerParam& param);

}  // namespace kx
