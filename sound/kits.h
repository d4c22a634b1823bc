#pragma once
// Which sound item a kit row or a bassline note plays, and the kit labels of
// the main window. No selection is stored: callers pass the kit popup's text
// and the voice popup's list index as they read them at that moment.

#include <array>
#include <optional>
#include <string_view>

#include "mainwindow/layouts.h"
#include "platform/core/control.h"
#include "sound/kit_table.h"
#include "sound/sound_items.h"

namespace sound {

using KitSounds = std::array<plat::SoundRef, kRowCount>;
using VoiceSounds = std::array<plat::SoundRef, 12>;

// The kit table's row named by the whole text, or nil for a text that names
// no kit.
const Kit* kitNamed(std::string_view kit);
// The kit's ten items by Row, or nil for a text that names no kit.
const KitItems* kitItems(std::string_view kit);
// Fetches the kit's ten sounds, Bass Drum first, loading those not loaded
// yet; nullopt for a text that names no kit.
std::optional<KitSounds> kitSounds(std::string_view kit);

// The voice of a `basslineinstr1` list index: 0 Piano, 1 Bass, any other Bleep.
const VoiceItems& voiceItems(int voiceIndex);
// Fetches all twelve note sounds of the voice, loading those not loaded yet.
VoiceSounds voiceSounds(int voiceIndex);

struct KitLabels {
  std::string_view modelname;
  std::string_view patchname;
};
// The label texts for a kit; nullopt for a text that names no kit.
std::optional<KitLabels> kitLabels(std::string_view kit);

// The kit popup's items and the first kit's labels, for the main window's
// layout.
mainwindow::KitChoices kitChoices();

// The main window's handler for a change of `patchmenu`.
bool patchmenu_Change(const plat::Event& event);

}  // namespace sound
