// Long actions of the station (START's checks and round, the port refresh, the safe removal, the
// flash auto-detection, an inspection window's reads) as jobs: each is a coroutine on the main
// thread that hands its drive work to a thread of its own (co_await OffMainThread(work)) and goes
// on from the main event loop once the work has ended. The main thread never waits in a loop of
// its own meanwhile: a close request, an abort, a device notice or a timer is served by the one
// event loop whatever job runs, and an action's code reads as the steps it takes.
//
// Task<T> is a step of a job (lazy: it runs when awaited); Job runs one task at a time as a whole
// action: whether it runs, its cancel request (read by its steps and handed to its drive work as
// a stop token), the ports it holds while it runs, and its end (a callback on the main thread).
//
// A job's cancel reaches every wait in it: while a step of the job runs on the main thread, the
// job's stop token is the thread's bound one (platform/stop.h), and each wait keeps it for the
// step's resumption; OffMainThread binds it to its drive thread, so a drive command, a Sleeper
// wait or a Delay of the drive work ends early once the job is cancelled, and a step reads
// platform::StopRequested() between its drive phases.
//
// Without a Qt core application, or off the main thread, OffMainThread runs the work on its
// thread and waits for it: the job then runs to its end inside Start (tests without an event
// loop, tools).
#pragma once

#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>

namespace kx {

template <class T = void>
class [[nodiscard]] Task;

namespace job_detail {

// What every step's promise holds: who awaits it (resumed at its end) and its failure.
struct PromiseBase {
  std::coroutine_handle<> continuation;
  std::exception_ptr failure;

  std::suspend_always initial_suspend() noexcept { return {}; }
  struct Final {
    bool await_ready() noexcept { return false; }
    template <class P>
    std::coroutine_handle<> await_suspend(std::coroutine_handle<P> done) noexcept {
      std::coroutine_handle<> next = done.promise().continuation;
      return next ? next : std::noop_coroutine();
    }
    void await_resume() noexcept {}
  };
  Final final_suspend() noexcept { return {}; }
  void unhandled_exception() noexcept { failure = std::current_exception(); }
};

// What a step gives back: a value, or nothing.
template <class T>
struct ResultPromise : PromiseBase {
  std::optional<T> value;
  template <class U>
  void return_value(U&& v) {
    value.emplace(std::forward<U>(v));
  }
};
template <>
struct ResultPromise<void> : PromiseBase {
  void return_void() noexcept {}
};

}  // namespace job_detail

template <class T>
class [[nodiscard]] Task {
 public:
  struct promise_type : job_detail::ResultPromise<T> {
    Task get_return_object() { return Task(Handle::from_promise(*this)); }
  };
  using Handle = std::coroutine_handle<promise_type>;

  Task(Task&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
  Task& operator=(Task&& other) noexcept {
    if (this != &other) {
      if (handle_) handle_.destroy();
      handle_ = std::exchange(other.handle_, {});
    }
    return *this;
  }
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;
  ~Task() {
    if (handle_) handle_.destroy();
  }

  bool await_ready() const noexcept { return false; }
  std::coroutine_handle<> await_suspend(std::coroutine_handle<> awaiting) noexcept {
    handle_.promise().continuation = awaiting;
    return handle_;
  }
  T await_resume() {
    promise_type& p = handle_.promise();
    if (p.failure) std::rethrow_exception(p.failure);
    if constexpr (!std::is_void_v<T>) return std::move(*p.value);
  }

 private:
  explicit Task(Handle handle) : handle_(handle) {}
  Handle handle_;
};

// co_await OffMainThread(work): work runs on a thread of its own, under the awaiting job's stop
// token; the awaiting step goes on on the main thread, from its event loop, once work has ended
// (an exception of work is thrown there). A step destroyed while it waits (its job destroyed)
// waits for the work to end first.
class OffMainThread {
 public:
  explicit OffMainThread(std::function<void()> work);
  ~OffMainThread();
  OffMainThread(const OffMainThread&) = delete;
  OffMainThread& operator=(const OffMainThread&) = delete;

  bool await_ready() const noexcept { return false; }
  bool await_suspend(std::coroutine_handle<> awaiting);
  void await_resume();

 private:
  struct Resume;
  void Run();

  std::function<void()> work_;
  std::stop_token token_;
  std::exception_ptr failure_;
  std::thread thread_;
  std::shared_ptr<Resume> resume_;
};

// co_await event: the awaiting steps go on, from the main event loop, after the next Fire()
// (main thread); every step waiting then is resumed. Fire with no step waiting is remembered for
// the next wait. A step destroyed while it waits (its job destroyed) is forgotten: a later Fire
// never resumes it.
class MainThreadEvent {
  struct State;

 public:
  MainThreadEvent();
  ~MainThreadEvent();
  MainThreadEvent(const MainThreadEvent&) = delete;
  MainThreadEvent& operator=(const MainThreadEvent&) = delete;

  void Fire();

  class Awaiter {
   public:
    explicit Awaiter(std::shared_ptr<State> state) : state_(std::move(state)) {}
    ~Awaiter();
    Awaiter(const Awaiter&) = delete;
    Awaiter& operator=(const Awaiter&) = delete;
    bool await_ready() noexcept;
    void await_suspend(std::coroutine_handle<> awaiting);
    void await_resume() noexcept {}

   private:
    std::shared_ptr<State> state_;
    std::shared_ptr<int> waiting_;  // alive while this wait may be resumed
    std::coroutine_handle<> awaiting_;
  };
  Awaiter operator co_await() { return Awaiter(state_); }

 private:
  std::shared_ptr<State> state_;
};

// co_await EventLoopTurn(): the step goes on after what the event loop has pending now (a step
// that has much to do on the main thread gives the loop a turn). Without a Qt core application,
// or off the main thread, it does not wait.
class EventLoopTurn {
 public:
  EventLoopTurn();
  ~EventLoopTurn();
  EventLoopTurn(const EventLoopTurn&) = delete;
  EventLoopTurn& operator=(const EventLoopTurn&) = delete;

  bool await_ready() const noexcept;
  void await_suspend(std::coroutine_handle<> awaiting);
  void await_resume() noexcept {}

 private:
  std::shared_ptr<int> alive_;
};

// What a step of a job reads between its drive phases: whether its job was cancelled (the stop
// token bound to the main thread while the step runs).
bool JobCancelRequested();

// One long action at a time of one kind.
class Job {
 public:
  explicit Job(std::string name);
  // A job destroyed while it runs is cancelled, waits for its drive work and is dropped: its end
  // callback is not called.
  ~Job();
  Job(const Job&) = delete;
  Job& operator=(const Job&) = delete;

  const std::string& Name() const { return name_; }
  // Main thread. Runs task up to its first wait and returns; `ended` is called on the main thread
  // when it has ended (with the exception that ended it, if any). False (and nothing runs) while
  // the job runs already.
  bool Start(Task<void> task, std::function<void(std::exception_ptr)> ended = {});
  bool Running() const { return running_; }

  // Asks the running task to end early: its drive work's waits and commands end at once, its steps
  // read JobCancelRequested. A token taken before Start serves that run; the request is cleared
  // at its end.
  void Cancel();
  // Cancels every job that runs now in the process but `except` (a close request). Main thread.
  static void CancelAll(const Job* except = nullptr);
  // Cancels the running task and drops it at once, waiting for its drive work, as the destructor
  // does: its end callback is not called. For an owner that goes while the job runs.
  void Drop();
  bool CancelRequested() const { return stop_.stop_requested(); }
  std::stop_token Token() const { return stop_.get_token(); }

  // The ports the job works on while it runs (released at its end). The running jobs' holds are
  // the station's one table of which job uses which drive: a port that one running job holds is
  // refused to every other (Hold answers false), and no window or action touches it meanwhile.
  // Main thread.
  bool Hold(int port);
  // Every port below portCount that no other job holds (the refresh, the safe removal and START
  // work on whichever drives there are); the number taken.
  int HoldFree(int portCount);
  void Release(int port);
  bool Holds(int port) const { return running_ && ports_.contains(port); }
  // The running job that holds the port (nullptr: none). Main thread.
  static const Job* HolderOf(int port);
  // `changed` is told (main thread) whenever a running job's holds change, its end included,
  // until UnwatchHolds with the same owner (the station model publishes what the operator may do).
  static void WatchHolds(const void* owner, std::function<void()> changed);
  static void UnwatchHolds(const void* owner);

 private:
  struct Runner;
  static Runner Run(Job* job, Task<void> task);
  void Ended(std::exception_ptr failure);

  std::string name_;
  bool running_ = false;
  std::stop_source stop_;
  std::set<int> ports_;
  std::coroutine_handle<> runner_;
  std::function<void(std::exception_ptr)> ended_;
};

}  // namespace kx
