#include "run/job.h"

#include <QCoreApplication>
#include <QMetaObject>

#include "run/main_thread.h"
#include "run/main_thread_mailbox.h"

namespace kx {

namespace {

bool EventLoopServes() {
  return QCoreApplication::instance() != nullptr && IsMainThread();
}

// Resumes the step from the main event loop (never from inside the caller), unless what it waits
// on has gone meanwhile.
template <class State>
void ResumeLater(const std::shared_ptr<State>& state, std::coroutine_handle<> awaiting) {
  QMetaObject::invokeMethod(
      QCoreApplication::instance(),
      [weak = std::weak_ptr<State>(state), awaiting] {
        if (const std::shared_ptr<State> alive = weak.lock()) awaiting.resume();
      },
      Qt::QueuedConnection);
}

}  // namespace

// ---- OffMainThread --------------------------------------------------------------------------

struct OffMainThread::Resume {
  std::coroutine_handle<> awaiting;
  std::unique_ptr<MainThreadWake> wake;
};

OffMainThread::OffMainThread(std::function<void()> work) : work_(std::move(work)) {}

OffMainThread::~OffMainThread() {
  // A step dropped while its work runs (its job destroyed) waits for the work: the work uses
  // what the step owns.
  if (thread_.joinable()) thread_.join();
}

void OffMainThread::Run() {
  try {
    work_();
  } catch (...) {
    failure_ = std::current_exception();
  }
}

bool OffMainThread::await_suspend(std::coroutine_handle<> awaiting) {
  if (!EventLoopServes()) {
    thread_ = std::thread([this] { Run(); });
    thread_.join();
    return false;
  }
  resume_ = std::make_shared<Resume>();
  resume_->awaiting = awaiting;
  // The wake crosses threads through the platform's wake counter (which the ThreadSanitizer build
  // sees); on the main thread it queues the resumption.
  resume_->wake = std::make_unique<MainThreadWake>([weak = std::weak_ptr<Resume>(resume_)] {
    if (const std::shared_ptr<Resume> resume = weak.lock()) ResumeLater(resume, resume->awaiting);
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
  std::coroutine_handle<> awaiting;
  std::weak_ptr<int> waiting;  // the awaiting step's wait, gone with its frame
  bool fired = false;
};

MainThreadEvent::MainThreadEvent() : state_(std::make_shared<State>()) {}

MainThreadEvent::~MainThreadEvent() = default;

void MainThreadEvent::Fire() {
  AssertMainThread("MainThreadEvent::Fire");
  if (!state_->awaiting) {
    state_->fired = true;
    return;
  }
  const std::coroutine_handle<> awaiting = std::exchange(state_->awaiting, {});
  const std::shared_ptr<int> waiting = state_->waiting.lock();
  if (!waiting) return;
  if (QCoreApplication::instance() == nullptr)
    awaiting.resume();
  else
    ResumeLater(waiting, awaiting);
}

MainThreadEvent::Awaiter::~Awaiter() {
  // A wait dropped with its step: a Fire, or a resumption already queued, finds it gone.
  if (waiting_ && state_->waiting.lock() == waiting_) {
    state_->awaiting = {};
    state_->waiting.reset();
  }
}

bool MainThreadEvent::Awaiter::await_ready() noexcept {
  return std::exchange(state_->fired, false);
}

void MainThreadEvent::Awaiter::await_suspend(std::coroutine_handle<> awaiting) {
  waiting_ = std::make_shared<int>(0);
  state_->awaiting = awaiting;
  state_->waiting = waiting_;
}

// ---- EventLoopTurn --------------------------------------------------------------------------

EventLoopTurn::EventLoopTurn() : alive_(std::make_shared<int>(0)) {}

EventLoopTurn::~EventLoopTurn() = default;

bool EventLoopTurn::await_ready() const noexcept {
  return !EventLoopServes();
}

void EventLoopTurn::await_suspend(std::coroutine_handle<> awaiting) {
  ResumeLater(alive_, awaiting);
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
  if (!runner_) return;
  stop_.request_stop();
  // Destroying the suspended runner destroys every step it awaits, down to a drive work's wait,
  // which lets the work end first.
  std::exchange(runner_, {}).destroy();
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
  Run(this, std::move(task));
  return true;
}

void Job::Cancel() {
  if (running_) stop_.request_stop();
}

void Job::Ended(std::exception_ptr failure) {
  running_ = false;
  ports_.clear();
  // A fresh request for the next run (a token taken for this run stays as it ended).
  stop_ = std::stop_source();
  // Moved out first: the callback may start the job again or destroy it.
  const std::function<void(std::exception_ptr)> ended = std::move(ended_);
  ended_ = {};
  if (ended) ended(failure);
}

}  // namespace kx
