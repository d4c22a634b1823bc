// The effects window: building and opening it, the level sliders and the pan
// slider, as the Sliders button of the main window reaches them.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "app/startup.h"
#include "app/topwindow.h"
#include "fixture.h"
#include "mainwindow/pictures.h"
#include "platform/core/errors.h"
#include "sound/effects_window.h"
#include "sound/kits.h"
#include "sound/sound_items.h"

namespace {

namespace fs = std::filesystem;
using sound::Item;
using sound::Row;

// Each number is both a position in the main window's kit popup and an index into sound::kKits.
// The tests pass the same value to both, so the two orders must agree.
constexpr int kTR606 = 0, kTR909 = 1, kTR808 = 2, kTR707 = 3, kLinnDrum = 4, kAmenBrother = 5;

// The level sliders by row.
constexpr std::array<const char*, 10> kLevelSliders = {"bdslider", "sdslider", "ltslider", "htslider", "cyslider",
                                                       "ohslider", "chslider", "rsslider", "clslider", "cbslider"};

// What the main window and the effects window look like to a user.
class Desk {
 public:
  void chooseKit(int index) { control<plat::PopupMenu>("patchmenu").setListIndex(index); }
  void chooseVoice(int index) { control<plat::PopupMenu>("basslineinstr1").setListIndex(index); }
  // A click that opens nothing becomes a named test failure here rather than a null dereference.
  // An exception thrown while the window opens passes through, which the missing-sound test relies
  // on.
  plat::Window& clickSliders() {
    control<plat::PushButton>("sliderbutton").click();
    plat::Window* effects = plat::platform().implicitWindow("Window3");
    if (!effects) throw std::logic_error("the Sliders button opened no effects window");
    return *effects;
  }
  // Looks the window up on each call and keeps no reference, so after a close and reopen it finds
  // the new window's slider.
  plat::Slider& slider(std::string_view name) { return sound::Window3().control<plat::Slider>(name); }
  // The pointer is not checked, so the item's sound must exist. mix() visits every item and
  // therefore needs a store with all its sounds.
  plat::Sound& item(Item i) { return *sound::soundItem(i); }

  // A snapshot by value, indexed by the number behind Item, so later slider moves do not alter one
  // already taken.
  struct Mix {
    std::array<int, sound::kItemCount> volume{}, pan{};
  };
  Mix mix() {
    Mix m;
    // Casting every number below kItemCount requires the Item values to run from 0 without gaps.
    for (int n = 0; n < sound::kItemCount; ++n) {
      m.volume[n] = item(static_cast<Item>(n)).volume();
      m.pan[n] = item(static_cast<Item>(n)).pan();
    }
    return m;
  }
  // Where the actual mix differs from the expected one, item by item.
  static std::string differences(const Mix& expected, const Mix& actual) {
    // Stays empty when the mixes agree, so tests compare the result with "". An expected volume of
    // 70 that reads 100 gives the item's name and then "volume 100 not 70; ".
    std::string out;
    for (std::size_t n = 0; n < expected.volume.size(); ++n) {
      const std::string name(sound::itemName(static_cast<Item>(n)));
      if (expected.volume[n] != actual.volume[n])
        out +=
            name + " volume " + std::to_string(actual.volume[n]) + " not " + std::to_string(expected.volume[n]) + "; ";
      if (expected.pan[n] != actual.pan[n])
        out += name + " pan " + std::to_string(actual.pan[n]) + " not " + std::to_string(expected.pan[n]) + "; ";
    }
    return out;
  }

 private:
  template <class C>
  C& control(std::string_view name) {
    return app::topwindow().control<C>(name);
  }
};

// PlatformTest supplies the loop and the platform. Desk holds no state of its own, so it can be
// added to any fixture that has started the program.
class EffectsWindowTest : public testing_support::PlatformTest, public Desk {
 protected:
  void SetUp() override { app::StartUp(); }
};

TEST_F(EffectsWindowTest, SlidersOpensOneWindowBuiltFromItsRecords) {
  // The records start every level slider at 100, so a bdslider that reads 70 below shows that
  // opening took the level from the sound.
  item(Item::BASS).setVolume(70);
  plat::Window& effects = clickSliders();
  EXPECT_EQ(effects.title(), "Effects and sliders");
  EXPECT_EQ(effects.width(), 580);
  EXPECT_EQ(effects.height(), 200);
  EXPECT_FALSE(effects.resizeable());
  EXPECT_FALSE(effects.hasBackColor());
  EXPECT_EQ(effects.backdrop(), mainwindow::panel());
  EXPECT_TRUE(effects.missingBindings().empty());

  std::vector<std::string> names;
  for (plat::Control* c : effects.controls()) names.push_back(c->name());
  // Comparing the whole list fixes the order as well as the names: ten level sliders, then the pan
  // slider among six labels, seventeen controls in all.
  EXPECT_EQ(names,
            (std::vector<std::string>{"bdslider", "sdslider", "ltslider", "htslider", "cyslider", "ohslider",
                                      "chslider", "rsslider", "clslider", "cbslider", "StaticText1", "Slider13",
                                      "StaticText3", "StaticText4", "StaticText5", "StaticText6", "StaticText7"}));
  const auto& oh = effects.control<plat::Slider>("ohslider");
  EXPECT_EQ(std::vector<int>({oh.left(), oh.top(), oh.width(), oh.height()}), std::vector<int>({268, 31, 160, 26}));
  EXPECT_EQ(std::vector<int>({oh.minimum(), oh.maximum(), oh.lineStep(), oh.pageStep()}),
            std::vector<int>({0, 100, 1, 20}));
  const auto& pan = effects.control<plat::Slider>("Slider13");
  EXPECT_EQ(std::vector<int>({pan.left(), pan.top(), pan.minimum(), pan.maximum()}),
            std::vector<int>({449, 35, -100, 100}));
  // One label serves five sliders. The doubled \r leaves an empty line between the names, which
  // spreads them down the column.
  EXPECT_EQ(effects.control<plat::StaticText>("StaticText6").text(), "OH\r\rCH\r\rRS\r\rCL\r\rCB");
  EXPECT_EQ(effects.control<plat::StaticText>("StaticText5").text(), "Right");
  EXPECT_EQ(slider("bdslider").value(), 70);

  // A second click only shows it again: another kit's levels do not load.
  item(Item::Kicklong).setVolume(30);
  // Kicklong is the bass drum of the TR909, so a reload at the second click would move bdslider
  // from 70 to 30.
  chooseKit(kTR909);
  EXPECT_EQ(&clickSliders(), &effects);
  EXPECT_EQ(slider("bdslider").value(), 70);
  // The main window and one effects window. A third would mean that the second click had built
  // another.
  EXPECT_EQ(platform_.openWindows().size(), 2u);
}

TEST_F(EffectsWindowTest, OpeningShowsEachRowsVolumeOfTheSelectedKitAndChangesNone) {
  chooseKit(kTR707);
  const auto kit = sound::kitSounds("TR707");
  // The levels run 5, 15, up to 95. No two rows share one and none equals the records' 100, so a
  // swapped or unread row shows.
  for (int row = 0; row < 10; ++row) (*kit)[row]->setVolume(5 + 10 * row);
  // Taken after the levels are set and before the window opens. Setting a slider's value writes to
  // its sound, so an opening that wrote anything back would show as a difference.
  const Mix before = mix();
  clickSliders();
  for (int row = 0; row < 10; ++row) EXPECT_EQ(slider(kLevelSliders[row]).value(), 5 + 10 * row) << kLevelSliders[row];
  EXPECT_EQ(differences(before, mix()), "");
}

TEST_F(EffectsWindowTest, ALevelSliderSetsItsRowOfTheKitSelectedAtThatMoment) {
  struct Case {
    int kit;
    const char* slider;
    Item item;
  };
  // These five name their items outright. The cases added below take theirs from kKits, and so
  // could not reveal a wrong entry in that table.
  std::vector<Case> cases = {{kTR909, "bdslider", Item::Kicklong},
                             {kTR707, "htslider", Item::HiTom7},
                             {kLinnDrum, "cyslider", Item::crashlinn},
                             {kAmenBrother, "sdslider", Item::Sound4},
                             {kTR606, "chslider", Item::CLOSEDHAT}};
  // Every slider with every kit the popup offers: a kit that the level
  // sliders do not look up would leave them silently doing nothing.
  for (int kit = 0; kit < sound::kKitCount; ++kit)
    for (int row = 0; row < 10; ++row)
      cases.push_back({kit, kLevelSliders[row], sound::kKits[static_cast<std::size_t>(kit)].rows[row]});

  // The window opens once and stays open while the kits change, so a slider that remembered the
  // kit from opening would set the wrong item.
  clickSliders();
  int level = 0;  // 0 first: the bottom of the range is a level like any other
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.slider) + " for " + std::string(sound::itemName(c.item)));
    chooseKit(c.kit);
    // Taken again for each case, after the kit is chosen, so it includes what earlier cases set
    // and only one volume has to be replaced.
    Mix expected = mix();
    expected.volume[static_cast<std::size_t>(c.item)] = level;
    slider(c.slider).setValue(level);
    EXPECT_EQ(differences(expected, mix()), "") << "one volume changes, no pan";
    // Steps through 0, 7, up to 98, then 105 % 101 = 4, always within 0 to 100. Since 7 and 101
    // have no common factor, no level returns for 101 cases, and an item shared by two kits gets a
    // new level each time.
    level = (level + 7) % 101;
  }
}

TEST_F(EffectsWindowTest, TheSharedRowsOfTR606AndAmenBrotherShareTheirLevels) {
  clickSliders();
  slider("rsslider").setValue(30);
  slider("cbslider").setValue(55);
  EXPECT_EQ(item(Item::minimalrimshot).volume(), 30);
  EXPECT_EQ(item(Item::minimalcowbell).volume(), 55);

  // Sliders read their levels only when the window is built, so it must close before the other
  // kit's levels can appear.
  sound::Window3().close();
  chooseKit(kAmenBrother);
  clickSliders();
  EXPECT_EQ(slider("rsslider").value(), 30);
  EXPECT_EQ(slider("cbslider").value(), 55);
  EXPECT_EQ(slider("clslider").value(), 100);
  slider("clslider").setValue(20);
  // Set while Amen Brother was selected and read through the TR606, so the sharing is checked in
  // both directions.
  EXPECT_EQ(sound::kitSounds("TR606")->at(static_cast<std::size_t>(Row::Clap))->volume(), 20);
}

TEST_F(EffectsWindowTest, ClosingAndReopeningBuildsAFreshWindowShowingTheLastLevels) {
  plat::Window& first = clickSliders();
  // Marks this window. Had closing merely hidden it, the text would still be there on reopening.
  first.control<plat::StaticText>("StaticText7").setText("scribbled");
  slider("sdslider").setValue(40);
  first.close();
  loop_.turn();
  EXPECT_EQ(platform_.implicitWindow("Window3"), nullptr);

  plat::Window& second = clickSliders();
  EXPECT_EQ(second.control<plat::StaticText>("StaticText7").text(), "Levels");
  EXPECT_EQ(slider("sdslider").value(), 40);
  // Never moved, so it shows the level its sound started with, next to the 40 that was set.
  EXPECT_EQ(slider("bdslider").value(), 100);
}

TEST_F(EffectsWindowTest, ThePanSliderPansTheKitsRowsAndTheVoicesNotes) {
  struct Case {
    int voice;
    const sound::VoiceItems& notes;
  };
  // A list index other than 0 and 1 plays the Bleep voice.
  const Case cases[] = {
      {0, sound::voiceItems(0)}, {1, sound::voiceItems(1)}, {2, sound::voiceItems(2)}, {-1, sound::voiceItems(2)}};
  chooseKit(kTR909);
  clickSliders();
  for (const Case& c : cases) {
    chooseVoice(c.voice);
    // Both ends of the range and then the centre. Ending on 0 leaves every pan touched here
    // centred before the next voice is chosen.
    for (int pan : {100, -100, 0}) {
      SCOPED_TRACE("voice " + std::to_string(c.voice) + " pan " + std::to_string(pan));
      Mix expected = mix();
      // The ten rows of the kit and the twelve notes of the voice make the 22 pans; everything
      // else must stay as the snapshot has it.
      for (Item i : *sound::kitItems("TR909")) expected.pan[static_cast<std::size_t>(i)] = pan;
      for (Item i : c.notes) expected.pan[static_cast<std::size_t>(i)] = pan;
      slider("Slider13").setValue(pan);
      EXPECT_EQ(differences(expected, mix()), "") << "22 pans change, no volume";
    }
  }
}

TEST_F(EffectsWindowTest, APanSetForTR606ComesBackOnOpeningAndReachesTheKitThenSelected) {
  clickSliders();
  slider("Slider13").setValue(40);
  EXPECT_EQ(item(Item::minimalclap).pan(), 40) << "Amen Brother's clap too";
  EXPECT_EQ(item(Item::Sound4).pan(), 0) << "but not Amen Brother's own rows";
  sound::Window3().close();

  chooseKit(kTR808);
  chooseVoice(1);
  EXPECT_EQ(item(Item::kick808).pan(), 0) << "choosing a kit sets no pan";
  // The new slider opens at the 40 that BASS still has, and opening applies it to the kit and
  // voice selected by now, though neither was selected when it was set.
  clickSliders();
  EXPECT_EQ(slider("Slider13").value(), 40);
  for (Item i : *sound::kitItems("TR808")) EXPECT_EQ(item(i).pan(), 40) << sound::itemName(i);
  for (Item i : sound::voiceItems(1)) EXPECT_EQ(item(i).pan(), 40) << sound::itemName(i);
}

TEST_F(EffectsWindowTest, ThePanSliderOpensAtThePanOfBassNotOfTheSelectedKit) {
  chooseKit(kTR808);
  clickSliders();
  // With the TR808 selected this does not reach BASS, which stays at 0, so the reopened slider
  // shows 0 although the kit's own rows are at 40.
  slider("Slider13").setValue(40);
  sound::Window3().close();
  clickSliders();
  EXPECT_EQ(slider("Slider13").value(), 0);
  EXPECT_EQ(item(Item::kick808).pan(), 40) << "opening at BASS's own pan sets nothing";
}

// A run whose store lacks the TR808 snare.
class EffectsMissingSoundTest : public ::testing::Test, public Desk {
 protected:
  // Works on a copy, so the resources that other tests use keep the file removed here.
  fs::path makeStore() {
    const fs::path store = scratch_.path() / "effects-store";
    fs::copy(QV_RESOURCE_DIR, store, fs::copy_options::recursive);
    fs::remove(store / "sound" / "198.wav");
    return store;
  }
  void SetUp() override { app::StartUp(); }

  // Declared before platform_, whose initialiser calls makeStore() and takes the addresses of the
  // loop and the engine. Members are built in this order and destroyed in reverse, so the platform
  // goes first.
  testing_support::ScratchFolder scratch_;
  plat::VirtualLoop loop_;
  plat::audio::MixerEngine engine_{44100};
  plat::Platform platform_{
      {.loop = &loop_, .audio = &engine_, .resourceDir = makeStore(), .errorSink = [](std::string_view) {}}};
};

TEST_F(EffectsMissingSoundTest, ASliderFailsAtTheMissingSoundAndSetsOnlyWhatComesBefore) {
  clickSliders();
  // Chosen only after the window is open, since opening it with this kit selected throws, as the
  // end of the test shows.
  chooseKit(kTR808);
  EXPECT_THROW(slider("sdslider").setValue(50), plat::NilObjectException);
  slider("bdslider").setValue(60);
  EXPECT_EQ(item(Item::kick808).volume(), 60) << "the other rows still work";

  // The pan reaches the rows before the snare, and none after it.
  EXPECT_THROW(slider("Slider13").setValue(-30), plat::NilObjectException);
  // The rows are set in order and nothing is rolled back: the bass drum keeps -30, the snare
  // throws, and the low tom and clap stay at 0.
  EXPECT_EQ(item(Item::kick808).pan(), -30);
  EXPECT_EQ(item(Item::lowtom808).pan(), 0);
  EXPECT_EQ(item(Item::cp).pan(), 0);

  // Opening for that kit fails too, and leaves no window behind.
  sound::Window3().close();
  EXPECT_THROW(clickSliders(), plat::NilObjectException);
  EXPECT_EQ(platform_.implicitWindow("Window3"), nullptr);
}

}  // namespace

namespace {

// Needs no fixture, because the records are plain data that can be read without a platform or an
// open window.
TEST(EffectsWindowRecords, PlaceTheLevelSlidersInTwoColumnsOfFive) {
  struct Place {
    const char* name;
    int left, top, height;
  };
  const Place places[] = {{"bdslider", 60, 31, 20},  {"sdslider", 60, 64, 20},  {"ltslider", 60, 96, 20},
                          {"htslider", 60, 128, 20}, {"cyslider", 60, 160, 20}, {"ohslider", 268, 31, 26},
                          {"chslider", 268, 64, 26}, {"rsslider", 268, 96, 26}, {"clslider", 268, 128, 26},
                          {"cbslider", 268, 160, 26}};
  const auto specs = sound::effectsWindowControls();
  // Asserted, so that the indexing below cannot run past the end.
  ASSERT_EQ(specs.size(), 17u);
  for (std::size_t n = 0; n < std::size(places); ++n) {
    // std::get throws if a record is of another kind, so this also checks that the first ten are
    // sliders.
    const auto& r = std::get<mainwindow::records::SliderRecord>(specs[n].record);
    EXPECT_EQ(r.c.name, places[n].name);
    EXPECT_EQ(r.c.left, places[n].left) << places[n].name;
    EXPECT_EQ(r.c.top, places[n].top) << places[n].name;
    EXPECT_EQ(r.c.width, 160) << places[n].name;
    EXPECT_EQ(r.c.height, places[n].height) << places[n].name;
    EXPECT_EQ(r.value, 100);
    EXPECT_EQ(r.pageStep, 20);
  }
}

}  // namespace
