// The RDT log dump on a simulated drive whose mark block holds any pages: the page index, the
// information page, the die page and the factory-bad, error and maximum-ECC pages all come from
// the input (pages 0 and 7 begin "RDTM" so the block is found). Whatever the record says, the
// dump reads only pages of its block, writes only below the station folder's "RDT_Log", and
// names only drive folders that are one path component.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz_temp_dir.h"
#include "kxlib/station.h"
#include "platform/testing/test_platform.h"
#include "production/rdt_log.h"
#include "sim/sim_station.h"
#include "sim/stand_in_images.h"

namespace {

namespace fs = std::filesystem;

constexpr int kPort = 0;
constexpr uint32_t kBlocks = 16;
constexpr uint32_t kPages = 8;
constexpr uint32_t kPageBytes = 1'024;

void Require(bool condition) {
  if (!condition) std::abort();
}

struct Rig {
  Rig() {
    std::string error;
    Require(kx::sim::WriteStandInProgramImages(FuzzTempDir("kx_rdt_log_fuzz"), error));
    hub = station.AddRootHub(1);
  }
  kx::ScopedStation st;
  kx::sim::SimStation station;
  kx::platform::TestPlatform platform{&station};
  kx::sim::HubId hub = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kx;
  static Rig rig;
  if (size < 2 || size > 2 + kPages * kPageBytes) return 0;
  rig.platform.debug.Clear();
  const fs::path folder = FuzzTempDir("kx_rdt_log_fuzz") / "station";
  fs::remove_all(folder);
  fs::create_directories(folder);

  sim::SimDriveConfig config;
  config.flash = {1, 1, kBlocks, kPages, kPageBytes / 512};
  rig.station.Unplug(rig.hub, 1);
  auto drive = rig.station.Plug(rig.hub, 1, config);
  drive->SetLogEnabled(false);
  drive->SetVendorMode(true);
  drive->WithState([&](sim::SimDriveState& s) {
    for (uint32_t page = 0; page < kPages; ++page) {
      std::vector<uint8_t> bytes(kPageBytes, 0);
      const size_t from = 2 + size_t{page} * kPageBytes;
      for (size_t i = 0; i < kPageBytes && from + i < size; ++i) bytes[i] = data[from + i];
      if (page == 0 || page == kPages - 1) std::copy_n("RDTM", 4, bytes.begin());
      s.flash.ProgramPage({0, 0, kBlocks - 1, page}, bytes);
    }
  });

  Station& st = *rig.st;
  st.GdpProgramPath = (FuzzTempDir("kx_rdt_log_fuzz") / "GDP.bin").string();
  st.SetRoute(kPort, {rig.station.DevicePath(rig.hub, 1), 0});
  st.BeginPortRun(kPort);
  FlashParamRecord& flash = st.RunContext(kPort).Flash;
  flash = FlashParamRecord{};
  flash.TotalBlocks = kBlocks;
  flash.PagesPerBlock = kPages;
  flash.SectorsPerPage = kPageBytes / 512;
  flash.Channels = 1;
  flash.CeCount = data[0] % 5;
  flash.Banks = data[1] % 9;
  flash.EccMode = 2;

  const RdtDumpResult result = DumpRDTResult(kPort, folder);
  st.EndPortRun(kPort);
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const std::string relative = fs::relative(entry.path(), folder).string();
    Require(relative.rfind("RDT_Log", 0) == 0);
  }
  if (result.outcome == RdtDumpOutcome::Written) {
    Require(result.block == kBlocks - 1);
    Require(!result.driveName.empty() &&
            result.driveName.find_first_of("/\\:") == std::string::npos &&
            result.driveName != "." && result.driveName != "..");
  }
  return 0;
}
