#pragma once
// For the benchmarks on the real Qt loop: a pattern run until the mixer has
// started the bass drum a given number of times.
#include <QTimer>

#include <vector>

#include "platform/audio/engine.h"
#include "platform/core/controls.h"
#include "platform/core/window.h"
#include "platform/qt/qt_loop.h"
#include "platform/qt/qt_view.h"

namespace bench {

// Runs the loop until the mixer has started `slot` `starts` times, then
// presses Stop and ends the loop; the starts, in order. Whatever else the
// benchmark does meanwhile is on timers it set before.
inline std::vector<plat::audio::MixEvent> runUntilStarts(plat::qt::QtLoop& loop, plat::audio::MixerEngine& engine,
                                                         plat::Window& w, int slot, int starts) {
  std::vector<plat::audio::MixEvent> found;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    plat::audio::MixEvent e;
    while (engine.mixer().takeEvent(e))
      if (e.kind == plat::audio::MixEvent::Kind::Started && e.slot == slot) found.push_back(e);
    if (static_cast<int>(found.size()) >= starts) {
      plat::qt::deliver("stoppattern_Action", [&] { w.control<plat::PushButton>("stoppattern").click(); });
      loop.quit(0);
    }
  });
  poll.start(20);
  loop.run();
  poll.stop();
  return found;
}

}  // namespace bench
