#pragma once
// Qt's event loop as the platform's loop: one precise QTimer wakes the
// scheduler at the earliest due time; the scheduler owns every due time.

#include <QObject>
#include <QTimer>

#include "platform/core/platform.h"

namespace plat::qt {

class QtLoop : public QObject, public EventLoop {
  Q_OBJECT
 public:
  // The loop's time is the given clock's (the sound stream's, in the program).
  explicit QtLoop(const ClockSource& clock);
  // The steady clock: read by the audio thread too.
  Nanos now() const override;
  void wakeUpAt(std::optional<Nanos> due) override;
  void post(std::function<void()> task) override;
  int run() override;
  void quit(int code) override;

 private:
  const ClockSource& clock_;
  QTimer wake_;
};

// Hands one input event's work to the program: its time is taken as the
// event's time, and an exception is reported, never unwound through Qt.
void deliver(std::string_view what, const std::function<void()>& work);

}  // namespace plat::qt
