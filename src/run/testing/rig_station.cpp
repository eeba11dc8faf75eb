#include "run/testing/rig_station.h"

#include <fstream>
#include <stdexcept>

#include "sim/stand_in_images.h"

namespace kx::testing {

void SetUpRigStation(Station& station, RunRecords& records, const std::string& folder,
                     uint64_t userSectors) {
  station.GdpProgramPath = folder + "/GDP.bin";  // none: the start checks skip the SPI state
  station.TestProgramPath = folder + "/satatest.bin";
  SettingBlockRecord& s = station.SettingBlock;
  s.Channel = 4;
  s.Bank = 2;
  s.ModelNum = "KXR30X SATA SSD";
  s.FirmwareVer = "KX1.00";
  // The setting holds 32 bits, so userSectors must stay below 4294967296 to keep its value.
  s.LBACapacity = static_cast<uint32_t>(userSectors);
  s.SerialNum = "KX0000000001";
  s.UID = "500000000";
  s.RWTestPercentageValue = 10;
  s.RWTestPercentageCycle = 1;
  s.WTestFullCycle = 1;
  s.RWTestFullCycle = 1;
  records.BinFilesOk = 1;
  records.APGlobal.SataBinName = "SYS_TEST.bin";
  records.APGlobal.FwVersionNumber = "123";
  // The stream is a temporary, so the 4096-byte file is closed by the end of this statement.
  std::ofstream(folder + "/SYS_TEST.bin", std::ios::binary) << std::string(4096, 'F');
  if (!station.AllocPortBuffers()) throw std::runtime_error("no memory for the port buffers");
}

void UseStandInImages(Station& station, const RunRecords& records, const std::string& folder) {
  std::string error;
  // The firmware images are tried only once the program images are written, and a failure of
  // either throws before the station's paths change.
  if (!sim::WriteStandInProgramImages(folder, error) ||
      !sim::WriteStandInImages(
          folder, sim::StandInFirmwareImages(records.APGlobal.SataBinName, "SYS_TEST_U.bin"),
          error))
    throw std::runtime_error(error);
  station.GdpProgramPath = folder + "/GDP.bin";
  station.TestProgramPath = folder + "/satatest.bin";
  station.RawDumpFolder = folder;
}

}  // namespace kx::testing
