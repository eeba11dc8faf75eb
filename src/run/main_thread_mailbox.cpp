#include "run/main_thread_mailbox.h"

#include <QSocketNotifier>
#include <QTimer>

namespace kx {

MainThreadWake::MainThreadWake(std::function<void()> onWake)
    : onWake_(std::move(onWake)), counter_(std::make_unique<platform::WakeCounter>()) {
  notifier_ = std::make_unique<QSocketNotifier>(counter_->Fd(), QSocketNotifier::Read);
  rewatch_ = std::make_unique<QTimer>();
  rewatch_->setSingleShot(true);
  rewatch_->setInterval(1);
  QObject::connect(rewatch_.get(), &QTimer::timeout, notifier_.get(),
                   [notifier = notifier_.get()] { notifier->setEnabled(true); });
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(), [this] {
    // Drain first: a wake that comes while onWake runs is seen on the next round.
    counter_->Drain();
    // The next wake is watched again after the loop's timers had their turn: Qt runs its timers
    // only on a turn when nothing else is ready, and 50 workers' notices kept the descriptor
    // ready on every turn, so the window's frames and animations waited.
    notifier_->setEnabled(false);
    rewatch_->start();
    onWake_();
  });
}

MainThreadWake::~MainThreadWake() {
  rewatch_.reset();
  notifier_.reset();
}

void MainThreadWake::Wake() {
  counter_->Wake();
}

}  // namespace kx
