// The step sequencer on the virtual clock and the offline output: what one
// step plays and in which order, the ring, Run, Stop and the tempo.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <optional>

#include "app/startup.h"
#include "app/topwindow.h"
#include "fixture.h"
#include "kit_rows.h"
#include "mainwindow/grid.h"
#include "mainwindow/pictures.h"
#include "sound/effects_window.h"
#include "sound/kits.h"

namespace {

namespace key = plat::key;
using plat::audio::MixEvent;
using sound::Item;
using sound::Row;

class SequencerTest : public testing_support::PlatformTest {
 protected:
  void SetUp() override { app::StartUp(); }

  plat::Window& w() { return app::topwindow(); }
  template <class C>
  C& get(const std::string& name) {
    return w().control<C>(name);
  }

  void light(Row row, int step, bool on = true) {
    auto& b = get<plat::BevelButton>(mainwindow::stepButtonName(static_cast<int>(row), step));
    b.setIcon(on ? mainwindow::lighton() : mainwindow::lightoff());
    b.setValue(on);
  }
  void click(const std::string& button) {
    loop_.post([this, button] { get<plat::PushButton>(button).click(); });
    loop_.turn();
  }
  // A key pressed in a window with `held` down, as the view delivers it.
  void type(plat::Window& window, int code, const std::vector<int>& held = {}, bool autoRepeat = false) {
    for (int k : held) platform_.keyboard().press(k);
    platform_.keyboard().press(code);
    loop_.post([&window, code, autoRepeat] { window.keyDown({.code = code, .autoRepeat = autoRepeat}); });
    loop_.turn();
    platform_.keyboard().clear();
  }
  bool running() { return armedCount() == 1; }
  int mode(int step) { return get<plat::Timer>(mainwindow::stepTimerName(step)).mode(); }
  int armedCount() {
    int n = 0;
    for (int s = 1; s <= 16; ++s) n += mode(s) == 1;
    return n;
  }

  // "play X" / "stop X" for each sound started or stopped since the last
  // call, by item name, in the order the step asked for them.
  std::vector<std::string> trace() {
    std::map<int, std::string> names;
    for (int i = 0; i < sound::kItemCount; ++i) {
      const auto item = static_cast<Item>(i);
      // Only items already loaded: asking would load the rest.
      if (auto s = loadedSound(item)) names[s->slot()] = std::string(sound::itemName(item));
    }
    std::vector<std::string> out;
    MixEvent e;
    renderToNow();
    while (engine_.mixer().takeEvent(e))
      out.push_back(std::string(e.kind == MixEvent::Kind::Started ? "play " : "stop ") + names[e.slot]);
    return out;
  }
  plat::SoundRef loadedSound(Item item) { return sound::soundItem(item); }

  // Runs until step `step` has fired, from Run.
  void runThrough(int steps) {
    for (int i = 0; i < steps; ++i) loop_.advanceMs(get<plat::Slider>("tempo").value());
  }
};

struct StepCase {
  const char* what;
  std::vector<Row> lit;
  int voice;
  int note;
  std::vector<std::string> expected;
};

TEST_F(SequencerTest, OneStepPlaysTheNoteThenTheLitRowsInGridOrder) {
  const std::vector<StepCase> cases = {
      {"an empty column", {}, 0, 0, {}},
      {"a full column",
       {Row::BassDrum, Row::Snare, Row::LowTom, Row::HighTom, Row::Cymbal, Row::OpenHiHat, Row::ClosedHiHat,
        Row::Rimshot, Row::Clap, Row::Cowbell},
       0,
       0,
       {"play BASS", "play SNARE", "play LT", "play HT", "play CYM", "play OPENHAT", "stop OPENHAT", "play CLOSEDHAT",
        "play minimalrimshot", "play minimalclap", "play minimalcowbell"}},
      {"both hi-hats: the closed one chokes the open one",
       {Row::OpenHiHat, Row::ClosedHiHat},
       0,
       0,
       {"play OPENHAT", "stop OPENHAT", "play CLOSEDHAT"}},
      {"a Piano note", {Row::BassDrum}, 0, 1, {"play cp", "play BASS"}},
      {"a Bass note", {}, 1, 10, {"play a"}},
      {"a Bleep note", {}, 2, 12, {"play b1"}},
      {"no voice selected plays Bleep", {}, 7, 2, {"play c21"}},
  };
  for (const auto& c : cases) {
    for (int r = 0; r < mainwindow::kRowCount; ++r) light(static_cast<Row>(r), 1, false);
    for (Row r : c.lit) light(r, 1);
    // The popup takes no index past its items; none selected (-1) is the
    // other voice index it can hold, and it too means Bleep.
    get<plat::PopupMenu>("basslineinstr1").setListIndex(c.voice < 3 ? c.voice : -1);
    get<plat::PopupMenu>("note").setListIndex(c.note);
    trace();
    click("runpattern");
    runThrough(1);
    EXPECT_EQ(trace(), c.expected) << c.what;
    EXPECT_EQ(get<plat::StaticText>("StaticText4").text(), "Step 1") << c.what;
    EXPECT_EQ(armedCount(), 1) << c.what;
    EXPECT_EQ(mode(2), 1) << c.what;
    click("stoppattern");
    loop_.advanceMs(3000);  // let every sound end
  }
}

TEST_F(SequencerTest, RunStartsStepOneOnePeriodLaterAndTheRingWraps) {
  click("runpattern");
  EXPECT_EQ(mode(1), 1);
  for (int s = 1; s <= 16; ++s) EXPECT_EQ(get<plat::Timer>(mainwindow::stepTimerName(s)).periodMs(), 150);
  EXPECT_FALSE(get<plat::PushButton>("runpattern").enabled());
  EXPECT_TRUE(get<plat::PushButton>("stoppattern").isDefault());
  EXPECT_EQ(get<plat::StaticText>("StaticText4").text(), "Not Running");
  loop_.advanceMs(149);
  EXPECT_EQ(get<plat::StaticText>("StaticText4").text(), "Not Running");
  loop_.advanceMs(1);
  EXPECT_EQ(get<plat::StaticText>("StaticText4").text(), "Step 1");
  EXPECT_EQ(get<plat::Canvas>("Canvas1").backdrop(), mainwindow::lighton());
  EXPECT_EQ(get<plat::Canvas>("Canvas16").backdrop(), mainwindow::lightoff());
  loop_.advanceMs(150 * 15);
  EXPECT_EQ(get<plat::StaticText>("StaticText4").text(), "Step 16");
  EXPECT_EQ(mode(1), 1);
  loop_.advanceMs(150);
  EXPECT_EQ(get<plat::StaticText>("StaticText4").text(), "Step 1");
  EXPECT_EQ(get<plat::Canvas>("Canvas16").backdrop(), mainwindow::lightoff());
  EXPECT_EQ(armedCount(), 1);
}

// An output at rest takes the server's start (up to a second or two) to
// play again: Run wakes it, so that the wait comes before step 1 and its
// light, not between the light and the sound.
TEST_F(SequencerTest, RunWakesAnOutputAtRestBeforeStepOne) {
  std::optional<plat::Nanos> wokenAt;
  engine_.mixer().setWaker([&] { wokenAt = loop_.now(); });
  loop_.advanceMs(10);
  renderToNow();  // the start-up's commands taken: an output rests only with none waiting
  ASSERT_TRUE(engine_.mixer().fallAsleep());
  const plat::Nanos pressedAt = loop_.now();
  click("runpattern");
  ASSERT_TRUE(wokenAt) << "Run left the output at rest";
  EXPECT_EQ(*wokenAt, pressedAt);
  EXPECT_EQ(get<plat::StaticText>("StaticText4").text(), "Not Running");
  engine_.mixer().setWaker({});
}

// An output rests after a minute with nothing to play; a Run with no step
// lit has nothing to play, but a step may be lit at any moment: each step
// tells the output that sounds are coming, so that it stays ready and the
// step lit after a long while is heard with its light.
TEST_F(SequencerTest, EveryStepOfARunKeepsTheOutputReadyLitOrNot) {
  const auto stepFrames = static_cast<std::int64_t>(0.150 * 44100);
  click("runpattern");
  for (int step = 0; step < 20; ++step) {
    loop_.advanceMs(150);
    renderToNow();
    EXPECT_LE(engine_.mixer().unusedFrames(), 2 * stepFrames) << "step " << step;
  }
  EXPECT_EQ(engine_.mixer().quietFrames(), engine_.mixer().renderedFrames()) << "nothing sounded";
  click("stoppattern");
  loop_.advanceMs(2000);
  renderToNow();
  EXPECT_GT(engine_.mixer().unusedFrames(), 10 * stepFrames) << "a stopped Run keeps nothing ready";
}

TEST_F(SequencerTest, RunTwiceStartsNoSecondChain) {
  click("runpattern");
  // Run's Action arriving while Timer1 is armed (the button is disabled, but
  // the handler must hold on its own).
  loop_.post([this] { get<plat::PushButton>("runpattern").raise("Action"); });
  loop_.turn();
  loop_.advanceMs(150 * 5);
  EXPECT_EQ(armedCount(), 1);
  EXPECT_EQ(get<plat::StaticText>("StaticText4").text(), "Step 5");
}

struct StopCase {
  const char* what;
  double runForMs;  // < 0: Stop before any Run
  const char* lastLight;
};

TEST_F(SequencerTest, StopEndsTheRingWheneverItComes) {
  const std::vector<StopCase> cases = {
      {"before any Run", -1, nullptr},
      {"between Run and step 1", 100, nullptr},
      {"mid-loop", 150 * 7, "Canvas7"},
  };
  for (const auto& c : cases) {
    if (c.runForMs >= 0) {
      click("runpattern");
      loop_.advanceMs(c.runForMs);
    }
    click("stoppattern");
    EXPECT_EQ(armedCount(), 0) << c.what;
    EXPECT_TRUE(get<plat::PushButton>("runpattern").enabled()) << c.what;
    EXPECT_FALSE(get<plat::PushButton>("stoppattern").enabled()) << c.what;
    EXPECT_EQ(get<plat::StaticText>("StaticText4").text(), "Not Running") << c.what;
    if (c.lastLight) {
      EXPECT_EQ(get<plat::Canvas>(c.lastLight).backdrop(), mainwindow::lighton()) << c.what;
    }
    loop_.advanceMs(1000);
    EXPECT_EQ(get<plat::StaticText>("StaticText4").text(), "Not Running") << c.what << ": no step after Stop";
    get<plat::PushButton>("stoppattern").setEnabled(true);
  }
}

TEST_F(SequencerTest, StopWithAFiringAlreadyDuePlaysNoStep) {
  light(Row::Snare, 1);
  click("runpattern");
  loop_.setNowMs(200);  // step 1 is due, but the loop is busy
  loop_.post([this] { get<plat::PushButton>("stoppattern").click(); });
  loop_.turn();
  EXPECT_EQ(get<plat::StaticText>("StaticText4").text(), "Not Running");
  EXPECT_TRUE(trace().empty());
}

// Run is the default button as built and makes Stop one: the enabled one of
// them answers Return, keypad Enter and Space.
TEST_F(SequencerTest, ReturnEnterAndSpacePressTheEnabledDefaultButton) {
  type(w(), key::Return);
  EXPECT_TRUE(running()) << "Return at start runs";
  type(w(), key::Return);
  EXPECT_FALSE(running()) << "Return while running stops";
  type(w(), key::Return);
  EXPECT_TRUE(running()) << "Return after Stop runs again";
  for (int k : {key::KeypadEnter, key::Space}) {
    SCOPED_TRACE(k);
    type(w(), k);
    EXPECT_FALSE(running());
    type(w(), k);
    EXPECT_TRUE(running());
  }
}

struct QuietKeyCase {
  const char* what;
  int code;
  std::vector<int> held;
  bool autoRepeat;
  const char* status;  // the status line after the key
};

TEST_F(SequencerTest, OtherKeysAndModifiedOrRepeatedReturnsPressNoButton) {
  const std::vector<QuietKeyCase> cases = {
      {"Shift with Return asks where to save", key::Return, {key::Shift}, false, "Save to?"},
      {"Control with Return", key::Return, {key::Control}, false, "Not Running"},
      {"Alt with Space", key::Space, {key::Option}, false, "Not Running"},
      {"a repeat of a held Return", key::Return, {}, true, "Not Running"},
      {"Tab", key::Tab, {}, false, "Not Running"},
      {"Escape", key::Escape, {}, false, "Not Running"},
  };
  for (const auto& c : cases) {
    type(w(), c.code, c.held, c.autoRepeat);
    EXPECT_FALSE(running()) << c.what;
    EXPECT_EQ(get<plat::StaticText>("StaticText4").text(), c.status) << c.what;
    get<plat::StaticText>("StaticText4").setText("Not Running");
  }
}

TEST_F(SequencerTest, ADisabledOrHiddenDefaultButtonNeverAnswers) {
  auto& run = get<plat::PushButton>("runpattern");
  auto& stop = get<plat::PushButton>("stoppattern");
  run.setEnabled(false);  // Stop is enabled, but not default
  type(w(), key::Return);
  EXPECT_FALSE(running());
  run.setEnabled(true);
  run.setProperty(plat::tag::Visible, false);
  type(w(), key::Return);
  EXPECT_FALSE(running());
  run.setProperty(plat::tag::Visible, true);

  click("runpattern");
  stop.setEnabled(false);  // both default, neither enabled
  type(w(), key::Return);
  EXPECT_TRUE(running());
  EXPECT_EQ(w().defaultButton(), nullptr);
}

TEST_F(SequencerTest, TheKeyMapGetsReturnFirstAndTheEffectsWindowKeepsIt) {
  // A held step key acts, as for any key, and Return still runs.
  type(w(), key::Return, {key::Digit1});
  EXPECT_EQ(get<plat::BevelButton>(mainwindow::stepButtonName(0, 1)).icon(), mainwindow::lighton());
  EXPECT_TRUE(running());
  click("stoppattern");
  // The effects window has no default button, and the main window's is not
  // its own.
  type(sound::Window3(), key::Return);
  EXPECT_FALSE(running());
}

TEST_F(SequencerTest, TheTempoSetsEveryPeriodAndAChangeWhileRunningKeepsTheRing) {
  auto& tempo = get<plat::Slider>("tempo");
  tempo.setValue(100);
  EXPECT_EQ(get<plat::StaticText>("statustext").text(), "100");
  for (int s = 1; s <= 16; ++s) EXPECT_EQ(get<plat::Timer>(mainwindow::stepTimerName(s)).periodMs(), 100);
  EXPECT_EQ(armedCount(), 0);
  click("runpattern");
  loop_.advanceMs(100 * 3);
  EXPECT_EQ(get<plat::StaticText>("StaticText4").text(), "Step 3");
  // A drag sends many values; each moves the armed step's due time.
  for (int v = 100; v <= 200; v += 5) tempo.setValue(v);
  loop_.advanceMs(199);
  EXPECT_EQ(get<plat::StaticText>("StaticText4").text(), "Step 3");
  loop_.advanceMs(1);
  EXPECT_EQ(get<plat::StaticText>("StaticText4").text(), "Step 4");
  EXPECT_EQ(armedCount(), 1);
}

TEST_F(SequencerTest, AKitOrNoteChangeIsHeardAtTheNextStep) {
  light(Row::BassDrum, 1);
  light(Row::BassDrum, 2);
  click("runpattern");
  runThrough(1);
  EXPECT_EQ(trace(), std::vector<std::string>{"play BASS"});
  get<plat::PopupMenu>("patchmenu").setListIndex(2);  // TR808
  get<plat::PopupMenu>("note1").setListIndex(5);      // E at step 2
  runThrough(1);
  EXPECT_EQ(trace(), (std::vector<std::string>{"play ep", "play kick808"}));
}

// Row r lit at step r + 1 alone, so each step plays one row: in every kit,
// the sound written down for that row.
TEST_F(SequencerTest, EachRowOfEachKitPlaysItsOwnSound) {
  for (int r = 0; r < mainwindow::kRowCount; ++r) light(static_cast<Row>(r), r + 1);
  for (std::size_t k = 0; k < testing_support::kKitsByHand.size(); ++k) {
    const testing_support::KitByHand& kit = testing_support::kKitsByHand[k];
    get<plat::PopupMenu>("patchmenu").setListIndex(static_cast<int>(k));
    ASSERT_EQ(get<plat::PopupMenu>("patchmenu").text(), kit.kit);
    trace();
    click("runpattern");
    for (std::size_t row = 0; row < kit.rows.size(); ++row) {
      runThrough(1);
      // The closed hi-hat also stops the open one still ringing from the
      // step before: only what starts is this row's.
      std::vector<std::string> started;
      for (const std::string& e : trace())
        if (e.starts_with("play ")) started.push_back(e);
      EXPECT_EQ(started, std::vector<std::string>{std::string("play ") + kit.rows[row].name})
          << kit.kit << ", " << testing_support::kRowNames[row];
    }
    click("stoppattern");
    loop_.advanceMs(3000);  // let every sound end
  }
}

TEST_F(SequencerTest, TheLampDecidesWhatPlaysNotThePressedState) {
  auto& lampOnly = get<plat::BevelButton>("snareb1");
  lampOnly.setIcon(mainwindow::lighton());  // Value stays false
  auto& pressedOnly = get<plat::BevelButton>("lt1");
  pressedOnly.setValue(true);  // lamp stays off
  click("runpattern");
  runThrough(1);
  EXPECT_EQ(trace(), std::vector<std::string>{"play SNARE"});
}

TEST_F(SequencerTest, StepsLieOnASampleAccurateGrid) {
  light(Row::Cowbell, 1);
  for (int s = 1; s <= 16; ++s) light(Row::ClosedHiHat, s);
  click("runpattern");
  const double runAtMs = loop_.nowMs();
  // The loop turns late by up to 20 ms at every step; onsets do not move.
  std::vector<std::int64_t> onsets;
  for (int i = 0; i < 48; ++i) {
    const double due = static_cast<double>(*platform_.scheduler().nextDue()) / plat::kNanosPerMs;
    loop_.setNowMs(due + (i * 7) % 21);
    loop_.turn();
    renderToNow();
    MixEvent e;
    while (engine_.mixer().takeEvent(e))
      if (e.kind == MixEvent::Kind::Started && e.slot == sound::soundItem(Item::CLOSEDHAT)->slot())
        onsets.push_back(e.frame);
  }
  ASSERT_EQ(onsets.size(), 48u);
  for (std::size_t i = 0; i < onsets.size(); ++i) {
    const double ms = runAtMs + 150.0 * static_cast<double>(i + 1) + 50.0;
    EXPECT_EQ(onsets[i], std::llround(ms * 44.1)) << "step " << i + 1;
  }
}

// A run whose resource store lacks one sound: a store whose sound folder
// links every file but that one.
class MissingSoundRun {
 public:
  explicit MissingSoundRun(int missingId) {
    namespace fs = std::filesystem;
    const fs::path from = QV_RESOURCE_DIR;
    fs::create_directory_symlink(from / "picture", store_.path() / "picture");
    fs::create_directory(store_.path() / "sound");
    for (const auto& f : fs::directory_iterator(from / "sound"))
      if (f.path().filename() != std::to_string(missingId) + ".wav")
        fs::create_symlink(f.path(), store_.path() / "sound" / f.path().filename());
    platform_.emplace(plat::Platform::Options{.loop = &loop_,
                                              .audio = &engine_,
                                              .resourceDir = store_.path(),
                                              .workingDir = store_.path(),
                                              .errorSink = [this](std::string_view l) { errors_.emplace_back(l); }});
    app::StartUp();
  }

  testing_support::ScratchFolder store_;
  plat::VirtualLoop loop_;
  plat::audio::MixerEngine engine_{44100};
  plat::audio::OfflineOutput output_{engine_.mixer()};
  std::vector<std::string> errors_;
  std::optional<plat::Platform> platform_;
};

TEST(SequencerMissingSound, EveryOtherSoundPlaysAtEveryStepAndTheMissingOneIsSaidOnce) {
  // Every row of every step lit; the Piano notes C to B, then again, so
  // step 1's note is the first one, heard again at step 13.
  const auto noteAt = [](int step) { return (step - 1) % 12 + 1; };
  const sound::VoiceItems& piano = sound::voiceItems(0);
  const sound::KitItems& kit = *sound::kitItems("TR606");
  const struct {
    const char* what;
    Item missing;
  } cases[] = {{"the bass drum", kit[0]}, {"the snare", kit[1]}, {"the note of step 1", piano[0]}};
  for (const auto& c : cases) {
    MissingSoundRun run(sound::soundId(c.missing));
    plat::Window& w = app::topwindow();
    for (int r = 0; r < mainwindow::kRowCount; ++r)
      for (int step = 1; step <= mainwindow::kStepCount; ++step) {
        auto& b = w.control<plat::BevelButton>(mainwindow::stepButtonName(r, step));
        b.setIcon(mainwindow::lighton());
        b.setValue(true);
      }
    w.control<plat::PopupMenu>("patchmenu").setListIndex(0);
    w.control<plat::PopupMenu>("basslineinstr1").setListIndex(0);
    for (int step = 1; step <= mainwindow::kStepCount; ++step)
      w.control<plat::PopupMenu>(mainwindow::notePopupName(step)).setListIndex(noteAt(step));
    ASSERT_EQ(w.control<plat::PopupMenu>("patchmenu").text(), "TR606") << c.what;

    run.loop_.post([&] { w.control<plat::PushButton>("runpattern").click(); });
    run.loop_.turn();
    std::map<int, int> starts;  // by slot
    int sixteens = 0;
    for (int n = 0; n < 32; ++n) {
      run.loop_.advanceMs(150);
      run.output_.renderUntilTime(run.loop_.now());
      MixEvent e;
      while (run.engine_.mixer().takeEvent(e)) starts[e.slot] += e.kind == MixEvent::Kind::Started;
      sixteens += w.control<plat::StaticText>("StaticText4").text() == "Step 16";
    }
    EXPECT_EQ(sixteens, 2) << c.what;
    EXPECT_FALSE(w.control<plat::PushButton>("runpattern").enabled()) << c.what << ": still running";

    for (Item row : kit) {
      auto s = sound::soundItem(row);
      if (row == c.missing) EXPECT_EQ(s, nullptr) << c.what;
      else EXPECT_EQ(starts[s->slot()], 32) << c.what << ": " << sound::itemName(row);
    }
    for (int note = 1; note <= 12; ++note) {
      const Item item = piano[static_cast<std::size_t>(note - 1)];
      int expected = 0;
      for (int n = 0; n < 32; ++n) expected += noteAt(n % 16 + 1) == note;
      if (item == c.missing) continue;
      EXPECT_EQ(starts[sound::soundItem(item)->slot()], expected) << c.what << ": " << sound::itemName(item);
    }
    ASSERT_EQ(run.errors_.size(), 1u) << c.what;
    EXPECT_NE(run.errors_[0].find(std::to_string(sound::soundId(c.missing)) + ".wav"), std::string::npos)
        << run.errors_[0];
  }
}

}  // namespace
