#include "console/port_job.h"

#include <stop_token>
#include <utility>

#include "kxlib/debug_print.h"
#include "kxlib/port_device.h"
#include "kxlib/station.h"
#include "platform/stop.h"
#include "run/job.h"
#include "run/run_records.h"

namespace kx::console {

namespace {

int running = 0;
std::function<void(bool)>& ActivityHook() {
  static std::function<void(bool)> hook;
  return hook;
}

void CountRead(int change) {
  const bool before = running > 0;
  running += change;
  const bool after = running > 0;
  if (before != after && ActivityHook()) ActivityHook()(after);
}

Task<void> Read(int port, std::stop_token token, std::function<void()> work) {
  co_await OffMainThread([&] {
    // The job's cancel (a close request) stops the port as Stop does.
    std::stop_callback cancelled(platform::CurrentStopToken(), [port] {
      TheRunRecords().StopAndWrite(port, [](PortRecord&) {});
    });
    platform::StopScope scope(token);
    work();
  });
}

}  // namespace

PortJob::PortJob(QObject* parent) : QObject(parent), job_(std::make_unique<Job>("port read")) {}

PortJob::~PortJob() {
  if (!running_) return;
  records_->StopAndWrite(port_, [](PortRecord&) {});
  job_.reset();  // waits for the work; its end is dropped
  EndPort();
}

int PortJob::RunningCount() {
  return running;
}

void PortJob::SetActivityHook(std::function<void(bool anyRunning)> hook) {
  ActivityHook() = std::move(hook);
}

PortJob::StartResult PortJob::Start(int port, std::function<void()> work,
                                    std::function<void()> done) {
  if (running_) return StartResult::Busy;
  if (port < 0 || port >= kPortCount) return StartResult::InvalidPort;
  RunRecords& records = TheRunRecords();
  if (records.WorkerActive(port)) return StartResult::WorkerActive;
  // Another job (a detection, a refresh) holds the drive: the window does not read it beside.
  if (Job::HolderOf(port) != nullptr) return StartResult::Held;
  records_ = &records;
  std::stop_token token = records.BeginWorker(port);
  TheStation().BeginPortRun(port);
  port_ = port;
  running_ = true;
  stopped_ = false;
  CountRead(+1);
  job_->Start(
      Read(port, std::move(token), std::move(work)),
      [this, done = std::move(done)](std::exception_ptr failure) { Finish(failure, done); });
  if (job_->Running()) job_->Hold(port);
  return StartResult::Started;
}

void PortJob::Stop() {
  if (!running_ || stopped_) return;
  stopped_ = true;
  // The port's stop request: it ends the read's waits and device calls; nothing is written.
  records_->StopAndWrite(port_, [](PortRecord&) {});
  job_->Cancel();
}

void PortJob::Post(std::function<void()> call) {
  mailbox_.Post([this, call = std::move(call)] {
    if (running_ && !stopped_) call();
  });
}

void PortJob::EndPort() {
  TheStation().EndPortRun(port_);
  records_->EndWorker(port_);
  running_ = false;
  CountRead(-1);
}

void PortJob::Finish(const std::exception_ptr& failure, const std::function<void()>& done) {
  mailbox_.Deliver();  // the work's progress comes before its end
  EndPort();
  // A read that failed shows nothing; its error goes to the debug log, never out of the loop.
  try {
    if (failure) std::rethrow_exception(failure);
    if (!stopped_ && done) done();
  } catch (const std::exception& error) {
    DebugPrint("Port %d read ended with an error: %s\r\n", port_ + 1, error.what());
  } catch (...) {
    DebugPrint("Port %d read ended with an unknown error\r\n", port_ + 1);
  }
  emit finished();
}

}  // namespace kx::console
