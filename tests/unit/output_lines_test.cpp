// The lines said of the sound output, word for word: each gives the figure
// it names, and a shift says which way without a sign to decode.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/audio/output_lines.h"

namespace {

namespace lines = plat::audio::lines;

// One row of the table: `said` holds what the call under test returned, worked out while the table
// is built, so the test body only compares. Both strings are optional because a row may require
// that nothing is said.
struct LineCase {
  const char* name;
  std::optional<std::string> said;
  std::optional<std::string> expected;
};

// gtest finds this by argument-dependent lookup and prints the row's name in a failure instead of
// the raw bytes of the struct.
void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

class OutputLineTest : public ::testing::TestWithParam<LineCase> {};

TEST_P(OutputLineTest, SaysWhatHappenedWithItsFigure) { EXPECT_EQ(GetParam().said, GetParam().expected); }

const std::string kMoved = "the sound server moved this program's stream to another output, where it is heard ";

INSTANTIATE_TEST_SUITE_P(
    Lines, OutputLineTest,
    ::testing::Values(
        LineCase{"AMoveHeardLater", lines::moved(21.3, std::nullopt),
                 kMoved + "21.3 ms later; the beat keeps real time across it"},
        LineCase{"AMoveHeardSooner", lines::moved(-5.44, std::nullopt),
                 kMoved + "5.4 ms sooner; the beat keeps real time across it"},
        LineCase{"AMoveOfLessThanAMillisecondSaysNothing", lines::moved(-0.6, std::nullopt), std::nullopt},
        LineCase{"AMoveThatBroughtAnotherLead", lines::moved(0.3, 41.6),
                 kMoved + "0.3 ms later; the beat keeps real time across it; lead now 42 ms"},
        LineCase{"AShiftSooner", lines::shifted(-42.8, 1),
                 "the sound server now plays this program's stream 42.8 ms sooner (1 time so far); the beat keeps "
                 "real time across it"},
        LineCase{"AShiftLater", lines::shifted(2.5, 3),
                 "the sound server now plays this program's stream 2.5 ms later (3 times so far); the beat keeps "
                 "real time across it"},
        LineCase{"ALongerCycleOfTheGraph", lines::leadChanged(2048, 58.4),
                 "the sound server's graph now runs a cycle of 2048 frames: lead now 58 ms"},
        LineCase{"ANewStreamOnAnotherOutput", lines::leadChanged(0, 62),
                 "this program's stream plays on another output: lead now 62 ms"},
        LineCase{"TheServersOwnDropOuts", lines::serverDropouts(2, 21.33),
                 "the sound server itself dropped out 2 times while this program's sound was ready for it (the last "
                 "for 21.3 ms); the beat keeps real time across it"},
        LineCase{"AHoleInTheGraph", lines::graphHoles(1, 5.33, 256),
                 "this program's sound dropped out of the sound server's graph 1 time (the last for 5.3 ms, 256 "
                 "frames of its cycles); the beat keeps real time across it"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
