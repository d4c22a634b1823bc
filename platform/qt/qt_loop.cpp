#include "platform/qt/qt_loop.h"

#include <QCoreApplication>

#include <cmath>

namespace plat::qt {

QtLoop::QtLoop(const ClockSource& clock) : clock_(clock) {
  wake_.setSingleShot(true);
  wake_.setTimerType(Qt::PreciseTimer);
  connect(&wake_, &QTimer::timeout, this, [] { platform().scheduler().fireDue(); });
}

Nanos QtLoop::now() const { return clock_.now(); }

void QtLoop::wakeUpAt(std::optional<Nanos> due) {
  if (!due) {
    wake_.stop();
    return;
  }
  // A due time already reached waits for the next turn of the loop (a zero
  // interval), so pending input and painting are served first.
  const double ms = std::ceil(static_cast<double>(*due - now()) / kNanosPerMs);
  wake_.start(ms > 0 ? static_cast<int>(ms) : 0);
}

void QtLoop::post(std::function<void()> task) {
  QMetaObject::invokeMethod(
      this, [task = std::move(task)] { deliver("posted task", task); }, Qt::QueuedConnection);
}

int QtLoop::run() { return QCoreApplication::exec(); }

void QtLoop::quit(int code) { QCoreApplication::exit(code); }

void deliver(std::string_view what, const std::function<void()>& work) {
  Platform& p = platform();
  p.scheduler().beginInputEvent();
  p.dispatch(what, work);
}

}  // namespace plat::qt
