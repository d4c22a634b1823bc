// Pattern editing: clicks, step keys, clearing, instrument pages and the key
// map, driven as the user drives them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <set>
#include <sstream>
#include <utility>

#include "app/startup.h"
#include "app/topwindow.h"
#include "editing/editing.h"
#include "fixture.h"
#include "mainwindow/grid.h"
#include "mainwindow/pictures.h"

namespace {

namespace key = plat::key;

// The fixture starts the application afresh for each test and then works only through the top
// window's named controls, so a test sees what the application's own handlers did. The event loop
// and the keyboard it uses belong to the base fixture. The key tables below keep their checks in
// lambdas outside the class, which call these members through a reference.
class EditingTest : public testing_support::PlatformTest {
 public:  // the key cases' checks reach these
  void SetUp() override { app::StartUp(); }
  plat::Window& w() { return app::topwindow(); }
  template <class C>
  C& get(const std::string& name) {
    return w().control<C>(name);
  }
  // Rows count from 0 and steps from 1, so the first button of the grid is step(0, 1) and the last
  // of that row is step(0, 16).
  plat::BevelButton& step(int row, int n) { return get<plat::BevelButton>(mainwindow::stepButtonName(row, n)); }

  // Both fields of a step: {pressed, lit}.
  std::pair<bool, bool> state(int row, int n) {
    // Lit means that the icon is the shared lamp object itself, so a picture made separately gives
    // false here whatever it looks like. The two values are read apart, which lets a test catch a
    // button whose lamp and pressed state disagree.
    return {step(row, n).value(), step(row, n).icon() == mainwindow::lighton()};
  }

  // Keys held down, then a key-down event for the last of them, as the view
  // delivers it.
  void press(const std::vector<int>& held) {
    // All keys go down before the event is delivered, because the key map looks at what is held
    // and not only at the key of the event. {Digit1, Digit2} thus arrives as an event for 2 while
    // 1 is still held.
    for (int k : held) platform_.keyboard().press(k);
    std::optional<int> code;
    // With no key held the event carries no code at all.
    if (!held.empty()) code = held.back();
    // The handler runs inside a turn of the loop, so its effects are in place when turn returns
    // and the keys may be released.
    loop_.post([this, code] { w().keyDown({.code = code}); });
    loop_.turn();
    // Without the release, these keys would still be held at the next press and could win over the
    // key under test.
    platform_.keyboard().clear();
  }

  std::string status() { return get<plat::StaticText>("StaticText4").text(); }
};

TEST_F(EditingTest, AClickFlipsLampAndPressedStateTogether) {
  auto& b = step(3, 7);  // a hidden page: clicks reach every button
  b.click();
  EXPECT_EQ(state(3, 7), std::make_pair(true, true));
  b.click();
  EXPECT_EQ(state(3, 7), std::make_pair(false, false));
  // A lamp that is no shared lamp object reads as lit and goes off.
  b.setIcon(std::make_shared<plat::Picture>("x.png", 20, 20));
  b.click();
  // The comparison is with the shared dark lamp, so the click has also put a shared object back in
  // place of the foreign picture.
  EXPECT_EQ(b.icon(), mainwindow::lightoff());
  // Through the window: a press on the shown page's button clicks it.
  w().pressAt(112 + 15, 171 + 24);
  EXPECT_EQ(state(0, 1), std::make_pair(true, true));
  EXPECT_EQ(status(), "Not Running") << "a click writes no text";
}

TEST_F(EditingTest, StepKeysAndClicksAgreeInEitherOrder) {
  // The step keys act on the row chosen in this popup. Choosing row 1 instead of the default 0
  // lets the check on row 0 below show that the choice is honoured.
  get<plat::PopupMenu>("instselect").setListIndex(1);
  editing::Keys(w(), 3);
  EXPECT_EQ(state(1, 3), std::make_pair(true, true));
  step(1, 3).click();
  EXPECT_EQ(state(1, 3), std::make_pair(false, false));
  step(1, 3).click();
  // The step is on again after the click above, so the key has to switch it off. Key and click
  // must therefore share one state, since a key with a memory of its own would be out of step by
  // now.
  editing::Keys(w(), 3);
  EXPECT_EQ(state(1, 3), std::make_pair(false, false));
  EXPECT_EQ(state(0, 3), std::make_pair(false, false)) << "only the selected row";
  // Fields that disagree: the pressed state decides, the lamp follows.
  step(1, 4).setValue(true);
  // Pressed is true and the lamp is dark, so flipping the pressed state gives false for both.
  // Flipping the lamp would have given true.
  editing::Keys(w(), 4);
  EXPECT_EQ(state(1, 4), std::make_pair(false, false));
  step(1, 5).setIcon(mainwindow::lighton());
  // This is the opposite disagreement: the lamp is lit but the button is not pressed, so the key
  // switches both on. Together with step 4 it rules out a toggle that goes by the lamp.
  editing::Keys(w(), 5);
  EXPECT_EQ(state(1, 5), std::make_pair(true, true));
}

TEST_F(EditingTest, ClearingSwitchesEveryStepOffAndNothingElse) {
  // This lights a diagonal, row 0 step 1, row 1 step 2 and so on, so each row has something to
  // clear and a clear of the shown row alone would fail.
  for (int row = 0; row < mainwindow::kRowCount; ++row) step(row, row + 1).click();
  // The controls from here to the bassline page are moved off their starting values, since a clear
  // that reset one of them would otherwise go unnoticed.
  get<plat::PopupMenu>("instselect").setListIndex(3);
  get<plat::PopupMenu>("patchmenu").setListIndex(4);
  get<plat::Slider>("tempo").setValue(200);
  get<plat::PopupMenu>("note5").setListIndex(7);
  get<plat::PagePanel>("PagePanel2").setValue(5);
  get<plat::PushButton>("userclear").click();
  for (int row = 0; row < mainwindow::kRowCount; ++row)
    for (int n = 1; n <= mainwindow::kStepCount; ++n) ASSERT_EQ(state(row, n), std::make_pair(false, false));
  EXPECT_EQ(status(), "Cleared");
  // The grid's page was never set directly. It is 3 because it followed the instrument popup, and
  // the clear must leave it there.
  EXPECT_EQ(get<plat::PagePanel>("PagePanel1").value(), 3);
  EXPECT_EQ(get<plat::PopupMenu>("patchmenu").listIndex(), 4);
  EXPECT_EQ(get<plat::Slider>("tempo").value(), 200);
  EXPECT_EQ(get<plat::PopupMenu>("note5").listIndex(), 7);
  EXPECT_EQ(get<plat::PagePanel>("PagePanel2").value(), 5);
}

TEST_F(EditingTest, TheInstrumentPopupTurnsTheGridsPage) {
  // Setting the index from code runs the popup's change handling just as a user's choice does, and
  // that is what turns the page.
  get<plat::PopupMenu>("instselect").setListIndex(8);
  EXPECT_EQ(get<plat::PagePanel>("PagePanel1").value(), 8);
  EXPECT_TRUE(w().isShown(step(8, 1)));
  EXPECT_FALSE(w().isShown(step(0, 1)));
  get<plat::PopupMenu>("instselect").setListIndex(42);  // refused by the popup
  // Page 8 was reached first so that a refused index can be told from one that falls back to the
  // first page.
  EXPECT_EQ(get<plat::PagePanel>("PagePanel1").value(), 8);
}

// One row of the key table: the keys in the order they go down, the last being the one the event
// names, and a check that receives the running fixture.
struct KeyCase {
  const char* what;
  std::vector<int> held;
  std::function<void(EditingTest&)> check;
};

// All cases share one window, so the loop restores the controls they read before each press. A new
// case that reads some other control needs that control restored there too.
TEST_F(EditingTest, TheKeyMapActsOnTheFirstHeldKeyOfItsTable) {
  using T = EditingTest;
  const std::vector<KeyCase> cases = {
      {"1 toggles step 1 of the shown row",
       {key::Digit1},
       [](T& t) { EXPECT_EQ(t.state(0, 1), std::make_pair(true, true)); }},
      {"I toggles step 16", {key::I}, [](T& t) { EXPECT_EQ(t.state(0, 16), std::make_pair(true, true)); }},
      {"holding 1 and pressing 2 toggles step 1 again",
       {key::Digit1, key::Digit2},
       [](T& t) {
         // The loop switches step 1 on beforehand. The map then finds the held 1 ahead of the
         // newly pressed 2, so step 1 goes off and step 2 is never reached.
         EXPECT_EQ(t.state(0, 1), std::make_pair(false, false));
         EXPECT_EQ(t.state(0, 2), std::make_pair(false, false));
       }},
      {"Shift with a main-row digit toggles, no \"Save to?\"",
       {key::Shift, key::Digit5},
       [](T& t) {
         EXPECT_EQ(t.state(0, 5), std::make_pair(true, true));
         EXPECT_NE(t.status(), "Save to?");
       }},
      {"Shift alone asks where to save", {key::Shift}, [](T& t) { EXPECT_EQ(t.status(), "Save to?"); }},
      {"Shift with the left arrow only asks",
       {key::RightShift, key::LeftArrow},
       [](T& t) {
         // Shift takes the event for itself here. The arrow is held and is even the key the event
         // names, yet the bassline page stays at 0 instead of wrapping to 15.
         EXPECT_EQ(t.status(), "Save to?");
         EXPECT_EQ(t.get<plat::PagePanel>("PagePanel2").value(), 0);
       }},
      {"delete (backspace) clears", {key::Delete}, [](T& t) { EXPECT_EQ(t.status(), "Cleared"); }},
      {"forward delete does nothing", {key::ForwardDelete}, [](T& t) { EXPECT_NE(t.status(), "Cleared"); }},
      {"= is faster by 5",
       {key::Equal},
       [](T& t) {
         // The slider holds a period, so faster means a smaller value: 150 - 5 = 145. The readout
         // is checked as well because it is a separate control that has to follow.
         EXPECT_EQ(t.get<plat::Slider>("tempo").value(), 145);
         EXPECT_EQ(t.get<plat::StaticText>("statustext").text(), "145");
       }},
      {"- is slower by 5", {key::Minus}, [](T& t) { EXPECT_EQ(t.get<plat::Slider>("tempo").value(), 155); }},
      {"C chooses Low Tom and its page",
       {key::C},
       [](T& t) {
         EXPECT_EQ(t.get<plat::PopupMenu>("instselect").listIndex(), 2);
         EXPECT_EQ(t.get<plat::PagePanel>("PagePanel1").value(), 2);
       }},
      {"slash chooses Cowbell", {key::Slash}, [](T& t) { EXPECT_EQ(t.get<plat::PagePanel>("PagePanel1").value(), 9); }},
      {"backslash chooses Amen Brother",
       {key::Backslash},
       [](T& t) {
         EXPECT_EQ(t.get<plat::PopupMenu>("patchmenu").text(), "Amen Brother");
         EXPECT_EQ(t.get<plat::StaticText>("patchname").text(), "JUNGLE");
       }},
      {"keypad + selects the next bank",
       {key::KeypadPlus},
       [](T& t) { EXPECT_EQ(t.get<plat::PopupMenu>("bankname").text(), "b2"); }},
      {"keypad - stops at b1",
       {key::KeypadMinus},
       [](T& t) { EXPECT_EQ(t.get<plat::PopupMenu>("bankname").text(), "b1"); }},
      {"the right arrow steps the bassline page",
       {key::RightArrow},
       [](T& t) { EXPECT_EQ(t.get<plat::PagePanel>("PagePanel2").value(), 1); }},
      {"the left arrow wraps to page 16",
       {key::LeftArrow},
       [](T& t) { EXPECT_EQ(t.get<plat::PagePanel>("PagePanel2").value(), 15); }},
      {"keypad 4 and 6 are not the arrows, NumLock or not",
       {key::Keypad4},
       [](T& t) { EXPECT_EQ(t.get<plat::PagePanel>("PagePanel2").value(), 0); }},
      {"an unmapped key does nothing",
       {key::O},
       [](T& t) {
         // The status is compared with the text set before the press, so any message written by
         // the key would show.
         EXPECT_EQ(t.status(), "Not Running");
         EXPECT_EQ(t.state(0, 1), std::make_pair(false, false));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case from the window as built.
    editing::ClearPattern(w());
    // This must come after ClearPattern, which leaves "Cleared" in the status line. In the other
    // order the delete case would pass without its key doing anything, and the forward delete case
    // would fail.
    get<plat::StaticText>("StaticText4").setText("Not Running");
    get<plat::Slider>("tempo").setValue(150);
    get<plat::PopupMenu>("instselect").setListIndex(0);
    get<plat::PopupMenu>("bankname").setListIndex(0);
    get<plat::PagePanel>("PagePanel2").setValue(0);
    // The case is picked out by the start of its description, so rewording that text drops this
    // preparation and turns the expected result round.
    if (std::string(c.what).starts_with("holding 1")) press({key::Digit1});  // step 1 on first
    press(c.held);
    c.check(*this);
  }
}

// What the user sees of everything a key of the main window can change. As
// built, but for bank b2 (so that both bank keys show a change) and the
// Cowbell's step 16 lit (so that a clear, a load and a store show one).
struct Seen {
  // The defaults describe the start of every case, so a table row names just the fields its key
  // changes and the rest are still compared.
  std::string instrument = "Bass Drum";           // the instrument popup
  std::set<std::pair<int, int>> lit = {{9, 16}};  // {row, step} of each lit lamp
  std::string kit = "TR606";                      // the kit popup
  std::string tempo = "150";                      // the tempo readout
  std::string bank = "b2";                        // the bank popup
  int basslinePage = 0;                           // the bassline's step page, 0 for step 1
  std::string status = "Not Running";             // the status line
  bool running = false;                           // Run pressed
  // The slot of the bank whose file now holds the grid; -1 for more than one
  // changed, or one changed to anything else.
  int storedSlot = 0;
  // The defaulted comparison covers each field, so one added later is checked for all keys without
  // further work. It must then also be filled in seen().
  bool operator==(const Seen&) const = default;
};

// GoogleTest finds this overload by argument type and uses it when two snapshots differ. Lamps
// print as row/step, so the starting one reads 9/16.
void PrintTo(const Seen& s, std::ostream* os) {
  *os << "{" << s.instrument << ", lit";
  for (const auto& [row, step] : s.lit) *os << " " << row << "/" << step;
  *os << ", " << s.kit << ", tempo " << s.tempo << ", " << s.bank << ", page " << s.basslinePage << ", \"" << s.status
      << "\"" << (s.running ? ", running" : "") << ", stored in slot " << s.storedSlot << "}";
}

// A row gives the held keys in the order pressed and the complete snapshot expected afterwards,
// including what must not have moved.
struct EveryKeyCase {
  const char* key;  // as the user names it
  std::vector<int> held;
  Seen seen;
};

// Adds the nine pattern files of bank b2 to the window's state. startAsSeen puts controls and
// files into the state that a default Seen describes, and seen() reads both back, so these two and
// the defaults have to be changed together.
class KeyMapTest : public EditingTest {
 protected:
  std::filesystem::path slotFile(int slot) {
    return workingDir() / "Pattern Files" / "b2" / ("pattern" + std::to_string(slot));
  }
  // A pattern file with these {row, step} on.
  static std::string patternOf(const std::set<std::pair<int, int>>& on) {
    std::string bytes;
    for (int row = 0; row < mainwindow::kRowCount; ++row)
      for (int n = 1; n <= mainwindow::kStepCount; ++n) bytes += on.count({row, n}) ? "1\n" : "0\n";
    return bytes;
  }
  // Slot n of bank b2 holds the Snare's step n.
  static std::string slotPattern(int slot) { return patternOf({{1, slot}}); }

  void startAsSeen() {
    // Run is disabled while the pattern plays, so this stops what an earlier case started. It
    // comes before the status text is set because stopping may write there.
    if (!get<plat::PushButton>("runpattern").enabled()) get<plat::PushButton>("stoppattern").click();
    editing::ClearPattern(w());
    // A click flips the step, so it lights the lamp only because the grid has just been cleared.
    step(9, 16).click();
    get<plat::PopupMenu>("instselect").setListIndex(0);
    get<plat::PopupMenu>("patchmenu").setListIndex(0);
    get<plat::Slider>("tempo").setValue(150);
    // Index 1 is b2, the bank whose files slotFile names. At b1 the key for the previous bank
    // would have nothing to change.
    get<plat::PopupMenu>("bankname").setListIndex(1);
    get<plat::PagePanel>("PagePanel2").setValue(0);
    get<plat::StaticText>("StaticText4").setText("Not Running");
    std::filesystem::create_directories(slotFile(1).parent_path());
    // Writing all nine files again undoes a store made by the case before. Each temporary stream
    // is closed at the end of its statement, so the bytes are in the file before a key is pressed.
    for (int slot = 1; slot <= 9; ++slot) std::ofstream(slotFile(slot), std::ios::binary) << slotPattern(slot);
  }

  Seen seen() {
    Seen s;
    s.instrument = get<plat::PopupMenu>("instselect").text();
    // The default already contains the Cowbell's step 16, which would be reported as lit even
    // after a clear if it stayed in the set.
    s.lit.clear();
    for (int row = 0; row < mainwindow::kRowCount; ++row)
      for (int n = 1; n <= mainwindow::kStepCount; ++n)
        if (step(row, n).icon() == mainwindow::lighton()) s.lit.insert({row, n});
    s.kit = get<plat::PopupMenu>("patchmenu").text();
    s.tempo = get<plat::StaticText>("statustext").text();
    s.bank = get<plat::PopupMenu>("bankname").text();
    s.basslinePage = get<plat::PagePanel>("PagePanel2").value();
    s.status = status();
    s.running = !get<plat::PushButton>("runpattern").enabled();
    // This has to follow the reading of the lamps, since a stored file is recognised by comparing
    // it with the grid in s.lit.
    for (int slot = 1; slot <= 9; ++slot) {
      std::ifstream in(slotFile(slot), std::ios::binary);
      std::stringstream bytes;
      bytes << in.rdbuf();
      // A file that is missing or cannot be opened reads as empty, which differs from its starting
      // pattern and so counts as changed.
      if (bytes.str() == slotPattern(slot)) continue;
      // The first changed file that matches the grid sets its slot, say 4. A second one finds 4
      // instead of 0 and gives -1, and since -1 is not 0 either, no later file can replace it.
      s.storedSlot = s.storedSlot == 0 && bytes.str() == patternOf(s.lit) ? slot : -1;
    }
    return s;
  }
};

// Every key the main window answers, each from the same start, against the
// whole of what the user sees: its own effect, and nothing else moved.
TEST_F(KeyMapTest, EveryKeyDoesWhatItsKeyIsFor) {
  const std::set<std::pair<int, int>> cowbell16 = {{9, 16}};
  // Expected lamps for a step key: the Cowbell's step stays and step n of row 0 joins it, because
  // the start shows the Bass Drum.
  const auto bassDrumStep = [&](int n) {
    auto lit = cowbell16;
    lit.insert({0, n});
    return lit;
  };
  // Z and J choose what is already chosen, so their rows equal the start and check only that
  // nothing moves. A load replaces the whole grid, so the Cowbell's step is gone from those rows,
  // while a store leaves the lamps as they were.
  const std::vector<EveryKeyCase> cases = {
      // The step keys switch a step of the instrument shown.
      {"1", {key::Digit1}, {.lit = bassDrumStep(1)}},
      {"2", {key::Digit2}, {.lit = bassDrumStep(2)}},
      {"3", {key::Digit3}, {.lit = bassDrumStep(3)}},
      {"4", {key::Digit4}, {.lit = bassDrumStep(4)}},
      {"5", {key::Digit5}, {.lit = bassDrumStep(5)}},
      {"6", {key::Digit6}, {.lit = bassDrumStep(6)}},
      {"7", {key::Digit7}, {.lit = bassDrumStep(7)}},
      {"8", {key::Digit8}, {.lit = bassDrumStep(8)}},
      {"Q", {key::Q}, {.lit = bassDrumStep(9)}},
      {"W", {key::W}, {.lit = bassDrumStep(10)}},
      {"E", {key::E}, {.lit = bassDrumStep(11)}},
      {"R", {key::R}, {.lit = bassDrumStep(12)}},
      {"T", {key::T}, {.lit = bassDrumStep(13)}},
      {"Y", {key::Y}, {.lit = bassDrumStep(14)}},
      {"U", {key::U}, {.lit = bassDrumStep(15)}},
      {"I", {key::I}, {.lit = bassDrumStep(16)}},
      // The instrument keys.
      {"Z", {key::Z}, {.instrument = "Bass Drum"}},
      {"X", {key::X}, {.instrument = "Snare"}},
      {"C", {key::C}, {.instrument = "Low Tom"}},
      {"V", {key::V}, {.instrument = "High Tom"}},
      {"B", {key::B}, {.instrument = "Cymbal"}},
      {"N", {key::N}, {.instrument = "Open Hi-Hat"}},
      {"M", {key::M}, {.instrument = "Closed Hi-Hat"}},
      {",", {key::Comma}, {.instrument = "Rimshot"}},
      {".", {key::Period}, {.instrument = "Clap"}},
      {"/", {key::Slash}, {.instrument = "Cowbell"}},
      // The kit keys.
      {"J", {key::J}, {.kit = "TR606"}},
      {"K", {key::K}, {.kit = "TR909"}},
      {"L", {key::L}, {.kit = "TR808"}},
      {";", {key::Semicolon}, {.kit = "TR707"}},
      {"'", {key::Quote}, {.kit = "LinnDrum"}},
      {"\\", {key::Backslash}, {.kit = "Amen Brother"}},
      // Run, the tempo, the clear.
      {"Return", {key::Return}, {.running = true}},
      {"keypad Enter", {key::KeypadEnter}, {.running = true}},
      {"Space", {key::Space}, {.running = true}},
      {"=", {key::Equal}, {.tempo = "145"}},
      {"-", {key::Minus}, {.tempo = "155"}},
      {"Backspace", {key::Delete}, {.lit = {}, .status = "Cleared"}},
      // The bank, the loads and the stores.
      {"keypad +", {key::KeypadPlus}, {.bank = "b3"}},
      {"keypad -", {key::KeypadMinus}, {.bank = "b1"}},
      {"keypad 1", {key::Keypad1}, {.lit = {{1, 1}}, .status = "Loaded"}},
      {"keypad 2", {key::Keypad2}, {.lit = {{1, 2}}, .status = "Loaded"}},
      {"keypad 3", {key::Keypad3}, {.lit = {{1, 3}}, .status = "Loaded"}},
      {"keypad 4", {key::Keypad4}, {.lit = {{1, 4}}, .status = "Loaded"}},
      {"keypad 5", {key::Keypad5}, {.lit = {{1, 5}}, .status = "Loaded"}},
      {"keypad 6", {key::Keypad6}, {.lit = {{1, 6}}, .status = "Loaded"}},
      {"keypad 7", {key::Keypad7}, {.lit = {{1, 7}}, .status = "Loaded"}},
      {"keypad 8", {key::Keypad8}, {.lit = {{1, 8}}, .status = "Loaded"}},
      {"keypad 9", {key::Keypad9}, {.lit = {{1, 9}}, .status = "Loaded"}},
      {"Shift+keypad 1", {key::Shift, key::Keypad1}, {.status = "Saved", .storedSlot = 1}},
      {"Shift+keypad 2", {key::Shift, key::Keypad2}, {.status = "Saved", .storedSlot = 2}},
      {"Shift+keypad 3", {key::Shift, key::Keypad3}, {.status = "Saved", .storedSlot = 3}},
      {"Shift+keypad 4", {key::Shift, key::Keypad4}, {.status = "Saved", .storedSlot = 4}},
      {"Shift+keypad 5", {key::Shift, key::Keypad5}, {.status = "Saved", .storedSlot = 5}},
      {"Shift+keypad 6", {key::Shift, key::Keypad6}, {.status = "Saved", .storedSlot = 6}},
      {"Shift+keypad 7", {key::Shift, key::Keypad7}, {.status = "Saved", .storedSlot = 7}},
      {"Shift+keypad 8", {key::Shift, key::Keypad8}, {.status = "Saved", .storedSlot = 8}},
      {"Shift+keypad 9", {key::Shift, key::Keypad9}, {.status = "Saved", .storedSlot = 9}},
      // The bassline's step pages.
      {"left arrow", {key::LeftArrow}, {.basslinePage = 15}},
      {"right arrow", {key::RightArrow}, {.basslinePage = 1}},
  };
  for (const auto& c : cases) {
    startAsSeen();
    // An assertion, not an expectation: if the start is wrong the test ends here, before a
    // leftover of one case can be blamed on the next key.
    ASSERT_EQ(seen(), Seen{}) << "the start";
    press(c.held);
    // A store finishes after the key press returns, so the files and the status line are read only
    // once it has reached the disk and reported. For keys that store nothing this changes no
    // result.
    settleStores();
    EXPECT_EQ(seen(), c.seen) << c.key;
  }
}

TEST_F(EditingTest, TheBankKeysStopAtBothEnds) {
  // Nine steps lead from b1 to b10, so twelve presses run past the end. A bank that wrapped round
  // would show b3 here instead.
  for (int i = 0; i < 12; ++i) press({key::KeypadPlus});
  EXPECT_EQ(get<plat::PopupMenu>("bankname").text(), "b10");
  for (int i = 0; i < 12; ++i) press({key::KeypadMinus});
  EXPECT_EQ(get<plat::PopupMenu>("bankname").text(), "b1");
}

TEST_F(EditingTest, TheTempoKeysStayWithinTheSlidersRangeAndPeriodsFollowWhileRunning) {
  get<plat::PushButton>("runpattern").click();
  // From 150 in steps of 5 the slider reaches 0 after 30 presses, and the last ten must leave it
  // there.
  for (int i = 0; i < 40; ++i) press({key::Equal});
  EXPECT_EQ(get<plat::Slider>("tempo").value(), 0);
  EXPECT_EQ(get<plat::Timer>("Timer5").periodMs(), 0);
  // Sixty presses lead from 0 to 300, so ten more try to pass the top.
  for (int i = 0; i < 70; ++i) press({key::Minus});
  EXPECT_EQ(get<plat::Slider>("tempo").value(), 300);
  // A different timer is read than at the other end, to show that the new period reaches more than
  // one step of the ring.
  EXPECT_EQ(get<plat::Timer>("Timer16").periodMs(), 300);
  int armed = 0;
  // The modes are summed and not merely counted, so a total of 1 means that a single step timer is
  // armed, in mode 1, and the others are off. A stopped ring would give 0, and two running at once
  // at least 2.
  for (int n = 1; n <= mainwindow::kStepCount; ++n) armed += get<plat::Timer>(mainwindow::stepTimerName(n)).mode();
  EXPECT_EQ(armed, 1) << "still running: at period 0 the ring turned with the loop";
}

TEST(KeyCodes, FollowThePhysicalKeysOfAPcKeyboard) {
  // Linux input codes (X11 key code minus 8).
  const std::vector<std::pair<int, int>> cases = {
      {14, key::Delete},          // Backspace is the "delete" key
      {111, key::ForwardDelete},  // the PC's Delete is forward delete
      {75, key::Keypad4},         // keypad 4, whatever NumLock says
      {77, key::Keypad6},        {105, key::LeftArrow},  {106, key::RightArrow}, {2, key::Digit1},
      {79, key::Keypad1},        {73, key::Keypad9},     {13, key::Equal},       {12, key::Minus},
      {78, key::KeypadPlus},     {74, key::KeypadMinus}, {42, key::Shift},       {54, key::RightShift},
      {43, key::Backslash},      {40, key::Quote},       {53, key::Slash},
  };
  // The result is optional, and an empty one never equals a key, so a code missing from the
  // mapping fails here too.
  for (const auto& [linux, mac] : cases) EXPECT_EQ(plat::keyFromLinuxCode(linux), mac) << linux;
  EXPECT_FALSE(plat::keyFromLinuxCode(0).has_value());
  EXPECT_TRUE(plat::isModifierKey(key::Shift));
  EXPECT_FALSE(plat::isModifierKey(key::Digit1));
}

}  // namespace
