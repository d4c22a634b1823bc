#pragma once
// Which sound each instrument row plays in each kit, written out by hand and
// never derived from the program's kit or item table, so that a row moved
// there shows against it. Two tests read it: the tables' own lookups, and
// what a Run plays for a lit step of each row.

#include <array>

namespace testing_support {

struct RowSound {
  const char* name;  // the sound item's name
  int id;            // its sound resource id
};

// The rows in grid order, as the instrument popup names them.
inline constexpr std::array<const char*, 10> kRowNames = {"Bass Drum", "Snare",       "Low Tom",       "High Tom",
                                                          "Cymbal",    "Open Hi-Hat", "Closed Hi-Hat", "Rimshot",
                                                          "Clap",      "Cowbell"};

struct KitByHand {
  const char* kit;                // as the kit popup shows it
  std::array<RowSound, 10> rows;  // by row, in grid order
};

// In the order of the kit popup's items.
// clang-format off
inline const std::array<KitByHand, 6> kKitsByHand = {{
    {"TR606", {{{"BASS", 168}, {"SNARE", 169}, {"LT", 173}, {"HT", 172}, {"CYM", 171},
                {"OPENHAT", 174}, {"CLOSEDHAT", 170}, {"minimalrimshot", 238}, {"minimalclap", 237},
                {"minimalcowbell", 236}}}},
    {"TR909", {{{"Kicklong", 175}, {"Snarea21", 186}, {"Tomlo", 177}, {"Tomhi", 187}, {"Ride", 178},
                {"Hatopen", 176}, {"Hatclosed", 188}, {"rimshot909", 234}, {"clap909", 233},
                {"cowbell909", 235}}}},
    {"TR808", {{{"kick808", 195}, {"snare808", 198}, {"lowtom808", 196}, {"hitom808", 193}, {"cymbal808", 191},
                {"openhat808", 197}, {"closedhat808", 189}, {"rim808", 194}, {"clap808", 192},
                {"cowbell808", 190}}}},
    {"TR707", {{{"BassDrum1", 252}, {"Snare1", 264}, {"LowTom7", 260}, {"HiTom7", 259}, {"Crash", 255},
                {"HhO", 258}, {"HhC", 257}, {"RimShot7", 263}, {"HandClap", 256},
                {"CowBell7", 254}}}},
    {"LinnDrum", {{{"kicklinn", 204}, {"snarelinn", 207}, {"lowtomlinn", 205}, {"tomlinn", 208}, {"crashlinn", 201},
                   {"openlinn", 206}, {"closedlinn", 200}, {"linnrimshot", 202}, {"linnclap", 199},
                   {"linncowbell", 203}}}},
    {"Amen Brother", {{{"Sound1", 184}, {"Sound4", 181}, {"crashsnare", 179}, {"stab", 182}, {"jcymbal", 185},
                       {"Sound2", 183}, {"Sound3", 180}, {"minimalrimshot", 238}, {"minimalclap", 237},
                       {"minimalcowbell", 236}}}},
}};
// clang-format on

}  // namespace testing_support
