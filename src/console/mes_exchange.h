// The factory's MES exchange: the request for a drive's WWN, the reply the MES client writes,
// and the client run as an outside program.
//
// The client is started directly (no shell) with the request as its one argument, so a serial
// number is data of that argument whatever characters it holds. Its standard output goes to
// "log.txt" in the program's folder; the reply is read from that file once the client has ended.
//
// Decisions of this implementation:
// - The client is looked up in the program's folder, then on the search path; a client found in
//   neither is reported as missing, never taken as an empty reply.
// - A client still running after the time-out (60 s unless set otherwise) is ended with its whole
//   process group (it runs in a group of its own), so nothing it started writes on.
// - Each exchange has a fresh "log.txt": the old one is removed and a new one created before the
//   start (also when the client then cannot be started), so a process left from an earlier
//   exchange still writes into the removed file, never into this exchange's reply.
// - "log.txt" is never opened through a symbolic link nor waited on: a link, a FIFO or anything
//   else that is not a regular file is refused with a message, and the client is not started.
// - The reply is read up to the end of the answer (the first "]}"), whatever follows it.
#pragma once

#include <QObject>
#include <QProcess>
#include <QTimer>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "console/mes_reply.h"

namespace kx::console {

inline constexpr std::string_view kMesClientName = "TRNShell.exe";
inline constexpr std::string_view kMesLogFileName = "log.txt";
inline constexpr uint32_t kMesDefaultTimeoutMs = 60'000;
inline constexpr uint32_t kMesSettleMs = 1'000;  // the wait after the client has ended

// How an exchange ended.
enum class MesStatus : uint8_t {
  Answered,     // the client ended; `reply` holds what "log.txt" said
  NoLogFile,    // "log.txt" could not be read after the client ended
  NotFound,     // no client program in the program's folder or on the search path
  StartFailed,  // the client could not be started
  TimedOut,     // the client did not end in time and was ended
  LogRefused,   // "log.txt" could not be made or read as a regular file; `message` says why
};
struct MesOutcome {
  MesStatus status = MesStatus::Answered;
  MesReply reply;
  std::string client;   // the program that ran (or was looked for)
  std::string message;  // LogRefused: why; NoLogFile: the reply file's path
};

struct MesClientConfig {
  std::string programFolder = "./";    // where "log.txt" goes and the client is first looked for
  std::string client{kMesClientName};  // a bare name is looked up; a path is taken as it is
  uint32_t timeoutMs = kMesDefaultTimeoutMs;
  uint32_t settleMs = kMesSettleMs;
};

// Runs one exchange at a time on the main thread's event loop; done is called there.
class MesTransport {
 public:
  virtual ~MesTransport() = default;
  virtual void Start(const std::string& request, std::function<void(MesOutcome)> done) = 0;
  virtual bool Running() const = 0;
  // A close request: the running exchange ends at once (the client with its process group), its
  // `done` is never called.
  virtual void Cancel() = 0;
};

// The real client through QProcess.
class MesClient final : public QObject, public MesTransport {
 public:
  explicit MesClient(MesClientConfig config, QObject* parent = nullptr);
  ~MesClient() override;

  void Start(const std::string& request, std::function<void(MesOutcome)> done) override;
  bool Running() const override { return static_cast<bool>(done_); }
  void Cancel() override;
  const MesClientConfig& Config() const { return config_; }
  std::string LogFilePath() const;

 private:
  void Finish(MesStatus status, std::string message = {});
  void EndProcess();
  void ReadReply();
  std::string ResolveClient() const;

  MesClientConfig config_;
  std::unique_ptr<QProcess> process_;
  int64_t processId_ = 0;
  QTimer timeout_;
  QTimer settle_;
  std::function<void(MesOutcome)> done_;
  std::string client_;
};

}  // namespace kx::console
