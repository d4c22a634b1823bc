// One step of the sequence: the routine of all sixteen step timers. It keeps
// nothing between steps; every step reads the kit, the voice, its note and
// its column's lamps afresh, so an edit is heard from the next step on.

#include <array>

#include "mainwindow/grid.h"
#include "mainwindow/pictures.h"
#include "platform/core/platform.h"
#include "sequencer/sequencer.h"
#include "sound/kits.h"

namespace sequencer {

namespace {

using sound::Row;

// What one step plays from: the voice's twelve note sounds and the kit's ten
// row sounds, fetched (and loaded, the first time) at every step. A sound
// that did not load is nil here: the step plays everything else, and the
// store has said once in the run which sound it could not load.
struct SoundChoice {
  std::array<plat::Sound*, 12> notes{};
  std::array<plat::Sound*, mainwindow::kRowCount> rows{};
  bool kitChosen = false;
};

SoundChoice chooseSounds(plat::Window& w) {
  SoundChoice choice;
  const sound::VoiceItems& notes = sound::voiceItems(w.control<plat::PopupMenu>("basslineinstr1").listIndex());
  for (std::size_t n = 0; n < notes.size(); ++n) choice.notes[n] = sound::playable(notes[n]);
  if (const sound::KitItems* rows = sound::kitItems(w.control<plat::PopupMenu>("patchmenu").text())) {
    choice.kitChosen = true;
    for (std::size_t r = 0; r < rows->size(); ++r) choice.rows[r] = sound::playable((*rows)[r]);
  }
  return choice;
}

bool lit(plat::Window& w, Row row, int step) {
  // Identity with the one lit-lamp object: what plays is what the lamps
  // show, not the buttons' pressed state.
  return w.control<plat::BevelButton>(mainwindow::stepButtonName(static_cast<int>(row), step)).icon() ==
         mainwindow::lighton();
}

void playStep(plat::Window& w, int step) {
  const int previous = step == 1 ? mainwindow::kStepCount : step - 1;
  const int next = step == mainwindow::kStepCount ? 1 : step + 1;

  // Sounds may come at any step of a Run: the output stays ready for them
  // while it runs, lit or not, so that a step lit after a minute of none is
  // heard with its light, not after the server's start.
  w.platform().audio().wake();

  // The next step is armed first: its period counts from this firing's due
  // time wherever in the step it is armed, and nothing this step meets (a
  // missing sound, a failing lamp) may end the ring while Run stays off.
  w.control<plat::Timer>(mainwindow::stepTimerName(next)).setMode(1);

  w.control<plat::Canvas>(mainwindow::positionLightName(previous)).setBackdrop(mainwindow::lightoff());
  w.control<plat::Canvas>(mainwindow::positionLightName(step)).setBackdrop(mainwindow::lighton());

  const SoundChoice sounds = chooseSounds(w);

  const int note = w.control<plat::PopupMenu>(mainwindow::notePopupName(step)).listIndex();
  if (note >= 1 && note <= 12) {
    if (plat::Sound* s = sounds.notes[static_cast<std::size_t>(note - 1)]) s->play();
  }

  const auto row = [&](Row r) { return sounds.rows[static_cast<std::size_t>(r)]; };
  for (int r = 0; r < mainwindow::kRowCount; ++r) {
    const Row each = static_cast<Row>(r);
    if (!lit(w, each, step)) continue;
    if (!sounds.kitChosen) {
      sound::reportOncePerRun("no kit is selected: the drum rows are silent");
      break;
    }
    plat::Sound* s = row(each);
    if (!s) continue;
    // A hi-hat cuts the other one of the same kit, as on the machines.
    plat::Sound* other = each == Row::OpenHiHat     ? row(Row::ClosedHiHat)
                         : each == Row::ClosedHiHat ? row(Row::OpenHiHat)
                                                    : nullptr;
    if (other && other->isPlaying()) other->stop();
    s->play();
  }

  w.control<plat::StaticText>("StaticText4").setText("Step " + std::to_string(step));
}

}  // namespace

void registerStepRoutine(plat::HandlerTable& handlers) {
  for (int step = 1; step <= mainwindow::kStepCount; ++step) {
    handlers.add(mainwindow::stepTimerName(step) + "_Action", [step](const plat::Event& e) {
      playStep(e.window, step);
      return false;
    });
  }
}

}  // namespace sequencer
