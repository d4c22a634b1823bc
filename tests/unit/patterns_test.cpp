// The pattern store and load: the file a store leaves, byte for byte; what a
// load makes of any file; the failures, which leave the old file and the grid
// as they were; and which key stores or loads which slot.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "app/startup.h"
#include "app/topwindow.h"
#include "fixture.h"
#include "mainwindow/grid.h"
#include "mainwindow/pictures.h"
#include "patterns/pattern_file.h"
#include "patterns/patterns.h"

namespace {

namespace fs = std::filesystem;
namespace key = plat::key;
using Lines = std::set<int>;

// Indexed by slot number, so entry 0 is only a filler and loops over it start at 1. The codes are
// listed one by one, so nothing here relies on them being consecutive.
constexpr int kSlotKeys[10] = {0,
                               key::Keypad1,
                               key::Keypad2,
                               key::Keypad3,
                               key::Keypad4,
                               key::Keypad5,
                               key::Keypad6,
                               key::Keypad7,
                               key::Keypad8,
                               key::Keypad9};

// Binary mode keeps CR and NUL bytes as they are. A file that cannot be opened gives an empty
// string, which never equals the 320 bytes of a stored pattern.
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Replaces any old content. The temporary stream closes at the end of the statement, so the bytes
// can be read back on the next line. It makes no folder and reports no failure.
void writeFile(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// What a store must leave: "1" on the given lines, LF after every line.
std::string patternBytes(const Lines& on) {
  // The result is 160 lines of two bytes, 320 in all; {2} gives "0\n1\n0\n" and so on. A number
  // outside 1 to 160 is ignored.
  std::string bytes;
  for (int line = 1; line <= 160; ++line) bytes += on.count(line) ? "1\n" : "0\n";
  return bytes;
}

// Names that begin with a dot are listed too, so a temporary file left by a store shows up. A
// missing folder throws, so callers check for one first where it may be gone.
std::set<std::string> namesIn(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

// Runs the whole application on a scratch folder with all ten banks. Tests act through press and
// click, which turn the loop and wait for stores, and then compare the files, the recorded status
// texts and the grid's pressed and lit states.
class PatternTest : public testing_support::PlatformTest {
 protected:
  // The observer goes on after StartUp, so texts set during the start are not recorded and a test
  // begins with its own.
  void SetUp() override {
    for (int b = 1; b <= 10; ++b) fs::create_directories(bank(b));
    app::StartUp();
    get<plat::StaticText>("StaticText4").setObserver([this](std::uint16_t tag) {
      if (tag == plat::StaticText::Text) texts_.push_back(status());
    });
  }

  plat::Window& w() { return app::topwindow(); }
  template <class C>
  C& get(const std::string& name) {
    return w().control<C>(name);
  }
  // Steps are addressed by their line in the file, so one Lines set describes both the bytes on
  // disk and the grid.
  plat::BevelButton& stepOfLine(int line) { return get<plat::BevelButton>(patterns::stepButtonOfLine(line)); }

  fs::path root() const { return workingDir() / "Pattern Files"; }
  fs::path bank(int b) const { return root() / ("b" + std::to_string(b)); }
  // file(4, 3) is "Pattern Files/b4/pattern3" under the working folder.
  fs::path file(int b, int slot) const { return bank(b) / ("pattern" + std::to_string(slot)); }

  // The menu counts from 0 and banks from 1: bank 4 is index 3.
  void selectBank(int b) { get<plat::PopupMenu>("bankname").setListIndex(b - 1); }
  // Keys held down, then a key-down event, as the view delivers it; then a
  // store it made has reached the disk and reported.
  void press(const std::vector<int>& held) {
    // The event passed to keyDown is empty, so the keys can only be learned from the keyboard's
    // state. They must therefore be down before the turn and may be cleared only after it.
    for (int k : held) platform_.keyboard().press(k);
    loop_.post([this] { w().keyDown({}); });
    loop_.turn();
    platform_.keyboard().clear();
    settleStores();
  }
  void click(const std::string& button) {
    loop_.post([this, button] { get<plat::BevelButton>(button).click(); });
    loop_.turn();
    settleStores();
  }
  // Lights the lines' steps as the user does, with a click each.
  void clickOn(const Lines& lines) {
    // A click toggles, so a line that is already on would go off. Tests that need an exact grid
    // press Delete first.
    for (int line : lines) stepOfLine(line).click();
  }

  // Pressed and lit are separate states of a button and can differ, so each has its own reader:
  // this one asks for the value, litLines for the picture.
  Lines pressedLines() {
    Lines on;
    for (int line = 1; line <= 160; ++line)
      if (stepOfLine(line).value()) on.insert(line);
    return on;
  }
  Lines litLines() {
    Lines on;
    for (int line = 1; line <= 160; ++line)
      if (stepOfLine(line).icon() == mainwindow::lighton()) on.insert(line);
    return on;
  }

  std::string status() { return get<plat::StaticText>("StaticText4").text(); }
  std::string readout() { return get<plat::StaticText>("statustext").text(); }
  // Hands over the list and empties it, so the next call returns only what was shown in between.
  // Tests also call it just to drop the texts of their preparation.
  std::vector<std::string> takeTexts() { return std::exchange(texts_, {}); }
  // Beeps since the last call: the beep is the mixer's slot 0.
  int beeps() {
    // The mixer starts a sound only as output is rendered, so time moves on and is rendered before
    // the events are counted. The whole queue is drained, other slots included, so a second call
    // does not count the same beep again.
    loop_.advanceMs(100);
    renderToNow();
    int n = 0;
    plat::audio::MixEvent e;
    while (engine_.mixer().takeEvent(e)) n += e.kind == plat::audio::MixEvent::Kind::Started && e.slot == 0;
    return n;
  }

  std::vector<std::string> texts_;
};

// ---- the reader ----

struct ReaderCase {
  const char* what;
  std::string bytes;
  Lines on;
};

TEST(PatternReader, OnlyALineThatIsExactlyOneSwitchesItsStepOn) {
  std::string twoHundred;
  for (int line = 1; line <= 200; ++line) twoHundred += line > 160 || line == 7 ? "1\n" : "0\n";
  const std::vector<ReaderCase> cases = {
      {"an empty file", "", {}},
      {"a short file", "1\n0\n1\n", {1, 3}},
      {"200 lines: the 161st and later are never read", twoHundred, {7}},
      {"a blank before or after, a leading zero, an empty line", " 1\n1 \n01\n\n1\n", {5}},
      {"a final 1 without a line end", "0\n1", {2}},
      {"CRLF", "1\r\n0\r\n1\r\n", {1, 3}},
      {"a lone CR", "1\r0\r1\r", {1, 3}},
      {"CRLF then a lone CR: an empty line between", "1\r\n\r1\n", {1, 3}},
      {"an overlong line of ones, cut short, is not 1; the next line still is", std::string(5000, '1') + "\n1\n", {2}},
      {"a NUL after the 1", std::string("1\0\n1\n", 5), {2}},
      {"what a store writes", patternBytes({1, 146, 160}), {1, 146, 160}},
  };
  // The process number keeps test runs at the same time from sharing the file.
  const fs::path path = fs::temp_directory_path() / ("pattern-reader-" + std::to_string(getpid()));
  for (const auto& c : cases) {
    writeFile(path, c.bytes);
    const auto in = patterns::openPatternFile(plat::FolderItem(path));
    ASSERT_NE(in, nullptr) << c.what;
    const auto steps = patterns::readPatternLines(*in);
    ASSERT_TRUE(steps.has_value()) << c.what;
    Lines on;
    for (int line = 1; line <= 160; ++line)
      if ((*steps)[static_cast<std::size_t>(line - 1)]) on.insert(line);
    EXPECT_EQ(on, c.on) << c.what;
  }
  fs::remove(path);
}

TEST(PatternNames, OnlyTheTenBanksAndNineSlotsAreJoinedIntoAPath) {
  for (const char* bank : {"b1", "b5", "b10"}) EXPECT_TRUE(patterns::isBankName(bank)) << bank;
  // The whole name must match. That keeps separators and ".." out of the path, and spellings such
  // as "b01" or "B1" do not stand for a bank.
  for (const char* bank : {"", "b", "b0", "b01", "b11", "B1", "b1 ", "..", "b1/..", "../b1", "/b1", "bb"})
    EXPECT_FALSE(patterns::isBankName(bank)) << bank;
  for (const char* name : {"pattern1", "pattern9"}) EXPECT_TRUE(patterns::isPatternFileName(name)) << name;
  for (const char* name : {"pattern", "pattern0", "pattern10", "pattern01", "Pattern1", "pattern1/..", "../pattern1"})
    EXPECT_FALSE(patterns::isPatternFileName(name)) << name;
}

// ---- store and load through the keys and the buttons ----

TEST_F(PatternTest, EverySlotRoundTripsThroughTheKeypad) {
  for (int slot = 1; slot <= 9; ++slot) {
    SCOPED_TRACE("slot " + std::to_string(slot));
    const int b = slot + 1;  // b2 to b10: each bank its own folder
    selectBank(b);
    // A step of every row, the slot's own line, and cb2 (line 146).
    const Lines on = {slot, 16 + slot, 40, 64, 65, 82, 100, 128, 129, 146, 160};
    press({key::Delete});
    clickOn(on);
    takeTexts();
    press({key::Shift, kSlotKeys[slot]});
    EXPECT_EQ(takeTexts(), (std::vector<std::string>{"Save to?", "Saving", "Saved"}));
    EXPECT_EQ(readFile(file(b, slot)), patternBytes(on));
    // Every slot here has a bank to itself, so the folder must hold this one file and no temporary
    // one.
    EXPECT_EQ(namesIn(bank(b)), (std::set<std::string>{"pattern" + std::to_string(slot)}));

    press({key::Delete});
    stepOfLine(150).click();  // a step set by hand never survives a load
    takeTexts();
    press({kSlotKeys[slot]});
    EXPECT_EQ(takeTexts(), (std::vector<std::string>{"Working", "Cleared", "Loading", "Loaded"}));
    EXPECT_EQ(pressedLines(), on);
    EXPECT_EQ(litLines(), on);
    EXPECT_EQ(beeps(), 0);
  }
  // Successful stores and loads leave the readout alone, so it still shows the tempo.
  EXPECT_EQ(readout(), "150");
}

TEST_F(PatternTest, EverySlotRoundTripsThroughTheSaveButtonAndTheLoadButtons) {
  for (int slot = 1; slot <= 9; ++slot) {
    SCOPED_TRACE("slot " + std::to_string(slot));
    const int b = 10 - slot;  // b9 down to b1
    selectBank(b);
    get<plat::PopupMenu>("patternnumber").setListIndex(slot - 1);
    // slot * 17 runs from 17 to 153: always within the 160 lines, never 146, and different for
    // each slot.
    const Lines on = {slot * 17, 146};
    press({key::Delete});
    clickOn(on);
    click("save1");
    EXPECT_EQ(status(), "Saved");
    EXPECT_EQ(readFile(file(b, slot)), patternBytes(on));
    // The key writes the same file for the same bank and slot.
    fs::remove(file(b, slot));
    press({key::Shift, kSlotKeys[slot]});
    EXPECT_EQ(readFile(file(b, slot)), patternBytes(on));

    press({key::Delete});
    click("load" + std::to_string(slot));
    EXPECT_EQ(status(), "Loaded");
    EXPECT_EQ(pressedLines(), on);
    EXPECT_EQ(litLines(), on);
  }
}

TEST_F(PatternTest, TheStoreWritesPressedStatesOfEveryRowNotLamps) {
  get<plat::PopupMenu>("instselect").setListIndex(4);  // whichever page is shown
  stepOfLine(20).setValue(true);                       // pressed, lamp off
  stepOfLine(30).setIcon(mainwindow::lighton());       // lit, not pressed
  stepOfLine(160).click();
  // An older, longer file of other content leaves nothing behind.
  writeFile(file(1, 1), std::string(500, '1'));
  writeFile(file(1, 2), "keep");
  press({key::Shift, key::Keypad1});
  // The old file had 500 bytes and a pattern has 320, so writing over it without cutting it short
  // would leave 180 ones at the end.
  EXPECT_EQ(readFile(file(1, 1)), patternBytes({20, 160}));
  EXPECT_EQ(readFile(file(1, 2)), "keep") << "only the slot's own file";
  EXPECT_EQ(namesIn(bank(1)), (std::set<std::string>{"pattern1", "pattern2"})) << "no new file left beside it";
  EXPECT_EQ(pressedLines(), (Lines{20, 160})) << "a store changes no step";
  EXPECT_EQ(litLines(), (Lines{30, 160}));
}

TEST_F(PatternTest, AStoreSweepsOnlyTheLeftoversOfTheBanksOwnFiles) {
  for (const char* name : {".pattern4.new-Ab3xYz", ".notes.txt.new-abc123", ".pattern10.new-abcdef"})
    testing_support::writeLeftover(bank(1) / name);
  press({key::Shift, key::Keypad1});
  // A store into slot 1 also removes the leftover of slot 4 in the same bank. The other two stay,
  // because notes.txt and pattern10 are not names of slot files.
  EXPECT_EQ(namesIn(bank(1)), (std::set<std::string>{".notes.txt.new-abc123", ".pattern10.new-abcdef", "pattern1"}));
}

TEST_F(PatternTest, ALoadRightAfterAStoreReadsItAndFollowsItsReport) {
  clickOn({3, 146});
  takeTexts();
  // Both keys in one turn of the loop: the load comes while the store may
  // still be on its way to the disk, before its report's turn.
  loop_.post([this] {
    platform_.keyboard().press(key::Shift);
    platform_.keyboard().press(key::Keypad3);
    w().keyDown({});
    platform_.keyboard().clear();
    get<plat::BevelButton>(patterns::stepButtonOfLine(3)).click();  // off again, after the store read it
    // The keyboard was cleared in between, so this event sees keypad 3 without Shift and loads.
    // Step 3 has just been switched off, so it can only come back from the stored file.
    platform_.keyboard().press(key::Keypad3);
    w().keyDown({});
    platform_.keyboard().clear();
  });
  loop_.turn();
  settleStores();
  // "Saved" comes before "Working": the load waits for the store's report, though both keys came
  // in one turn.
  EXPECT_EQ(takeTexts(),
            (std::vector<std::string>{"Save to?", "Saving", "Saved", "Working", "Cleared", "Loading", "Loaded"}));
  EXPECT_EQ(pressedLines(), (Lines{3, 146}));
  EXPECT_EQ(readout(), "150");
}

TEST_F(PatternTest, KeypadPrecedence) {
  for (int slot = 6; slot <= 9; ++slot) writeFile(file(1, slot), patternBytes({slot}));
  struct Case {
    const char* what;
    std::vector<int> held;
    Lines grid;      // after the key
    int storedSlot;  // the slot whose file now holds the grid before the key, or 0
  };
  const std::vector<Case> cases = {
      {"Shift with keypad 7 stores slot 7", {key::Shift, key::Keypad7}, {1, 2}, 7},
      {"right Shift with keypad 9 stores slot 9", {key::RightShift, key::Keypad9}, {1, 2}, 9},
      {"keypad 6 and 7 held load 6", {key::Keypad6, key::Keypad7}, {6}, 0},
      {"keypad 8 (0x5B) loads 8", {key::Keypad8}, {8}, 0},
      {"keypad 7 loads 7", {key::Keypad7}, {7}, 0},
  };
  for (const auto& c : cases) {
    for (int slot = 6; slot <= 9; ++slot) writeFile(file(1, slot), patternBytes({slot}));
    press({key::Delete});
    clickOn({1, 2});
    press(c.held);
    EXPECT_EQ(pressedLines(), c.grid) << c.what;
    for (int slot = 6; slot <= 9; ++slot)
      EXPECT_EQ(readFile(file(1, slot)), patternBytes(slot == c.storedSlot ? Lines{1, 2} : Lines{slot}))
          << c.what << ", slot " << slot;
  }
}

// ---- failures ----

TEST_F(PatternTest, AStoreThatCannotWriteLeavesTheOldFileAndShowsBankFail) {
  struct Case {
    const char* what;
    std::function<void()> make;
    std::function<void()> check;  // the old state is still there
  };
  const std::vector<Case> cases = {
      {"a missing bank folder", [&] { fs::remove_all(bank(4)); }, [&] { EXPECT_FALSE(fs::exists(bank(4))); }},
      {"a missing Pattern Files folder", [&] { fs::remove_all(root()); }, [&] { EXPECT_FALSE(fs::exists(root())); }},
      {"a bank that is a file",
       [&] {
         fs::remove_all(bank(4));
         writeFile(bank(4), "x");
       },
       [&] { EXPECT_EQ(readFile(bank(4)), "x"); }},
      {"a folder in the file's place", [&] { fs::create_directories(file(4, 3) / "inner"); },
       [&] { EXPECT_TRUE(fs::is_directory(file(4, 3) / "inner")); }},
      {"a read-only file",
       [&] {
         writeFile(file(4, 3), "old");
         fs::permissions(file(4, 3), fs::perms::owner_read | fs::perms::group_read);
       },
       [&] { EXPECT_EQ(readFile(file(4, 3)), "old"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(root());
    // Builds the folders anew, since the row before may have removed them or put a file in their
    // place.
    for (int b = 1; b <= 10; ++b) fs::create_directories(bank(b));
    c.make();
    // A tempo change writes over the readout. Going back from 160 to 150 wipes the "Bank fail" of
    // the previous row, so this row has to produce its own.
    get<plat::Slider>("tempo").setValue(150);
    selectBank(4);
    press({key::Delete});
    clickOn({5, 146});
    takeTexts();
    press({key::Shift, key::Keypad3});
    EXPECT_EQ(takeTexts(), (std::vector<std::string>{"Save to?", "Saving"}));
    EXPECT_EQ(readout(), "Bank fail");
    EXPECT_EQ(beeps(), 0) << "a store never beeps";
    c.check();
    // Some rows leave no bank folder or a file in its place, and namesIn would throw on those.
    if (fs::is_directory(bank(4))) {
      for (const auto& name : namesIn(bank(4))) EXPECT_EQ(name, "pattern3") << "nothing left beside it";
    }
    EXPECT_EQ(pressedLines(), (Lines{5, 146}));
    // The Save/Overwrite button fails the same way.
    get<plat::PopupMenu>("patternnumber").setListIndex(2);
    // Wipes the "Bank fail" left by the key, so the button must write it again.
    get<plat::Slider>("tempo").setValue(160);
    click("save1");
    EXPECT_EQ(status(), "Saving");
    EXPECT_EQ(readout(), "Bank fail");
    c.check();
  }
}

TEST_F(PatternTest, BankFailStaysInTheReadoutUntilTheTempoChanges) {
  fs::remove_all(bank(1));
  press({key::Shift, key::Keypad1});
  EXPECT_EQ(readout(), "Bank fail");
  selectBank(2);
  press({key::Shift, key::Keypad1});
  EXPECT_EQ(status(), "Saved");
  EXPECT_EQ(readout(), "Bank fail") << "a later store does not restore it";
  // This key changes the tempo, and the new figure takes the place of the message.
  press({key::Equal});
  EXPECT_EQ(readout(), "145");
}

TEST_F(PatternTest, ASlotOutsideOneToNineIsNeverJoinedIntoAPath) {
  // kSlotKeys has no key for slots 10 and 0, so Save and Load are called directly. A failed store
  // reports in the readout, a failed load in the status text.
  patterns::Save(w(), 10);
  EXPECT_EQ(readout(), "Bank fail");
  EXPECT_FALSE(fs::exists(bank(1) / "pattern10"));
  // The file exists and would light step 1, so the load can fail only because the slot number is
  // refused.
  writeFile(bank(1) / "pattern0", patternBytes({1}));
  patterns::Load(w(), 0);
  EXPECT_EQ(status(), "Bank fail");
  EXPECT_EQ(pressedLines(), Lines{});
}

TEST_F(PatternTest, ALoadThatFailsLeavesTheGridAsItWas) {
  struct Case {
    const char* what;
    std::function<void()> make;
    const char* text;
    int beeps;
    bool asAnotherUser = false;  // for whom a folder's permissions count, as root's do not
  };
  // Another user may reach the banks, and b3 is readable by all until a row
  // takes that away.
  const auto openToAll = [&] {
    // 0711 lets another user pass through the working folder without listing it; the folders below
    // can be both entered and listed.
    fs::permissions(workingDir(), fs::perms(0711));
    fs::permissions(root(), fs::perms(0755));
    fs::permissions(bank(3), fs::perms(0755));
    fs::permissions(file(3, 1), fs::perms(0644));
  };
  // "Pttn fail" without a beep is kept for a slot with no entry in a readable bank. Anything else
  // is "Bank fail" with one beep, even a link to nothing, whose name is present though its target
  // is not. The pipe has no writer, so a plain blocking open for reading would hang on it.
  const std::vector<Case> cases = {
      {"no file in the slot", [] {}, "Pttn fail", 0},
      {"no file in the slot, for another user", openToAll, "Pttn fail", 0, true},
      {"a bank folder that cannot be read",
       [&] {
         // Everything is opened first, so the bank's own permissions are the only obstacle in this
         // row.
         openToAll();
         fs::permissions(bank(3), fs::perms::none);
       },
       "Bank fail", 1, true},
      {"a missing bank folder", [&] { fs::remove_all(bank(3)); }, "Bank fail", 1},
      {"a missing Pattern Files folder", [&] { fs::remove_all(root()); }, "Bank fail", 1},
      {"a folder in the file's place", [&] { fs::create_directories(file(3, 2)); }, "Bank fail", 1},
      {"a pipe in the file's place", [&] { ASSERT_EQ(mkfifo(file(3, 2).c_str(), 0644), 0); }, "Bank fail", 1},
      {"a link to nothing", [&] { fs::create_symlink(bank(3) / "absent", file(3, 2)); }, "Bank fail", 1},
      // A disk image behind a link, say: refused once 160 lines' bound is read.
      {"a 1 GiB file without a line end", [&] { testing_support::makeSparseFile(file(3, 2), std::uintmax_t{1} << 30); },
       "Bank fail", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(root());
    for (int b = 1; b <= 10; ++b) fs::create_directories(bank(b));
    writeFile(file(3, 1), patternBytes({1, 2, 3}));  // other slots are not read
    c.make();
    selectBank(3);
    press({key::Delete});
    clickOn({4, 146});
    // Pressed but not lit, so the checks below can tell whether a failed load left each of the two
    // states alone.
    stepOfLine(9).setValue(true);
    takeTexts();
    // Drops any beep from before, so the count after the key belongs to this load.
    beeps();
    // The counter covers this thread alone and is taken after the preparation, so the difference
    // is what the load read.
    const std::uint64_t before = testing_support::bytesReadByThisThread();
    {
      std::optional<testing_support::AsAnotherUser> user;
      // Made just for the rows that need it, and it lives only in this block, so the checks that
      // follow run after it is gone.
      if (c.asAnotherUser) user.emplace();
      if (user && !user->unprivileged()) {
        std::printf("not shown here, where root cannot give up its powers: %s\n", c.what);
        continue;
      }
      press({key::Keypad2});
    }
    // The limit is 1 MiB, while the largest file here has 1 GiB, so reading it to the end would go
    // far past it.
    EXPECT_LT(testing_support::bytesReadByThisThread() - before, 1u << 20)
        << "the file is read no further than its bound";
    // "Working" and "Cleared" are missing because the load fails before it clears the grid, which
    // is why the steps below are still there.
    EXPECT_EQ(takeTexts(), (std::vector<std::string>{"Loading", c.text}));
    EXPECT_EQ(beeps(), c.beeps);
    EXPECT_EQ(pressedLines(), (Lines{4, 9, 146}));
    EXPECT_EQ(litLines(), (Lines{4, 146}));
  }
}

TEST_F(PatternTest, AMissingBankFailsEverySlotWithABeep) {
  fs::remove_all(bank(6));
  selectBank(6);
  // The steps clicked add up over the rounds, so only the current one is looked up. beeps()
  // empties the queue, so each round must bring exactly one of its own.
  for (int slot = 1; slot <= 9; ++slot) {
    stepOfLine(slot).click();
    press({kSlotKeys[slot]});
    EXPECT_EQ(status(), "Bank fail") << slot;
    EXPECT_EQ(beeps(), 1) << slot;
    EXPECT_EQ(pressedLines().count(slot), 1u) << slot;
  }
}

TEST(PatternWriter, AnExceptionMidwayAbandonsTheNewFile) {
  const fs::path dir = fs::temp_directory_path() / ("pattern-writer-" + std::to_string(getpid()));
  fs::create_directories(dir);
  writeFile(dir / "pattern1", "old");
  EXPECT_THROW(patterns::writePatternFile(
                   plat::FolderItem(dir / "pattern1"),
                   [](int line) -> bool {
                     if (line == 100) throw plat::NilObjectException("cb4");
                     return true;
                   },
                   [](bool) { ADD_FAILURE() << "an abandoned store reports nothing"; }),
               plat::NilObjectException);
  EXPECT_EQ(readFile(dir / "pattern1"), "old");
  EXPECT_EQ(namesIn(dir), std::set<std::string>{"pattern1"});
  fs::remove_all(dir);
}

// ---- a load without the lit lamp picture ----

// A store that has every picture but the lit lamp, and a pattern1 in bank b1.
class PatternLoadWithoutLamp : public ::testing::Test {
 protected:
  // The picture store must be incomplete before the platform is made from it, so this builds its
  // own folders and platform. The platform ends with this call, so whatever the tests check is
  // copied into members first.
  void load(const Lines& litLines) {
    const fs::path store = work_.path() / "store";
    fs::create_directories(store / "picture");
    fs::create_directory_symlink(fs::path(QV_RESOURCE_DIR) / "sound", store / "sound");
    // Only these two pictures are copied, which leaves the lit lamp out; the sounds are linked so
    // that the beep can still play.
    for (const char* kept : {"168.png", "170.png"})
      fs::copy_file(fs::path(QV_RESOURCE_DIR) / "picture" / kept, store / "picture" / kept);
    fs::create_directories(work_.path() / "Pattern Files" / "b1");
    writeFile(work_.path() / "Pattern Files" / "b1" / "pattern1", patternBytes(litLines));

    plat::Platform platform({.loop = &loop_,
                             .audio = &engine_,
                             .resourceDir = store,
                             .workingDir = work_.path(),
                             .errorSink = [](std::string_view) {}});
    app::StartUp();
    plat::Window& w = app::topwindow();
    // cb2 is not in either test's pattern, so whether it stays pressed shows if the load cleared
    // the grid.
    w.control<plat::BevelButton>("cb2").setValue(true);
    // The lambda refers to a local window, which is sound because the turn on the next line runs
    // it before load returns.
    loop_.post([&] { patterns::Load(w, 1); });
    loop_.turn();
    status_ = w.control<plat::StaticText>("StaticText4").text();
    cb2_ = w.control<plat::BevelButton>("cb2").value();
    button1_ = w.control<plat::BevelButton>("button1").value();
    loop_.advanceMs(100);
    output_.renderUntilTime(loop_.now());
    plat::audio::MixEvent e;
    while (engine_.mixer().takeEvent(e)) beeps_ += e.kind == plat::audio::MixEvent::Kind::Started && e.slot == 0;
  }

  testing_support::ScratchFolder work_;
  plat::VirtualLoop loop_;
  // Must be declared before output_, which is built from this engine's mixer.
  plat::audio::MixerEngine engine_{44100};
  plat::audio::OfflineOutput output_{engine_.mixer()};
  std::string status_;
  bool cb2_ = false, button1_ = false;
  int beeps_ = 0;
};

TEST_F(PatternLoadWithoutLamp, APatternThatLightsStepsFailsAsForAMissingBankAndLeavesTheGrid) {
  load({1, 2});
  EXPECT_EQ(status_, "Bank fail");
  EXPECT_TRUE(cb2_) << "the grid is not cleared";
  EXPECT_FALSE(button1_);
  EXPECT_EQ(beeps_, 1);
}

// With no step to light the lamp picture is not needed, so its absence does not stop the load.
TEST_F(PatternLoadWithoutLamp, APatternThatLightsNoStepLoads) {
  load({});
  EXPECT_EQ(status_, "Loaded");
  EXPECT_FALSE(cb2_) << "the grid is cleared";
  EXPECT_EQ(beeps_, 0);
}

}  // namespace
