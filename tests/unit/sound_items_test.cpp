// The sound items, the kit table, the voice note sets and the kit labels.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/startup.h"
#include "app/topwindow.h"
#include "fixture.h"
#include "kit_rows.h"
#include "platform/core/errors.h"
#include "sound/kits.h"
#include "sound/sound_items.h"

namespace {

namespace fs = std::filesystem;
using sound::Item;
using sound::Row;

// Checks the sound item table, the kits and voices built from it, the loading of sounds from a
// resource store, and the labels shown for a kit. The table tests need no platform; the loading
// tests use the fixture's or one built over a scratch store. soundItem loads an item when it is
// asked for and then hands out the same object, which kitSounds and voiceSounds share. allItems
// casts the numbers from 0 to kItemCount - 1, so it relies on Item's values being consecutive from
// 0.
std::vector<Item> allItems() {
  std::vector<Item> items;
  for (int n = 0; n < sound::kItemCount; ++n) items.push_back(static_cast<Item>(n));
  return items;
}

// ---- the item table ----

TEST(SoundItemTable, SpotRowsCarryTheirNamesAndIds) {
  struct Case {
    Item item;
    const char* name;
    int id;
  };
  // The ends, the rows around the gaps, and the Piano voice's uneven order.
  const Case cases[] = {
      {Item::BASS, "BASS", 168},
      {Item::CLOSEDHAT, "CLOSEDHAT", 170},
      {Item::OPENHAT, "OPENHAT", 174},
      {Item::Sound1, "Sound1", 184},
      {Item::a, "a", 209},
      {Item::g21, "g21", 232},
      {Item::minimalrimshot, "minimalrimshot", 238},
      {Item::BassDrum1, "BassDrum1", 252},
      {Item::CowBell7, "CowBell7", 254},
      {Item::LowTom7, "LowTom7", 260},
      {Item::RimShot7, "RimShot7", 263},
      {Item::Snare1, "Snare1", 264},
      {Item::a2p, "a2p", 267},
      {Item::ap, "ap", 268},
      {Item::cp, "cp", 270},
      {Item::c2p, "c2p", 271},
      {Item::d2p, "d2p", 272},
      {Item::dp, "dp", 273},
      {Item::gp, "gp", 278},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sound::itemName(c.item), c.name);
    EXPECT_EQ(sound::soundId(c.item), c.id) << c.name;
  }
}

TEST(SoundItemTable, IdsRiseWithOnlyTheKnownGaps) {
  std::set<int> ids;
  std::set<std::string_view> names;
  int previous = 0;
  for (Item item : allItems()) {
    // Strictly greater, so this rules out a repeated id as well as a wrong order.
    EXPECT_GT(sound::soundId(item), previous) << sound::itemName(item);
    previous = sound::soundId(item);
    ids.insert(previous);
    names.insert(sound::itemName(item));
  }
  // The count agrees with the gaps below: 168 to 278 is 111 ids, less 5 single gaps and the 13
  // from 239 to 251, which leaves 93.
  EXPECT_EQ(names.size(), 93u);
  std::set<int> gaps;
  for (int id = 168; id <= 278; ++id)
    if (!ids.count(id)) gaps.insert(id);
  std::set<int> expected = {253, 261, 262, 265, 266};
  for (int id = 239; id <= 251; ++id) expected.insert(id);
  EXPECT_EQ(gaps, expected);
}

// ---- loading, with the generated store ----

class SoundItemsTest : public testing_support::PlatformTest {};

TEST_F(SoundItemsTest, EveryItemLoadsAndTheGapIdsHaveNoSound) {
  for (Item item : allItems()) EXPECT_NE(sound::soundItem(item), nullptr) << sound::itemName(item);
  auto store = platform_.resourceFile();
  ASSERT_NE(store, nullptr);
  // 167 and 279 lie just outside the table; 239, 245 and 251 are the start, middle and end of the
  // long gap. An id without a file gives nullptr, not an exception, as long as the store itself
  // exists.
  for (int id : {167, 239, 245, 251, 253, 261, 262, 265, 266, 279})
    EXPECT_EQ(store->getSound(id, engine_), nullptr) << id;
}

TEST_F(SoundItemsTest, AnItemIsOneSharedObjectForTheRun) {
  const plat::SoundRef first = sound::soundItem(Item::kick808);
  ASSERT_NE(first, nullptr);
  // Volume and pan belong to the shared object, so a change made through one reference is seen by
  // whoever else holds the item.
  first->setVolume(40);
  first->setPan(-20);
  const plat::SoundRef later = sound::soundItem(Item::kick808);
  EXPECT_EQ(later, first);
  EXPECT_EQ(later->volume(), 40);
  EXPECT_EQ(later->pan(), -20);
  EXPECT_NE(sound::soundItem(Item::snare808), first);
}

// A platform of its own, over a store the test fills and empties.
class SoundItemsStoreTest : public ::testing::Test {
 protected:
  // platform_ is built before SetUp runs, when the store folder does not exist yet. These tests
  // therefore depend on the platform looking for the folder when a sound is asked for, not at
  // construction.
  void SetUp() override {
    fs::create_directories(store_ / "sound");
    addSound(168);
  }
  // copy_file without options throws if the target exists, so an id can be added only once per
  // test; 168 is already taken by SetUp.
  void addSound(int id) {
    const std::string file = std::to_string(id) + ".wav";
    fs::copy_file(fs::path(QV_RESOURCE_DIR) / "sound" / file, store_ / "sound" / file);
  }

  testing_support::ScratchFolder scratch_;
  fs::path store_ = scratch_.path() / "sound-items-store";
  plat::VirtualLoop loop_;
  plat::audio::MixerEngine engine_{44100};
  // Declared last because it holds the addresses of loop_ and engine_ and the path in store_. It
  // is built after them and destroyed before them.
  plat::Platform platform_{
      {.loop = &loop_, .audio = &engine_, .resourceDir = store_, .errorSink = [](std::string_view) {}}};
};

TEST_F(SoundItemsStoreTest, AMissingSoundGivesNilUntilItArrives) {
  // Asked twice to show that a miss is repeatable; the load after addSound then shows that the
  // nullptr was not kept.
  EXPECT_EQ(sound::soundItem(Item::SNARE), nullptr);
  EXPECT_EQ(sound::soundItem(Item::SNARE), nullptr);
  addSound(169);
  const plat::SoundRef snare = sound::soundItem(Item::SNARE);
  ASSERT_NE(snare, nullptr);
  EXPECT_EQ(sound::soundItem(Item::SNARE), snare);

  // checked turns a null reference into an exception and otherwise returns the very object it was
  // given, not a copy.
  EXPECT_THROW(sound::checked(nullptr, Item::SNARE), plat::NilObjectException);
  EXPECT_EQ(&sound::checked(snare, Item::SNARE), snare.get());
}

TEST_F(SoundItemsStoreTest, WithoutAStoreOnlyLoadedItemsAnswer) {
  // BASS has to be loaded while the folder is still there; CYM is left unloaded on purpose, so
  // that the two differ once the store is gone.
  const plat::SoundRef bass = sound::soundItem(Item::BASS);
  ASSERT_NE(bass, nullptr);
  fs::remove_all(store_);
  EXPECT_EQ(sound::soundItem(Item::BASS), bass) << "a loaded item does not ask the store again";
  // With the whole store gone the call raises, whereas a single missing file only gives nullptr.
  EXPECT_THROW(sound::soundItem(Item::CYM), plat::NilObjectException);
  EXPECT_THROW(sound::soundItem(Item::CYM), plat::NilObjectException) << "nothing was stored";
  // Once the store is back, the item loads.
  fs::create_directories(store_ / "sound");
  addSound(171);
  EXPECT_NE(sound::soundItem(Item::CYM), nullptr);
}

// ---- the kit table and the voice note sets ----

TEST(KitTable, RowsOfTheKitsAreTheirOwnSoundsButForThreeShared) {
  // Maps each item to the kit rows that use it. Uses are added in kKits order, and the expected
  // lists for the shared items, TR606 before Amen Brother, depend on that.
  std::map<Item, std::vector<std::pair<std::string_view, Row>>> uses;
  for (const sound::Kit& k : sound::kKits) {
    const std::string_view kit = k.name;
    const auto items = sound::kitItems(kit);
    ASSERT_TRUE(items) << kit;
    for (int row = 0; row < sound::kRowCount; ++row) uses[(*items)[row]].push_back({kit, static_cast<Row>(row)});
  }
  // Six kits of ten rows make 60 uses. Three items are used twice, so 57 different items remain.
  EXPECT_EQ(uses.size(), 57u);
  const std::map<Item, Row> shared = {
      {Item::minimalrimshot, Row::Rimshot}, {Item::minimalclap, Row::Clap}, {Item::minimalcowbell, Row::Cowbell}};
  for (const auto& [item, where] : uses) {
    SCOPED_TRACE(sound::itemName(item));
    if (shared.count(item)) {
      using Use = std::pair<std::string_view, Row>;
      EXPECT_EQ(where, (std::vector<Use>{{"TR606", shared.at(item)}, {"Amen Brother", shared.at(item)}}));
    } else {
      EXPECT_EQ(where.size(), 1u);
    }
  }
  // The voices take the other 36 items, none twice.
  std::set<Item> notes;
  // Three voices of twelve notes give 36 items. With the 57 of the kits they make up the 93 of the
  // item table, so no item is left without a use.
  for (int voice : {0, 1, 2})
    for (Item item : sound::voiceItems(voice)) {
      EXPECT_FALSE(uses.count(item)) << sound::itemName(item);
      notes.insert(item);
    }
  EXPECT_EQ(notes.size(), 36u);
}

TEST(KitTable, EveryRowOfEveryKitIsTheSoundWrittenDownForIt) {
  using testing_support::kKitsByHand;
  // Fatal on purpose: the loop indexes both tables with the same k, so their sizes must agree
  // first.
  ASSERT_EQ(sound::kKits.size(), kKitsByHand.size());
  for (std::size_t k = 0; k < kKitsByHand.size(); ++k) {
    const testing_support::KitByHand& kit = kKitsByHand[k];
    // Position counts as well as name, because the kit popup's list index selects by it.
    EXPECT_EQ(sound::kKits[k].name, kit.kit) << "kit popup item " << k;
    const sound::KitItems* items = sound::kitItems(kit.kit);
    ASSERT_TRUE(items) << kit.kit;
    for (std::size_t row = 0; row < kit.rows.size(); ++row) {
      SCOPED_TRACE(std::string(kit.kit) + ", " + testing_support::kRowNames[row]);
      EXPECT_EQ(sound::itemName((*items)[row]), std::string_view(kit.rows[row].name));
      EXPECT_EQ(sound::soundId((*items)[row]), kit.rows[row].id);
    }
  }
}

TEST(KitTable, SpotRowsAndTextsThatNameNoKit) {
  struct Case {
    const char* kit;
    Row row;
    Item item;
  };
  const Case cases[] = {
      {"TR606", Row::Cymbal, Item::CYM},
      {"TR909", Row::Cymbal, Item::Ride},
      {"TR909", Row::OpenHiHat, Item::Hatopen},
      {"TR808", Row::ClosedHiHat, Item::closedhat808},
      {"TR707", Row::OpenHiHat, Item::HhO},
      {"TR707", Row::ClosedHiHat, Item::HhC},
      {"LinnDrum", Row::HighTom, Item::tomlinn},
      {"LinnDrum", Row::Rimshot, Item::linnrimshot},
      {"Amen Brother", Row::Snare, Item::Sound4},
      {"Amen Brother", Row::LowTom, Item::crashsnare},
      {"Amen Brother", Row::ClosedHiHat, Item::Sound3},
  };
  // The result of kitItems is used without a null check, so each kit in the list must be a known
  // name.
  for (const Case& c : cases)
    EXPECT_EQ(sound::kitItems(c.kit)->at(static_cast<std::size_t>(c.row)), c.item)
        << c.kit << " row " << static_cast<int>(c.row);
  // Names must match exactly: a change of case, an added space or only the first word finds
  // nothing. "TR 606" is what the model label shows, but it is not the kit's name.
  for (const char* text : {"", "tr606", "TR 606", "Amen"}) {
    EXPECT_FALSE(sound::kitItems(text)) << text;
    EXPECT_FALSE(sound::kitLabels(text)) << text;
  }
}

TEST(KitTable, AVoiceIndexChoosesItsNoteSet) {
  struct Case {
    int voice;
    int note;
    Item item;
  };
  // Indexes outside 0 to 2 are accepted: 7 and -1 give d1 and b1, from the same set as voice 2,
  // and do not raise.
  const Case cases[] = {
      {0, 1, Item::cp},   {0, 2, Item::c2p}, {0, 3, Item::dp}, {0, 4, Item::d2p},  {0, 10, Item::ap},
      {0, 11, Item::a2p}, {0, 12, Item::bp}, {1, 1, Item::c},  {1, 7, Item::f2},   {1, 12, Item::b},
      {2, 1, Item::c1},   {2, 9, Item::g21}, {7, 3, Item::d1}, {-1, 12, Item::b1},
  };
  // Notes count from 1 and the set from 0, so note 12 is read at index 11.
  for (const Case& c : cases)
    EXPECT_EQ(sound::voiceItems(c.voice).at(c.note - 1), c.item) << "voice " << c.voice << " note " << c.note;
}

TEST_F(SoundItemsTest, KitAndVoiceLookupsHandOutTheSharedObjects) {
  const auto tr606 = sound::kitSounds("TR606");
  const auto amen = sound::kitSounds("Amen Brother");
  ASSERT_TRUE(tr606 && amen);
  for (Row row : {Row::Rimshot, Row::Clap, Row::Cowbell}) {
    const auto r = static_cast<std::size_t>(row);
    EXPECT_EQ((*tr606)[r], (*amen)[r]);
  }
  EXPECT_NE((*tr606)[0], (*amen)[0]);
  EXPECT_EQ((*tr606)[0], sound::soundItem(Item::BASS));
  // A longer text that merely begins with a kit's name is no match either.
  EXPECT_FALSE(sound::kitSounds("TR6060"));

  const sound::VoiceSounds bass = sound::voiceSounds(1);
  EXPECT_EQ(bass[0], sound::soundItem(Item::c));
  // Index 10 is note 11, the same place that holds a2p in voice 0.
  EXPECT_EQ(bass[10], sound::soundItem(Item::a2));
}

// ---- the kit labels ----

class KitLabelsTest : public testing_support::PlatformTest {
 protected:
  // The labels are controls of the main window, so the application has to be started before text
  // can read them.
  void SetUp() override { app::StartUp(); }
  std::string text(std::string_view name) { return app::topwindow().control<plat::StaticText>(name).text(); }
};

TEST_F(KitLabelsTest, ChoosingAKitShowsItsLabels) {
  // No kit has been chosen yet: start-up itself must already show the labels of the first kit.
  EXPECT_EQ(text("modelname"), "TR 606");
  EXPECT_EQ(text("patchname"), "ROLAND TR 606");
  struct Case {
    int index;
    const char* model;
    const char* patch;
  };
  // From the last kit back to the first, so that every choice is a change.
  const Case cases[] = {{5, "AmenB", "JUNGLE"},         {4, "LinnDr.", "LINNDRUM"},     {3, "TR 707", "ROLAND TR 707"},
                        {2, "TR 808", "ROLAND TR 808"}, {1, "TR 909", "ROLAND TR 909"}, {0, "TR 606", "ROLAND TR 606"}};
  auto& kits = app::topwindow().control<plat::PopupMenu>("patchmenu");
  for (const Case& c : cases) {
    // The labels are read straight after this call with no loop turn between, so the change has to
    // be handled within setListIndex.
    kits.setListIndex(c.index);
    EXPECT_EQ(text("modelname"), c.model) << c.index;
    EXPECT_EQ(text("patchname"), c.patch) << c.index;
  }
}

}  // namespace
