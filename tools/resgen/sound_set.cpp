/*
 * Renders the items of the program's item table to mono 16-bit WAV files. For each item the kit
 * and voice tables are searched backwards, from the item to the drum recipe or voice note that
 * makes it; the synthesiser renders that and libsndfile writes it. The lookups are constexpr, so
 * the static_asserts compare the recipe tables with the program's at build time, and makerIn
 * relies on them when it dereferences a recipe and casts indices to enums.
 */
#include "sound_set.h"

#include <sndfile.h>

#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "drums.h"
#include "sound/kit_table.h"
#include "voices.h"

namespace resgen {

namespace {

// The recipe that makes each kit of the program's kit table, by its name.
constexpr std::pair<std::string_view, Kit> kRecipes[] = {
    {"TR606", Kit::TR606}, {"TR909", Kit::TR909},       {"TR808", Kit::TR808},
    {"TR707", Kit::TR707}, {"LinnDrum", Kit::LinnDrum}, {"Amen Brother", Kit::AmenBrother},
};

constexpr const Kit* recipeOf(std::string_view kitName) {
  for (const auto& [name, kit] : kRecipes)
    if (name == kitName) return &kit;
  return nullptr;
}

// The lookup runs from kits to recipes only; the equal sizes then rule out a spare recipe, as long
// as kit names are distinct.
constexpr bool everyKitHasARecipe() {
  for (const sound::Kit& kit : sound::kKits)
    if (!recipeOf(kit.name)) return false;
  return std::size(kRecipes) == sound::kKits.size();
}
static_assert(everyKitHasARecipe(), "each kit of the kit table has a recipe here, and each recipe a kit");

// The recipes' rows and voices are the program's, in its order.
constexpr std::pair<sound::Row, Row> kRows[] = {
    {sound::Row::BassDrum, Row::BassDrum},
    {sound::Row::Snare, Row::Snare},
    {sound::Row::LowTom, Row::LowTom},
    {sound::Row::HighTom, Row::HighTom},
    {sound::Row::Cymbal, Row::Cymbal},
    {sound::Row::OpenHiHat, Row::OpenHat},
    {sound::Row::ClosedHiHat, Row::ClosedHat},
    {sound::Row::Rimshot, Row::Rimshot},
    {sound::Row::Clap, Row::Clap},
    {sound::Row::Cowbell, Row::Cowbell},
};
// Numeric values must match because makerIn casts a row index straight to the recipe's Row.
constexpr bool rowsAgree() {
  for (const auto& [program, recipe] : kRows)
    if (static_cast<int>(program) != static_cast<int>(recipe)) return false;
  return std::size(kRows) == sound::kRowCount;
}
static_assert(rowsAgree(), "a recipe's row is the kit table's row of the same index");
static_assert(static_cast<int>(Voice::Piano) == 0 && static_cast<int>(Voice::Bass) == 1 &&
                  static_cast<int>(Voice::Bleep) == 2 && sound::kVoices.size() == 3,
              "the voices come in the order of the kit table's");

// The kit table guarantees every item a place.
constexpr Maker makerIn(sound::Item item) {
  Maker maker;
  int kits = 0;
  // Counts the matching rows, and the post-increment lets only the first one fill the maker. An
  // item on a row of three kits ends with kits at 3: the row found first stays, and Minimal
  // replaces its kit.
  for (const sound::Kit& kit : sound::kKits)
    for (std::size_t row = 0; row < kit.rows.size(); ++row)
      if (kit.rows[row] == item && kits++ == 0) maker = {true, *recipeOf(kit.name), static_cast<Row>(row)};
  if (kits > 1) maker.kit = Kit::Minimal;
  if (kits > 0) return maker;
  // Reached only by items on no kit row; the indices of the match become the voice and the
  // semitone.
  for (std::size_t voice = 0; voice < sound::kVoices.size(); ++voice)
    for (std::size_t semitone = 0; semitone < sound::kVoices[voice].size(); ++semitone)
      if (sound::kVoices[voice][semitone] == item)
        maker = {false, Kit::Minimal, Row::BassDrum, static_cast<Voice>(voice), static_cast<int>(semitone)};
  return maker;
}

void writeWav(const std::filesystem::path& file, const std::vector<std::int16_t>& pcm) {
  SF_INFO info{};
  info.samplerate = static_cast<int>(synth::kRate);
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* sf = sf_open(file.c_str(), SFM_WRITE, &info);
  if (sf == nullptr) {
    // There is no handle after a failed open, so the null argument asks for the library's last
    // open error.
    throw std::runtime_error("cannot write " + file.string() + ": " + sf_strerror(nullptr));
  }
  const auto frames = static_cast<sf_count_t>(pcm.size());
  const sf_count_t written = sf_write_short(sf, pcm.data(), frames);
  // The text is taken while the handle still exists; closing before the check releases it on the
  // failure path too.
  const std::string error = sf_strerror(sf);
  const int closed = sf_close(sf);
  if (written != frames || closed != 0) {
    throw std::runtime_error("cannot write " + file.string() + ": " + error);
  }
}

}  // namespace

Maker makerOf(sound::Item item) { return makerIn(item); }

// A failed write ends the loop, and the files written before it stay in place.
void writeSoundSet(const std::filesystem::path& soundDir) {
  std::filesystem::create_directories(soundDir);
  for (const sound::ItemRow& item : sound::kItems) {
    const Maker m = makerIn(item.item);
    const synth::Signal s = m.isDrum ? drum(m.kit, m.row) : voiceNote(m.voice, m.semitone);
    writeWav(soundDir / (std::to_string(item.id) + ".wav"), synth::toPcm16(s));
  }
}

}  // namespace resgen
