#include "run/job.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <algorithm>
#include <vector>

#include "platform/stop.h"
#include "run/main_thread.h"
#include "run/main_thread_mailbox.h"

namespace kx {

namespace {

bool EventLoopServes() {
  return QCoreApplication::instance() != nullptr && IsMainThread();
}

// Resumes the step from the main event loop (never from inside the caller), unless what it waits
// on has gone meanwhile, with the job's stop token it had when it began to wait bound again.
template <class State>
void ResumeLater(const std::shared_ptr<State>& state, std::coroutine_handle<> awaiting,
                 std::stop_token token) {
  QMetaObject::invokeMethod(
      QCoreApplication::instance(),
      [weak = std::weak_ptr<State>(state), awaiting, token = std::move(token)] {
        if (const std::shared_ptr<State> alive = weak.lock()) {
          platform::StopScope scope(token);
          awaiting.resume();
        }
      },
      Qt::QueuedConnection);
}

// The jobs that run now (main thread): a close request cancels them all.
std::vector<Job*>& RunningJobs() {
  static std::vector<Job*> jobs;
  return jobs;
}

std::vector<std::pair<const void*, std::function<void()>>>& HoldsWatchers() {
  static std::vector<std::pair<const void*, std::function<void()>>> watchers;
  return watchers;
}

void TellHolds() {
  // A copy: a watcher may stop watching while it is told.
  const auto watchers = HoldsWatchers();
  for (const auto& [owner, changed] : watchers) changed();
}

void Forget(Job* job) {
  std::erase(RunningJobs(), job);
}

}  // namespace

// ---- OffMainThread --------------------------------------------------------------------------

struct OffMainThread::Resume {
  std::coroutine_handle<> awaiting;
  std::stop_token token;
  std::unique_ptr<MainThreadWake> wake;
};

OffMainThread::OffMainThread(std::function<void()> work) : work_(std::move(work)) {}

OffMainThread::~OffMainThread() {
  // A step dropped while its work runs (its job destroyed) waits for the work: the work uses
  // what the step owns.
  if (thread_.joinable()) thread_.join();
}

void OffMainThread::Run() {
  platform::StopScope scope(token_);
  try {
    work_();
  } catch (...) {
    failure_ = std::current_exception();
  }
}

bool OffMainThread::await_suspend(std::coroutine_handle<> awaiting) {
  token_ = platform::CurrentStopToken();  // the awaiting job's
  if (!EventLoopServes()) {
    thread_ = std::thread([this] { Run(); });
    thread_.join();
    return false;
  }
  resume_ = std::make_shared<Resume>();
  resume_->awaiting = awaiting;
  resume_->token = token_;
  // The wake crosses threads through the platform's wake counter (which the ThreadSanitizer build
  // sees); on the main thread it queues the resumption.
  resume_->wake = std::make_unique<MainThreadWake>([weak = std::weak_ptr<Resume>(resume_)] {
    if (const std::shared_ptr<Resume> resume = weak.lock())
      ResumeLater(resume, resume->awaiting, resume->token);
  });
  MainThreadWake* wake = resume_->wake.get();
  thread_ = std::thread([this, wake] {
    Run();
    wake->Wake();
  });
  return true;
}

void OffMainThread::await_resume() {
  if (thread_.joinable()) thread_.join();
  if (failure_) std::rethrow_exception(failure_);
}

// ---- MainThreadEvent ------------------------------------------------------------------------

struct MainThreadEvent::State {
  struct Waiter {
    std::coroutine_handle<> awaiting;
    std::weak_ptr<int> waiting;  // the awaiting step's wait, gone with its frame
    std::stop_token token;
  };
  std::vector<Waiter> waiters;
  bool fired = false;
};

MainThreadEvent::MainThreadEvent() : state_(std::make_shared<State>()) {}

MainThreadEvent::~MainThreadEvent() = default;

void MainThreadEvent::Fire() {
  AssertMainThread("MainThreadEvent::Fire");
  if (state_->waiters.empty()) {
    state_->fired = true;
    return;
  }
  // Every step waiting now goes on; one that begins to wait from here waits for the next Fire.
  const std::vector<State::Waiter> waiters = std::exchange(state_->waiters, {});
  for (const State::Waiter& waiter : waiters) {
    const std::shared_ptr<int> waiting = waiter.waiting.lock();
    if (!waiting) continue;
    if (QCoreApplication::instance() == nullptr) {
      platform::StopScope scope(waiter.token);
      waiter.awaiting.resume();
    } else {
      ResumeLater(waiting, waiter.awaiting, waiter.token);
    }
  }
}

MainThreadEvent::Awaiter::~Awaiter() {
  // A wait dropped with its step: a Fire, or a resumption already queued, finds it gone.
  if (waiting_)
    std::erase_if(state_->waiters, [this](const State::Waiter& w) {
      return w.awaiting == awaiting_ && w.waiting.lock() == waiting_;
    });
}

bool MainThreadEvent::Awaiter::await_ready() noexcept {
  return std::exchange(state_->fired, false);
}

void MainThreadEvent::Awaiter::await_suspend(std::coroutine_handle<> awaiting) {
  waiting_ = std::make_shared<int>(0);
  awaiting_ = awaiting;
  state_->waiters.push_back({awaiting, waiting_, platform::CurrentStopToken()});
}

// ---- EventLoopTurn --------------------------------------------------------------------------

EventLoopTurn::EventLoopTurn() : alive_(std::make_shared<int>(0)) {}

EventLoopTurn::~EventLoopTurn() = default;

bool EventLoopTurn::await_ready() const noexcept {
  return !EventLoopServes();
}

void EventLoopTurn::await_suspend(std::coroutine_handle<> awaiting) {
  ResumeLater(alive_, awaiting, platform::CurrentStopToken());
}

bool JobCancelRequested() {
  return platform::StopRequested();
}

// ---- Job ------------------------------------------------------------------------------------

struct Job::Runner {
  struct promise_type {
    Job* job;
    std::exception_ptr failure;

    promise_type(Job* j, Task<void>&) : job(j) {}
    Runner get_return_object() {
      job->runner_ = std::coroutine_handle<promise_type>::from_promise(*this);
      return {};
    }
    std::suspend_never initial_suspend() noexcept { return {}; }
    struct Final {
      bool await_ready() noexcept { return false; }
      void await_suspend(std::coroutine_handle<promise_type> done) noexcept {
        Job* const owner = done.promise().job;
        const std::exception_ptr failure = done.promise().failure;
        owner->runner_ = {};
        done.destroy();
        owner->Ended(failure);  // last: the callback may destroy the job
      }
      void await_resume() noexcept {}
    };
    Final final_suspend() noexcept { return {}; }
    void return_void() noexcept {}
    void unhandled_exception() noexcept { failure = std::current_exception(); }
  };
};

Job::Job(std::string name) : name_(std::move(name)) {}

Job::~Job() {
  Drop();
}

void Job::Drop() {
  Forget(this);
  if (!runner_) return;
  stop_.request_stop();
  // Destroying the suspended runner destroys every step it awaits, down to a drive work's wait,
  // which lets the work end first (its stop token ends its waits and commands).
  std::exchange(runner_, {}).destroy();
  running_ = false;
  const bool held = !ports_.empty();
  ports_.clear();
  ended_ = {};
  stop_ = std::stop_source();
  if (held) TellHolds();
}

const Job* Job::HolderOf(int port) {
  AssertMainThread("Job::HolderOf");
  for (const Job* job : RunningJobs())
    if (job->Holds(port)) return job;
  return nullptr;
}

void Job::WatchHolds(const void* owner, std::function<void()> changed) {
  UnwatchHolds(owner);
  HoldsWatchers().emplace_back(owner, std::move(changed));
}

void Job::UnwatchHolds(const void* owner) {
  std::erase_if(HoldsWatchers(), [owner](const auto& w) { return w.first == owner; });
}

bool Job::Hold(int port) {
  AssertMainThread("Job::Hold");
  if (!running_) return false;
  if (Holds(port)) return true;
  if (HolderOf(port) != nullptr) return false;
  ports_.insert(port);
  TellHolds();
  return true;
}

int Job::HoldFree(int portCount) {
  AssertMainThread("Job::HoldFree");
  if (!running_) return 0;
  int taken = 0;
  for (int port = 0; port < portCount; ++port) {
    const Job* holder = HolderOf(port);
    if (holder == this) continue;
    if (holder != nullptr) continue;
    ports_.insert(port);
    ++taken;
  }
  if (taken != 0) TellHolds();
  return taken;
}

void Job::Release(int port) {
  if (ports_.erase(port) != 0) TellHolds();
}

void Job::CancelAll(const Job* except) {
  AssertMainThread("Job::CancelAll");
  // A copy: a cancel may end a job (and so change the list) only from the event loop, but a
  // job's owner may react at once.
  const std::vector<Job*> jobs = RunningJobs();
  for (Job* job : jobs)
    if (job != except && std::ranges::find(RunningJobs(), job) != RunningJobs().end())
      job->Cancel();
}

Job::Runner Job::Run(Job* job, Task<void> task) {
  (void)job;
  co_await std::move(task);
}

bool Job::Start(Task<void> task, std::function<void(std::exception_ptr)> ended) {
  AssertMainThread("Job::Start");
  if (running_) return false;
  running_ = true;
  ports_.clear();
  ended_ = std::move(ended);
  RunningJobs().push_back(this);
  // The job's first steps run under its stop token, as every later resumption does.
  platform::StopScope scope(stop_.get_token());
  Run(this, std::move(task));
  return true;
}

void Job::Cancel() {
  if (running_) stop_.request_stop();
}

void Job::Ended(std::exception_ptr failure) {
  Forget(this);
  running_ = false;
  const bool held = !ports_.empty();
  ports_.clear();
  if (held) TellHolds();
  // A fresh request for the next run (a token taken for this run stays as it ended).
  stop_ = std::stop_source();
  // Moved out first: the callback may start the job again or destroy it.
  const std::function<void(std::exception_ptr)> ended = std::move(ended_);
  ended_ = {};
  if (ended) ended(failure);
}

}  // namespace kx
