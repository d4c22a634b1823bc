#pragma once
// Which sound item a kit row or a bassline note plays, and the kit labels of
// the main window. No selection is stored: callers pass the kit popup's text
// and the voice popup's list index as they read them at that moment.

#include <array>
#include <optional>
#include <string_view>

#include "platform/core/control.h"
#include "sound/sound_items.h"

namespace sound {

// The instrument rows in grid order: the list index of `instselect`.
enum class Row { BassDrum, Snare, LowTom, HighTom, Cymbal, OpenHiHat, ClosedHiHat, Rimshot, Clap, Cowbell };
inline constexpr int kRowCount = 10;

using KitItems = std::array<Item, kRowCount>;  // by Row
using KitSounds = std::array<plat::SoundRef, kRowCount>;
using VoiceItems = std::array<Item, 12>;  // note index n at [n - 1]
using VoiceSounds = std::array<plat::SoundRef, 12>;

// The kit names, as the items of `patchmenu` in its order.
inline constexpr std::array<std::string_view, 6> kKitNames = {"TR606",    "TR909",   "TR808",
                                                            "TR707",    "LinnDrum", "Amen Brother"};

// The kit named by the whole text, or nil for a text that names no kit.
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

// The main window's handler for a change of `patchmenu`.
bool patchmenu_Change(const plat::Event& event);

}  // namespace sound
