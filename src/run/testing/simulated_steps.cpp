#include "run/testing/simulated_steps.h"

#include <algorithm>
#include <cstring>

#include "kxlib/station.h"
#include "kxlib/vendor_commands.h"

namespace kx::testing {

using Buffer = ProductionSteps::Buffer;

namespace {

// The port whose route has the device path (the disk and image steps take a path); -1 for none.
int PortOfPath(const std::string& path) {
  // With -1, Run notes nothing and sends no flush, so the step passes unless it is set to fail on
  // every port.
  for (int port = 0; port < kPortCount; ++port)
    if (TheStation().Route(port)->DevicePath == path) return port;
  return -1;
}

}  // namespace

// Entries not replaced below keep the default step. The lambdas hold this, so the object must
// outlive every user of the table and cannot be copied.
SimulatedSteps::SimulatedSteps() : steps_(DefaultProductionSteps()) {
  ProductionSteps& s = steps_;
  s.DumpRDTResult = [this](int port, const std::string&) { Run("DumpRDTResult", port); };
  s.CheckRDTResult = [this](int port, Buffer b, std::string&, uint8_t, std::string& recorded) {
    recorded = "RDT-SN";
    return Run("CheckRDTResult", port, b) ? 1u : 64u;
  };
  s.FlashModuleTest = [this](int p, Buffer b, uint32_t) { return Run("FlashModuleTest", p, b); };
  s.RebuildBadBlock = [this](int p, Buffer b, uint32_t, bool) {
    return Run("RebuildBadBlock", p, b);
  };
  s.BusInterfaceTest = [this](int p, Buffer b, uint32_t) { return Run("BusInterfaceTest", p, b); };
  s.FlashInterfaceTest = [this](int p, Buffer b, uint8_t& result, uint8_t&, uint32_t) {
    const bool ok = Run("FlashInterfaceTest", p, b);
    result = ok ? 0 : 64;
    return ok;
  };
  s.DramTest = [this](int p, Buffer b, uint32_t, uint8_t& code) {
    const bool ok = Run("DramTest", p, b);
    // A passing test reports 21; a failing one reports the port's preset code, which is 0 until
    // SetDramCode is called.
    code = ok ? 21 : dramCode_[static_cast<size_t>(p)];
    return ok;
  };
  s.EraseBlocks = [this](int p, Buffer b, uint32_t) { return Run("EraseBlocks", p, b) ? 1 : 0; };
  s.CheckLoaderBlock = [this](int p, Buffer b, uint32_t) { return Run("CheckLoaderBlock", p, b); };
  s.Preformat = [this](int p, Buffer b, bool, bool, bool, uint32_t) {
    return Run("Preformat", p, b);
  };
  s.DownloadFirmware = [this](int p, Buffer b, const std::string& serial, uint32_t,
                              const std::string& wwn, const std::string&, uint32_t,
                              const FirmwareFileList&) {
    // Run locks the same non-recursive mutex, so it has to finish before the lock is taken here;
    // the other way round would deadlock.
    const bool passed = Run("DownloadFirmware", p, b);
    std::lock_guard lock(mutex_);
    downloads_.at(static_cast<size_t>(p)).push_back({serial, wwn, passed});
    return passed;
  };
  s.UploadFirmware = [this](int p, Buffer b, const FirmwareFileList&) {
    return Run("UploadFirmware", p, b);
  };
  const auto rwTest = s.RWTest;
  s.RWTest = [this, rwTest](int p, Buffer b) {
    // A failing test hands Run the buffer to mark and skips the real test. Otherwise Run's result
    // is dropped and the real test decides.
    if (Fails("RWTest", p)) return Run("RWTest", p, b);
    Run("RWTest", p);
    return rwTest(p, b);
  };
  s.CheckTables = [this](int p, Buffer b) { return Run("CheckTables", p, b); };
  s.ReportLaterBad = [this](int p, Buffer b, LaterBadTotals& totals) {
    Run("ReportLaterBad", p, b);
    totals = laterBad_[static_cast<size_t>(p)];
  };
  s.SetMaxLBA = [this](int p, Buffer b, uint64_t) { return Run("SetMaxLBA", p, b); };
  s.WriteDefaultMBR = [this](const std::string& path) {
    return Run("WriteDefaultMBR", PortOfPath(path)) ? 1 : 0;
  };
  s.CreateSinglePartition = [this](const std::string&, int p) {
    return Run("CreateSinglePartition", p) ? 1 : 0;
  };
  s.GetDriveLetterOfDisk = [this](const std::string& path, std::string& letter) {
    letter = path + "1";
    return Run("GetDriveLetterOfDisk", PortOfPath(path)) ? 1 : 0;
  };
  s.VolumeAccessible = [](const std::string&, std::string&) { return 1; };
  s.FormatDiskFAT32 = [this](const std::string&, const std::string&, int p) {
    return Run("FormatDiskFAT32", p) ? 1 : 0;
  };
  s.FlushGhostImg = [this](const std::string& path, const std::string&) {
    return Run("FlushGhostImg", PortOfPath(path)) ? 1 : 0;
  };
  s.CheckImgPattern = [this](const std::string& path) {
    return Run("CheckImgPattern", PortOfPath(path)) ? 1 : 0;
  };
  s.CheckTemperature = [this](int p, Buffer b, uint8_t, int8_t& temperature) {
    temperature = 35;
    return Run("CheckTemperature", p, b);
  };
  s.EraseAllData = [this](int p) { return Run("EraseAllData", p); };
  const auto percentage = s.RWTestPercentageWithProgress;
  s.RWTestPercentageWithProgress = [this, percentage](int p, Buffer b, uint32_t cycles,
                                                      bool writeOnly, uint32_t percent) {
    // Fail, OnStep and the notes go by the name picked here, and writeOnly is looked at first:
    // writeOnly with 100 gives WTestFull, 100 without it RWTestFull, and 5 without it
    // RWTestPercentage.
    const char* name = writeOnly ? "WTestFull" : percent == 100 ? "RWTestFull" : "RWTestPercentage";
    if (Fails(name, p)) return Run(name, p, b);
    Run(name, p);
    return percentage(p, b, cycles, writeOnly, percent);
  };
  const auto zero = s.RTestCompareWithZeroValue;
  s.RTestCompareWithZeroValue = [this, zero](int p, Buffer b, uint32_t percent) {
    if (Fails("RTestCompareWithZeroValue", p)) return Run("RTestCompareWithZeroValue", p, b);
    Run("RTestCompareWithZeroValue", p);
    return zero(p, b, percent);
  };
  s.GetDefectTable = [this](int p, Buffer b, const std::string&, uint32_t) {
    return Run("GetDefectTable", p, b);
  };
  s.PutDefectTable = [this](int p, Buffer b, const std::string&, uint32_t,
                            const FirmwareFileList&) { return Run("PutDefectTable", p, b); };
  s.GetLaterTable = [this](int p, Buffer b, const std::string&, uint32_t) {
    return Run("GetLaterTable", p, b);
  };
  s.PutLaterTable = [this](int p, Buffer b, const std::string&) {
    return Run("PutLaterTable", p, b);
  };
  s.LoadAndRunGDP = [this](int p, Buffer b, uint8_t, uint32_t) {
    return Run("LoadAndRunGDP", p, b) ? 1 : 0;
  };
  // Inverted: a passing run answers that there is no such partition, so Fail on this step makes
  // the port report one.
  s.HasNtfsPartition = [this](int p) { return !Run("HasNtfsPartition", p); };
}

void SimulatedSteps::Fail(const std::string& step, int port) {
  failing_.emplace(step, port);
}

void SimulatedSteps::OnStep(const std::string& step, std::function<void(int)> hook) {
  hooks_.emplace(step, std::move(hook));
}

bool SimulatedSteps::Fails(const std::string& step, int port) const {
  return failing_.contains({step, port}) || failing_.contains({step, -1});
}

bool SimulatedSteps::Run(const char* step, int port, Buffer buffer) {
  if (port >= 0 && port < kPortCount) {
    // The lock ends with the note, so hooks may call Calls or ClearCalls, and a stalled flush on
    // one port does not hold up the others.
    std::lock_guard lock(mutex_);
    calls_[static_cast<size_t>(port)].emplace_back(step);
  }
  const auto [first, last] = hooks_.equal_range(step);
  for (auto hook = first; hook != last; ++hook) hook->second(port);
  bool passed = true;
  // A flush that does not succeed fails the step too, but leaves no mark in the buffer.
  if (!silent_ && port >= 0) passed = VC_STD_FlushCache(port) == VcResult::Success;
  if (!Fails(step, port)) return passed;
  const std::string mark = std::string("FAIL ") + step;
  // Cut to the buffer's size, so the default empty buffer gets nothing. No terminating zero is
  // added: EraseBlocks writes the 16 characters "FAIL EraseBlocks" and the bytes after them stay
  // as they were.
  std::copy_n(mark.begin(), std::min(mark.size(), buffer.size()), buffer.begin());
  return false;
}

std::vector<std::string> SimulatedSteps::Calls(int port) const {
  std::lock_guard lock(mutex_);
  return calls_[static_cast<size_t>(port)];
}

void SimulatedSteps::ClearCalls() {
  std::lock_guard lock(mutex_);
  for (auto& calls : calls_) calls.clear();
  for (auto& downloads : downloads_) downloads.clear();
}

std::vector<SimulatedSteps::Download> SimulatedSteps::Downloads(int port) const {
  std::lock_guard lock(mutex_);
  return downloads_.at(static_cast<size_t>(port));
}

}  // namespace kx::testing
