/*
 * Pairs the start and end of a port's run: BeginPortRun precedes BeginWorker, and EndPortRun
 * precedes EndWorker, so the port turns idle only after its route is released.
 */
#include "run/worker_param.h"

namespace kx {

WorkerParam MakeWorkerParam(int port, int mode) {
  Station& station = TheStation();
  RunRecords& records = TheRunRecords();
  station.BeginPortRun(port);
  WorkerParam param;
  param.Form = &records;
  param.Port = port;
  param.Mode = mode;
  param.Context = &station.RunContext(port);
  param.Stop = records.BeginWorker(port);
  return param;
}

void ReleaseWorkerParam(const WorkerParam& param) {
  TheStation().EndPortRun(param.Port);
  param.Form->EndWorker(param.Port);
}

}  // namespace kx
