// The judge of a take, facts in and verdict out. Each row is a take as the
// end-to-end scripts gather its facts: the onsets, gains and drop-outs are
// those the onset finder gave for recordings that sox made of the tests'
// own Rimshot (tests/e2e/onset_detector_test.sh makes them), the rest what
// the program said, the machine's stalls and the presses, as a scenario
// would have them. Every case is the verdict's word and what it names.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/judge/judge.h"

namespace {

// An onset the onset finder gave: its time (s, the recording's first frame
// heard at the wall clock's 1000 s), how well its start matched the
// Rimshot and at what gain; on a take of several recordings, which one,
// and whether it fell under half the hit's gain (a part).
struct Heard {
  double at;
  double corr = 1;
  double gain = 0.354;
  int recording = 0;
  bool part = false;
};

std::vector<Heard> hits(const std::vector<double>& times) {
  std::vector<Heard> heard;
  for (double t : times) heard.push_back({t});
  return heard;
}
// The Rimshot at its level every 300 ms from 0.5 s, as the onset finder
// found each of them, 2.4 to 2.5 ms in.
const std::vector<Heard> kSixHits = hits({0.502472, 0.802381, 1.102517, 1.402381, 1.702517, 2.002404});
std::vector<Heard> sixHitsBut(std::size_t i, Heard h) {
  std::vector<Heard> heard = kSixHits;
  heard[i] = h;
  return heard;
}
struct Said {
  double at;
  std::string text;
};
// A hold a witness showed: the stall probe's (no `who`), or a thread of
// the program's or the server's that waited that long to run.
struct Stalled {
  double at, ms;
  const char* who = "";
  const char* thread = "";
};
struct Span {
  double from, to;
};
// A hold the test made: of the server, or of the program's audio thread.
struct Held {
  double from, to;
  const char* what;
};

// A take's facts, by default those of the one every row starts from: lit
// on every other step at a step of 150 ms, six hits heard and placed, Run
// pressed 60 ms before one step before the first, Stop 150 ms after the
// sixth, each sent as stamped. Times are seconds from the wall clock's
// 1000 s.
struct Facts {
  std::vector<Heard> heard = kSixHits;
  std::vector<double> placed = {0.5, 0.8, 1.1, 1.4, 1.7, 2.0};  // as heard
  std::vector<Said> said;
  std::vector<Stalled> stalls;
  std::vector<Span> dropOuts;
  std::vector<Span> movesMade;
  std::vector<Said> movesSaid;     // each with how much later it is heard (ms)
  std::vector<double> placedSaid;  // when each placed frame was said, where the take says so
  std::vector<Span> aways;         // the server taken away, to the line that sound was back (-1: none)
  std::vector<Span> holes;         // in the recording
  std::vector<double> firstSounds;
  std::vector<double> firstSoundLengths;  // of each first sound, where known
  double cycle = 0;
  double run = 0.29, stop = 2.15;
  std::optional<double> runSent, stopSent;
  std::string lit = "1 3 5 7 9 11 13 15";
  int leadMs = 83;
  int crossMs = 0;
  bool onAWall = false;  // several recordings: onsets from Run, each numbered
  std::vector<Held> holdsMade;
};

// The same hits recorded on two sinks' monitors on one wall clock, the
// stream moved from the first to the second as the fourth began (the test
// asked for that move from `moves`): the first sink's hits up to
// `between`, the second's from 1.4 s, at `second`.
Facts onTwoSinks(std::vector<Heard> between, std::vector<Span> moves,
                 std::vector<double> second = {1.402381, 1.702517, 2.002404}) {
  std::vector<Heard> heard{{0.502472, 1, 0.354, 1}, {0.802381, 1, 0.354, 1}};
  for (Heard h : between) heard.push_back(h);
  for (double t : second) heard.push_back({t, 1, 0.354, 2});
  return {.heard = heard, .movesMade = moves, .crossMs = 15, .onAWall = true};
}

// The beat moved after the second hit, each hit placed where it was heard,
// with the lines the program said and the machine's stalls.
struct MovedBeat {
  std::vector<double> heard, placed;
};
const MovedBeat k3MsLater{{0.502472, 0.802381, 1.102517, 1.405374, 1.705510, 2.005374},
                          {0.5, 0.8, 1.1, 1.403, 1.703, 2.003}};
const MovedBeat kHalfAStepSooner{{0.502472, 0.802381, 1.178435, 1.478458, 1.778367, 2.078503},
                                 {0.5, 0.8, 1.176, 1.476, 1.776, 2.076}};
const MovedBeat k108MsLater{{0.502472, 0.802381, 1.210522, 1.510431, 1.810408, 2.110476},
                            {0.5, 0.8, 1.208, 1.508, 1.808, 2.108}};
Facts moved(const MovedBeat& beat, std::vector<Said> said, std::vector<Stalled> stalls = {}) {
  return {.heard = hits(beat.heard), .placed = beat.placed, .said = said, .stalls = stalls};
}

// The beat heard 20 ms later from the fourth hit on, each hit placed on
// time, the program having said that a move shifted its stream `ms`.
Facts movedAsSaid(const char* ms) {
  return {.heard = hits({0.502472, 0.802381, 1.102517, 1.422381, 1.722517, 2.022404}), .movesSaid = {{1.2, ms}}};
}

// 10 ms of silence 3 ms into the fourth hit: its start matches no more,
// and its rest rises where the silence ended.
Facts dropOutInTheFourthHit(std::vector<Stalled> stalls) {
  return {.heard = {{0.502472},
                    {0.802381},
                    {1.102517},
                    {1.402381, 0.751, 0.200},
                    {1.417506, 0.988, 0.172},
                    {1.702517},
                    {2.002404}},
          .stalls = stalls,
          .dropOuts = {{1.405, 1.415}}};
}

// Steps 1 and 5 lit, as the editing test lights them, all heard and placed
// on time but the one at `lost`, with the lines and stalls given.
Facts stepsOneAndFive(std::size_t lost, std::vector<Said> said, std::vector<Stalled> stalls) {
  std::vector<double> heard = {0.502472, 1.102517, 2.902358, 3.502404, 5.302381, 5.902517};
  heard.erase(heard.begin() + static_cast<std::ptrdiff_t>(lost));
  return {.heard = hits(heard),
          .placed = {0.5, 1.1, 2.9, 3.5, 5.3, 5.9},
          .said = said,
          .stalls = stalls,
          .stop = 6.05,
          .lit = "1 5"};
}

// Steps 1 and 5 lit, as the editing test lights them: 67 ms of silence 32
// ms into the third hit, and the beat moved half a step for good with the
// larger lead the program said.
Facts dropOutInTheThirdHitOfTwo(std::vector<Stalled> stalls) {
  return {.heard = {{0.502472}, {1.102517}, {2.902358}, {3.001542, 0.983, 0.004}, {3.577528}, {5.377392}},
          .placed = {0.5, 1.1, 2.9, 3.51, 5.31},
          .said = {{3.2, "qv418: sound ran dry (1 time so far)"},
                   {3.2, "qv418: sound ran dry 1 time: buffer now 120 ms, lead 135 ms"}},
          .stalls = stalls,
          .dropOuts = {{2.932, 2.999}},
          .stop = 5.525,
          .lit = "1 5"};
}

std::string line(const char* format, auto... values) {
  char text[512];
  std::snprintf(text, sizeof text, format, values...);
  return std::string(text) + "\n";
}

// The facts file the scripts would write of the take.
std::string factsOf(const Facts& f) {
  constexpr double kWall = 1000;
  std::string out;
  for (const Heard& h : f.heard) {
    const char* kind = h.part ? "T" : "O";
    if (f.onAWall)
      out += line("%s %.6f %.6f %.3f %.3f %d", kind, kWall + h.at - (kWall + f.run), kWall + h.at, h.corr, h.gain,
                  h.recording);
    else out += line("%s %.6f %.6f %.3f %.3f", kind, h.at, kWall + h.at, h.corr, h.gain);
  }
  for (const Span& g : f.dropOuts) out += line("G %.4f %.4f %.6f %.6f", g.from, g.to, kWall + g.from, kWall + g.to);
  for (const Said& s : f.said) out += line("L %.6f %s", kWall + s.at, s.text.c_str());
  for (const Said& m : f.movesSaid) out += line("M %.6f %s", kWall + m.at, m.text.c_str());
  for (const Stalled& s : f.stalls)
    out +=
        *s.who ? line("W %.6f %.1f %s %s", kWall + s.at, s.ms, s.who, s.thread) : line("S %.3f %g", kWall + s.at, s.ms);
  for (std::size_t i = 0; i < f.placed.size(); i++) {
    const auto frame = static_cast<long long>(1000000 + f.placed[i] * 44100);
    if (i < f.placedSaid.size()) out += line("P %lld %.6f", frame, kWall + f.placedSaid[i]);
    else out += line("P %lld", frame);
  }
  for (const Span& a : f.aways)
    out += a.to < 0 ? line("A %.6f", kWall + a.from) : line("A %.6f %.6f", kWall + a.from, kWall + a.to);
  for (const Span& h : f.holes) out += line("H %.6f %.6f", kWall + h.from, kWall + h.to);
  for (std::size_t i = 0; i < f.firstSounds.size(); i++) {
    const double t = f.firstSounds[i];
    out += i < f.firstSoundLengths.size() ? line("F %.6f %.6f %.6f %.6f", t, kWall + t, f.firstSoundLengths[i], f.cycle)
                                          : line("F %.6f %.6f", t, kWall + t);
  }
  for (const Span& x : f.movesMade) out += line("X %.6f %.6f", kWall + x.from, kWall + x.to);
  for (const Held& z : f.holdsMade) out += line("Z %.6f %.6f %s", kWall + z.from, kWall + z.to, z.what);
  out += "E hit_s 0.159546\nE match_s 0.028\n";
  out += line("E run %.6f\nE stop %.6f", kWall + f.run, kWall + f.stop);
  out +=
      line("E run_sent %.6f\nE stop_sent %.6f", kWall + f.runSent.value_or(f.run), kWall + f.stopSent.value_or(f.stop));
  out += line("E step 0.15\nE lit %s\nE lead %d\nE start 0\nE gain 0.354\nE grid 1", f.lit.c_str(), f.leadMs);
  out += line("E cross %d\nE mixer_rate 44100", f.crossMs);
  return out;
}

std::string verdictOn(const std::string& facts) {
  std::istringstream in(facts);
  return judge::verdictOn(judge::readFacts(in));
}

struct Case {
  const char* name;
  Facts facts;
  const char* verdict;  // right, stalled or wrong
  std::string says;     // what the verdict names, word for word
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class TakeTest : public ::testing::TestWithParam<Case> {};

TEST_P(TakeTest, HasItsVerdictAndSaysWhy) {
  const std::string verdict = verdictOn(factsOf(GetParam().facts));
  EXPECT_EQ(verdict.substr(0, verdict.find(':')), GetParam().verdict) << verdict;
  EXPECT_NE(verdict.find(GetParam().says), std::string::npos) << verdict;
}

auto byName = [](const auto& info) { return std::string(info.param.name); };

const char* const kRight =
    "6 heard, the first 62.5 ms after its step after Run; periods 2,2,2,2,2; on the grid within 0.14 ms; 6 placed";
const char* const kRanDry = "qv418: sound ran dry (1 time so far)";
const char* const kCameLate =
    "qv418: a step came 108.0 ms late, too late to keep its place: the beat moves 108.0 ms with it (1 time so far)";

// The first step from Run, and the last up to Stop, against when each
// press was stamped and sent.
INSTANTIATE_TEST_SUITE_P(
    Presses, TakeTest,
    ::testing::Values(Case{"EveryLitStepFromOneStepAndALeadAfterRunToStop", {}, "right", kRight},
                      Case{"TheRunStoppedAStepEarly",
                           {.stop = 2.45},
                           "wrong",
                           "lit step 13 (the 13th of the Run) not heard, though it was due before Stop (no drop-out or "
                           "line to cause it; no witness showed a hold under it: none showed one in the take)"},
                      Case{"AStepFired190MsAfterStop",
                           {.stop = 1.75},
                           "wrong",
                           "a step heard after Stop (the 11th of the Run, fired 169.5 ms after it) (no witness showed "
                           "a hold under it"},
                      Case{"ARunBegunAtStep2",
                           {.run = 0.14},
                           "wrong",
                           "the first step heard 212.5 ms after its step after Run (at most 153) (no witness showed a "
                           "hold under it: none showed one in the take)"},
                      Case{"ARunBegunAtStep2WithAStallBetweenThePressAndIt",
                           {.stalls = {{0.3, 30}}, .run = 0.14},
                           "stalled",
                           "the first step heard 212.5 ms after its step after Run (at most 153) (inside the stall of "
                           "30 ms at 1000.300)"},
                      Case{"TheFirstStepHeardBeforeOneStepAfterRun",
                           {.run = 0.4},
                           "wrong",
                           "the first step heard 47.5 ms before its step after Run"},
                      Case{"TheFirstStep30MsPastAPressSent35MsAfterItsStamp",
                           {.run = 0.167, .runSent = 0.202},
                           "right",
                           "6 heard, the first 185.5 ms after its step after Run"},
                      Case{"TheSameSent90MsAfterItsStampOnABusyMachine",
                           {.run = 0.167, .runSent = 0.257},
                           "stalled",
                           "the first step heard 185.5 ms after its step after Run (at most 153) (the press took 90.0 "
                           "ms to send) (slower than 50 ms: the machine was busy at that moment)"},
                      Case{"ARunBegunAtStep2ItsPressSent35MsAfterItsStamp",
                           {.run = 0.14, .runSent = 0.175},
                           "wrong",
                           "(the press took 35.0 ms to send) (no witness showed a hold under it"},
                      Case{"ARunBegunAtStep2ItsPressSent120MsAfterItsStamp",
                           {.run = 0.14, .runSent = 0.26},
                           "stalled",
                           "(the press took 120.0 ms to send) (slower than 50 ms"},
                      // The stamps are numbers: 1000.1995 is after 1000.1955, though
                      // its text sorts before that number's shortest text, 1000.2.
                      Case{"TheFirstStep4MsPastItsBoundAfterAPressSent4MsAfterItsStamp",
                           {.run = 0.1955, .runSent = 0.1995},
                           "right",
                           "6 heard, the first 157.0 ms after its step after Run"},
                      Case{"AStepFired90MsAfterStopWasStamped45MsAfterItWasSent",
                           {.stop = 1.827, .stopSent = 1.872},
                           "right",
                           kRight},
                      Case{"AStepFired90MsAfterStopWasStampedItsPressSent80MsAfterItsStamp",
                           {.stop = 1.827, .stopSent = 1.907},
                           "stalled",
                           "a step heard after Stop (the 11th of the Run, fired 92.5 ms after it) (the press took 80.0 "
                           "ms to send) (slower than 50 ms: the machine was busy at that moment)"},
                      Case{"AStepFired190MsAfterStopWasStamped150MsAfterItWasSent",
                           {.stop = 1.727, .stopSent = 1.767},
                           "wrong",
                           "a step heard after Stop (the 11th of the Run, fired 192.5 ms after it) (the press took "
                           "40.0 ms to send) (no witness showed a hold under it: none showed one in the take)"},
                      Case{"NothingHeard", {.heard = {}}, "wrong", "nothing heard"}),
    byName);

// The steps heard against the lit grid, and the program's own word of
// where it placed them.
INSTANTIATE_TEST_SUITE_P(
    Grid, TakeTest,
    ::testing::Values(
        Case{"TheLastStepLost",
             {.heard = hits({0.502472, 0.802381, 1.102517, 1.402381, 1.702517})},
             "wrong",
             "lit step 11 (the 11th of the Run) not heard, though it was due before Stop (no drop-out or line to cause "
             "it; no witness showed a hold under it: none showed one in the take); by the placed lines, 6 placed, 5 "
             "heard"},
        Case{"AStepDoubledOnItsFramePlacedTwice",
             {.heard = sixHitsBut(2, {1.102426, 1, 0.708}), .placed = {0.5, 0.8, 1.1, 1.1, 1.4, 1.7, 2.0}},
             "wrong",
             "hits not the sound of the lit row at its level: 1.102 s (correlation 1.000, gain 0.708); by the placed "
             "lines, 7 placed, 6 heard"},
        Case{"EachStepPlayedTwice30MsApartAFlam",
             {.heard = {{0.502472},
                        {0.532222, 0.995, 0.266},
                        {0.802381},
                        {0.832132, 0.995, 0.266},
                        {1.102517},
                        {1.132222, 0.995, 0.266},
                        {1.402381},
                        {1.432154, 0.995, 0.266},
                        {1.702517},
                        {1.732200, 0.995, 0.266},
                        {2.002404},
                        {2.032177, 0.995, 0.266}}},
             "wrong",
             "an onset at 0.532 s, 29.7 ms off the lit grid (no drop-out or line to cause it; no witness showed a hold "
             "under it: none showed one in the take); an onset at 0.802 s, -29.8 ms off the lit grid"},
        Case{"AStepInTheMiddleHeard3MsOffTheGrid",
             {.heard = sixHitsBut(2, {1.105465}), .placed = {0.5, 0.8, 1.103, 1.4, 1.7, 2.0}},
             "wrong",
             "an onset at 1.105 s, 3.0 ms off the lit grid (no drop-out or line to cause it"},
        Case{"Placed3MsOffWhereItWasHeard",
             {.placed = {0.5, 0.8, 1.103, 1.4, 1.7, 2.0}},
             "wrong",
             "by the placed lines, heard 2.99 ms off where it was placed (no drop-out or line to cause it; no witness "
             "showed a hold under it: none showed one in the take)"},
        Case{"TheBeatMovedAsTheProgramSaid", movedAsSaid("20.0"), "right",
             "on the grid within 0.23 ms; 6 placed; moved 19.9 ms as said (20.0)"},
        // A step neither placed nor heard is lost all the same where the
        // beat goes on from a move the program said.
        Case{"AStepLostBeforeAMoveTheProgramSaid",
             {.heard = hits({0.502472, 0.802381, 1.422381, 1.722517, 2.022404}),
              .placed = {0.5, 0.8, 1.4, 1.7, 2.0},
              .movesSaid = {{1.2, "20.0"}}},
             "wrong",
             "lit step 5 (the 5th of the Run) not heard (no drop-out or line to cause it; no witness showed a hold "
             "under it: none showed one in the take)"},
        Case{"TheBeatMovedOtherwiseThanTheProgramSaid", movedAsSaid("5.0"), "wrong",
             "an onset at 1.422 s, 19.9 ms off the lit grid (no drop-out or line to cause it"}),
    byName);

// Each step's hit the sound of its row at its level.
INSTANTIATE_TEST_SUITE_P(
    Sound, TakeTest,
    ::testing::Values(
        Case{"AnotherRowsSoundTheClap",
             {.heard = {{0.502789, 0.133, 0.031},
                        {0.802880, 0.129, 0.030},
                        {1.102789, 0.129, 0.030},
                        {1.402880, 0.129, 0.030},
                        {1.702789, 0.129, 0.030},
                        {2.002880, 0.129, 0.030}}},
             "wrong",
             "hits not the sound of the lit row at its level: 0.503 s (correlation 0.133, gain 0.031) 0.803 s "
             "(correlation 0.129, gain 0.030)"},
        Case{"TwiceAsLoud",
             {.heard = {{0.502426, 1, 0.708},
                        {0.802290, 1, 0.708},
                        {1.102426, 1, 0.708},
                        {1.402313, 1, 0.708},
                        {1.702313, 1, 0.708},
                        {2.002358, 1, 0.708}}},
             "wrong",
             "hits not the sound of the lit row at its level: 0.502 s (correlation 1.000, gain 0.708)"},
        // A hit cut short and faded 8 ms in as its stream left the sink.
        Case{"AHitCutByAMoveTheTestMadeThere",
             {.heard = sixHitsBut(3, {1.402381, 0.726, 0.129}), .movesMade = {{1.405, 1.42}}},
             "right",
             "; 1 hit(s) cut by a move"},
        Case{"AHitCutShortWithTheTestsMove1Point2SBeforeIt",
             {.heard = sixHitsBut(3, {1.402381, 0.726, 0.129}), .movesMade = {{0.2, 0.22}}},
             "wrong",
             "hits not the sound of the lit row at its level: 1.402 s (correlation 0.726, gain 0.129); 6 heard"},
        Case{"AHitCutShortWithTheTestsMovePastTheStartItIsMatchedOn",
             {.heard = sixHitsBut(3, {1.402381, 0.726, 0.129}), .movesMade = {{1.435, 1.45}}},
             "wrong",
             "hits not the sound of the lit row at its level: 1.402 s (correlation 0.726, gain 0.129); 6 heard"}),
    byName);

// Drop-outs and lines of trouble, each a cause that only a stall at that
// moment excuses, and what a cause brings about.
INSTANTIATE_TEST_SUITE_P(
    Causes, TakeTest,
    ::testing::Values(
        Case{"ALineOfSoundRunDryNoGapNoStall",
             {.said = {{1.2, kRanDry}}},
             "wrong",
             "the line \"qv418: sound ran dry (1 time so far)\" (no witness showed a hold under it: none showed one in "
             "the take)"},
        Case{"TheSameLineInsideAStallAtThatMoment",
             {.said = {{1.2, kRanDry}}, .stalls = {{1.0, 40}}},
             "stalled",
             "the line \"qv418: sound ran dry (1 time so far)\" (inside the stall of 40 ms at 1001.000)"},
        // A witness of the threads that matter: the server's, or the
        // program's own, kept waiting to run while the probe's were not.
        Case{"TheSameLineWhileTheServersThreadWaitedToRun",
             {.said = {{1.2, kRanDry}}, .stalls = {{1.0, 40, "server", "812 pulseaudio"}}},
             "stalled",
             "the line \"qv418: sound ran dry (1 time so far)\" (inside the wait of 40.0 ms at 1001.000 of the "
             "server's thread 812 pulseaudio)"},
        Case{"TheSameLineWhileTheProgramsAudioThreadWaitedToRun",
             {.said = {{1.2, kRanDry}}, .stalls = {{1.0, 40, "program", "4410 threaded-ml"}}},
             "stalled",
             "(inside the wait of 40.0 ms at 1001.000 of the program's thread 4410 threaded-ml)"},
        Case{"TheSameLineWithTheServersThreadKeptASecondEarlier",
             {.said = {{1.2, kRanDry}}, .stalls = {{0.2, 40, "server", "812 pulseaudio"}}},
             "wrong",
             "(no witness showed a hold under it: the nearest 40.0 ms at 1000.200 (the server's thread 812 "
             "pulseaudio), 960 ms before it"},
        Case{"TheSameLineBesideAStallASecondEarlier",
             {.said = {{1.2, kRanDry}}, .stalls = {{0.2, 40}}},
             "wrong",
             "(no witness showed a hold under it: the nearest 40 ms at 1000.200, 960 ms before it; the longest in the "
             "take 40 ms at 1000.200)"},
        Case{"TheBeatMoved3MsAtAStallUnsaid", moved(k3MsLater, {}, {{1.35, 30}}), "wrong",
             "an onset at 1.405 s, 2.9 ms off the lit grid (no drop-out or line to cause it; the stall of 30 ms at "
             "1001.350 under it)"},
        Case{"TheBeatMoved3MsAfterALineInsideAStall", moved(k3MsLater, {{1.45, kRanDry}}, {{1.35, 30}}), "stalled",
             "an onset at 1.405 s, 2.9 ms off the lit grid (after a cause inside the stall of 30 ms at 1001.350)"},
        Case{"TheBeatMovedHalfAStepForGoodAfterALineInsideAStall",
             moved(kHalfAStepSooner, {{0.95, kRanDry}}, {{0.85, 30}}), "stalled",
             "an onset at 1.178 s, -74.0 ms off the lit grid (after a cause inside the stall of 30 ms at 1000.850); 6 "
             "heard, the first 62.5 ms after its step after Run; periods 2,2,2,2,2"},
        Case{"TheBeatMovedHalfAStepAfterThatLineWithNoStall", moved(kHalfAStepSooner, {{0.95, kRanDry}}), "wrong",
             "an onset at 1.178 s, -74.0 ms off the lit grid (no drop-out or line to cause it; no witness showed a "
             "hold under it: none showed one in the take)"},
        Case{"TheBeatMoved108MsAfterALineThatAStepFiredThatLateInsideAStall",
             moved(k108MsLater, {{1.05, kCameLate}}, {{0.85, 180}}), "stalled",
             "an onset at 1.211 s, -41.9 ms off the lit grid (after a cause inside the stall of 180 ms at 1000.850)"},
        Case{"TheSameLineWithNoStall", moved(k108MsLater, {{1.05, kCameLate}}), "wrong",
             "the line \"qv418: a step came 108.0 ms late, too late to keep its place: the beat moves 108.0 ms with it "
             "(1 time so far)\" (no witness showed a hold under it: none showed one in the take)"},
        Case{"ADropOutUnderAStall", dropOutInTheFourthHit({{1.38, 30}}), "stalled",
             "a drop-out at 1.4050 s of the recording (inside the stall of 30 ms at 1001.380); " + std::string(kRight) +
                 "; 1 hit(s) heard on after a drop-out cut into them"},
        Case{"ADropOutWithNoStallAtThatMoment", dropOutInTheFourthHit({{0.3, 30}}), "wrong",
             "a drop-out at 1.4050 s of the recording (no witness showed a hold under it: the nearest 30 ms at "
             "1000.300, 1075 ms before it; the longest in the take 30 ms at 1000.300)"},
        // The rest of that hit is no step: the beat goes on from step 5.
        Case{"TheRestOfAHitADropOutCutIntoUnderAStall", dropOutInTheThirdHitOfTwo({{2.92, 97}}), "stalled",
             "an onset at 3.578 s, -74.9 ms off the lit grid (after a cause inside the stall of 97 ms at 1002.920); by "
             "the placed lines, heard 65.17 ms off where it was placed (after a cause inside the stall of 97 ms at "
             "1002.920); 5 heard, the first 62.5 ms after its step after Run; periods 4,12,4,12; on the grid within "
             "0.18 ms; 5 placed; 1 hit(s) heard on after a drop-out cut into them"},
        Case{"TheSameWithNoStall", dropOutInTheThirdHitOfTwo({}), "wrong",
             "a drop-out at 2.9320 s of the recording (no witness showed a hold under it: none showed one in the "
             "take)"},
        // A cause shows first at the lit step due next, 1.8 s on where steps
        // 1 and 5 are lit; a step lost at the one after is no consequence.
        Case{"TheLitStepNextAfterALineInsideAStallLost1Point6SOn", stepsOneAndFive(2, {{1.3, kRanDry}}, {{1.25, 30}}),
             "stalled",
             "lit step 1 (the 17th of the Run) not heard (after a cause inside the stall of 30 ms at 1001.250)"},
        Case{"TheLitStepTwoOnFromItLost", stepsOneAndFive(4, {{1.3, kRanDry}}, {{1.25, 30}}), "wrong",
             "lit step 1 (the 33rd of the Run) not heard (no drop-out or line to cause it"}),
    byName);

// A take on two sinks' monitors, the stream moved from the first to the
// second as the fourth hit began (a part is a sound under half its gain):
// each sink's steps held to 1 ms of each other, and from one to the other
// within the 15 ms their clocks may differ.
INSTANTIATE_TEST_SUITE_P(
    TwoSinks, TakeTest,
    ::testing::Values(
        Case{"AHitHeardOnlyInPartsCutByTheMoveThere", onTwoSinks({{1.120113, 0.984, 0.140, 2, true}}, {{1.07, 1.09}}),
             "right",
             "6 heard, the first 62.5 ms after its step after Run; periods 2,2,2,2,2; on the grid within 0.23 ms; 6 "
             "placed; between recordings (ms) -0.1; 1 step(s) heard only in parts, cut by a move"},
        Case{"TheSamePartsWithTheMove1Point2SBeforeThem",
             onTwoSinks({{1.120113, 0.984, 0.140, 2, true}}, {{0.2, 0.22}}), "wrong",
             "by the placed lines, 6 placed, 5 heard (no drop-out or line to cause it; no witness showed a hold under "
             "it: none showed one in the take); 5 heard, the first 62.5 ms after its step after Run; periods 2,4,2,2"},
        Case{"TheHitLostAtTheMoveNeitherPartHeard", onTwoSinks({}, {{1.07, 1.09}}), "wrong",
             "by the placed lines, 6 placed, 5 heard (no drop-out or line to cause it"},
        // Nor placed: a step lost where the beat goes on from another
        // recording is lost all the same.
        Case{"TheHitLostAtTheMoveNeitherPlacedNorHeard",
             [] {
               Facts f = onTwoSinks({}, {{1.07, 1.09}});
               f.placed = {0.5, 0.8, 1.4, 1.7, 2.0};
               return f;
             }(),
             "wrong",
             "lit step 5 (the 5th of the Run) not heard (no drop-out or line to cause it; no witness showed a hold "
             "under it: none showed one in the take)"},
        Case{"AHitHeardWholeUpToTheMoveItsTailOnTheOtherSink",
             onTwoSinks({{1.102517, 0.966, 0.330, 1}, {1.132290, 0.986, 0.083, 2, true}}, {{1.08, 1.1}}), "right",
             "6 heard, the first 62.5 ms after its step after Run; periods 2,2,2,2,2; on the grid within 0.23 ms; 6 "
             "placed; between recordings (ms) -0.1"},
        Case{"AHitCut6MsInItsTailOnTheOtherSinkNotItsSound", onTwoSinks({{1.108073, 0.995, 0.271, 2}}, {{1.07, 1.09}}),
             "right", "between recordings (ms) -0.1; 1 step(s) heard only in parts, cut by a move"},
        Case{"AHitHeardWholeOnBothSinks45MsApartDoubledAtTheMove",
             onTwoSinks({{1.102517, 1, 0.354, 1}, {1.147528, 1, 0.354, 2}}, {{1.08, 1.1}}), "wrong",
             "an onset at 0.858 s, 45.1 ms off the lit grid (no drop-out or line to cause it; no witness showed a hold "
             "under it: none showed one in the take); an onset at 1.112 s, -45.1 ms off the lit grid"},
        Case{"EveryHitWhole", onTwoSinks({{1.102517, 1, 0.354, 1}}, {{0.2, 0.22}}), "right",
             "on the grid within 0.23 ms; 6 placed; between recordings (ms) -0.1"},
        Case{"ASecondClock0Point7MsBehindItsSteps0Point4MsApart",
             onTwoSinks({{1.102517, 1, 0.354, 1}}, {}, {1.403081, 1.703489, 2.003104}), "right",
             "on the grid within 0.50 ms; 6 placed; between recordings (ms) 0.6"},
        Case{"ASecondClock0Point7MsBehindAStepOfIt1Point5MsOff",
             onTwoSinks({{1.102517, 1, 0.354, 1}}, {}, {1.403081, 1.704714, 2.003104}), "wrong",
             "an onset at 1.415 s, 1.6 ms off the lit grid (no drop-out or line to cause it; no witness showed a hold "
             "under it: none showed one in the take); an onset at 1.713 s, -1.6 ms off the lit grid"}),
    byName);

// The stream moved to the second sink and back to the first as a hit
// began there, the move cutting its start (correlation 0.983, gain 0.273):
// its onset 3.2 ms late. That hit is its step, and the next whole hit
// anchors the first sink's grid; a hit there at its level anchors it, and
// the 3.2 ms are wrong.
Facts movedBack(Heard cut, std::vector<Said> movesSaid = {}) {
  Facts f{.heard = {{0.225, 1, 0.354, 1},
                    {0.525, 1, 0.354, 1},
                    {0.825, 1, 0.354, 1},
                    {1.1278, 1, 0.354, 2},
                    {1.4278, 1, 0.354, 2},
                    {1.7278, 1, 0.354, 2},
                    cut,
                    {2.325, 1, 0.354, 1},
                    {2.625, 1, 0.354, 1}},
          .placed = {0.225, 0.525, 0.825, 1.125, 1.425, 1.725, 2.025, 2.325, 2.625},
          .movesMade = {{0.95, 0.98}, {1.99, 2.03}},
          .movesSaid = movesSaid,
          .run = 0,
          .stop = 2.75,
          .leadMs = 60,
          .crossMs = 15,
          .onAWall = true};
  return f;
}
INSTANTIATE_TEST_SUITE_P(
    MovedBack, TakeTest,
    ::testing::Values(Case{"AsAHitBeganCutByTheMove", movedBack({2.0282, 0.983, 0.273, 1}), "right",
                           "9 heard, the first 75.0 ms after its step after Run; periods 2,2,2,2,2,2,2,2; on the grid "
                           "within 0.00 ms; 9 placed; between recordings (ms) 2.8 -2.8; 1 hit(s) cut by a move"},
                      Case{"AsAHitBeganWholeAtItsLevel", movedBack({2.0282, 1, 0.354, 1}), "wrong",
                           "an onset at 2.325 s, -3.2 ms off the lit grid (no drop-out or line to cause it; no witness "
                           "showed a hold under it: none showed one in the take)"},
                      // A hit whole at its level, 3.2 ms late: due in the gap of
                      // a move that put the stream 5 ms later, as the program said
                      // right after it, it began with the first cycle there.
                      Case{"AsAHitBeganWholeLateInTheGapOfAMoveSaidLater",
                           movedBack({2.0282, 1, 0.354, 1}, {{2.2, "5.0"}}), "right",
                           "9 placed; between recordings (ms) 2.8 -2.8; 1 step(s) begun late in the gap of a move"},
                      Case{"TheSameWithTheMoveSaidSooner", movedBack({2.0282, 1, 0.354, 1}, {{2.2, "-5.0"}}), "wrong",
                           "an onset at 2.325 s, -3.2 ms off the lit grid"},
                      Case{"TheSameWithTheMoveSaidBeforeIt", movedBack({2.0282, 1, 0.354, 1}, {{1.2, "5.0"}}), "wrong",
                           "an onset at 2.325 s, -3.2 ms off the lit grid"}),
    byName);

// A Run across the loss of its server: three hits, the server killed at
// 1.2 s (the recording's hole from a cycle before it until the recorder
// had the server again, at 1.6 s), the program's line that sound was back
// at 2.0 s, three hits on the Run's grid after it, each placed a lead
// before it was due, Stop after them. The lit steps due from 1.4 s to a
// lead after the line were fired into silence.
Facts acrossALoss(std::vector<Heard> after = hits({2.302381, 2.602517, 2.902404}),
                  std::vector<double> sounds = {2.300110}) {
  Facts f{.heard = hits({0.502472, 0.802381, 1.102517}),
          .placed = {0.5, 0.8, 1.1, 1.4, 1.7, 2.0, 2.3, 2.6, 2.9},
          .placedSaid = {0.46, 0.76, 1.06, 1.36, 1.66, 1.96, 2.26, 2.56, 2.86},
          .aways = {{1.2, 2.0}},
          .holes = {{1.19, 1.6}},
          .firstSounds = sounds,
          .stop = 3.05};
  for (Heard h : after) f.heard.push_back(h);
  return f;
}
Facts with(Facts f, auto change) {
  change(f);
  return f;
}
INSTANTIATE_TEST_SUITE_P(
    AcrossALoss, TakeTest,
    ::testing::Values(
        Case{"EveryLitStepUntilTheServerWentAndFromSoundBack", acrossALoss(), "right",
             "6 heard, the first 62.5 ms after its step after Run; periods 2,2,8,2,2; on the grid within 0.14 ms; 9 "
             "placed; 3 lit step(s) unheard while the sound was away, the first whole hit back -0.1 ms off the Run's "
             "grid"},
        Case{"TheStepsBack12MsBehindTheRunsGrid", acrossALoss(hits({2.314381, 2.614517, 2.914404}), {2.312110}),
             "wrong",
             "the first sound back, at 2.314 s, a whole hit 11.9 ms off the Run's grid: a hit out of its place, or the "
             "beat moved (no drop-out or line to cause it"},
        Case{"TheTailOfAHitBegunWhileAwayFirst",
             acrossALoss({{2.221300, 0.62, 0.081}, {2.302381}, {2.602517}, {2.902404}}, {2.221300}), "wrong",
             "the first sound back, at 2.221 s, no whole hit (correlation 0.620, gain 0.081), 68.8 ms off the Run's "
             "grid: a hit begun while the sound was away"},
        Case{"ATailFirstThenTheSteps12MsBehind",
             acrossALoss({{2.221300, 0.62, 0.081}, {2.314381}, {2.614517}, {2.914404}}, {2.221300}), "wrong",
             "the first whole hit back, at 2.314 s, 11.9 ms off the Run's grid: the beat moved"},
        // Under the onset finder's threshold: only its first sound shows.
        Case{"AFaintTailFirstNoOnset", acrossALoss(hits({2.302381, 2.602517, 2.902404}), {2.180000}), "wrong",
             "a sound from 2.180 s, 122.4 ms before the first step back: the tail of a hit begun while the sound was "
             "away"},
        Case{"AStepLostAfterSoundWasBack", acrossALoss(hits({2.302381, 2.902404})), "wrong",
             "lit step 15 (the 15th of the Run) not heard (no drop-out or line to cause it"},
        // Fired into silence a lead before the line, it was played once
        // the output was back: heard whole on the grid, it is no fault.
        Case{"AStepFiredWhileAwayHeardOnItsTime",
             acrossALoss(hits({2.002404, 2.302381, 2.602517, 2.902404}), {2.000133}), "right",
             "7 heard, the first 62.5 ms after its step after Run; periods 2,2,6,2,2,2"},
        Case{"TheLastHitBeforeCutAsTheServerWentItsSilenceToTheNext",
             with(acrossALoss(),
                  [](Facts& f) {
                    f.heard[2] = {1.102517, 0.713, 0.131};
                    f.holes = {{1.115, 1.6}};
                    f.dropOuts = {{1.115, 2.3001}};
                  }),
             "right", "; 1 hit(s) cut as the server went"},
        // Stopped, a server let go on runs the cycles it missed at once:
        // the last it held of the Run, placed where the graph had it due.
        Case{"WhatTheServerHeldPlayedInTheHoleAsItWentOn",
             with(acrossALoss(),
                  [](Facts& f) {
                    f.heard.insert(f.heard.begin() + 3, {1.306208, 0.940, 0.015});
                  }),
             "right", "; 1 onset(s) in the recording's hole, played as the server went on"},
        Case{"PlacedAfterSoundWasBack3MsOffWhereHeard",
             with(acrossALoss(), [](Facts& f) { f.placed = {0.5, 0.8, 1.1, 1.4, 1.7, 2.0, 2.3, 2.603, 2.9}; }), "wrong",
             "by the placed lines after sound was back, heard 2.88 ms off where it was placed"},
        // Stopped rather than killed, the server is said held while the
        // program does not yet know it hung: its word on the loss.
        Case{"TheServerSaidHeldBeforeItWasFoundHung",
             with(acrossALoss(),
                  [](Facts& f) {
                    f.said = {{1.245, "qv418: sound held: this program's stream has taken nothing for 40 ms"}};
                  }),
             "right", "3 lit step(s) unheard while the sound was away"},
        Case{"AHeldLineWithNoLossMade",
             with(acrossALoss(),
                  [](Facts& f) {
                    f.said = {{2.7, "qv418: sound held: this program's stream has taken nothing for 40 ms"}};
                  }),
             "wrong", "the line \"qv418: sound held: this program's stream has taken nothing for 40 ms\""},
        Case{"SoundNeverSaidToBeBack",
             with(acrossALoss({}, {}),
                  [](Facts& f) {
                    f.aways = {{1.2, -1}};
                  }),
             "wrong", "no line that sound was back after the server was taken away at 1001.200"}),
    byName);

// A Run held by the test in its middle: the server stopped from 0.95 to
// 1.55 s (the lead 83 ms), the program saying so 100 ms in and that sound
// was back, the two steps due in the hold (at 1.1 and 1.4 s) dropped and
// said, every other step heard on the Run's grid.
const char* const kHeld =
    "qv418: sound held: this program's stream has taken nothing for 83 ms; steps due while it lasts are dropped";
const char* const kBack = "qv418: sound is back after a hold of 600 ms; the beat keeps real time across it";
std::string dropped(int n) {
  return "qv418: a step came too late for the sound and was dropped (" + std::to_string(n) +
         (n == 1 ? " time" : " times") + " so far)";
}
Facts heldMidRun(std::vector<double> heard = {0.502472, 0.802381, 1.702517, 2.002404},
                 Held hold = {0.95, 1.55, "server"}, int droppedSaid = 2) {
  return {.heard = hits(heard),
          .said = {{hold.from + 0.1, kHeld}, {hold.to + 0.01, kBack}, {hold.to + 0.03, dropped(droppedSaid)}},
          .holdsMade = {hold}};
}
// The server held from 0.95 s, its graph stopped in the cycle from
// 0.9407 s, the recording's hole; a sound `length` long back `after` the
// hole's end, of a cycle of 1024 frames at 48 kHz.
Facts stoppedInACycle(double length, double after = 0) {
  Facts f = heldMidRun();
  f.holes = {{0.9407, 0.962033}};
  f.firstSounds = {0.962033 + after};
  f.firstSoundLengths = {length};
  f.cycle = 0.021333;
  return f;
}
Facts withFirstSounds(Facts f, std::vector<double> at, std::vector<double> lengths) {
  f.firstSounds = at;
  f.firstSoundLengths = lengths;
  return f;
}
Facts heldLine(Facts f, std::size_t which, double at) {
  f.said[which].at = at;
  return f;
}
INSTANTIATE_TEST_SUITE_P(
    HeldByTheTest, TakeTest,
    ::testing::Values(
        Case{
            "EachStepDueInTheHoldDroppedAndSaid", heldMidRun(), "right",
            "4 heard, the first 62.5 ms after its step after Run; periods 2,6,2; on the grid within 0.14 ms; 6 placed; "
            "the server held 600.0 ms from 1000.950 by the test, said held after (ms) 100.0; 2 lit step(s) lost in it "
            "(0 the server had), 2 said dropped; 0 drop-out(s) in it"},
        Case{"TheHoldNeverSaid", with(heldMidRun(), [](Facts& f) { f.said.erase(f.said.begin()); }), "wrong",
             "the server held 600.0 ms from 1000.950 never said held"},
        Case{"TheHoldSaid90MsAfterItWasLetGo", heldLine(heldMidRun(), 0, 1.64), "right", "said held after (ms) 690.0"},
        Case{"TheHoldSaid110MsAfterItWasLetGo", heldLine(heldMidRun(), 0, 1.66), "wrong",
             "the server held 600.0 ms from 1000.950 said held only 110.0 ms after it was let go"},
        Case{"TheHoldSaidTwice",
             with(heldMidRun(),
                  [](Facts& f) {
                    f.said.push_back({1.3, kHeld});
                  }),
             "wrong", "said held 2 times"},
        // Held no longer than the lead and a look, a hold may pass
        // unsaid; one longer may not.
        Case{"A180MsHoldUnsaid",
             with(heldMidRun({0.502472, 0.802381, 1.402381, 1.702517, 2.002404}, {0.95, 1.13, "audio"}, 1),
                  [](Facts& f) { f.said.erase(f.said.begin()); }),
             "right", "said held after (ms) -; 1 lit step(s) lost in it"},
        Case{"A190MsHoldUnsaid",
             with(heldMidRun({0.502472, 0.802381, 1.402381, 1.702517, 2.002404}, {0.95, 1.14, "audio"}, 1),
                  [](Facts& f) { f.said.erase(f.said.begin()); }),
             "wrong", "the audio thread held 190.0 ms from 1000.950 never said held"},
        Case{"MoreStepsLostInItThanSaidDropped",
             heldMidRun({0.502472, 0.802381, 1.702517, 2.002404}, {0.95, 1.55, "server"}, 1), "wrong",
             "2 lit step(s) lost in the test's hold, 1 said dropped"},
        // A step may go unheard until a lead and a late start after the
        // release: the stream plays again a lead after it.
        Case{"AStepDueALeadAnd9MsAfterTheReleaseDropped",
             heldMidRun({0.502472, 0.802381, 2.002404}, {0.95, 1.6115, "server"}, 3), "right",
             "3 lit step(s) lost in it (0 the server had), 3 said dropped"},
        Case{"AStepDueALeadAnd11MsAfterTheReleaseLost",
             heldMidRun({0.502472, 0.802381, 2.002404}, {0.95, 1.6075, "server"}, 3), "wrong",
             "lit step 9 (the 9th of the Run) not heard (no drop-out or line to cause it"},
        // What the program wrote ahead as the server stopped is the
        // server's to lose: a lead of it, and no more; the audio thread
        // held loses nothing it wrote.
        Case{"TheStepDueWithinALeadOfTheServersStopLostUnsaid",
             heldMidRun({0.502472, 0.802381, 1.702517, 2.002404}, {1.0205, 1.55, "server"}, 1), "right",
             "2 lit step(s) lost in it (1 the server had), 1 said dropped"},
        Case{"TheStepDueMoreThanALeadAfterTheServersStopLostUnsaid",
             heldMidRun({0.502472, 0.802381, 1.702517, 2.002404}, {1.0185, 1.55, "server"}, 1), "wrong",
             "2 lit step(s) lost in the test's hold, 1 said dropped"},
        Case{"TheSameStepLostUnsaidInAHoldOfTheAudioThread",
             heldMidRun({0.502472, 0.802381, 1.702517, 2.002404}, {1.0205, 1.55, "audio"}, 1), "wrong",
             "2 lit step(s) lost in the test's hold, 1 said dropped"},
        // ... and so is what it rendered for the cycles the stopped server
        // ran at once as it went on, where the recording has a hole.
        Case{"TheStepsDueInTheRecordingsHoleOfTheServersStopLostUnsaid",
             with(heldMidRun({0.502472, 0.802381, 1.702517, 2.002404}, {0.95, 1.55, "server"}, 0),
                  [](Facts& f) {
                    f.holes = {{0.94, 1.45}};
                  }),
             "right", "2 lit step(s) lost in it (2 the server had), 0 said dropped"},
        Case{"TheSameInAHoldOfTheAudioThread",
             with(heldMidRun({0.502472, 0.802381, 1.702517, 2.002404}, {0.95, 1.55, "audio"}, 0),
                  [](Facts& f) {
                    f.holes = {{0.94, 1.45}};
                  }),
             "wrong", "2 lit step(s) lost in the test's hold, 0 said dropped"},
        // The graph stopped 9.3 ms into a cycle, 138 ms into the hit of
        // 0.802 s: the recording's hole is that cycle, and the rest of it
        // (the hit's, as the program handed it on before the stop) is
        // played as the server goes on, where the hole ends.
        Case{"TheRestOfTheCycleTheServerStoppedInPlayedAsItWentOn", stoppedInACycle(0.021333), "right",
             "; the rest of 1 cycle(s) the server stopped in, played as it went on"},
        Case{"ThatSound0Point4MsLongerThanACycle", stoppedInACycle(0.021733), "right",
             "; the rest of 1 cycle(s) the server stopped in"},
        Case{"ThatSound0Point6MsLongerThanACycle", stoppedInACycle(0.021933), "wrong",
             "a sound from 0.962 s, 740.5 ms before the first step back: the tail of a hit begun while the sound was "
             "away"},
        Case{"ThatSoundRising4Point9MsAfterTheHole", stoppedInACycle(0.02, 0.0049), "right",
             "; the rest of 1 cycle(s) the server stopped in"},
        Case{"ThatSoundRising5Point1MsAfterTheHole", stoppedInACycle(0.02, 0.0051), "wrong",
             "ms before the first step back: the tail of a hit begun while the sound was away"},
        // A click after the hole is no tail of a hit; a sound as long as
        // the faintest end of one is.
        Case{"AClick0Point9MsLongAfterTheHole", withFirstSounds(stoppedInACycle(0.1), {1.3, 1.7}, {0.0009, 0.12}),
             "right", "2 lit step(s) lost in it"},
        Case{"ASound1Point1MsLongAfterTheHole", withFirstSounds(stoppedInACycle(0.1), {1.3, 1.7}, {0.0011, 0.12}),
             "wrong", "a sound from 1.300 s, 402.5 ms before the first step back: the tail of a hit"},
        Case{"ACycleOfSoundAfterAHoleThatCutNoHit",
             with(stoppedInACycle(0.021333),
                  [](Facts& f) {
                    f.heard.erase(f.heard.begin() + 1);
                    f.placed.erase(f.placed.begin() + 1);
                  }),
             "wrong", "ms before the first step back: the tail of a hit begun while the sound was away"},
        // The first step after it may begin late by what the program lets
        // a step begin late (and the grid's 1 ms), never more, nor early.
        Case{"TheFirstStepBackBegun10Point5MsLate", heldMidRun({0.502472, 0.802381, 1.713017, 2.002404}), "right",
             "on the grid within 10.64 ms"},
        Case{"TheFirstStepBackBegun11Point5MsLate", heldMidRun({0.502472, 0.802381, 1.714017, 2.002404}), "wrong",
             "an onset at 1.714 s, 11.5 ms off the lit grid (no drop-out or line to cause it"},
        Case{"TheFirstStepBack2MsEarly", heldMidRun({0.502472, 0.802381, 1.700517, 2.002404}), "wrong",
             "an onset at 1.701 s, -2.0 ms off the lit grid"},
        Case{"AStepBack5MsLateWithin300MsOfALeadAfterTheRelease",
             heldMidRun({0.502472, 0.802381, 2.007404}, {0.95, 1.625, "server"}, 3), "right",
             "on the grid within 5.02 ms"},
        Case{"AStepBack5MsLateLaterThanThat", heldMidRun({0.502472, 0.802381, 2.007404}, {0.95, 1.623, "server"}, 3),
             "wrong", "an onset at 2.007 s, 4.9 ms off the lit grid"},
        // Two steps heard as one: the first dropped in the hold came late,
        // on the next.
        Case{"AStepDueInTheHoldHeardWithTheNext",
             {.heard = {{0.502472}, {0.802381}, {1.402426, 1, 0.708}, {1.702517}, {2.002404}},
              .said = {{1.05, kHeld}, {1.31, kBack}, {1.33, dropped(1)}},
              .holdsMade = {{0.95, 1.3, "server"}}},
             "wrong",
             "hits not the sound of the lit row at its level: 1.402 s (correlation 1.000, gain 0.708)"},
        // The program's lines of the hold, and the stream's drop-out, are
        // its own until 300 ms after a lead after the release.
        Case{"ALineThatSoundRanDry290MsAfterALeadAfterTheRelease",
             with(heldMidRun(),
                  [](Facts& f) {
                    f.said.push_back({1.923, kRanDry});
                  }),
             "right", "2 said dropped"},
        Case{"TheSameLine310MsAfterIt",
             with(heldMidRun(),
                  [](Facts& f) {
                    f.said.push_back({1.943, kRanDry});
                  }),
             "wrong",
             "the line \"qv418: sound ran dry (1 time so far)\" (no witness showed a hold under it: none showed one in "
             "the take)"},
        // A step timer late is the event loop's, no word of a hold.
        Case{"ALineThatAStepTimerCameLateInTheHold",
             with(heldMidRun(),
                  [](Facts& f) {
                    f.said.push_back({1.3, kCameLate});
                  }),
             "wrong",
             "the line \"qv418: a step came 108.0 ms late, too late to keep its place: the beat moves 108.0 ms with it "
             "(1 time so far)\" (no witness showed a hold under it"},
        Case{"ADropOutAsTheStreamPlayedAgainALeadAfterTheRelease",
             with(heldMidRun(),
                  [](Facts& f) {
                    f.dropOuts = {{1.628, 1.64}};
                  }),
             "right", "1 drop-out(s) in it"},
        Case{"ADropOutLaterThanThat",
             with(heldMidRun(),
                  [](Facts& f) {
                    f.dropOuts = {{1.638, 1.65}};
                  }),
             "wrong", "a drop-out at 1.6380 s of the recording (no witness showed a hold under it"},
        // The first step after a hold begun 2.5 ms late holds no grid; one
        // begun 2.5 ms early is off it (pulse once placed one 10.3 ms
        // early, on where the flush left the stream before a report).
        Case{"HeldAsRunWasPressedTheFirstStepBackBegun2Point5MsLate",
             {.heard = hits({0.504972, 0.802381, 1.102517, 1.402381, 1.702517, 2.002404}),
              .said = {{0.3, kHeld}, {0.46, kBack}},
              .holdsMade = {{0.2, 0.45, "audio"}}},
             "right",
             "6 heard, the first 65.0 ms after its step after Run"},
        Case{"HeldAsRunWasPressedTheFirstStepBackBegun2Point5MsEarly",
             {.heard = hits({0.499972, 0.802381, 1.102517, 1.402381, 1.702517, 2.002404}),
              .said = {{0.3, kHeld}, {0.46, kBack}},
              .holdsMade = {{0.2, 0.45, "audio"}}},
             "wrong",
             "an onset at 0.500 s, -2.5 ms off the lit grid that the steps after the hold hold"},
        // What a thread held in its cycle hands on as it goes on: a shred of
        // a step, under a tenth of a hit's gain; more is a sound of its own.
        Case{"AShredOfAStepInTheHold",
             with(heldMidRun(),
                  [](Facts& f) {
                    f.heard.insert(f.heard.begin() + 2, {1.5, 0.98, 0.035});
                  }),
             "right", "0 drop-out(s) in it, 1 faint onset(s)"},
        Case{"AFainterSoundThanAHitInTheHold",
             with(heldMidRun(),
                  [](Facts& f) {
                    f.heard.insert(f.heard.begin() + 2, {1.5, 0.98, 0.036});
                  }),
             "wrong", "an onset at 1.500 s, -52.5 ms off the lit grid"},
        // The recording of a server stopped lacks the cycle it stopped in.
        Case{"ADropOut24MsBeforeTheServerWasStamped",
             with(heldMidRun(),
                  [](Facts& f) {
                    f.dropOuts = {{0.926, 0.95}};
                  }),
             "right", "1 drop-out(s) in it"},
        Case{"ADropOut26MsBeforeIt",
             with(heldMidRun(),
                  [](Facts& f) {
                    f.dropOuts = {{0.924, 0.95}};
                  }),
             "wrong", "a drop-out at 0.9240 s of the recording (no witness showed a hold under it"},
        Case{"ADropOut5MsBeforeTheAudioThreadWasHeld",
             with(heldMidRun({0.502472, 0.802381, 1.702517, 2.002404}, {0.95, 1.55, "audio"}),
                  [](Facts& f) {
                    f.dropOuts = {{0.945, 0.95}};
                  }),
             "wrong", "a drop-out at 0.9450 s of the recording (no witness showed a hold under it"},
        // The server stopped as Run was pressed, its hole in the recording
        // before anything was heard: the first sound back a whole hit.
        Case{"HeldAsRunWasPressedTheRecordingsHoleFirst",
             {.heard = hits({0.802381, 1.102517, 1.402381, 1.702517, 2.002404}),
              .said = {{0.3, kHeld}, {0.71, kBack}},
              .holes = {{0.19, 0.75}},
              .holdsMade = {{0.2, 0.7, "server"}}},
             "right",
             "1 lit step(s) lost in it (1 the server had)"},
        Case{"HeldAsRunWasPressedAHitBegunInTheHoleHeardFirst",
             {.heard = {{0.802381, 0.62, 0.081}, {1.102517}, {1.402381}, {1.702517}, {2.002404}},
              .said = {{0.3, kHeld}, {0.71, kBack}},
              .holes = {{0.19, 0.75}},
              .holdsMade = {{0.2, 0.7, "server"}}},
             "wrong",
             "the first sound back, at 0.802 s, no whole hit (correlation 0.620, gain 0.081): a hit begun"},
        // Held as Run was pressed: the first lit step dropped, the Run
        // heard from the next on its grid.
        Case{"HeldAsRunWasPressedTheFirstStepDropped",
             {.heard = hits({0.802381, 1.102517, 1.402381, 1.702517, 2.002404}),
              .said = {{0.3, kHeld}, {0.71, kBack}, {0.72, dropped(1)}},
              .holdsMade = {{0.2, 0.7, "audio"}}},
             "right",
             "5 heard, the first 62.4 ms after its step after Run; periods 2,2,2,2"}),
    byName);

// Each window of the judge just inside and just outside its bound, a pair
// a window (the hold's are with the hold's rows).
Facts withHit(Facts f, std::size_t i, Heard h) {
  f.heard[i] = h;
  return f;
}
Facts sevenHits(double seventh) {
  Facts f{.said = {{1.3, kRanDry}}, .stalls = {{1.25, 30}}, .stop = 2.45};
  f.heard.push_back({seventh});
  f.placed.push_back(seventh - 0.002381);
  return f;
}
// The fourth hit not matching the row's sound, a drop-out under a stall
// from `from` s.
Facts fourthCutFrom(double from) {
  Facts f = withHit({}, 3, {1.402381, 0.75, 0.2});
  f.dropOuts = {{from, 1.44}};
  f.stalls = {{1.38, 60}};
  return f;
}
// The rest of the fourth hit, after the drop-out cut into it, rising at
// `at` s.
Facts restAt(double at) {
  Facts f = dropOutInTheFourthHit({{1.38, 30}});
  f.heard[4].at = at;
  return f;
}
Facts fourthLost(double lineAt) {
  return {.heard = hits({0.502472, 0.802381, 1.102517, 1.702517, 2.002404}),
          .said = {{lineAt, kRanDry}},
          .stalls = {{lineAt - 0.04, 30}}};
}
INSTANTIATE_TEST_SUITE_P(
    Windows, TakeTest,
    ::testing::Values(
        // A press reaches the program within 70 ms of being sent: the
        // first step a lead and that much after its step after Run.
        Case{"FirstStepTheLeadAnd69Point5MsAfterItsStep", {.run = 0.199972}, "right", "the first 152.5 ms"},
        Case{"FirstStepTheLeadAnd70Point5MsAfterItsStep",
             {.run = 0.198972},
             "wrong",
             "the first step heard 153.5 ms after its step after Run (at most 153)"},
        // ... and the last step fired within 70 ms after Stop was pressed.
        Case{"LastStepFired69Point5MsAfterStop", {.stop = 1.849972}, "right", "6 heard"},
        Case{"LastStepFired70Point5MsAfterStop",
             {.stop = 1.848972},
             "wrong",
             "a step heard after Stop (the 11th of the Run, fired 70.5 ms after it)"},
        // A press slower than 50 ms to send was sent on a busy machine.
        Case{"AFirstStepLateItsPressSent49Ms",
             {.run = 0.14, .runSent = 0.189},
             "wrong",
             "(the press took 49.0 ms to send) (no witness showed a hold under it"},
        Case{"AFirstStepLateItsPressSent51Ms",
             {.run = 0.14, .runSent = 0.191},
             "stalled",
             "(the press took 51.0 ms to send) (slower than 50 ms"},
        // A first step heard up to 10 ms before its step after Run.
        Case{"FirstStep9Point5MsBeforeItsStepAfterRun", {.run = 0.361972}, "right", "the first -9.5 ms"},
        Case{"FirstStep10Point5MsBeforeItsStepAfterRun",
             {.run = 0.362972},
             "wrong",
             "the first step heard 10.5 ms before its step after Run"},
        // A drop-out with a hold ended up to 0.2 s before it.
        Case{"ADropOut190MsAfterAStallEnded", dropOutInTheFourthHit({{1.2, 15}}), "stalled",
             "a drop-out at 1.4050 s of the recording (inside the stall of 15 ms at 1001.200)"},
        Case{"ADropOut210MsAfterAStallEnded", dropOutInTheFourthHit({{1.18, 15}}), "wrong",
             "a drop-out at 1.4050 s of the recording (no witness showed a hold under it"},
        // A line up to 0.6 s after its hold ended.
        Case{"ALine590MsAfterAStallEnded",
             {.said = {{1.2, kRanDry}}, .stalls = {{0.55, 60}}},
             "stalled",
             "(inside the stall of 60 ms at 1000.550)"},
        Case{"ALine610MsAfterAStallEnded",
             {.said = {{1.2, kRanDry}}, .stalls = {{0.53, 60}}},
             "wrong",
             "(no witness showed a hold under it: the nearest 60 ms at 1000.530, 610 ms before it"},
        // What a cause brings about up to a second from the lit step due
        // next after it (here at 1.4 s, the cause at 1.3 s).
        Case{"ABeatMoved995MsFromTheLitStepNextAfterItsCause", sevenHits(2.397381), "stalled",
             "an onset at 2.397 s, -55.1 ms off the lit grid (after a cause inside the stall of 30 ms at 1001.250)"},
        Case{"ABeatMoved1005MsFromIt", sevenHits(2.407381), "wrong",
             "an onset at 2.407 s, -45.1 ms off the lit grid (no drop-out or line to cause it"},
        // ... and the line of its cause up to 0.7 s after it.
        Case{"AStepLostItsLine690MsAfterIt", fourthLost(2.092472), "stalled",
             "lit step 7 (the 7th of the Run) not heard (after a cause inside the stall of 30 ms at 1002.052)"},
        Case{"AStepLostItsLine710MsAfterIt", fourthLost(2.112472), "wrong",
             "lit step 7 (the 7th of the Run) not heard (no drop-out or line to cause it"},
        // A hold within 0.25 s before a consequence with no cause is named
        // beside it.
        Case{"ABeatMovedWithNoCause240MsAfterAStall", moved(k3MsLater, {}, {{1.15, 15}}), "wrong",
             "(no drop-out or line to cause it; the stall of 15 ms at 1001.150 under it)"},
        Case{"ABeatMovedWithNoCause260MsAfterAStall", moved(k3MsLater, {}, {{1.13, 15}}), "wrong",
             "(no drop-out or line to cause it; no witness showed a hold under it: the nearest 15 ms at 1001.130"},
        // A hit is the row's sound: correlation 0.9 at least, its gain
        // within 2 dB.
        Case{"AHitCorrelating0Point901", withHit({}, 3, {1.402381, 0.901}), "right", "6 heard"},
        Case{"AHitCorrelating0Point899", withHit({}, 3, {1.402381, 0.899}), "wrong",
             "hits not the sound of the lit row at its level: 1.402 s (correlation 0.899, gain 0.354)"},
        Case{"AHit1Point9DbLouder", withHit({}, 3, {1.402381, 1, 0.4376}), "right", "6 heard"},
        Case{"AHit2Point1DbLouder", withHit({}, 3, {1.402381, 1, 0.4478}), "wrong", "(correlation 1.000, gain 0.448)"},
        Case{"AHit1Point9DbSofter", withHit({}, 3, {1.402381, 1, 0.2864}), "right", "6 heard"},
        Case{"AHit2Point1DbSofter", withHit({}, 3, {1.402381, 1, 0.2799}), "wrong", "(correlation 1.000, gain 0.280)"},
        // A drop-out from 5 ms before a hit's onset to 30 ms into it cut
        // into the start it is matched on.
        Case{"AHitADropOutCut29MsIn", fourthCutFrom(1.431381), "stalled",
             "a drop-out at 1.4314 s of the recording (inside the stall of 60 ms at 1001.380)"},
        Case{"AHitADropOutCut31MsIn", fourthCutFrom(1.433381), "wrong",
             "hits not the sound of the lit row at its level: 1.402 s (correlation 0.750, gain 0.200)"},
        Case{"AHitADropOutCut4Point9MsBeforeIt", fourthCutFrom(1.397481), "stalled",
             "a drop-out at 1.3975 s of the recording"},
        Case{"AHitADropOutCut5Point1MsBeforeIt", fourthCutFrom(1.397281), "wrong",
             "hits not the sound of the lit row at its level: 1.402 s"},
        // The rest of a hit a drop-out cut into rises from 1 ms before to
        // 5 ms after it ended (2.3 ms where the onset finder finds it).
        Case{"TheRestRising4Point9MsAfterTheDropOut", restAt(1.4199), "stalled",
             "1 hit(s) heard on after a drop-out cut into them"},
        Case{"TheRestRising5Point1MsAfterTheDropOut", restAt(1.4201), "stalled",
             "an onset at 1.420 s, 17.6 ms off the lit grid (after a cause"},
        Case{"TheRestRising0Point9MsBeforeTheDropOutEnded", restAt(1.4141), "stalled",
             "1 hit(s) heard on after a drop-out cut into them"},
        Case{"TheRestRising1Point1MsBeforeIt", restAt(1.4139), "stalled",
             "an onset at 1.414 s, 11.4 ms off the lit grid (after a cause"},
        // A step within 1 ms of the grid (of the recording's own time).
        Case{"AStep0Point85MsOffTheGrid",
             {.heard = sixHitsBut(2, {1.103322}), .placed = {0.5, 0.8, 1.10085, 1.4, 1.7, 2.0}},
             "right",
             "on the grid within 0.94 ms"},
        Case{"AStep1Point1MsOffTheGrid",
             {.heard = sixHitsBut(2, {1.103572}), .placed = {0.5, 0.8, 1.1011, 1.4, 1.7, 2.0}},
             "wrong",
             "an onset at 1.104 s, 1.1 ms off the lit grid"},
        // From one sink's clock to the other's, 15 ms at most.
        Case{"ASecondClock14Point9MsBehind", onTwoSinks({{1.102517, 1, 0.354, 1}}, {}, {1.417372, 1.717372, 2.017372}),
             "right", "between recordings (ms) 14.9"},
        Case{"ASecondClock15Point1MsBehind", onTwoSinks({{1.102517, 1, 0.354, 1}}, {}, {1.417572, 1.717572, 2.017572}),
             "wrong", "an onset at 1.128 s, 15.1 ms off the lit grid"},
        // The program says a move up to 1.5 s after the step begun late in
        // its gap (1.38 s after the test asked, in a sanitizer build).
        Case{"AStepBegunLateInAMovesGapTheMoveSaid1Point49SAfter", movedBack({2.0282, 1, 0.354, 1}, {{3.5182, "5.0"}}),
             "right", "1 step(s) begun late in the gap of a move"},
        Case{"AStepBegunLateInAMovesGapTheMoveSaid1Point51SAfter", movedBack({2.0282, 1, 0.354, 1}, {{3.5382, "5.0"}}),
             "wrong", "an onset at 2.325 s, -3.2 ms off the lit grid"},
        // The first sound back after a hole up to 5 ms ahead of the first
        // onset back (the onset finder's 2.3 ms into a Rimshot).
        Case{"AFirstSoundBack4Point9MsAheadOfTheFirstStep",
             acrossALoss(hits({2.302381, 2.602517, 2.902404}), {2.297481}), "right",
             "3 lit step(s) unheard while the sound was away"},
        Case{"AFirstSoundBack5Point1MsAheadOfIt", acrossALoss(hits({2.302381, 2.602517, 2.902404}), {2.297281}),
             "wrong", "a sound from 2.297 s, 5.1 ms before the first step back"}),
    byName);

TEST(FactsTest, ATakeWithNoRunOrNoStopStampedIsWrong) {
  for (const char* missing : {"E run ", "E stop "}) {
    std::string facts = factsOf({});
    facts.replace(facts.find(missing), facts.find('\n', facts.find(missing)) - facts.find(missing), missing);
    EXPECT_EQ(verdictOn(facts), "wrong: the scenario stamped no Run or no Stop") << missing;
  }
}

}  // namespace
