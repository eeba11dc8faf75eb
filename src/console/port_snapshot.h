// What a view reads of one port: an immutable copy of the port's live record and of the last
// progress its worker handed over, taken on the main thread under the port lock. Views never
// read the run records' tables themselves.
#pragma once

#include <memory>

#include "run/port_progress.h"
#include "run/port_record.h"

namespace kx::console {

struct PortSnapshot {
  int Port = 0;
  PortRecord Record;
  PortProgress Progress;  // the last one handed over (empty before the port's first round)
  // A port whose worker runs is drawn from its progress alone, not from its record.
  bool WorkerActive = false;
  bool Checked = true;  // the port's check box
  uint32_t PlugInCount = 0;
  uint32_t MaxPlugInCount = 0;
};

using PortSnapshotPtr = std::shared_ptr<const PortSnapshot>;

}  // namespace kx::console
