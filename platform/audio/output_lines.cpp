/*
 * Turns figures the output switch has measured into finished sentences, returned as strings;
 * nothing is printed or kept here. Shifts and drop-out lengths carry one decimal, while leads and
 * holds are rounded to whole milliseconds. Only the line for a moved stream may come back empty,
 * so its caller must check before saying it.
 */
#include "platform/audio/output_lines.h"

#include <cmath>
#include <cstdio>

#include "platform/core/say.h"

namespace plat::audio::lines {

namespace {

// A move that shifts the stream by less moves no step the ear can tell.
constexpr double kSayMoveShiftMs = 1;

// snprintf cuts a text too long for the array instead of writing past it.
std::string fixed(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}
// Halves round away from zero: 24.5 gives "25 ms".
std::string wholeMs(double ms) { return std::to_string(std::llround(ms)) + " ms"; }

}  // namespace

// The sign only picks the word, and zero counts as later: -5.42 gives "5.4 ms sooner".
std::string laterOrSooner(double shiftMs) {
  return fixed(std::abs(shiftMs)) + (shiftMs < 0 ? " ms sooner" : " ms later");
}

// A new lead is said however small the shift. Without one, -0.6 ms gives nothing, while exactly 1
// ms is said.
std::optional<std::string> moved(double shiftMs, std::optional<double> leadMs) {
  if (!leadMs && std::abs(shiftMs) < kSayMoveShiftMs) return std::nullopt;
  return "the sound server moved this program's stream to another output, where it is heard " + laterOrSooner(shiftMs) +
         "; the beat keeps real time across it" + (leadMs ? "; lead now " + wholeMs(*leadMs) : "");
}

std::string shifted(double shiftMs, int count) {
  return "the sound server now plays this program's stream " + laterOrSooner(shiftMs) + " (" + times(count) +
         " so far); the beat keeps real time across it";
}

std::string leadChanged(std::int64_t cycleFrames, double leadMs) {
  return (cycleFrames > 0 ? "the sound server's graph now runs a cycle of " + std::to_string(cycleFrames) + " frames"
                          : std::string("this program's stream plays on another output")) +
         ": lead now " + wholeMs(leadMs);
}

// `lastMs` is the latest drop-out alone, not a sum: after 5, 8 and 12 ms the line names 12.0.
std::string serverDropouts(int count, double lastMs) {
  return "the sound server itself dropped out " + times(count) +
         " while this program's sound was ready for it (the last for " + fixed(lastMs) +
         " ms); the beat keeps real time across it";
}

std::string graphHoles(int count, double lastMs, std::int64_t lastFrames) {
  return "this program's sound dropped out of the sound server's graph " + times(count) + " (the last for " +
         fixed(lastMs) + " ms, " + std::to_string(lastFrames) +
         " frames of its cycles); the beat keeps real time across it";
}

std::string playingThrough(const std::string& description, double leadMs) {
  return "playing through " + description + "; steps placed " + wholeMs(leadMs) + " ahead";
}

std::string movedTo(const std::string& description, const std::string& from, double leadMs) {
  return "sound moved to " + description + " (from " + from + "); steps placed " + wholeMs(leadMs) + " ahead";
}

std::string held(double forMs) {
  return "sound held: this program's stream has taken nothing for " + wholeMs(forMs) +
         "; steps due while it lasts are dropped";
}

std::string heldBack(double forMs) {
  return "sound is back after a hold of " + wholeMs(forMs) + "; the beat keeps real time across it";
}

// `count` is a running total, so a rise from 2 to 5 between looks makes one line, with 5.
std::string droppedPlays(int count) {
  return "a step came too late for the sound and was dropped (" + times(count) + " so far)";
}

// The caller passes only the newly dropped: 7 in all with 4 already said gives 3.
std::string eventsDropped(int count) {
  return std::to_string(count) +
         " events of this program's stream came faster than they were read: they went "
         "unsaid and uncounted";
}

}  // namespace plat::audio::lines
