#pragma once
// The kit table: one row for each kit the program offers, and the three
// bassline voices' notes. Every other list that names a kit is derived from
// it: the kit popup's items, the kit labels, the kit keys, the kits a level
// slider looks the selected kit up in, the resource generator's sound set
// and the tests' tables. Adding a kit is one row here (and its ten items in
// the item table) and its synthesis recipe in the resource generator.
//
// Pure data, read by the resource generator too.

#include <array>
#include <cstddef>
#include <string_view>

#include "platform/core/keyboard.h"
#include "sound/item_table.h"

namespace sound {

// The instrument rows in grid order: the list index of `instselect`.
enum class Row { BassDrum, Snare, LowTom, HighTom, Cymbal, OpenHiHat, ClosedHiHat, Rimshot, Clap, Cowbell };
inline constexpr int kRowCount = 10;

using KitItems = std::array<Item, kRowCount>;  // by Row

struct Kit {
  std::string_view name;       // its item in the kit popup, `patchmenu`
  std::string_view modelname;  // the two labels the main window shows for it
  std::string_view patchname;
  int key;  // the key of the main window's key map that chooses it
  // Where it comes when a level slider compares the selected kit with each
  // kit in turn: 0 first.
  int levelTurn;
  KitItems rows;
};

// In the order of the kit popup's items. Rows: Bass Drum, Snare, Low Tom,
// High Tom, Cymbal, Open Hi-Hat, Closed Hi-Hat, Rimshot, Clap, Cowbell.
// TR606 and Amen Brother share their last three rows, so a level or pan set
// there holds for both kits.
// clang-format off
inline constexpr auto kKits = std::to_array<Kit>({
    {"TR606", "TR 606", "ROLAND TR 606", plat::key::J, 2,
     {Item::BASS, Item::SNARE, Item::LT, Item::HT, Item::CYM, Item::OPENHAT, Item::CLOSEDHAT, Item::minimalrimshot,
      Item::minimalclap, Item::minimalcowbell}},
    {"TR909", "TR 909", "ROLAND TR 909", plat::key::K, 0,
     {Item::Kicklong, Item::Snarea21, Item::Tomlo, Item::Tomhi, Item::Ride, Item::Hatopen, Item::Hatclosed,
      Item::rimshot909, Item::clap909, Item::cowbell909}},
    {"TR808", "TR 808", "ROLAND TR 808", plat::key::L, 5,
     {Item::kick808, Item::snare808, Item::lowtom808, Item::hitom808, Item::cymbal808, Item::openhat808,
      Item::closedhat808, Item::rim808, Item::clap808, Item::cowbell808}},
    {"TR707", "TR 707", "ROLAND TR 707", plat::key::Semicolon, 3,
     {Item::BassDrum1, Item::Snare1, Item::LowTom7, Item::HiTom7, Item::Crash, Item::HhO, Item::HhC, Item::RimShot7,
      Item::HandClap, Item::CowBell7}},
    {"LinnDrum", "LinnDr.", "LINNDRUM", plat::key::Quote, 1,
     {Item::kicklinn, Item::snarelinn, Item::lowtomlinn, Item::tomlinn, Item::crashlinn, Item::openlinn,
      Item::closedlinn, Item::linnrimshot, Item::linnclap, Item::linncowbell}},
    {"Amen Brother", "AmenB", "JUNGLE", plat::key::Backslash, 4,
     {Item::Sound1, Item::Sound4, Item::crashsnare, Item::stab, Item::jcymbal, Item::Sound2, Item::Sound3,
      Item::minimalrimshot, Item::minimalclap, Item::minimalcowbell}},
});
// clang-format on

inline constexpr int kKitCount = static_cast<int>(kKits.size());

// The bassline voices by the list index of `basslineinstr1`: 0 Piano,
// 1 Bass, 2 Bleep. Notes by note index n at [n - 1]: C, C2, D, D2, E, F, F2,
// G, G2, A, A2, B, so [s] is s semitones above C.
using VoiceItems = std::array<Item, 12>;
inline constexpr std::array<VoiceItems, 3> kVoices = {{
    {Item::cp, Item::c2p, Item::dp, Item::d2p, Item::ep, Item::fp, Item::f2p, Item::gp, Item::g2p, Item::ap, Item::a2p,
     Item::bp},
    {Item::c, Item::c2, Item::d, Item::d2, Item::e, Item::f, Item::f2, Item::g, Item::g2, Item::a, Item::a2, Item::b},
    {Item::c1, Item::c21, Item::d1, Item::d21, Item::e1, Item::f1, Item::f21, Item::g1, Item::g21, Item::a1, Item::a21,
     Item::b1},
}};

// The kits in the order a level slider compares them with the selected kit.
constexpr std::array<const Kit*, kKits.size()> kitsByLevelTurn() {
  std::array<const Kit*, kKits.size()> order{};
  for (const Kit& kit : kKits) order[static_cast<std::size_t>(kit.levelTurn)] = &kit;
  return order;
}

namespace table_checks {

constexpr bool namesKeysAndTurnsAreDistinct() {
  for (std::size_t i = 0; i < kKits.size(); ++i) {
    if (kKits[i].levelTurn < 0 || kKits[i].levelTurn >= kKitCount) return false;
    for (std::size_t j = i + 1; j < kKits.size(); ++j)
      if (kKits[i].name == kKits[j].name || kKits[i].key == kKits[j].key || kKits[i].levelTurn == kKits[j].levelTurn)
        return false;
  }
  return true;
}

constexpr bool inTheItemTable(Item item) { return static_cast<std::size_t>(item) < kItems.size(); }

constexpr bool everyPlaceHasAnItem() {
  for (const Kit& kit : kKits)
    for (Item item : kit.rows)
      if (!inTheItemTable(item)) return false;
  for (const VoiceItems& voice : kVoices)
    for (Item note : voice)
      if (!inTheItemTable(note)) return false;
  return true;
}

// Every item sounds somewhere, and always in one role: on one row (of one
// kit, or of several that share it) or as one voice's note, never both.
constexpr bool everyItemHasOnePlace() {
  for (const ItemRow& item : kItems) {
    int rowOfItem = -1, notes = 0;
    for (const Kit& kit : kKits)
      for (std::size_t row = 0; row < kit.rows.size(); ++row) {
        if (kit.rows[row] != item.item) continue;
        if (rowOfItem >= 0 && rowOfItem != static_cast<int>(row)) return false;
        rowOfItem = static_cast<int>(row);
      }
    for (const VoiceItems& voice : kVoices)
      for (Item note : voice) notes += note == item.item;
    if ((rowOfItem >= 0) + notes != 1) return false;
  }
  return true;
}

}  // namespace table_checks

static_assert(table_checks::namesKeysAndTurnsAreDistinct(),
              "each kit has a name, a key and a level turn (0 to kits - 1) of its own");
static_assert(table_checks::everyPlaceHasAnItem(), "every kit row and voice note names an item of the item table");
static_assert(table_checks::everyItemHasOnePlace(),
              "every sound item is one kit row's (kits may share it) or one voice note's");

}  // namespace sound
