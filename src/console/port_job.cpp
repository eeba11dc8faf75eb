#include "console/port_job.h"

#include "kxlib/port_device.h"
#include "kxlib/station.h"
#include "platform/stop.h"
#include "run/run_records.h"

namespace kx::console {

PortJob::PortJob(QObject* parent) : QObject(parent) {}

PortJob::~PortJob() {
  stop_.request_stop();
  if (thread_.joinable()) thread_.join();
  if (running_) TheStation().EndPortRun(port_);
}

PortJob::StartResult PortJob::Start(int port, std::function<void()> work,
                                    std::function<void()> done) {
  if (running_) return StartResult::Busy;
  if (port < 0 || port >= kPortCount) return StartResult::InvalidPort;
  if (TheRunRecords().WorkerActive(port)) return StartResult::WorkerActive;
  if (thread_.joinable()) thread_.join();
  TheStation().BeginPortRun(port);
  port_ = port;
  running_ = true;
  stopped_ = false;
  stop_ = std::stop_source();
  thread_ = std::thread(
      [this, token = stop_.get_token(), work = std::move(work), done = std::move(done)]() mutable {
        {
          platform::StopScope scope(token);
          work();
        }
        // Queued to this object: dropped by Qt when the job is destroyed before it runs.
        QMetaObject::invokeMethod(
            this, [this, done = std::move(done)]() mutable { Finish(std::move(done)); },
            Qt::QueuedConnection);
      });
  return StartResult::Started;
}

void PortJob::Stop() {
  if (!running_) return;
  stopped_ = true;
  stop_.request_stop();
}

void PortJob::Post(std::function<void()> call) {
  QMetaObject::invokeMethod(
      this,
      [this, call = std::move(call)] {
        if (running_ && !stopped_) call();
      },
      Qt::QueuedConnection);
}

void PortJob::Finish(std::function<void()> done) {
  if (thread_.joinable()) thread_.join();
  TheStation().EndPortRun(port_);
  running_ = false;
  if (!stopped_ && done) done();
  emit finished();
}

}  // namespace kx::console
