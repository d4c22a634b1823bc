#pragma once
// The sound items as data: each item's name and sound resource id. Pure
// data, so that the resource generator and the tests read the very ids the
// program loads.

#include <array>
#include <cstddef>
#include <string_view>

namespace sound {

// In the order of their resource ids.
// clang-format off
enum class Item {
  BASS, SNARE, CLOSEDHAT, CYM, HT, LT, OPENHAT,
  Kicklong, Hatopen, Tomlo, Ride,
  crashsnare, Sound3, Sound4, stab, Sound2, Sound1, jcymbal,
  Snarea21, Tomhi, Hatclosed,
  closedhat808, cowbell808, cymbal808, clap808, hitom808, rim808, kick808, lowtom808, openhat808, snare808,
  linnclap, closedlinn, crashlinn, linnrimshot, linncowbell, kicklinn, lowtomlinn, openlinn, snarelinn, tomlinn,
  a, a2, b, c, c2, d, d2, e, f, f2, g, g2,
  a1, a21, b1, c1, c21, d1, d21, e1, f1, f21, g1, g21,
  clap909, rimshot909, cowbell909,
  minimalcowbell, minimalclap, minimalrimshot,
  BassDrum1, CowBell7, Crash, HandClap, HhC, HhO, HiTom7, LowTom7, RimShot7, Snare1,
  a2p, ap, bp, cp, c2p, d2p, dp, ep, f2p, fp, g2p, gp,
};
// clang-format on

struct ItemRow {
  Item item;
  std::string_view name;
  int id;
};

// The ids are the resources' own numbering: the TR707 kit and the Piano voice
// were added later and sit above a gap, and within Piano the sharps of A, D,
// F and G come before their naturals. So each id is written out, not derived.
inline constexpr auto kItems = std::to_array<ItemRow>({
    {Item::BASS, "BASS", 168},
    {Item::SNARE, "SNARE", 169},
    {Item::CLOSEDHAT, "CLOSEDHAT", 170},
    {Item::CYM, "CYM", 171},
    {Item::HT, "HT", 172},
    {Item::LT, "LT", 173},
    {Item::OPENHAT, "OPENHAT", 174},
    {Item::Kicklong, "Kicklong", 175},
    {Item::Hatopen, "Hatopen", 176},
    {Item::Tomlo, "Tomlo", 177},
    {Item::Ride, "Ride", 178},
    {Item::crashsnare, "crashsnare", 179},
    {Item::Sound3, "Sound3", 180},
    {Item::Sound4, "Sound4", 181},
    {Item::stab, "stab", 182},
    {Item::Sound2, "Sound2", 183},
    {Item::Sound1, "Sound1", 184},
    {Item::jcymbal, "jcymbal", 185},
    {Item::Snarea21, "Snarea21", 186},
    {Item::Tomhi, "Tomhi", 187},
    {Item::Hatclosed, "Hatclosed", 188},
    {Item::closedhat808, "closedhat808", 189},
    {Item::cowbell808, "cowbell808", 190},
    {Item::cymbal808, "cymbal808", 191},
    {Item::clap808, "clap808", 192},
    {Item::hitom808, "hitom808", 193},
    {Item::rim808, "rim808", 194},
    {Item::kick808, "kick808", 195},
    {Item::lowtom808, "lowtom808", 196},
    {Item::openhat808, "openhat808", 197},
    {Item::snare808, "snare808", 198},
    {Item::linnclap, "linnclap", 199},
    {Item::closedlinn, "closedlinn", 200},
    {Item::crashlinn, "crashlinn", 201},
    {Item::linnrimshot, "linnrimshot", 202},
    {Item::linncowbell, "linncowbell", 203},
    {Item::kicklinn, "kicklinn", 204},
    {Item::lowtomlinn, "lowtomlinn", 205},
    {Item::openlinn, "openlinn", 206},
    {Item::snarelinn, "snarelinn", 207},
    {Item::tomlinn, "tomlinn", 208},
    {Item::a, "a", 209},
    {Item::a2, "a2", 210},
    {Item::b, "b", 211},
    {Item::c, "c", 212},
    {Item::c2, "c2", 213},
    {Item::d, "d", 214},
    {Item::d2, "d2", 215},
    {Item::e, "e", 216},
    {Item::f, "f", 217},
    {Item::f2, "f2", 218},
    {Item::g, "g", 219},
    {Item::g2, "g2", 220},
    {Item::a1, "a1", 221},
    {Item::a21, "a21", 222},
    {Item::b1, "b1", 223},
    {Item::c1, "c1", 224},
    {Item::c21, "c21", 225},
    {Item::d1, "d1", 226},
    {Item::d21, "d21", 227},
    {Item::e1, "e1", 228},
    {Item::f1, "f1", 229},
    {Item::f21, "f21", 230},
    {Item::g1, "g1", 231},
    {Item::g21, "g21", 232},
    {Item::clap909, "clap909", 233},
    {Item::rimshot909, "rimshot909", 234},
    {Item::cowbell909, "cowbell909", 235},
    {Item::minimalcowbell, "minimalcowbell", 236},
    {Item::minimalclap, "minimalclap", 237},
    {Item::minimalrimshot, "minimalrimshot", 238},
    {Item::BassDrum1, "BassDrum1", 252},
    {Item::CowBell7, "CowBell7", 254},
    {Item::Crash, "Crash", 255},
    {Item::HandClap, "HandClap", 256},
    {Item::HhC, "HhC", 257},
    {Item::HhO, "HhO", 258},
    {Item::HiTom7, "HiTom7", 259},
    {Item::LowTom7, "LowTom7", 260},
    {Item::RimShot7, "RimShot7", 263},
    {Item::Snare1, "Snare1", 264},
    {Item::a2p, "a2p", 267},
    {Item::ap, "ap", 268},
    {Item::bp, "bp", 269},
    {Item::cp, "cp", 270},
    {Item::c2p, "c2p", 271},
    {Item::d2p, "d2p", 272},
    {Item::dp, "dp", 273},
    {Item::ep, "ep", 274},
    {Item::f2p, "f2p", 275},
    {Item::fp, "fp", 276},
    {Item::g2p, "g2p", 277},
    {Item::gp, "gp", 278},
});

inline constexpr int kItemCount = static_cast<int>(kItems.size());

constexpr bool rowsFollowTheEnum() {
  for (std::size_t n = 0; n < kItems.size(); ++n)
    if (static_cast<std::size_t>(kItems[n].item) != n) return false;
  return true;
}
static_assert(rowsFollowTheEnum(), "the item table is indexed by Item");

constexpr const ItemRow& itemRow(Item item) { return kItems[static_cast<std::size_t>(item)]; }

// The sound resource id and the name of an item.
constexpr int soundId(Item item) { return itemRow(item).id; }
constexpr std::string_view itemName(Item item) { return itemRow(item).name; }

}  // namespace sound
