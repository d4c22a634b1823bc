#pragma once
// The lines the program says of its sound output, each with the figure it
// names: made here, said by the output switch (output_switch.cpp), held
// word for word by the unit tests and read by the end-to-end tests.

#include <cstdint>
#include <optional>
#include <string>

namespace plat::audio::lines {

// A shift of the stream as a reader takes it: how far, and which way
// ("20.3 ms later", "5.4 ms sooner").
std::string laterOrSooner(double shiftMs);

// The server moved the stream to another sink, where it is heard `shiftMs`
// later (sooner where negative); `leadMs`, where the new sink brought
// another lead. Nothing to say where neither moves the beat by 1 ms.
std::optional<std::string> moved(double shiftMs, std::optional<double> leadMs);
// The stream is heard `shiftMs` later (sooner) with no move and nothing
// lost, the `count`th time.
std::string shifted(double shiftMs, int count);
// Another lead: a new stream on another output, or a longer cycle of the
// graph (`cycleFrames`, 0 for none).
std::string leadChanged(std::int64_t cycleFrames, double leadMs);
// Drop-outs that no buffer of ours cures, `count` since the last said.
std::string serverDropouts(int count, double lastMs);
std::string graphHoles(int count, double lastMs, std::int64_t lastFrames);
// The output the first try found, by its `description` (which gives its
// latency where it knows it), with the lead its steps are placed with.
std::string playingThrough(const std::string& description, double leadMs);
// A better output that answered later took over from a lesser one.
std::string movedTo(const std::string& description, const std::string& from, double leadMs);
// What befell the stream came faster than it was read: `count` events
// found the queue full, and were neither said nor counted.
// A stream held (nothing taken for longer than its lead), said while the
// hold lasts; and when it plays again, how long the hold was.
std::string held(double forMs);
std::string heldBack(double forMs);
// Starts dropped as their time had passed, `count` since the program began.
std::string droppedPlays(int count);
std::string eventsDropped(int count);

}  // namespace plat::audio::lines
