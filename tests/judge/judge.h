// The judge of a recorded take: what a user heard, held against what the
// test asked for, from the facts the end-to-end scripts keep of each take
// (TAKE.wav.facts, a line a fact, as take_facts in tests/e2e/lib.sh
// writes them). Its verdict is one line, the word, then what it rests on:
//   stalled: every drop-out, every line of trouble, every step heard where
//            the asked-for Run has none or missing where it has one, and a
//            first step heard late, fell inside a hold of the machine that
//            a witness showed at that moment (by the wall clock): a stall
//            of the stall probe's threads, or a thread of the program or of
//            the sound server that waited that long to run; or a first
//            step heard late, or a step after Stop, came of a press that
//            took over 50 ms to send: the take is taken again. A hold no
//            witness showed (a thread blocked or stopped by the program's
//            own doing) is the program's, and excuses nothing.
//   wrong:   anything else amiss, with the hold a witness showed that
//            overlapped it, or saying that no witness showed one there: a
//            drop-out or a line with no hold under it; the first
//            step heard before one step's length after Run, or more than
//            the lead and 70 ms (and the server's start) after it, or
//            after the press was sent if that took at most 50 ms; a step
//            fired more than 70 ms after Stop was pressed, or was sent;
//            the steps heard not exactly those lit, from step 1, one a
//            step, as many as the Run from its press to Stop gives; a hit
//            that is not the row's sound at its level (correlation under
//            0.9, or its gain 2 dB off; but for one whose matched start a
//            move the test made cut, which may be heard in parts, its head
//            on one sink and its tail on the other, and counts once, or
//            heard whole with its tail where it went, which is no step); a
//            step heard off where the program placed it against the others
//            (its own word, a second witness), or placed steps not heard
//            once each.
//            Where the test took the sound server away (killed or stopped
//            it) and the program said that sound was back, the lit steps
//            due from then until a lead after that line may go unheard, and
//            the hole that the recording has there is no drop-out; but the
//            first sound after it is a whole hit on the Run's grid as it
//            was before (no tail of a hit begun while the sound was away,
//            and the beat not moved), and every lit step after is heard.
//            Where the test held the stream (stopped the server, or the
//            program's audio thread alone) it needs no witness: the
//            program's lines of the hold, the return, each step dropped or
//            begun late, and of the stream running dry or dropping out,
//            from the hold's start until 300 ms after a lead after its
//            release, and a drop-out in the recording from its start (a
//            stopped server's a cycle before) until a lead after it, are
//            its own; but a hold longer than the lead and 100 ms not said
//            while it lasted (or within 100 ms of its release), or said
//            more than once, is wrong; each lit step is heard on the Run's
//            grid (one heard as the stream played again may begin 10 ms
//            late, never early) or is lost, and only where it was due from
//            the hold's start until a lead and 10 ms after its release;
//            and no more are lost than the program said it dropped, but
//            for those due within a lead of the server's stop, which it
//            had written ahead, the server's to lose.
//   right:   none of these.
#pragma once

#include <istream>
#include <optional>
#include <string>
#include <vector>

namespace judge {

// A number as the facts give it: its value, and its text where a verdict
// quotes it as written.
struct Figure {
  double value = 0;
  std::string text;
};

// An onset heard: when in its recording (on a wall of several recordings,
// its wall-clock time from Run), on the wall clock, how well the sound
// after it matches the row's sound and at what gain. A part of a hit is an
// onset at under half the hit's gain, no step of its own; `recording`
// numbers the recording of a take that has several (0 where it has one).
struct Onset {
  double at = 0;
  double wall = 0;
  Figure corr, gain;
  int recording = 0;
  bool part = false;
};

// Digital silence cut into a sound, in the onsets' time and on the wall
// clock.
struct DropOut {
  Figure from;
  double to = 0;
  double wallFrom = 0, wallTo = 0;
};

// A line of trouble the program (or a server the test started) said.
struct Line {
  double wall = 0;
  std::string text;
};

// A hold of the machine that a witness showed, from `wall` on for `ms`:
// the stall probe's thread woken that late (`who` empty), or a thread of
// the program or the server (`who`: program, server; `thread`, its id and
// name) that waited that long, runnable, for a processor.
struct Stall {
  double wall = 0;
  Figure ms;
  std::string who, thread;
};

// A move of the stream the program said, and how much later it is heard
// since (negative: sooner).
struct SaidMove {
  double wall = 0;
  Figure ms;
};

// A move of the stream the test made, from its ask to the server's answer.
struct MadeMove {
  double from = 0, to = 0;
};

// The sound server taken away by the test (killed or stopped) from `from`,
// and the program's line that sound was back at `to` (none: it never
// said so).
struct Away {
  double from = 0;
  std::optional<double> to;
};

// A hold the test made, from when it held to when it let go (wall): the
// sound server stopped (`server`), or the program's audio thread alone
// (`audio`).
struct MadeHold {
  double from = 0, to = 0;
  std::string what;
};

// A stretch of the take's time (wall) that the recording has no sound of:
// the server had gone, or stopped.
struct Hole {
  double from = 0, to = 0;
};

// A sound after a hole, from the recording's first sample above -60 dB
// there: in the onsets' time and on the wall clock; how long it lasts until
// the recording is 10 ms under -60 dB (negative where not known), and the
// recording's cycle (0 where not known).
struct FirstSound {
  double at = 0, wall = 0;
  double lengthS = -1, cycleS = 0;
};

// A frame the program placed a sound on, and when it said so (wall).
struct Placed {
  double frame = 0;
  std::optional<double> said;
};

// A press of Run or Stop, stamped on the wall clock before the event that
// acts and after it was sent.
struct Press {
  std::optional<double> stamped, sent;
};

// What the take asked for.
struct Asked {
  Press run, stop;
  double stepS = 0;
  std::vector<long long> lit;  // grid steps, 1 to 16, in the order of the grid
  double leadMs = 0;           // the output's lead, at most
  double startMs = 0;          // more, where the server starts a stream for the Run
  double gain = 0;             // a hit's gain at its row's level
  std::optional<double> gridMs;
  double crossMs = 0;  // how far the clocks of two recordings may differ
  double mixerRate = 0;
  double hitS = 0;    // the length of a hit
  double matchS = 0;  // the start a hit is matched on, with its slack
};

struct Take {
  Asked asked;
  std::vector<Onset> onsets;
  std::vector<DropOut> dropOuts;
  std::vector<Line> lines;
  std::vector<Stall> stalls;
  std::vector<Placed> placed;
  std::vector<SaidMove> saidMoves;
  std::vector<MadeMove> madeMoves;
  std::vector<Away> aways;
  std::vector<MadeHold> holds;
  std::vector<Hole> holes;
  std::vector<FirstSound> firstSounds;
};

// A take from its facts. A line of a kind not listed is passed over.
Take readFacts(std::istream& in);

// The verdict on a take, word for word as the end-to-end tests print it.
std::string verdictOn(const Take& take);

}  // namespace judge
