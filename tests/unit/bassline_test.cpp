// The bassline on the headless platform: the piano keyboard and the step
// pages driven by presses at the controls' places, Clear, and the bassline
// files written, read back and refused.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "app/startup.h"
#include "app/topwindow.h"
#include "fixture.h"
#include "mainwindow/grid.h"

namespace {

namespace fs = std::filesystem;
using plat::audio::MixEvent;
using Notes = std::vector<int>;

class BasslineTest : public testing_support::PlatformTest {
 protected:
  void SetUp() override { app::StartUp(); }

  plat::Window& w() { return app::topwindow(); }
  template <class C>
  C& get(const std::string& name) {
    return w().control<C>(name);
  }
  plat::PopupMenu& popup(int step) { return get<plat::PopupMenu>(mainwindow::notePopupName(step)); }
  int page() { return get<plat::PagePanel>("PagePanel2").value(); }

  // A mouse press as the view delivers it, inside an event of the loop;
  // then a store it made has reached the disk and reported.
  void pressAt(int x, int y) {
    loop_.post([this, x, y] { w().pressAt(x, y); });
    loop_.turn();
    settleStores();
  }
  // A press in the middle of a control: a click on a button, a key press.
  void press(const std::string& name) {
    auto& c = get<plat::RectControl>(name);
    pressAt(c.left() + c.width() / 2, c.top() + c.height() / 2);
  }

  Notes notes() {
    Notes n;
    for (int step = 1; step <= mainwindow::kStepCount; ++step) n.push_back(popup(step).listIndex());
    return n;
  }
  void setNotes(const Notes& n) {
    for (int step = 1; step <= mainwindow::kStepCount; ++step)
      popup(step).setListIndex(n[static_cast<std::size_t>(step - 1)]);
  }
  void chooseSlot(int slot) { get<plat::PopupMenu>("patternlist").setListIndex(slot - 1); }

  fs::path file(const std::string& name) { return workingDir() / name; }
  void writeFile(const std::string& name, const std::string& bytes) {
    std::ofstream(file(name), std::ios::binary) << bytes;
  }
  std::string readFile(const std::string& name) {
    std::ifstream in(file(name), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Everything in the working folder, so a left-over temporary file shows.
  std::vector<std::string> folderListing() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(workingDir())) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  // Beeps since the last call: the beep is the engine's first sound, slot 0.
  // The clock moves on past the beep, so the next one is a play of its own.
  int beeps() {
    output_.renderUntilTime(loop_.now() + engine_.leadNs() + 1'000'000);
    loop_.advanceMs(500);
    int n = 0;
    MixEvent e;
    while (engine_.mixer().takeEvent(e)) n += e.kind == MixEvent::Kind::Started && e.slot == 0;
    return n;
  }
};

// Note indexes written by Save for a note line, one decimal line each.
std::string fileOf(const Notes& n) {
  std::string bytes;
  for (int note : n) bytes += std::to_string(note) + "\n";
  return bytes;
}

const Notes kNone(16, 0);
const Notes kSevens(16, 7);

// ---- the piano keyboard and the pages ----

TEST_F(BasslineTest, EachPianoKeyWritesItsNoteIntoTheStepOfThePageShownOnly) {
  const std::vector<std::string> keys = {"button171", "button211",  "button311",  "button411",
                                         "button511", "button611",  "button711",  "button811",
                                         "button911", "button1011", "button1111", "button1211"};
  // Page 0 as built, page 4 after four ">", page 15 after "<" from page 0.
  const std::vector<std::pair<std::vector<std::string>, int>> routes = {
      {{}, 0},
      {{"stepfwd11", "stepfwd11", "stepfwd11", "stepfwd11"}, 4},
      {{"stepfwd11", "stepback11", "stepback11"}, 15}};
  for (const auto& [route, shown] : routes) {
    get<plat::PagePanel>("PagePanel2").setValue(0);
    for (const auto& button : route) press(button);
    ASSERT_EQ(page(), shown);
    for (std::size_t i = 0; i < keys.size(); ++i) {
      setNotes(kNone);
      press(keys[i]);
      Notes expected = kNone;
      expected[static_cast<std::size_t>(shown)] = static_cast<int>(i) + 1;
      EXPECT_EQ(notes(), expected) << keys[i] << " on page " << shown;
      EXPECT_EQ(page(), shown);
    }
  }
  // A second key on the same page replaces the first; the same key again
  // changes nothing.
  setNotes(kNone);
  press("button511");
  press("button1211");
  press("button1211");
  EXPECT_EQ(popup(16).listIndex(), 12);
  EXPECT_EQ(beeps(), 0) << "a key plays no sound";
}

TEST_F(BasslineTest, APressWhereADarkKeyOverlapsALightOneGoesToTheDarkKey) {
  // The light keys reach up to 308, the dark ones down to 316.
  struct Case {
    int x, y, note;
  } cases[] = {
      {325, 312, 2},   // C2 over the right edge of C
      {345, 312, 2},   // C2 over the left edge of D
      {530, 315, 11},  // A2 over A, on its last row
      {325, 316, 1},   // just below the dark key: C
      {315, 312, 1},   // in the band but left of C2: C
      {400, 312, 5},   // E has no dark key to its right
  };
  for (const auto& c : cases) {
    setNotes(kNone);
    pressAt(c.x, c.y);
    EXPECT_EQ(popup(1).listIndex(), c.note) << c.x << "," << c.y;
  }
}

TEST_F(BasslineTest, PagesStepByOneAndWrapBothWaysWithoutTouchingANote) {
  setNotes({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 1, 2, 3, 4});
  const Notes before = notes();
  for (int i = 1; i <= 16; ++i) {
    press("stepfwd11");
    EXPECT_EQ(page(), i % 16) << "after " << i << " x >";
  }
  for (int i = 1; i <= 16; ++i) {
    press("stepback11");
    EXPECT_EQ(page(), (16 - i) % 16) << "after " << i << " x <";
  }
  EXPECT_EQ(notes(), before);
}

TEST_F(BasslineTest, TheArrowKeysStepThePagesAsTheButtonsDo) {
  auto& pages = get<plat::PagePanel>("PagePanel2");
  const std::pair<const char*, int> pairs[] = {{"stepfwd11", plat::key::RightArrow},
                                               {"stepback11", plat::key::LeftArrow}};
  for (const auto& [button, key] : pairs) {
    for (int from = 0; from < 16; ++from) {
      pages.setValue(from);
      press(button);
      const int byButton = page();
      pages.setValue(from);
      platform_.keyboard().press(key);
      loop_.post([this] { w().keyDown({}); });
      loop_.turn();
      platform_.keyboard().clear();
      EXPECT_EQ(page(), byButton) << button << " from page " << from;
    }
  }
}

TEST_F(BasslineTest, ClearSetsEveryNoteToNoneAndNothingElse) {
  setNotes(kSevens);
  get<plat::PagePanel>("PagePanel2").setValue(4);
  get<plat::PopupMenu>("basslineinstr1").setListIndex(2);
  chooseSlot(2);
  writeFile("bassline2", fileOf(kSevens));
  press("BevelButton3");
  EXPECT_EQ(notes(), kNone);
  EXPECT_EQ(page(), 4);
  EXPECT_EQ(get<plat::PopupMenu>("basslineinstr1").listIndex(), 2);
  EXPECT_EQ(get<plat::PopupMenu>("patternlist").listIndex(), 1);
  EXPECT_EQ(readFile("bassline2"), fileOf(kSevens));
  EXPECT_EQ(folderListing(), std::vector<std::string>{"bassline2"});
}

// ---- Save ----

TEST_F(BasslineTest, SaveWritesTheNoteLineByteForByte) {
  // A new window: sixteen "0" lines, 32 bytes.
  press("savebutt1");
  EXPECT_EQ(readFile("bassline1"), "0\n0\n0\n0\n0\n0\n0\n0\n0\n0\n0\n0\n0\n0\n0\n0\n");

  // C on step 1, E on step 5, B on step 16, into slot 3 over a longer file.
  writeFile("bassline3", std::string(40, '9') + "\r\n" + fileOf(kSevens) + fileOf(kSevens));
  Notes line = kNone;
  line[0] = 1, line[4] = 5, line[15] = 12;
  setNotes(line);
  get<plat::PagePanel>("PagePanel2").setValue(6);
  chooseSlot(3);
  press("savebutt1");
  EXPECT_EQ(readFile("bassline3"), "1\n0\n0\n0\n5\n0\n0\n0\n0\n0\n0\n0\n0\n0\n0\n12\n");
  EXPECT_EQ(readFile("bassline1"), fileOf(kNone)) << "another slot's file is left alone";
  EXPECT_EQ(folderListing(), (std::vector<std::string>{"bassline1", "bassline3"}));
  EXPECT_EQ(notes(), line);
  EXPECT_EQ(page(), 6);
  EXPECT_EQ(get<plat::PopupMenu>("patternlist").listIndex(), 2);
  EXPECT_EQ(beeps(), 0);
}

TEST_F(BasslineTest, SaveClearAndLoadBringBackEachSlotsNotes) {
  const std::vector<std::pair<std::string, Notes>> slots = {
      {"patt111", {1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0, 8, 9}},
      {"patt211", {10, 11, 12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
      {"patt311", {12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 12, 12, 0, 3}},
  };
  for (int slot = 1; slot <= 3; ++slot) {
    setNotes(slots[static_cast<std::size_t>(slot - 1)].second);
    chooseSlot(slot);
    press("savebutt1");
  }
  chooseSlot(2);
  get<plat::PagePanel>("PagePanel2").setValue(4);
  for (const auto& [button, saved] : slots) {
    press("BevelButton3");
    press(button);
    EXPECT_EQ(notes(), saved) << button;
    press(button);
    EXPECT_EQ(notes(), saved) << button << " twice";
  }
  EXPECT_EQ(page(), 4) << "a load leaves the page shown";
  EXPECT_EQ(get<plat::PopupMenu>("patternlist").listIndex(), 1) << "and the slot chosen for Save";
  EXPECT_EQ(beeps(), 0);
}

TEST_F(BasslineTest, SaveSweepsOnlyTheLeftoversOfItsOwnFiles) {
  // The start folder is often the user's home.
  for (const char* name : {".bashrc.new-qwerty", ".config.new-123456", ".bassline2.new-Ab3xYz"})
    testing_support::writeLeftover(file(name));
  press("savebutt1");
  EXPECT_EQ(folderListing(), (std::vector<std::string>{".bashrc.new-qwerty", ".config.new-123456", "bassline1"}));
}

// ---- reading a file ----

TEST_F(BasslineTest, OnlyTheExactTextsOneToTwelveAreNotes) {
  const std::vector<std::pair<std::string, int>> lines = {
      {"10", 10}, {"11", 11}, {"12", 12}, {"1", 1}, {"9", 9}, {"01", 0},  {" 1", 0}, {"1 ", 0},
      {"+1", 0},  {"13", 0},  {"", 0},    {"0", 0}, {"C", 0}, {"1\t", 0}, {"-1", 0}, {"100", 0},
  };
  std::string bytes;
  Notes expected;
  for (const auto& [text, note] : lines) bytes += text + "\n", expected.push_back(note);
  writeFile("bassline1", bytes);
  setNotes(kSevens);
  press("patt111");
  EXPECT_EQ(notes(), expected);
}

TEST_F(BasslineTest, ShortLongAndForeignFilesReadSixteenLines) {
  const std::string overlong(5000, '1');
  const struct {
    const char* what;
    std::string bytes;
    Notes expected;
  } cases[] = {
      {"empty", "", kNone},
      {"five lines", "1\n2\n3\n4\n5\n", {1, 2, 3, 4, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"twenty lines",
       fileOf({3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 4}) + "5\n5\n5\n5\n",
       {3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 4}},
      {"CRLF", "1\r\n2\r\n\r\n12\r\n", {1, 2, 0, 12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"lone CR", "1\r2\r\r12\r", {1, 2, 0, 12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"no final line end",
       "0\n0\n0\n0\n0\n0\n0\n0\n0\n0\n0\n0\n0\n0\n0\n12",
       {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 12}},
      {"an overlong line is one line", overlong + "\n3\n", {0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    writeFile("bassline2", c.bytes);
    setNotes(kSevens);
    press("patt211");
    EXPECT_EQ(notes(), c.expected) << c.what;
  }
  EXPECT_EQ(beeps(), 0);
}

TEST_F(BasslineTest, WhatCannotBeReadLeavesTheNotesAndNeverHangs) {
  ASSERT_TRUE(fs::create_directory(file("bassline2")));
  ASSERT_EQ(::mkfifo(file("bassline3").c_str(), 0644), 0);
  fs::create_symlink(workingDir() / "nowhere", file("bassline1"));
  const struct {
    const char* button;
    const char* what;
    int beeps;
  } cases[] = {
      {"patt111", "a link to nothing", 1},
      {"patt211", "a folder", 1},
      {"patt311", "a pipe with no writer", 1},
  };
  setNotes(kSevens);
  get<plat::PagePanel>("PagePanel2").setValue(9);
  for (const auto& c : cases) {
    ::alarm(10);  // a load that blocks ends the run here instead of hanging it
    press(c.button);
    ::alarm(0);
    EXPECT_EQ(notes(), kSevens) << c.what;
    EXPECT_EQ(beeps(), c.beeps) << c.what;
  }
  EXPECT_EQ(page(), 9);

  // A 1 GiB file without a line end (a disk image behind a link) is refused
  // once its sixteen lines' bound is read, not read to its end.
  fs::remove(file("bassline2"));
  testing_support::makeSparseFile(file("bassline2"), std::uintmax_t{1} << 30);
  const std::uint64_t before = testing_support::bytesReadByThisThread();
  press("patt211");
  EXPECT_LT(testing_support::bytesReadByThisThread() - before, 1u << 20);
  EXPECT_EQ(notes(), kSevens);
  EXPECT_EQ(beeps(), 1);

  // A slot never stored is not a fault: no beep.
  fs::remove(file("bassline1"));
  press("patt111");
  EXPECT_EQ(notes(), kSevens);
  EXPECT_EQ(beeps(), 0);
  EXPECT_TRUE(errors_.empty());
}

TEST_F(BasslineTest, WhatThisUserMayNotReadLeavesTheNotesAndBeeps) {
  const Notes stored = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 1, 2, 3, 4};
  writeFile("bassline1", fileOf(stored));
  const struct {
    const char* what;
    fs::perms folder, file;
    Notes expected;
    int beeps;
  } cases[] = {
      {"a file all may read", fs::perms(0711), fs::perms(0644), stored, 0},
      {"a file without read permission", fs::perms(0711), fs::perms::none, kSevens, 1},
      {"a start folder that cannot be searched, where the file may be", fs::perms::none, fs::perms(0644), kSevens, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::permissions(file("bassline1"), c.file);
    fs::permissions(workingDir(), c.folder);
    setNotes(kSevens);
    {
      // As another user, for whom permissions count as root's do not.
      testing_support::AsAnotherUser user;
      if (!user.unprivileged()) GTEST_SKIP() << "root cannot give up its powers over files here";
      press("patt111");
    }
    fs::permissions(workingDir(), fs::perms::owner_all);
    EXPECT_EQ(notes(), c.expected);
    EXPECT_EQ(beeps(), c.beeps);
  }
}

// ---- a store that cannot be made ----

TEST_F(BasslineTest, AFailedSaveKeepsTheOldFileWholeAndBeeps) {
  const std::string old = fileOf({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 1, 2, 3, 4});
  writeFile("bassline1", old);
  fs::permissions(file("bassline1"), fs::perms::owner_read | fs::perms::group_read);
  ASSERT_TRUE(fs::create_directory(file("bassline2")));
  setNotes(kSevens);

  chooseSlot(1);
  press("savebutt1");
  EXPECT_EQ(readFile("bassline1"), old) << "a read-only file is not replaced";
  EXPECT_EQ(beeps(), 1);

  chooseSlot(2);
  press("savebutt1");
  EXPECT_TRUE(fs::is_directory(file("bassline2"))) << "a folder in the file's place stays";
  EXPECT_EQ(beeps(), 1);
  EXPECT_EQ(folderListing(), (std::vector<std::string>{"bassline1", "bassline2"})) << "no new file is left behind";

  // The working folder itself gone: nothing can be made there.
  fs::permissions(file("bassline1"), fs::perms::owner_all);
  fs::remove_all(workingDir());
  chooseSlot(3);
  press("savebutt1");
  EXPECT_FALSE(fs::exists(workingDir()));
  EXPECT_EQ(beeps(), 1);

  EXPECT_EQ(notes(), kSevens);
  EXPECT_TRUE(errors_.empty()) << "no other message";
}

}  // namespace
