#include "run/main_thread_mailbox.h"

#include <QSocketNotifier>

namespace kx {

MainThreadWake::MainThreadWake(std::function<void()> onWake)
    : onWake_(std::move(onWake)), counter_(std::make_unique<platform::WakeCounter>()) {
  notifier_ = std::make_unique<QSocketNotifier>(counter_->Fd(), QSocketNotifier::Read);
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(), [this] {
    // Drain first: a wake that comes while onWake runs is seen on the next round.
    counter_->Drain();
    onWake_();
  });
}

MainThreadWake::~MainThreadWake() {
  notifier_.reset();
}

void MainThreadWake::Wake() {
  counter_->Wake();
}

}  // namespace kx
