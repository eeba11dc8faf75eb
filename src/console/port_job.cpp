#include "console/port_job.h"

#include "kxlib/port_device.h"
#include "kxlib/station.h"
#include "platform/stop.h"
#include "run/run_records.h"

namespace kx::console {

PortJob::PortJob(QObject* parent) : QObject(parent) {}

PortJob::~PortJob() {
  if (running_) records_->StopAndWrite(port_, [](PortRecord&) {});
  if (thread_.joinable()) thread_.join();
  if (running_) EndPort();
}

PortJob::StartResult PortJob::Start(int port, std::function<void()> work,
                                    std::function<void()> done) {
  if (running_) return StartResult::Busy;
  if (port < 0 || port >= kPortCount) return StartResult::InvalidPort;
  RunRecords& records = TheRunRecords();
  if (records.WorkerActive(port)) return StartResult::WorkerActive;
  if (thread_.joinable()) thread_.join();
  records_ = &records;
  std::stop_token token = records.BeginWorker(port);
  TheStation().BeginPortRun(port);
  port_ = port;
  running_ = true;
  stopped_ = false;
  thread_ = std::thread(
      [this, token = std::move(token), work = std::move(work), done = std::move(done)]() mutable {
        {
          platform::StopScope scope(token);
          work();
        }
        // Handed to the main thread; dropped with the mailbox when the job ends first.
        mailbox_.Post([this, done = std::move(done)]() mutable { Finish(std::move(done)); });
      });
  return StartResult::Started;
}

void PortJob::Stop() {
  if (!running_ || stopped_) return;
  stopped_ = true;
  // The port's stop request: it ends the read's waits and device calls; nothing is written.
  records_->StopAndWrite(port_, [](PortRecord&) {});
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
}

void PortJob::Finish(std::function<void()> done) {
  if (thread_.joinable()) thread_.join();
  EndPort();
  if (!stopped_ && done) done();
  emit finished();
}

}  // namespace kx::console
