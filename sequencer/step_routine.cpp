// One step of the sequence: the routine of all sixteen step timers. It keeps
// nothing between steps; every step reads the kit, the voice, its note and
// its column's lamps afresh, so an edit is heard from the next step on.

#include <optional>

#include "mainwindow/grid.h"
#include "mainwindow/pictures.h"
#include "sequencer/sequencer.h"
#include "sound/kits.h"

namespace sequencer {

namespace {

using sound::Row;

// What one step plays from: the voice's twelve note sounds and the kit's ten
// row sounds, fetched (and loaded, the first time) at every step.
struct SoundChoice {
  sound::VoiceSounds notes;
  const sound::VoiceItems* noteItems;
  std::optional<sound::KitSounds> rows;  // none when the kit text names no kit
  const sound::KitItems* rowItems;

  plat::Sound& row(Row r) const {
    if (!rows) throw plat::NilObjectException("no kit is selected");
    const auto i = static_cast<std::size_t>(r);
    return sound::checked((*rows)[i], (*rowItems)[i]);
  }
};

SoundChoice chooseSounds(plat::Window& w) {
  const int voice = w.control<plat::PopupMenu>("basslineinstr1").listIndex();
  SoundChoice choice{sound::voiceSounds(voice), &sound::voiceItems(voice), std::nullopt, nullptr};
  const std::string kit = w.control<plat::PopupMenu>("patchmenu").text();
  choice.rowItems = sound::kitItems(kit);
  choice.rows = sound::kitSounds(kit);
  return choice;
}

bool lit(plat::Window& w, Row row, int step) {
  // Identity with the one lit-lamp object: what plays is what the lamps
  // show, not the buttons' pressed state.
  return w.control<plat::BevelButton>(mainwindow::stepButtonName(static_cast<int>(row), step)).icon() == mainwindow::lighton();
}

void playStep(plat::Window& w, int step) {
  const int previous = step == 1 ? mainwindow::kStepCount : step - 1;
  const int next = step == mainwindow::kStepCount ? 1 : step + 1;

  w.control<plat::Canvas>(mainwindow::positionLightName(previous)).setBackdrop(mainwindow::lightoff());
  w.control<plat::Canvas>(mainwindow::positionLightName(step)).setBackdrop(mainwindow::lighton());

  const SoundChoice sounds = chooseSounds(w);

  const int note = w.control<plat::PopupMenu>(mainwindow::notePopupName(step)).listIndex();
  if (note >= 1 && note <= 12) {
    const auto i = static_cast<std::size_t>(note - 1);
    sound::checked(sounds.notes[i], (*sounds.noteItems)[i]).play();
  }

  if (lit(w, Row::BassDrum, step)) sounds.row(Row::BassDrum).play();
  // The next step is armed here, before the other rows: its period counts
  // from this moment, and a failure in a later row does not stop the ring.
  w.control<plat::Timer>(mainwindow::stepTimerName(next)).setMode(1);

  for (int r = static_cast<int>(Row::Snare); r < mainwindow::kRowCount; ++r) {
    const Row row = static_cast<Row>(r);
    if (!lit(w, row, step)) continue;
    // A hi-hat cuts the other one of the same kit, as on the machines.
    if (row == Row::OpenHiHat && sounds.row(Row::ClosedHiHat).isPlaying()) sounds.row(Row::ClosedHiHat).stop();
    if (row == Row::ClosedHiHat && sounds.row(Row::OpenHiHat).isPlaying()) sounds.row(Row::OpenHiHat).stop();
    sounds.row(row).play();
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
