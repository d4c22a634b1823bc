#include "sound/kits.h"

#include "platform/core/controls.h"
#include "platform/core/window.h"

namespace sound {

namespace {

using enum Item;

struct Kit {
  std::string_view name;
  KitItems rows;
};

// Rows: Bass Drum, Snare, Low Tom, High Tom, Cymbal, Open Hi-Hat, Closed
// Hi-Hat, Rimshot, Clap, Cowbell. TR606 and Amen Brother share their last
// three rows, so a level or pan set there holds for both kits.
constexpr std::array<Kit, 6> kKits = {{
    {"TR606", {BASS, SNARE, LT, HT, CYM, OPENHAT, CLOSEDHAT, minimalrimshot, minimalclap, minimalcowbell}},
    {"TR909", {Kicklong, Snarea21, Tomlo, Tomhi, Ride, Hatopen, Hatclosed, rimshot909, clap909, cowbell909}},
    {"TR808", {kick808, snare808, lowtom808, hitom808, cymbal808, openhat808, closedhat808, rim808, clap808,
               cowbell808}},
    {"TR707", {BassDrum1, Snare1, LowTom7, HiTom7, Crash, HhO, HhC, RimShot7, HandClap, CowBell7}},
    {"LinnDrum", {kicklinn, snarelinn, lowtomlinn, tomlinn, crashlinn, openlinn, closedlinn, linnrimshot, linnclap,
                  linncowbell}},
    {"Amen Brother", {Sound1, Sound4, crashsnare, stab, jcymbal, Sound2, Sound3, minimalrimshot, minimalclap,
                      minimalcowbell}},
}};

// Note indexes 1 to 12: C, C2, D, D2, E, F, F2, G, G2, A, A2, B.
constexpr VoiceItems kPiano = {cp, c2p, dp, d2p, ep, fp, f2p, gp, g2p, ap, a2p, bp};
constexpr VoiceItems kBass = {c, c2, d, d2, e, f, f2, g, g2, a, a2, b};
constexpr VoiceItems kBleep = {c1, c21, d1, d21, e1, f1, f21, g1, g21, a1, a21, b1};

struct Labels {
  std::string_view kit;
  KitLabels texts;
};

// In the order patchmenu_Change compares them.
constexpr std::array<Labels, 6> kLabels = {{
    {"TR606", {"TR 606", "ROLAND TR 606"}},
    {"TR909", {"TR 909", "ROLAND TR 909"}},
    {"Amen Brother", {"AmenB", "JUNGLE"}},
    {"TR808", {"TR 808", "ROLAND TR 808"}},
    {"TR707", {"TR 707", "ROLAND TR 707"}},
    {"LinnDrum", {"LinnDr.", "LINNDRUM"}},
}};

}  // namespace

const KitItems* kitItems(std::string_view kit) {
  for (const Kit& k : kKits)
    if (k.name == kit) return &k.rows;
  return nullptr;
}

std::optional<KitSounds> kitSounds(std::string_view kit) {
  const KitItems* items = kitItems(kit);
  if (!items) return std::nullopt;
  KitSounds sounds;
  for (int row = 0; row < kRowCount; ++row) sounds[row] = soundItem((*items)[row]);
  return sounds;
}

const VoiceItems& voiceItems(int voiceIndex) {
  switch (voiceIndex) {
    case 0: return kPiano;
    case 1: return kBass;
    default: return kBleep;
  }
}

VoiceSounds voiceSounds(int voiceIndex) {
  const VoiceItems& items = voiceItems(voiceIndex);
  VoiceSounds sounds;
  for (std::size_t n = 0; n < items.size(); ++n) sounds[n] = soundItem(items[n]);
  return sounds;
}

std::optional<KitLabels> kitLabels(std::string_view kit) {
  for (const Labels& l : kLabels)
    if (l.kit == kit) return l.texts;
  return std::nullopt;
}

bool patchmenu_Change(const plat::Event& event) {
  const std::string kit = dynamic_cast<plat::PopupMenu&>(*event.me).text();
  const std::optional<KitLabels> labels = kitLabels(kit);
  if (!labels) return false;
  event.window.control<plat::StaticText>("modelname").setText(std::string(labels->modelname));
  event.window.control<plat::StaticText>("patchname").setText(std::string(labels->patchname));
  return false;
}

}  // namespace sound
