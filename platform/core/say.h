#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace plat {

// A line of the program's own on standard error, "qv418: " first, in one
// write, so that lines said on several threads never mix.
//
// Not through std::cerr: RtAudio's handler for a JACK server that went away
// writes to std::cerr on libjack's thread, which libjack cancels as the
// client closes; the write cut short leaves std::cerr failed for good, and
// every line after it ("sound lost" first) would vanish. stdio keeps no such
// state.
inline void say(std::string_view line) {
  std::string whole = "qv418: ";
  whole += line;
  whole += '\n';
  std::fwrite(whole.data(), 1, whole.size(), stderr);
}

// A count as the program's lines give it: "1 time", "2 times".
inline std::string times(int n) { return std::to_string(n) + (n == 1 ? " time" : " times"); }

}  // namespace plat
