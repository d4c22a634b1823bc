#include "tests/judge/judge.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace judge {

namespace {

// Each window below is held by a pair of the unit rows, one just inside
// it and one just outside; the figures beside them were measured on the
// recording tests' kept takes (258 right ones, of every test, the plain and
// the sanitizer build), on 12 takes of Runs whose program and server shared
// one processor with brief real-time loads (stalls and waits of 20 to 200
// ms, every take stalled), and on 11 Runs held by the test (hold_e2e).

// A press reaches the program this long after it was sent, at most: the
// first step came at most 10 ms (PulseAudio), 41 ms (PipeWire) and 20 ms
// (JACK) later than its lead after its step after Run.
constexpr double kPressS = 0.07;
// A press slower than this to send (15 to 35 ms on a quiet machine; the
// slowest of 282 takes, 31 ms) was sent on a machine too busy at that
// moment to reach the program in time.
constexpr double kSlowPressS = 0.05;
// A hold shows in the recording as late as the buffer it emptied (the
// largest, 120 ms, and a cycle of the graph), and in a line as late as the
// output watcher looks and the server reports (the scripts watch the
// machine from as long before a take, line_lag_s): under the real-time
// loads every drop-out began inside the hold a witness showed, and 34
// lines came at most 0.32 s after it ended.
constexpr double kBufferLagS = 0.2;
constexpr double kLineLagS = 0.6;
// What a cause brings about comes at most a second after the lit step due
// next after it: under the loads a step moved 0.39 s after its cause at the
// most, and one of a Run of steps 1 and 5, 0.2 s after the next step due.
// The cause, a line, may be said up to 0.7 s after what it brought about:
// 23 of the 49 consequences under the loads had their line after them, at
// most 0.25 s after.
constexpr double kConsequenceAfterS = 1;
constexpr double kLineAfterS = 0.7;
// How far before a consequence with no cause a hold a witness showed is
// named beside it (no verdict rests on it).
constexpr double kStallBeforeConsequenceS = 0.25;
// A first step heard more than this before one step after Run came too
// soon (the stamp of a press comes before the event; the soonest of 282
// takes was 36.5 ms after).
constexpr double kFirstEarlyMs = -10;
// A move is said this long after the step begun late in its gap, at most:
// 63 to 90 ms after in the takes that had one, and up to 1.38 s after the
// test asked for it in a sanitizer build (the watcher looks four times a
// second; a second was once 0.38 ms short).
constexpr double kMoveSaidWithinS = 1.5;
// A hit matches its row's sound this well, at its level within this: 4380
// whole hits correlated 0.989 at the least, within 0.1 dB of the level;
// another row's sound correlates 0.13, two steps on one frame are 6 dB
// louder.
constexpr double kWholeCorr = 0.9;
constexpr double kLevelDb = 2;
// A drop-out from this long before an onset to this long after it cut
// into the start its hit is matched on (25 ms, within 3 ms of the onset);
// those under the loads cut 19 to 24 ms into hits.
constexpr double kCutBeforeS = 0.005, kCutAfterS = 0.03;
// The rest of a hit after a drop-out rises this close to where it ended:
// 1.9 to 3.1 ms after it, 56 times.
constexpr double kRestBeforeS = 0.001, kRestAfterS = 0.005;
// The onset finder puts a Rimshot's onset 2.3 ms after its first sound
// above -60 dB (2.15 to 2.29 ms after the first sound back, 42 times): a
// first sound back further ahead of the first onset back is a sound of its
// own, under the onset finder's threshold.
constexpr double kFirstSoundAheadS = 0.005;
// A graph stopped in the middle of a cycle plays that cycle as it goes on:
// the frames every client handed it before the stop. After a hole, the
// rest of a hit it cut is that cycle when it rises where the hole ends and
// lasts no longer than one cycle (to this much over, a sample's edge):
// once, in a clean clone's sanitizer build, 1024 frames (21.3 ms) of a
// Rimshot cut 99 ms in, at -50 dB, then silence. The program's frames
// after the hold are its next cycle on.
constexpr double kHeldCycleSlackS = 0.0005;
// A first sound back shorter than this above -60 dB is a click, no tail of
// a hit: a Rimshot stays above it until some 150 ms into its 160, so a
// tail of one lasts longer wherever it was cut. Once, in a clean clone's
// sanitizer build, 3 samples (0.06 ms) at -59.6 dB came 235 ms after the
// hole of a stopped server, in the frames the graph ran as it went on.
constexpr double kFirstSoundMinS = 0.001;
constexpr int kGridSteps = 16;
// A hold the test made: the program's lines of it, and a drop-out of the
// stream, are its own from the hold's start until this long after a lead
// after the release (the watcher says what it counted four times a
// second, and the stream plays again a lead after it is let go): the
// return was said 1 to 17 ms after the release, the steps dropped and the
// drop-outs 22 to 243 ms after it.
constexpr double kHoldSaidAfterS = 0.3;
// A hold longer than the lead and this is said while it lasts, or this
// long after the release at the latest (the watcher looks for a held
// stream every 20 ms): it was said 30 to 70 ms after the hold began.
constexpr double kHeldSaidWithinS = 0.1;
// PipeWire's recording of a server stopped lacks the cycle in which it
// stopped: its silence began 13.1 and 17.9 ms before the stamped stop (a
// cycle of the graph is 21.3 ms).
constexpr double kServerStoppedS = 0.025;
// An onset that faint (of the hit's gain) in a hold: as a PipeWire data
// thread held went on, it handed on the cycle it was in, a shred of a
// step at 0.001 and 0.002 of the gain, 0.354, of a hit.
constexpr double kFaintShare = 0.1;
// A step whose time passed by no more than this when the stream plays
// again begins late, by the program's rule; one later is dropped, never
// heard late (one began 2.5 ms late after a hold).
constexpr double kLateStartS = 0.01;

std::string fixed(double x, int places) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", places, x);
  return text;
}
std::string ms(double seconds) { return fixed(seconds * 1000, 1); }
// A figure the judge worked out, said as the scripts always said it: whole
// where it is whole, else to six significant figures.
std::string said(double x) {
  char text[64];
  if (x == std::trunc(x) && std::fabs(x) < 2147483647.0)
    std::snprintf(text, sizeof text, "%lld", static_cast<long long>(x));
  else std::snprintf(text, sizeof text, "%.6g", x);
  return text;
}
// Milliseconds said whole, cut as they are not rounded.
long long wholeMs(double seconds) { return static_cast<long long>(seconds * 1000); }

void add(std::string& list, const std::string& what) { list += (list.empty() ? "" : "; ") + what; }

// Every lit step of a Run: step k (from 0) fires k + 1 steps after Run and
// plays grid step k % 16 + 1.
long long gridStep(long long k) { return k % kGridSteps + 1; }
// The `n`th, in words a reader takes in: 1st, 2nd, 3rd, 11th, 21st.
std::string ordinal(long long n) {
  const char* suffix = n % 100 / 10 == 1 ? "th" : n % 10 == 1 ? "st" : n % 10 == 2 ? "nd" : n % 10 == 3 ? "rd" : "th";
  return std::to_string(n) + suffix;
}
std::string nth(long long k) {
  return "lit step " + std::to_string(gridStep(k)) + " (the " + ordinal(k + 1) + " of the Run)";
}

// What befell each onset heard, as the lit grid was walked.
enum class Role {
  Step,     // a lit step, its hit held to the row's sound
  CutStep,  // a lit step a move cut as it began, or begun late in the gap of one: it anchors no grid
  Stray,    // off the grid, where the beat goes on from (its sound not judged), or a step heard twice
  NoStep    // a part or the tail of a hit cut by a move, or the rest of one a drop-out cut into
};

// One take judged, rule by rule, each adding what it finds amiss to what
// is wrong or to what a cause shown excuses, in the order the verdict
// names them.
class Judgement {
 public:
  explicit Judgement(const Take& take) : take_(take), asked_(take.asked) {
    lead_ = asked_.leadMs / 1000;
    holds_ = take.holds;
    std::sort(holds_.begin(), holds_.end(), [](const MadeHold& a, const MadeHold& b) { return a.from < b.from; });
    // A part of a hit before any onset is part of nothing heard. An onset
    // inside a hole in the recording is what the server held as it stopped,
    // played as it went on: a stopped server runs the cycles it missed at
    // once, each on its own time. A faint one in a hold the test made, up
    // to a lead after it, is what a thread held in its cycle handed on as
    // it went on.
    for (const Onset& o : take.onsets) {
      if (std::any_of(take.holes.begin(), take.holes.end(),
                      [&](const Hole& h) { return o.wall > h.from && o.wall < h.to; })) {
        inHoles_++;
        continue;
      }
      if (o.gain.value < asked_.gain * kFaintShare && holdAt(o.wall, lead_)) {
        faint_++;
        continue;
      }
      if (!o.part || !onsets_.empty()) onsets_.push_back(o);
    }
    // The silence around a hole in the recording (the server gone or
    // stopped) is that hole, no drop-out of the sound.
    for (const DropOut& d : take.dropOuts)
      if (std::none_of(take.holes.begin(), take.holes.end(),
                       [&](const Hole& h) { return d.wallFrom <= h.to && d.wallTo >= h.from; }))
        dropOuts_.push_back(d);
    p_ = asked_.stepS;
    run_ = *asked_.run.stamped;
    stop_ = *asked_.stop.stamped;
    runSending_ = sending(asked_.run);
    stopSending_ = sending(asked_.stop);
    g_ = asked_.gridMs.value_or(1) / 1000;
    cross_ = asked_.crossMs / 1000;
    latestMs_ = asked_.leadMs + kPressS * 1000;
    firstLit_ = asked_.lit.empty() ? 0 : asked_.lit.front();
  }

  std::string verdict() {
    causes();
    for (const Away& a : take_.aways)
      if (!a.to) add(wrong_, "no line that sound was back after the server was taken away at " + fixed(a.from, 3));
    if (onsets_.empty()) return "wrong: nothing heard" + (wrong_.empty() ? "" : "; " + wrong_);
    firstHeardStep();
    firstStep();
    walkTheLitGrid();
    firstSoundsBack();
    asManyAsTheRunGives();
    holdsSaidAndDropped();
    noStepAfterStop();
    eachHitTheRowsSound();
    placedLinesWitness();
    const std::string figures = whatItRestsOn();
    if (!wrong_.empty()) return "wrong: " + wrong_ + "; " + figures;
    if (!excused_.empty()) return "stalled: " + excused_ + "; " + figures;
    return "right: " + figures;
  }

 private:
  // When a press was sent, after its stamp: the program cannot have had it
  // before the stamp, nor need it before it was sent.
  static double sending(const Press& press) {
    return press.sent && *press.sent > *press.stamped ? *press.sent - *press.stamped : 0;
  }

  bool isLit(long long k) const {
    return std::find(asked_.lit.begin(), asked_.lit.end(), gridStep(k)) != asked_.lit.end();
  }

  // The hold a witness showed under a moment of trouble from `from` to
  // `to` (wall): one that began before `to` and ended after `from` less
  // `before`.
  const Stall* stallAt(double from, double to, double before) const {
    for (const Stall& s : take_.stalls)
      if (s.wall <= to && s.wall + s.ms.value / 1000 >= from - before) return &s;
    return nullptr;
  }
  // A hold as the verdict names it: how long, when, and the thread that
  // waited where it was not the probe's.
  static std::string held(const Stall& s) {
    return s.ms.text + " ms at " + fixed(s.wall, 3) +
           (s.who.empty() ? "" : " (the " + s.who + "'s thread " + s.thread + ")");
  }
  static std::string stallText(const Stall* s) {
    if (s->who.empty()) return "the stall of " + s->ms.text + " ms at " + fixed(s->wall, 3);
    return "the wait of " + s->ms.text + " ms at " + fixed(s->wall, 3) + " of the " + s->who + "'s thread " + s->thread;
  }
  std::string longest() const {
    const Stall* b = nullptr;
    for (const Stall& s : take_.stalls)
      if (!b || s.ms.value > b->ms.value) b = &s;
    return b ? "the longest in the take " + held(*b) : "none showed one in the take";
  }
  // The hold nearest to the moment `t`, how far from it, and the longest.
  std::string nearest(double t) const {
    const Stall* b = nullptr;
    double bd = 0;
    for (const Stall& s : take_.stalls) {
      const double end = s.wall + s.ms.value / 1000;
      const double d = t < s.wall ? s.wall - t : t > end ? t - end : 0;
      if (!b || d < bd) {
        b = &s;
        bd = d;
      }
    }
    if (!b) return "none showed one in the take";
    return "the nearest " + held(*b) + ", " + std::to_string(wholeMs(bd)) + " ms " +
           (t < b->wall ? "after" : "before") + " it; " + longest();
  }

  // Trouble at `t`: excused by the stall `s` under it, wrong with none.
  void trouble(const std::string& what, const Stall* s, double t) {
    if (s) add(excused_, what + " (inside " + stallText(s) + ")");
    else add(wrong_, what + " (no witness showed a hold under it: " + nearest(t) + ")");
  }

  // A drop-out or a line of trouble at `t` is a cause, which a stall at
  // that moment excuses and which nothing else does.
  void cause(const std::string& what, double t, const Stall* s) {
    causes_.push_back({t, s});
    trouble(what, s, t);
  }
  void causes() {
    for (const DropOut& d : dropOuts_) {
      // The stream ran dry in a hold the test made, or as it played again
      // a lead after it.
      if (holdAt(d.wallFrom, lead_)) {
        heldDropOuts_++;
        continue;
      }
      cause("a drop-out at " + d.from.text + " s of the recording", d.wallFrom,
            stallAt(d.wallFrom, d.wallTo, kBufferLagS));
    }
    for (const Line& l : take_.lines) {
      if (ofTheHold(l)) continue;
      // A server the test stopped is found held before it is found hung:
      // the program's first word on the loss the test made.
      if (l.text.find("sound held:") != std::string::npos && whileAway(l.wall)) continue;
      cause("the line \"" + l.text + "\"", l.wall, stallAt(l.wall, l.wall, kLineLagS));
    }
  }

  // The hold the test made that the moment `t` (wall) fell in, or after
  // it by no more than `after` past its release: from the cycle before it
  // where the server stopped (the recorder's last).
  const MadeHold* holdAt(double t, double after) const {
    for (const MadeHold& h : holds_)
      if (t >= h.from - (h.what == "server" ? kServerStoppedS : 0) && t <= h.to + after) return &h;
    return nullptr;
  }
  // Whether a line is the program's word on a hold the test made, said in
  // it or as it played again: the hold, the return, each step dropped or
  // begun late for it (the diagnostic switch says each), the stream that
  // ran dry or dropped out of the server or its graph.
  bool ofTheHold(const Line& l) const {
    static const char* const kSaid[] = {"sound held:",
                                        "after a hold of",
                                        "too late for the sound",
                                        "ran dry",
                                        "dropped out of the sound server",
                                        "the sound server itself dropped out"};
    return holdAt(l.wall, lead_ + kHoldSaidAfterS) &&
           std::any_of(std::begin(kSaid), std::end(kSaid),
                       [&](const char* said) { return l.text.find(said) != std::string::npos; });
  }

  // What a cause brings about (a step lost, doubled or moved, the placed
  // lines off what was heard) at `t` (or anywhere in the take, with none)
  // is excused only by an excused cause up to a second before it, counted
  // from the first lit step due after the cause (where it first shows: a
  // Run of steps 1 and 5 has 1.8 s between two), or the 0.7 s a line
  // takes after it; never alone, whatever stalled.
  void consequence(const std::string& what, std::optional<double> t) {
    const Cause* b = nullptr;
    for (const Cause& c : causes_)
      if (c.stall && (!t || (*t <= firstLitDueFrom(c.at) + kConsequenceAfterS && c.at <= *t + kLineAfterS))) b = &c;
    if (b) {
      add(excused_, what + " (after a cause inside " + stallText(b->stall) + ")");
      return;
    }
    const Stall* s = t ? stallAt(*t - kStallBeforeConsequenceS, *t, 0) : stallAt(run_, stop_, 0);
    add(wrong_,
        what + " (no drop-out or line to cause it; " +
            (s ? stallText(s) + " under it" : "no witness showed a hold under it: " + nearest(t.value_or(run_))) + ")");
  }

  // When the first lit step from the moment `t` (wall) on is due, on the
  // grid held now: `t` itself before the walk holds a grid.
  double firstLitDueFrom(double t) const {
    if (heard_.empty()) return t;
    long long j = anchor_.step + static_cast<long long>(std::ceil((t - anchor_.wall) / p_));
    for (long long k = j; k < j + kGridSteps; k++)
      if (isLit(k)) return std::max(t, due(k));
    return t;
  }

  // Trouble at a press that took `w` s to send, the stall `s` under it or
  // none: a press that slow was sent on a machine too busy at that moment.
  void atPress(std::string what, double w, const Stall* s, double t) {
    if (w > 0) what += " (the press took " + fixed(w * 1000, 1) + " ms to send)";
    if (!s && w > kSlowPressS) {
      add(excused_, what + " (slower than " + said(kSlowPressS * 1000) + " ms: the machine was busy at that moment)");
      return;
    }
    trouble(what, s, t);
  }

  // Which lit step the first onset is: the first lit one, or a later lit
  // one in whose bounds it falls (from one step after Run to the lead and
  // the press) where the onsets after it fall on lit steps more often so,
  // or as often where the first lit one's bounds do not hold it:
  // a Run whose first steps were lost (dropped in a hold) is heard on from
  // there, the steps before it judged lost; a Run heard late whole is its
  // first step late.
  void firstHeardStep() {
    firstK_ = firstLit_ - 1;
    const double atMost = latestMs_ + asked_.startMs + runSending_ * 1000;
    const auto lateMs = [&](long long k) {
      return (onsets_.front().wall - run_ - static_cast<double>(k + 1) * p_) * 1000;
    };
    const auto onLitSteps = [&](long long k) {
      int n = 0;
      for (const Onset& o : onsets_) {
        const double kf = static_cast<double>(k) + (o.wall - onsets_.front().wall) / p_;
        const double kn = std::trunc(kf + 0.5);
        if (!o.part && std::fabs(kf - kn) * p_ <= g_ + cross_ + kLateStartS && isLit(static_cast<long long>(kn))) n++;
      }
      return n;
    };
    // Where both fit as well (every other step lit, say), the one the
    // onset is in the bounds of.
    int best = onLitSteps(firstK_);
    bool inBounds = lateMs(firstK_) <= atMost;
    for (long long k = firstK_ + 1; k < firstK_ + 2 * kGridSteps && lateMs(k) >= kFirstEarlyMs; k++)
      if (isLit(k) && lateMs(k) <= atMost && (onLitSteps(k) > best || (onLitSteps(k) == best && !inBounds))) {
        firstK_ = k;
        best = onLitSteps(k);
        inBounds = true;
      }
  }

  // The first step is heard one step after Run at the soonest, and at most
  // the lead and the way of the press later (and the start of a stream by
  // the server), counted from when the press was sent if that took at most
  // 50 ms; later only for a stall between the press and it, or a press
  // slower to send.
  void firstStep() {
    const Onset& first = onsets_.front();
    const double due = run_ + static_cast<double>(firstK_ + 1) * p_;
    late_ = (first.wall - due) * 1000;
    const double atMost = latestMs_ + asked_.startMs;
    if (late_ < kFirstEarlyMs)
      add(wrong_, "the first step heard " + ms(due - first.wall) + " ms before its step after Run");
    else if (late_ > atMost && (late_ > atMost + runSending_ * 1000 || runSending_ > kSlowPressS))
      atPress("the first step heard " + fixed(late_, 1) + " ms after its step after Run (at most " + said(atMost) + ")",
              runSending_, stallAt(run_, first.wall, 0), run_);
  }

  // The onset that holds the grid now, and the step it was heard as.
  struct Anchor {
    double at = 0;
    long long step = 0;
    double wall = 0;
  };

  // Where step `j` of the Run is due (wall), on the grid now held.
  double due(long long j) const { return anchor_.wall + static_cast<double>(j - anchor_.step) * p_; }
  // Where it is due in the onsets' own time.
  double dueAt(long long j) const { return anchor_.at + static_cast<double>(j - anchor_.step) * p_; }
  long long lastHeard() const { return heard_.back(); }

  // Whether a step due at `t` (wall) fell while the test had taken the
  // server away: from then until a lead after the program said that sound
  // was back (a step fired before that line played into silence), or to
  // Stop where it never said so.
  bool whileAway(double t) const {
    return std::any_of(take_.aways.begin(), take_.aways.end(),
                       [&](const Away& a) { return t >= a.from && t <= a.to.value_or(stop_) + asked_.leadMs / 1000; });
  }

  // Step `j` heard, whatever anchors the grid after it: every lit step
  // from the last heard up to it, none heard, is a step lost, but for one
  // due while the sound was away.
  void hear(long long j) {
    for (long long k = lastHeard() + 1; k < j; k++)
      if (isLit(k)) lost(k);
    heard_.push_back(j);
  }
  // Lit step `k` not heard: no fault where it was due while the sound was
  // away, or in a hold the test made (from its start to a lead and a late
  // start after its release: the program drops what it cannot play on
  // time); else a consequence.
  void lost(long long k) {
    if (whileAway(due(k))) {
      unheardAway_++;
    } else if (const MadeHold* h = holdAt(due(k), lead_ + kLateStartS)) {
      // What the program wrote ahead as the server stopped (up to a lead
      // of sound, the steps due then) was the server's to play or lose:
      // the program can neither take it back nor know of it, so it says
      // no drop of it. So is what it rendered for the cycles that a
      // stopped server ran at once as it went on, where the recording
      // has a hole (PipeWire's graph on a timer's sink runs them, the
      // program's stream with them, each on its own time, gone by).
      const bool inAHole = std::any_of(take_.holes.begin(), take_.holes.end(),
                                       [&](const Hole& x) { return due(k) >= x.from && due(k) <= x.to; });
      if (h->what == "server" && (due(k) <= h->from + lead_ || inAHole)) swallowed_++;
      else heldLost_++;
    } else {
      consequence(nth(k) + " not heard", due(k));
    }
  }

  void anchorOn(const Onset& o, long long k) { anchor_ = {o.at, k, o.wall}; }

  // Whether an onset is a whole hit of its row's sound, at its level.
  bool wholeHit(const Onset& o) const {
    return o.corr.value >= kWholeCorr && o.gain.value > 0 &&
           std::fabs(std::log(o.gain.value / asked_.gain) / std::log(10) * 20) <= kLevelDb;
  }

  // Whether a move the test made came within the start that onset `o` is
  // matched on, give or take how far the clocks of two recordings may
  // differ.
  bool inMove(const Onset& o) const {
    for (const MadeMove& x : take_.madeMoves)
      if (o.wall >= x.from - asked_.matchS - cross_ && o.wall <= x.to + cross_) return true;
    return false;
  }
  // Whether onset `o` is a hit a move cut as it began: no whole hit.
  bool moveCut(const Onset& o) const { return !wholeHit(o) && inMove(o); }
  // Whether onset `o`, heard later than its step on the grid of another
  // recording, began in the gap of a move: the program said, in the
  // second after it, that a move the test had asked for before it put its
  // stream later. A stream moved to a sink whose cycle comes later is
  // heard nowhere between the two, and a step due in between begins with
  // the first cycle of the new sink (the PipeWire output keeps every other
  // step at its time across the move).
  bool moveGap(const Onset& o, double lateMs) const {
    if (lateMs <= 0) return false;
    // The move that onset follows, and the next the test asked for: the
    // program's word after that one is of that one.
    std::optional<double> made, next;
    for (const MadeMove& x : take_.madeMoves) {
      if (x.from <= o.wall && (!made || x.from > *made)) made = x.from;
      if (x.from > o.wall && (!next || x.from < *next)) next = x.from;
    }
    if (!made) return false;
    for (const SaidMove& m : take_.saidMoves)
      if (m.ms.value > 0 && m.wall >= o.wall && m.wall <= o.wall + kMoveSaidWithinS && (!next || m.wall < *next))
        return true;
    return false;
  }

  // The step whose hit an onset `o` is a part of, cut by a move the test
  // made: the last lit step begun before it, within a hit, that move
  // having come within its matched start; none if the onset is a whole
  // hit at its level.
  std::optional<long long> cutStep(const Onset& o) const {
    if (wholeHit(o)) return std::nullopt;
    std::optional<long long> b;
    for (long long j = lastHeard(); due(j) <= o.wall + cross_; j++) {
      if (!isLit(j) || o.wall > due(j) + asked_.hitS) continue;
      for (const MadeMove& x : take_.madeMoves)
        if (due(j) >= x.from - asked_.matchS - cross_ && due(j) <= x.to + cross_) b = j;
    }
    return b;
  }

  // Whether lit step `j` was heard whole, on any recording, by an onset
  // other than the one at `self` (a part near its start is no whole hit).
  bool heardWhole(long long j, std::size_t self) const {
    for (std::size_t q = 0; q < onsets_.size(); q++)
      if (q != self && !onsets_[q].part && std::fabs(onsets_[q].wall - due(j)) <= g_ + cross_) return true;
    return false;
  }

  // Whether onset `i` is the rest of the hit heard before it, which a
  // drop-out cut into: it rises where the drop-out ended, within that hit,
  // on the same recording, and is no whole hit at its level. It is no step
  // and moves no beat; the drop-out is judged as a cause.
  bool dropOutRest(std::size_t i) const {
    const Onset& o = onsets_[i];
    if (wholeHit(o)) return false;
    std::size_t b = i - 1;
    while (b > 0 && roles_[b] == Role::NoStep) b--;
    const Onset& hit = onsets_[b];
    if (hit.recording != o.recording) return false;
    for (const DropOut& d : dropOuts_)
      if (o.at >= d.to - kRestBeforeS && o.at <= d.to + kRestAfterS && d.from.value > hit.at &&
          d.from.value < hit.at + asked_.hitS)
        return true;
    return false;
  }

  // An onset off the grid, or a part, that is no step of its own: a part
  // of a hit a move cut (its step counts as heard, once, if it was not
  // heard whole; a move can cut a hit so early that what is left of it on
  // each sink falls under half its gain: heard in parts, its head where it
  // was, its tail where it went), the tail of a hit heard whole, a part of
  // nothing a move cut (but a tail), or the rest of a hit after a drop-out.
  // None moves the beat.
  bool noStepOfItsOwn(std::size_t i) {
    const Onset& o = onsets_[i];
    if (const std::optional<long long> j = cutStep(o)) {
      roles_[i] = Role::NoStep;
      if (*j > lastHeard() && !heardWhole(*j, i)) {
        parts_.push_back(dueAt(*j));
        hear(*j);
      } else if (!o.part) {
        tails_++;
      }
      return true;
    }
    if (o.part || dropOutRest(i)) {
      if (!o.part) rests_++;
      roles_[i] = Role::NoStep;
      return true;
    }
    return false;
  }

  // The onset before `i` that holds the grid: no part, and no hit a move
  // cut as it began.
  std::size_t lastAnchoredBefore(std::size_t i) const {
    std::size_t li = i - 1;
    while (li > 0 && (roles_[li] == Role::NoStep || roles_[li] == Role::CutStep)) li--;
    return li;
  }

  // An onset off the grid, on an unlit step, or the first heard on another
  // recording than the one before. A move the program said shifts the beat
  // by what it said. From one recording to another, their clocks may
  // differ by `cross`: the first onset there anchors its recording's
  // steps, but for a hit a move cut as it began, which rises later than
  // whole (the next whole hit anchors then). Anything else moved the beat,
  // a consequence, and the steps after it are held to a grid anchored on
  // it, from the lit step nearest to it.
  void anchorAnew(std::size_t i, double kf, long long kn, std::size_t li) {
    const Onset& o = onsets_[i];
    const double offMs = (kf - static_cast<double>(kn)) * p_ * 1000;
    const SaidMove* move = nullptr;
    for (const SaidMove& m : take_.saidMoves)
      if (isLit(kn) && std::fabs(offMs - m.ms.value) <= g_ * 1000) {
        move = &m;
        break;
      }
    const bool crossing =
        !move && o.recording != onsets_[li].recording && std::fabs(offMs) <= asked_.crossMs && isLit(kn);
    if (crossing && (moveCut(o) || moveGap(o, offMs))) {
      if (!moveCut(o)) gaps_++;
      hear(kn);
      roles_[i] = Role::CutStep;
      return;
    }
    if (crossing || move) {
      if (crossing) crossed_ += " " + fixed(offMs, 1);
      else saidMoves_ += " " + fixed(offMs, 1) + " ms as said (" + move->ms.text + ")";
      hear(kn);
      anchorOn(o, kn);
      roles_[i] = Role::Step;
      return;
    }
    consequence("an onset at " + fixed(o.at, 3) + " s, " + fixed(offMs, 1) + " ms off the lit grid", o.wall);
    // A beat that moved (a larger lead after a drop-out moves it by up to
    // half a step or more) moved its lit steps: the grid goes on from the
    // lit step nearest to this onset, not from whichever step is, or the
    // steps after it would all fall on unlit ones.
    if (std::fabs(kf - static_cast<double>(kn)) * p_ > g_) {
      std::optional<long long> best;
      for (long long j = lastHeard() + 1; j <= lastHeard() + 2 * kGridSteps; j++)
        if (isLit(j) && (!best || std::fabs(kf - static_cast<double>(j)) < std::fabs(kf - static_cast<double>(*best))))
          best = j;
      if (best) kn = *best;
    }
    if (kn <= lastHeard()) kn = lastHeard() + 1;
    hear(kn);
    anchorOn(o, kn);
    roles_[i] = Role::Stray;
  }

  // The steps heard against the grid of the lit steps from the first: each
  // heard step is the next lit one within 1 ms of the grid (in the time of
  // the recording); a step missing from it, or one heard off it, counts
  // against the take, excused only by a cause there.
  void walkTheLitGrid() {
    roles_.assign(onsets_.size(), Role::Stray);
    anchorBefore_.assign(onsets_.size(), {});
    roles_[0] = Role::Step;
    heard_ = {firstLit_ - 2};
    anchorOn(onsets_[0], firstK_);
    hear(firstK_);
    heard_.erase(heard_.begin());
    // An onset heard as a stream played again after a hold the test made
    // may begin late, never early, and holds no grid: the first after it
    // that is no such onset holds it, and those before it are held to it.
    bool loose = inAHoldsWake(onsets_[0]);
    for (std::size_t i = 1; i < onsets_.size(); i++) {
      const Onset& o = onsets_[i];
      const double d = o.at - anchor_.at;
      const double kf = static_cast<double>(anchor_.step) + d / p_;
      const long long kn = static_cast<long long>(std::trunc(kf + 0.5));
      const double offS = (kf - static_cast<double>(kn)) * p_;
      const bool late = inAHoldsWake(o);
      const bool onTheGrid = (std::fabs(offS) <= g_ || (late && offS >= -g_ && offS <= g_ + kLateStartS) ||
                              (loose && std::fabs(offS) <= g_ + kLateStartS)) &&
                             isLit(kn);
      anchorBefore_[i] = anchor_;
      if ((o.part || !onTheGrid) && noStepOfItsOwn(i)) continue;
      const std::size_t li = lastAnchoredBefore(i);
      if (!onTheGrid || o.recording != onsets_[li].recording) {
        anchorAnew(i, kf, kn, li);
        continue;
      }
      if (kn == lastHeard()) {
        consequence("a step heard twice, at " + fixed(o.at, 3) + " s", o.wall);
        continue;
      }
      hear(kn);
      roles_[i] = Role::Step;
      const double off = (d - static_cast<double>(kn - anchor_.step) * p_) * 1000;
      spreadLo_ = std::min(spreadLo_, off);
      spreadHi_ = std::max(spreadHi_, off);
      if (loose && !late) {
        anchorOn(o, kn);
        loose = false;
        beganEarly(i);
      }
    }
  }
  // The steps heard before onset `i`, which anchors the grid anew after a
  // hold, held to it: each may have begun late as the stream played
  // again, none early.
  void beganEarly(std::size_t i) {
    for (std::size_t j = 0; j < i; j++) {
      if (roles_[j] != Role::Step) continue;
      const double x = (onsets_[j].at - anchor_.at) / p_;
      const double offS = (x - std::floor(x + 0.5)) * p_;
      if (offS < -g_ || offS > g_ + kLateStartS)
        consequence("an onset at " + fixed(onsets_[j].at, 3) + " s, " + fixed(offS * 1000, 1) +
                        " ms off the lit grid that the steps after the hold hold",
                    onsets_[j].wall);
    }
  }
  // Whether onset `o` came in a hold the test made, or as the stream
  // played again after it.
  bool inAHoldsWake(const Onset& o) const { return holdAt(o.wall, lead_ + kHoldSaidAfterS) != nullptr; }

  // After each hole in the recording, where the test took the server
  // away: the first sound is a whole hit on the Run's grid as it stood
  // before the hole, and begins as that hit does. A tail of a hit begun
  // while the sound was away, or the beat moved, is amiss, as a step
  // moved is.
  void firstSoundsBack() {
    std::optional<std::size_t> judged;
    for (const Hole& h : take_.holes) {
      std::size_t i = 0;
      while (i < onsets_.size() && onsets_[i].wall < h.to) i++;
      if (judged == i) continue;
      judged = i;
      const FirstSound* sound = nullptr;
      for (const FirstSound& f : take_.firstSounds)
        if (f.wall >= h.to && !(f.lengthS >= 0 && f.lengthS < kFirstSoundMinS) && (!sound || f.wall < sound->wall))
          sound = &f;
      if (i == onsets_.size()) {
        // Nothing heard after it: each lit step due then is judged lost.
        if (sound) consequence("a sound at " + fixed(sound->at, 3) + " s, after the hole, and no onset", sound->wall);
        continue;
      }
      const Onset& o = onsets_[i];
      if (i == 0) {
        // A hole before anything was heard (a server stopped as Run was
        // pressed): no grid stood before it; the first step's bounds and
        // the walk hold the Run's.
        if (!wholeHit(o))
          consequence("the first sound back, at " + fixed(o.at, 3) + " s, no whole hit (correlation " + o.corr.text +
                          ", gain " + o.gain.text + "): a hit begun while the sound was away",
                      o.wall);
        else if (sound && sound->wall < o.wall - kFirstSoundAheadS)
          consequence("a sound from " + fixed(sound->at, 3) + " s, " + ms(o.wall - sound->wall) +
                          " ms before the first step back: the tail of a hit begun while the sound was away",
                      sound->wall);
        continue;
      }
      // Each held to the grid as it stood before the hole.
      const Anchor& before = anchorBefore_[i];
      std::size_t w = i;
      while (w < onsets_.size() && !wholeHit(onsets_[w])) w++;
      if (w < onsets_.size() && !wholeBackMs_) wholeBackMs_ = offGrid(before, onsets_[w]);
      const std::string off = fixed(offGrid(before, o), 1) + " ms off the Run's grid";
      if (!wholeHit(o)) {
        consequence("the first sound back, at " + fixed(o.at, 3) + " s, no whole hit (correlation " + o.corr.text +
                        ", gain " + o.gain.text + "), " + off + ": a hit begun while the sound was away",
                    o.wall);
        if (w < onsets_.size() && std::fabs(offGrid(before, onsets_[w])) > g_ * 1000)
          consequence("the first whole hit back, at " + fixed(onsets_[w].at, 3) + " s, " +
                          fixed(offGrid(before, onsets_[w]), 1) + " ms off the Run's grid: the beat moved",
                      onsets_[w].wall);
      } else if (roles_[i] != Role::Step) {
        consequence("the first sound back, at " + fixed(o.at, 3) + " s, a whole hit " + off +
                        ": a hit out of its place, or the beat moved",
                    o.wall);
      } else if (sound && sound->wall < o.wall - kFirstSoundAheadS) {
        if (serversCycle(h, *sound)) {
          serversCycles_++;
        } else {
          consequence("a sound from " + fixed(sound->at, 3) + " s, " + ms(o.wall - sound->wall) +
                          " ms before the first step back: the tail of a hit begun while the sound was away",
                      sound->wall);
        }
      }
    }
  }
  // Whether the first sound back after hole `h` is the rest of the cycle
  // the server stopped in, which it played as it went on: it rises where
  // the hole ends, lasts a cycle at most, and a whole hit heard before the
  // hole was sounding as it began.
  bool serversCycle(const Hole& h, const FirstSound& s) const {
    if (s.cycleS <= 0 || s.lengthS < 0 || s.lengthS > s.cycleS + kHeldCycleSlackS) return false;
    if (s.wall > h.to + kRestAfterS) return false;
    return std::any_of(onsets_.begin(), onsets_.end(),
                       [&](const Onset& o) { return wholeHit(o) && o.wall < h.from && h.from < o.wall + asked_.hitS; });
  }
  // How far onset `o` is off the grid that anchor `a` held (ms).
  double offGrid(const Anchor& a, const Onset& o) const {
    const double kf = static_cast<double>(a.step) + (o.at - a.at) / p_;
    return (kf - std::trunc(kf + 0.5)) * p_ * 1000;
  }

  // As many steps as the Run gives: every lit step that fired before Stop
  // for sure (heard by its time).
  void asManyAsTheRunGives() {
    for (long long j = lastHeard() + 1; j < lastHeard() + kGridSteps + 1 || holdAt(due(j), lead_ + kLateStartS); j++) {
      if (!isLit(j)) continue;
      if (due(j) >= stop_) return;
      if (!holdAt(due(j), lead_ + kLateStartS)) {
        consequence(nth(j) + " not heard, though it was due before Stop", due(j));
        return;
      }
      lost(j);
    }
  }

  // Each hold the test made longer than the lead and a look was said
  // while it lasted, once; and each step lost in one was a step the
  // program said it dropped (but what the server had as it stopped).
  void holdsSaidAndDropped() {
    for (const MadeHold& h : holds_) {
      std::vector<double> said;
      for (const Line& l : take_.lines)
        if (l.text.find("sound held:") != std::string::npos && l.wall >= h.from &&
            l.wall <= h.to + lead_ + kHoldSaidAfterS)
          said.push_back(l.wall);
      const std::string what = holdText(h);
      if (said.size() > 1) add(wrong_, what + " said held " + std::to_string(said.size()) + " times");
      else if (h.to - h.from > lead_ + kHeldSaidWithinS && (said.empty() || said[0] > h.to + kHeldSaidWithinS))
        add(wrong_, what + (said.empty() ? " never said held"
                                         : " said held only " + ms(said[0] - h.to) + " ms after it was let go"));
      if (!said.empty()) heldSaidMs_ += " " + ms(said[0] - h.from);
    }
    for (const Line& l : take_.lines) {
      const std::size_t at = l.text.find("and was dropped (");
      if (at != std::string::npos) dropsSaid_ = std::max(dropsSaid_, std::atoi(l.text.c_str() + at + 17));
    }
    if (heldLost_ > dropsSaid_)
      add(wrong_, std::to_string(heldLost_) + " lit step(s) lost in the test's hold, " + std::to_string(dropsSaid_) +
                      " said dropped");
  }
  std::string holdText(const MadeHold& h) const {
    return std::string(h.what == "server" ? "the server" : "the audio thread") + " held " + ms(h.to - h.from) +
           " ms from " + fixed(h.from, 3);
  }

  // None that cannot have fired before Stop: its step after Stop by more
  // than the press and the lead, counted from when the press was sent if
  // that took at most 50 ms; later only for a stall between Stop and it,
  // or a press slower to send.
  void noStepAfterStop() {
    const long long last = lastHeard();
    const double fired = due(last) - (asked_.leadMs + asked_.startMs) / 1000;
    if (fired > stop_ + kPressS && (fired > stop_ + stopSending_ + kPressS || stopSending_ > kSlowPressS))
      atPress("a step heard after Stop (the " + ordinal(last + 1) + " of the Run, fired " + ms(fired - stop_) +
                  " ms after it)",
              stopSending_, stallAt(stop_, fired, 0), stop_);
  }

  // Each step's hit is the sound of its row at its level: but for an
  // onset off the grid, and a hit a drop-out cut into, each judged as
  // such, and a hit a move cut within the start it is matched on.
  void eachHitTheRowsSound() {
    std::string bad;
    for (std::size_t i = 0; i < onsets_.size(); i++) {
      const Onset& o = onsets_[i];
      if (roles_[i] != Role::Step && roles_[i] != Role::CutStep) continue;
      const bool cutByADropOut = std::any_of(dropOuts_.begin(), dropOuts_.end(), [&](const DropOut& d) {
        return d.from.value >= o.at - kCutBeforeS && d.from.value <= o.at + kCutAfterS;
      });
      if (cutByADropOut || wholeHit(o)) continue;
      // The server taken away within the start it is matched on.
      if (std::any_of(take_.holes.begin(), take_.holes.end(),
                      [&](const Hole& h) { return o.wall < h.from && o.wall + asked_.matchS > h.from; })) {
        holeCut_++;
        continue;
      }
      if (inMove(o)) {
        cutHits_++;
        continue;
      }
      bad += " " + fixed(o.at, 3) + " s (correlation " + o.corr.text + ", gain " + o.gain.text + ")";
    }
    if (!bad.empty()) add(wrong_, "hits not the sound of the lit row at its level:" + bad);
  }

  // The frames the program says it placed, a second witness: each heard
  // once, where it placed them against the others (within 1 ms, and what
  // the moves it said shifted, and the clocks of several recordings). A
  // step heard in parts is where its grid has it; a tail is no sound
  // placed.
  void placedLinesWitness() {
    heardAt_.clear();
    for (std::size_t i = 0; i < onsets_.size(); i++)
      if (roles_[i] != Role::NoStep) heardAt_.push_back(onsets_[i].at);
    // Each part among the onsets, after every one not later than it.
    for (double part : parts_) {
      auto at = heardAt_.end();
      while (at != heardAt_.begin() && *(at - 1) > part) at--;
      heardAt_.insert(at, part);
    }
    if (!take_.aways.empty()) {
      witnessAcrossTheAways();
      return;
    }
    if (!holds_.empty()) {
      witnessAroundTheHolds();
      return;
    }
    std::vector<double> placed;
    for (const Placed& p : take_.placed) placed.push_back(p.frame);
    const std::string witness = witnessOf(heardAt_, placed);
    if (!witness.empty()) consequence("by the placed lines, " + witness, std::nullopt);
  }

  // The steps heard (onsets' time) against the frames placed, in order:
  // what is amiss, or nothing.
  std::string witnessOf(const std::vector<double>& heard, const std::vector<double>& placed) const {
    if (placed.size() != heard.size())
      return std::to_string(placed.size()) + " placed, " + std::to_string(heard.size()) + " heard";
    double lo = 0, hi = 0;
    for (std::size_t i = 0; i < heard.size(); i++) {
      const double dd = (heard[i] - heard[0]) - (placed[i] - placed[0]) / asked_.mixerRate;
      if (i == 0 || dd < lo) lo = dd;
      if (i == 0 || dd > hi) hi = dd;
    }
    bool several = false;
    for (std::size_t i = 1; i < onsets_.size(); i++)
      if (roles_[i] != Role::NoStep && onsets_[i].recording != onsets_[0].recording) several = true;
    double movedMs = 0;
    for (const SaidMove& m : take_.saidMoves) movedMs += std::fabs(m.ms.value);
    if (hi - lo >= g_ + movedMs / 1000 + (several ? cross_ : 0))
      return "heard " + fixed((hi - lo) * 1000, 2) + " ms off where it was placed";
    return "";
  }

  // Where the test took the server away, the program's word holds in each
  // stretch of the take apart: the frames it said it placed there against
  // the steps heard there, in order. A step placed as the server went is
  // not heard, where it was due after the recording's hole began; a step
  // placed while the sound was away (into silence, no frame of the
  // output that came back) may be heard, due within a lead after the
  // line that sound was back.
  void witnessAcrossTheAways() {
    std::vector<Away> aways = take_.aways;
    std::sort(aways.begin(), aways.end(), [](const Away& a, const Away& b) { return a.from < b.from; });
    const double offset = onsets_[0].wall - onsets_[0].at;  // the onsets' time on the wall clock
    const double lead = asked_.leadMs / 1000;
    for (std::size_t s = 0; s <= aways.size(); s++) {
      // This stretch: said from the line that sound was back (or the
      // start) until the test took the server away (or the end); heard
      // from the end of the hole then (or the line) until the next hole
      // began (or the test's taking the server away).
      const double saidFrom = s == 0 ? -1e300 : aways[s - 1].to.value_or(1e300);
      const double saidTo = s == aways.size() ? 1e300 : aways[s].from;
      const double heardFrom = s == 0 ? -1e300 : holeAfter(aways[s - 1].from).value_or(Hole{saidFrom, saidFrom}).to;
      const double heardTo = s == aways.size() ? 1e300 : holeAfter(aways[s].from).value_or(Hole{saidTo, saidTo}).from;
      std::vector<double> placed, heard;
      for (const Placed& p : take_.placed)
        if (p.said.value_or(-1e299) > saidFrom && p.said.value_or(-1e299) < saidTo) placed.push_back(p.frame);
      for (double at : heardAt_)
        if (at + offset >= heardFrom && at + offset < heardTo) heard.push_back(at);
      // Heard first, placed while away; placed last, due in the hole.
      while (heard.size() > placed.size() && s > 0 && heard.front() + offset <= saidFrom + lead)
        heard.erase(heard.begin());
      while (placed.size() > heard.size() && !heard.empty() && s < aways.size() &&
             heard.front() + offset + (placed.back() - placed.front()) / asked_.mixerRate >= heardTo - g_)
        placed.pop_back();
      const std::string witness = witnessOf(heard, placed);
      if (!witness.empty())
        consequence(std::string("by the placed lines") + (s > 0 ? " after sound was back" : "") + ", " + witness,
                    std::nullopt);
    }
  }
  // Where the test held the stream, the program's word holds before the
  // first hold, and after the last once its stream played again: there
  // each step heard was placed, and nothing dropped. The frames it said
  // it placed then are the first and the last said, as many as were
  // heard; those between, dropped or moved with the stream's clock, the
  // grid alone judges.
  void witnessAroundTheHolds() {
    std::vector<Placed> placed = take_.placed;
    std::stable_sort(placed.begin(), placed.end(),
                     [](const Placed& a, const Placed& b) { return a.said.value_or(0) < b.said.value_or(0); });
    const double offset = onsets_[0].wall - onsets_[0].at;
    std::vector<double> before, after;
    for (double at : heardAt_) {
      if (at + offset < holds_.front().from) before.push_back(at);
      if (at + offset > holds_.back().to + lead_ + kHoldSaidAfterS) after.push_back(at);
    }
    for (const auto& [heard, last] : {std::pair{before, false}, std::pair{after, true}}) {
      if (heard.empty()) continue;
      std::vector<double> frames;
      for (std::size_t i = 0; i < heard.size() && i < placed.size(); i++)
        frames.push_back(placed[last ? placed.size() - heard.size() + i : i].frame);
      const std::string witness = witnessOf(heard, frames);
      if (!witness.empty())
        consequence(std::string("by the placed lines ") + (last ? "after" : "before") + " the hold, " + witness,
                    std::nullopt);
    }
  }

  // The first hole in the recording from the moment `t` (wall) on.
  std::optional<Hole> holeAfter(double t) const {
    std::optional<Hole> b;
    for (const Hole& h : take_.holes)
      if (h.to >= t && (!b || h.from < b->from)) b = h;
    return b;
  }

  std::string whatItRestsOn() const {
    std::string periods = "-";
    for (std::size_t i = 1; i < heard_.size(); i++)
      periods = (i == 1 ? "" : periods + ",") + std::to_string(heard_[i] - heard_[i - 1]);
    std::string figures = std::to_string(heardAt_.size()) + " heard, the first " + fixed(late_, 1) +
                          " ms after its step after Run; periods " + periods + "; on the grid within " +
                          fixed(spreadHi_ - spreadLo_, 2) + " ms; " + std::to_string(take_.placed.size()) + " placed";
    if (!saidMoves_.empty()) figures += "; moved" + saidMoves_;
    if (!crossed_.empty()) figures += "; between recordings (ms)" + crossed_;
    if (cutHits_) figures += "; " + std::to_string(cutHits_) + " hit(s) cut by a move";
    if (!parts_.empty())
      figures += "; " + std::to_string(parts_.size()) + " step(s) heard only in parts, cut by a move";
    if (tails_) figures += "; " + std::to_string(tails_) + " tail(s) of a hit cut by a move";
    if (rests_) figures += "; " + std::to_string(rests_) + " hit(s) heard on after a drop-out cut into them";
    if (gaps_) figures += "; " + std::to_string(gaps_) + " step(s) begun late in the gap of a move";
    if (!take_.aways.empty())
      figures += "; " + std::to_string(unheardAway_) + " lit step(s) unheard while the sound was away";
    if (wholeBackMs_) figures += ", the first whole hit back " + fixed(*wholeBackMs_, 1) + " ms off the Run's grid";
    if (holeCut_) figures += "; " + std::to_string(holeCut_) + " hit(s) cut as the server went";
    for (const MadeHold& h : holds_) figures += "; " + holdText(h) + " by the test";
    if (!holds_.empty())
      figures += ", said held after (ms)" + (heldSaidMs_.empty() ? " -" : heldSaidMs_) + "; " +
                 std::to_string(heldLost_ + swallowed_) + " lit step(s) lost in it (" + std::to_string(swallowed_) +
                 " the server had), " + std::to_string(dropsSaid_) + " said dropped; " + std::to_string(heldDropOuts_) +
                 " drop-out(s) in it" + (faint_ ? ", " + std::to_string(faint_) + " faint onset(s)" : "");
    if (inHoles_)
      figures += "; " + std::to_string(inHoles_) + " onset(s) in the recording's hole, played as the server went on";
    if (serversCycles_)
      figures +=
          "; the rest of " + std::to_string(serversCycles_) + " cycle(s) the server stopped in, played as it went on";
    return figures;
  }

  struct Cause {
    double at;
    const Stall* stall;
  };

  const Take& take_;
  const Asked& asked_;
  std::vector<Onset> onsets_;
  double p_ = 0, run_ = 0, stop_ = 0, g_ = 0, cross_ = 0;
  double runSending_ = 0, stopSending_ = 0;
  double latestMs_ = 0;
  long long firstLit_ = 0;

  std::string wrong_, excused_;
  std::vector<Cause> causes_;
  double late_ = 0;

  std::vector<Role> roles_;
  std::vector<long long> heard_;  // the steps of the Run heard, in order
  Anchor anchor_;
  std::vector<double> parts_;  // where each step heard only in parts is due
  std::vector<double> heardAt_;
  double spreadLo_ = 0, spreadHi_ = 0;
  std::string crossed_, saidMoves_;
  int cutHits_ = 0, tails_ = 0, rests_ = 0, gaps_ = 0;
  std::vector<DropOut> dropOuts_;  // but the silence at a hole
  int unheardAway_ = 0, holeCut_ = 0, inHoles_ = 0, serversCycles_ = 0;
  std::vector<MadeHold> holds_;  // those the test made, in order
  double lead_ = 0;
  long long firstK_ = 0;  // the step of the Run the first onset is
  int heldLost_ = 0, swallowed_ = 0, dropsSaid_ = 0, heldDropOuts_ = 0, faint_ = 0;
  std::string heldSaidMs_;
  std::optional<double> wholeBackMs_;
  std::vector<Anchor> anchorBefore_;  // the grid each onset was heard against
};

// A number as awk reads one: its leading number, or 0.
double number(const std::string& text) { return std::strtod(text.c_str(), nullptr); }
Figure figure(const std::string& text) { return {number(text), text}; }

}  // namespace

Take readFacts(std::istream& in) {
  Take take;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::vector<std::string> f;
    for (std::string w; words >> w;) f.push_back(w);
    if (f.empty()) continue;
    f.resize(std::max<std::size_t>(f.size(), 6));
    // Words 3 on, as one text.
    auto rest = [&f](std::size_t from) {
      std::string text;
      for (std::size_t i = from; i < f.size() && !f[i].empty(); i++) text += (text.empty() ? "" : " ") + f[i];
      return text;
    };
    const std::string& kind = f[0];
    if (kind == "O" || kind == "T") {
      take.onsets.push_back(
          {number(f[1]), number(f[2]), figure(f[3]), figure(f[4]), static_cast<int>(number(f[5])), kind == "T"});
    } else if (kind == "G") {
      take.dropOuts.push_back({figure(f[1]), number(f[2]), number(f[3]), number(f[4])});
    } else if (kind == "L") {
      take.lines.push_back({number(f[1]), rest(2)});
    } else if (kind == "S") {
      take.stalls.push_back({number(f[1]), figure(f[2]), "", ""});
    } else if (kind == "W") {
      take.stalls.push_back({number(f[1]), figure(f[2]), f[3], rest(4)});
    } else if (kind == "Z") {
      take.holds.push_back({number(f[1]), number(f[2]), f[3]});
    } else if (kind == "P") {
      take.placed.push_back({number(f[1]), f[2].empty() ? std::nullopt : std::optional<double>(number(f[2]))});
    } else if (kind == "A") {
      take.aways.push_back({number(f[1]), f[2].empty() ? std::nullopt : std::optional<double>(number(f[2]))});
    } else if (kind == "H") {
      take.holes.push_back({number(f[1]), number(f[2])});
    } else if (kind == "F") {
      take.firstSounds.push_back(
          {number(f[1]), number(f[2]), f[3].empty() ? -1 : number(f[3]), f[4].empty() ? 0 : number(f[4])});
    } else if (kind == "M") {
      take.saidMoves.push_back({number(f[1]), figure(f[2])});
    } else if (kind == "X") {
      take.madeMoves.push_back({number(f[1]), number(f[2])});
    } else if (kind == "E") {
      Asked& a = take.asked;
      const std::string& name = f[1];
      const std::string value = rest(2);
      // A time or a number, or none where the scenario wrote none.
      const std::optional<double> given = value.empty() ? std::nullopt : std::optional<double>(number(value));
      if (name == "run") a.run.stamped = given;
      if (name == "stop") a.stop.stamped = given;
      if (name == "run_sent") a.run.sent = given;
      if (name == "stop_sent") a.stop.sent = given;
      if (name == "step") a.stepS = number(value);
      if (name == "lead") a.leadMs = number(value);
      if (name == "start") a.startMs = number(value);
      if (name == "gain") a.gain = number(value);
      if (name == "grid") a.gridMs = given;
      if (name == "cross") a.crossMs = number(value);
      if (name == "mixer_rate") a.mixerRate = number(value);
      if (name == "hit_s") a.hitS = number(value);
      if (name == "match_s") a.matchS = number(value);
      if (name == "lit") {
        a.lit.clear();
        std::istringstream steps(value);
        for (std::string s; steps >> s;) a.lit.push_back(static_cast<long long>(number(s)));
      }
    }
  }
  return take;
}

std::string verdictOn(const Take& take) {
  if (!take.asked.run.stamped || !take.asked.stop.stamped) return "wrong: the scenario stamped no Run or no Stop";
  // No grid to hold the steps to.
  if (!(take.asked.stepS > 0)) return "wrong: the take asked for no length of a step";
  return Judgement(take).verdict();
}

}  // namespace judge
