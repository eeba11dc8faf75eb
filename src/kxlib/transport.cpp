#include "kxlib/transport.h"

#include <algorithm>
#include <array>

#include "kxlib/debug_print.h"
#include "platform/platform.h"

namespace kx {

namespace {

using platform::CallOutcome;

constexpr uint32_t kUsbReadTimeoutSeconds = 300;
constexpr uint32_t kReadTimeoutSeconds = 5;
constexpr uint32_t kWriteTimeoutSeconds = 10;
constexpr size_t kMaxCdbLength = 16;
constexpr size_t kMaxAtaBytes = 65'536;

uint32_t SecondsToMs(uint32_t seconds) {
  constexpr uint32_t kMaxSeconds = UINT32_MAX / 1000;
  return std::min(seconds, kMaxSeconds) * 1000;
}

// What a SCSI call came to; each public function turns it into its result and messages.
enum class ScsiOutcome { Ok, OpenFailed, CallFailed, Rejected };

struct ScsiCall {
  ScsiOutcome outcome = ScsiOutcome::CallFailed;
  platform::PassThroughResult result;
};

// One SCSI command with the caller's data phase (at most one of dataIn, dataOut non-empty).
ScsiCall RunScsi(std::string_view devicePath, std::span<const uint8_t> cdb,
                 std::span<uint8_t> dataIn, std::span<const uint8_t> dataOut,
                 uint32_t timeoutSeconds, uint32_t* transferred) {
  if (transferred) *transferred = 0;
  ScsiCall call;
  if (cdb.empty() || cdb.size() > kMaxCdbLength) return call;

  // A one-byte data phase travels as two bytes (the second 0 going out); the caller gets its
  // one byte back.
  std::array<uint8_t, 2> pair{};
  platform::ScsiCommand command;
  command.cdb = cdb;
  command.data = {dataIn, dataOut};
  if (dataIn.size() == 1) command.data.in = pair;
  if (dataOut.size() == 1) {
    pair[0] = dataOut[0];
    command.data.out = pair;
  }
  command.timeoutMs = SecondsToMs(timeoutSeconds);
  call.result = platform::Io().Scsi(devicePath, command);

  const platform::PassThroughResult& r = call.result;
  switch (r.outcome) {
    case CallOutcome::Done:
      break;
    case CallOutcome::OpenFailed:
      call.outcome = ScsiOutcome::OpenFailed;
      return call;
    default:  // CallFailed, TimedOut, Cancelled
      call.outcome = ScsiOutcome::CallFailed;
      return call;
  }
  if (dataIn.size() == 1) dataIn[0] = pair[0];
  // Vendor blocks are judged like every other command: a drive that refuses one answers CHECK
  // CONDITION (the maker's USB device) or ABORTED COMMAND with ERR in the returned ATA status
  // (behind a bridge), and a refused read has no echo whose absence would show it, so taking
  // the status as done would hand the caller its own buffer as the drive's data.
  const bool accepted =
      r.scsiStatus == platform::kScsiStatusGood ||
      (r.scsiStatus == platform::kScsiStatusCheckCondition && r.AtaInformationAvailable());
  if (!accepted) {
    call.outcome = ScsiOutcome::Rejected;
    return call;
  }
  if (transferred) {
    const size_t size = std::max(dataIn.size(), dataOut.size());
    *transferred = std::min<uint32_t>(r.transferred, static_cast<uint32_t>(size));
  }
  call.outcome = ScsiOutcome::Ok;
  return call;
}

void LogRejected(const char* function, const platform::PassThroughResult& r) {
  DebugPrint("%s: SCSI status = %02X, sense = %X/%02X/%02X\r\n", function, r.scsiStatus,
             r.SenseKey(), r.Asc(), r.Ascq());
}

// The fixed-time-out forms name no messages of their own beyond a rejected command.
int FixedScsi(const char* function, const ScsiCall& call) {
  if (call.outcome == ScsiOutcome::Rejected) LogRejected(function, call.result);
  return call.outcome == ScsiOutcome::Ok ? 1 : 0;
}

int TimedScsi(const char* function, std::string_view devicePath, const ScsiCall& call) {
  switch (call.outcome) {
    case ScsiOutcome::Ok:
      return 1;
    case ScsiOutcome::OpenFailed:
      DebugPrint("%s(INVALID_HANDLE_VALUE) = %.*s\r\n", function,
                 static_cast<int>(devicePath.size()), devicePath.data());
      return 0;
    case ScsiOutcome::CallFailed:
      DebugPrint("LastError(%s)[1] = %d\r\n", function, call.result.systemError);
      return 0;
    case ScsiOutcome::Rejected:
      LogRejected(function, call.result);
      return 0;
  }
  return 0;
}

std::array<uint8_t, 10> Rw10Block(uint8_t opcode, uint32_t lba, uint16_t blocks) {
  return {opcode,
          0,
          static_cast<uint8_t>(lba >> 24),
          static_cast<uint8_t>(lba >> 16),
          static_cast<uint8_t>(lba >> 8),
          static_cast<uint8_t>(lba),
          0,
          static_cast<uint8_t>(blocks >> 8),
          static_cast<uint8_t>(blocks),
          0};
}

struct AtaRequest {
  const char* function;  // named in the line logged when the pass-through call itself fails
  bool logsLastError;    // that line also carries the system's error code
  bool dma;              // the command byte is one that moves its data by DMA
  AtaTaskFile* previous = nullptr;  // the high-order task file of a 48-bit command
  bool uncIsSeparate = false;       // ERR with UNC in the returned Error register gives -3
};

int RunAta(const AtaRequest& request, std::string_view devicePath, AtaTaskFile& taskFile,
           platform::DataPhase data, uint32_t timeoutSeconds) {
  if (data.Size() > kMaxAtaBytes) return -1;
  platform::AtaCommand command;
  command.registers.current = taskFile;
  if (request.previous) {
    command.registers.previous = *request.previous;
    command.addressing = platform::AtaAddressing::Lba48;
  }
  // Without data the command carries no direction and no DMA flag.
  command.mode =
      data.Size() > 0 && request.dma ? platform::AtaDataMode::Dma : platform::AtaDataMode::Pio;
  command.data = data;
  command.timeoutMs = SecondsToMs(timeoutSeconds);
  const platform::PassThroughResult r = platform::Io().Ata(devicePath, command);
  switch (r.outcome) {
    case CallOutcome::Done:
      break;
    case CallOutcome::OpenFailed:
      return 0;
    default:  // CallFailed, TimedOut, Cancelled
      if (request.logsLastError) {
        DebugPrint("%s() fail = %x\r\n", request.function, r.systemError);
      } else {
        DebugPrint("%s() fail\r\n", request.function);
      }
      return -1;
  }
  taskFile = command.registers.current;
  if (request.previous && !command.highOrderLost) *request.previous = command.registers.previous;
  if (!(taskFile.Status() & kAtaStatusErr)) {
    // A success whose returned value cannot be read whole is no success: the caller would take
    // the low-order bytes for the value (a native maximum of 16,777,215 on a 16 GiB disk).
    if (!command.highOrderLost) return 1;
    DebugPrint("%s(): high-order registers not returned\r\n", request.function);
    return -1;
  }
  // Judged on returned registers only: before the call the task file still holds the command.
  if (request.uncIsSeparate && (taskFile.Error() & kAtaErrorUnc)) {
    DebugPrint("UNC(%s)\r\n", request.function);
    return -3;
  }
  return 0;
}

}  // namespace

int ReadSCSICommandFixedTimeOut(std::string_view devicePath, std::span<const uint8_t> cdb,
                                std::span<uint8_t> buffer, uint32_t* transferred) {
  // A USB mass-storage path gets the long time-out: bridges are slow to answer reads.
  const uint32_t timeout = devicePath.find("usb") != std::string_view::npos ? kUsbReadTimeoutSeconds
                                                                            : kReadTimeoutSeconds;
  return FixedScsi("ReadSCSICommandFixedTimeOut",
                   RunScsi(devicePath, cdb, buffer, {}, timeout, transferred));
}

int WriteSCSICommandFixedTimeOut(std::string_view devicePath, std::span<const uint8_t> cdb,
                                 std::span<const uint8_t> buffer, uint32_t* transferred) {
  return FixedScsi("WriteSCSICommandFixedTimeOut",
                   RunScsi(devicePath, cdb, {}, buffer, kWriteTimeoutSeconds, transferred));
}

int ReadSCSICommandWithTimeOutValue(std::string_view devicePath, std::span<const uint8_t> cdb,
                                    std::span<uint8_t> buffer, uint32_t timeoutSeconds,
                                    uint32_t* transferred) {
  return TimedScsi("ReadSCSICommandWithTimeOutValue", devicePath,
                   RunScsi(devicePath, cdb, buffer, {}, timeoutSeconds, transferred));
}

int WriteSCSICommandWithTimeOutValue(std::string_view devicePath, std::span<const uint8_t> cdb,
                                     std::span<const uint8_t> buffer, uint32_t timeoutSeconds,
                                     uint32_t* transferred) {
  return TimedScsi("WriteSCSICommandWithTimeOutValue", devicePath,
                   RunScsi(devicePath, cdb, {}, buffer, timeoutSeconds, transferred));
}

int SCSI_Read10(std::string_view devicePath, std::span<uint8_t> buffer, uint32_t lba) {
  const size_t blocks = buffer.size() >> 9;
  if (blocks > UINT16_MAX) return 0;  // the block's count field cannot say it
  const auto cdb = Rw10Block(0x28, lba, static_cast<uint16_t>(blocks));
  return ReadSCSICommandFixedTimeOut(devicePath, cdb, buffer);
}

int SCSI_Write10(std::string_view devicePath, std::span<const uint8_t> buffer, uint32_t lba) {
  const size_t blocks = buffer.size() >> 9;
  if (blocks > UINT16_MAX) return 0;
  const auto cdb = Rw10Block(0x2A, lba, static_cast<uint16_t>(blocks));
  return WriteSCSICommandFixedTimeOut(devicePath, cdb, buffer);
}

int ReadATACommandWithTimeOutValue(std::string_view devicePath, AtaTaskFile& taskFile,
                                   std::span<uint8_t> buffer, uint32_t timeoutSeconds) {
  const AtaRequest request{.function = "ReadATACommandWithTimeOutValue",
                           .logsLastError = false,
                           .dma = taskFile.Command == 0x86};
  return RunAta(request, devicePath, taskFile, platform::DataPhase::In(buffer), timeoutSeconds);
}

int WriteATACommandWithTimeOutValue(std::string_view devicePath, AtaTaskFile& taskFile,
                                    std::span<const uint8_t> buffer, uint32_t timeoutSeconds) {
  const AtaRequest request{.function = "WriteATACommandWithTimeOutValue",
                           .logsLastError = false,
                           .dma = taskFile.Command == 0x88};
  return RunAta(request, devicePath, taskFile, platform::DataPhase::Out(buffer), timeoutSeconds);
}

int ReadATACommandWithTimeOutValueExt(std::string_view devicePath, AtaTaskFile& taskFile,
                                      AtaTaskFile& previous, std::span<uint8_t> buffer,
                                      uint32_t timeoutSeconds) {
  constexpr uint8_t kReadDmaExt = 0x25;
  const uint8_t sent = taskFile.Command;
  const AtaRequest request{.function = "ReadATACommandWithTimeOutValueExt",
                           .logsLastError = true,
                           .dma = sent == 0x47 || sent == kReadDmaExt,
                           .previous = &previous,
                           .uncIsSeparate = sent == kReadDmaExt};
  return RunAta(request, devicePath, taskFile, platform::DataPhase::In(buffer), timeoutSeconds);
}

int WriteATACommandWithTimeOutValueExt(std::string_view devicePath, AtaTaskFile& taskFile,
                                       AtaTaskFile& previous, std::span<const uint8_t> buffer,
                                       uint32_t timeoutSeconds) {
  const AtaRequest request{.function = "WriteATACommandWithTimeOutValueExt",
                           .logsLastError = false,
                           .dma = taskFile.Command == 0x57,
                           .previous = &previous};
  return RunAta(request, devicePath, taskFile, platform::DataPhase::Out(buffer), timeoutSeconds);
}

int SendATACommandWithTimeOut(std::string_view devicePath, int direction,
                              std::span<const uint8_t> block, platform::DataPhase data,
                              platform::AtaAddressing addressing, uint32_t timeoutSeconds) {
  const bool ext48 = addressing == platform::AtaAddressing::Lba48;
  if (devicePath.empty()) return -1;
  if (direction == 1 ? !data.out.empty() : !data.in.empty()) return -1;
  if (block.size() < (ext48 ? 16u : 12u)) return -1;  // the registers are not all there

  AtaTaskFile current;
  AtaTaskFile previous;
  if (ext48) {
    current = {block[4], block[6], block[8], block[10], block[12], block[13], block[14], 0};
    previous = {0, block[5], block[7], block[9], block[11], block[13], block[14], 0};
  } else {
    current = {block[3], block[4], block[5], block[6], block[7], block[8], block[9], 0};
  }

  const uint64_t start = platform::TheClock().TickMs();
  int result;
  if (direction == 1) {
    result = ext48 ? ReadATACommandWithTimeOutValueExt(devicePath, current, previous, data.in,
                                                       timeoutSeconds)
                   : ReadATACommandWithTimeOutValue(devicePath, current, data.in, timeoutSeconds);
  } else {
    result = ext48 ? WriteATACommandWithTimeOutValueExt(devicePath, current, previous, data.out,
                                                        timeoutSeconds)
                   : WriteATACommandWithTimeOutValue(devicePath, current, data.out, timeoutSeconds);
  }
  if (result == -3) return -3;
  const uint64_t elapsedSeconds = (platform::TheClock().TickMs() - start) / 1000;
  if (elapsedSeconds > timeoutSeconds) {
    DebugPrint("Timeout = %d sec\r\n",
               static_cast<int>(std::min<uint64_t>(elapsedSeconds, INT32_MAX)));
    return 0;
  }
  return result == 0 ? -2 : result;
}

}  // namespace kx
