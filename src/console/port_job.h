// Drive I/O that a window starts, off the main thread: the main thread keeps serving the other
// ports while one window reads its drive.
//
// Start (main thread) refuses a port whose production worker is active, marks the port's worker
// active for the read (RunRecords::BeginWorker: the port is held, so a round and a refresh leave
// the port and its run context alone meanwhile, and an abort stops the read as it stops a
// worker), copies the station-wide records into the port's run context (BeginPortRun), so the
// window's reads work on a local copy of the flash parameters, then runs the work as a job's
// drive work with the port's stop token bound to it: every wait and device call of the work ends
// early once Stop is called. When the work has ended, what it posted is handed over, the port's
// run is ended, `done` runs on the main thread (never after Stop) and finished() is emitted. The
// job's destructor stops the work and waits for it, so a window closed during a read ends without
// touching freed state.
#pragma once

#include <QObject>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>

#include "run/main_thread_mailbox.h"

namespace kx {
class Job;
class RunRecords;
}  // namespace kx

namespace kx::console {

class PortJob : public QObject {
  Q_OBJECT

 public:
  explicit PortJob(QObject* parent = nullptr);
  ~PortJob() override;
  PortJob(const PortJob&) = delete;
  PortJob& operator=(const PortJob&) = delete;

  // Held: another job (a detection, a refresh) holds the port.
  enum class StartResult : uint8_t { Started, Busy, InvalidPort, WorkerActive, Held };
  // Main thread. `work` runs off the main thread; `done` on the main thread after it.
  StartResult Start(int port, std::function<void()> work, std::function<void()> done);
  bool Running() const { return running_; }
  int Port() const { return port_; }
  // Main thread: ends the work at its next wait or device call; `done` is dropped.
  void Stop();
  // Work: hands `call` to the main thread (progress); dropped once the job is stopped.
  void Post(std::function<void()> call);

  // Main thread: how many windows' reads run now in the process, and the hook told when the
  // first one starts (true) and the last one ends (false).
  static int RunningCount();
  static void SetActivityHook(std::function<void(bool anyRunning)> hook);

 signals:
  void finished();

 private:
  void Finish(const std::exception_ptr& failure, const std::function<void()>& done);
  void EndPort();

  // Progress to the main thread, seen by the ThreadSanitizer build.
  MainThreadMailbox<std::function<void()>> mailbox_{[](std::function<void()> call) { call(); }};
  std::unique_ptr<Job> job_;
  RunRecords* records_ = nullptr;  // those the port's worker was marked in
  bool running_ = false;
  bool stopped_ = false;
  int port_ = -1;
};

}  // namespace kx::console
