/*
 * Builds the main window's title texts and writes the two yield counters to their ini file as one
 * batch.
 */
#include "console/window_caption.h"

#include "console/settings_files.h"
#include "platform/profile_ini.h"

namespace kx::console {

std::string ApplicationTitle(std::string_view interfaceWord) {
  return "Kestrix T72 " + std::string(interfaceWord) + " M.P. Tool A.2.03.044(RC5)";
}

std::string WindowCaption(std::string_view interfaceWord, std::string_view workerId,
                          std::string_view keyNumber) {
  std::string caption = ApplicationTitle(interfaceWord);
  // One string alone adds nothing; the caption is then just the application title.
  if (!workerId.empty() && !keyNumber.empty())
    caption += " WorkerID: " + std::string(workerId) + " KeyNumber: " + std::string(keyNumber);
  return caption;
}

bool WriteYieldCounters(const std::string& logDir, uint32_t totalTestCount, uint32_t numberOfPass) {
  platform::ProfileIni ini(logDir + std::string(kYieldFileName));
  ini.BeginBatch();
  const bool written =
      ini.WriteInt(kYieldSection, "TotalTestCount", static_cast<int32_t>(totalTestCount)) &&
      ini.WriteInt(kYieldSection, "NumberOfPass", static_cast<int32_t>(numberOfPass));
  // CommitBatch stands first so that the batch is ended even when a write failed. The && above
  // skips the second counter once the first fails, and either failure makes the result false.
  return ini.CommitBatch() && written;
}

}  // namespace kx::console
