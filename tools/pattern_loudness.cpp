// Review aid beside the contact sheet: how loud one drum pattern is in each
// kit, and how loud a Bass, Bleep and Piano line is against it. The pattern
// is rendered offline from the generated files, not by the audio engine:
// each hit is the file mixed in at its step, and a row's next hit cuts the
// one before, as a drum voice restarts.
//
//   pattern_loudness <resource-dir>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "loudness.h"
#include "sound/kit_table.h"

namespace {

constexpr double kRate = 44100.0;
constexpr double kTempo = 150.0;
constexpr int kSteps = 16;
constexpr int kBars = 4;
const int kStepSamples = static_cast<int>(std::lround(kRate * 60.0 / kTempo / 4.0));

using Signal = std::vector<double>;

Signal readWav(const std::filesystem::path& file) {
  SF_INFO info{};
  SNDFILE* sf = sf_open(file.c_str(), SFM_READ, &info);
  if (sf == nullptr) throw std::runtime_error("cannot read " + file.string());
  Signal x(static_cast<std::size_t>(info.frames));
  sf_read_double(sf, x.data(), info.frames);
  sf_close(sf);
  return x;
}

// One row's hits over the whole loop, each cut where the row's next begins.
void addRow(Signal& mix, const Signal& sound, const std::vector<int>& steps) {
  std::vector<long> starts;
  for (int bar = 0; bar < kBars; ++bar) {
    for (int step : steps) starts.push_back(long(bar * kSteps + step) * kStepSamples);
  }
  for (std::size_t k = 0; k < starts.size(); ++k) {
    const long end = k + 1 < starts.size() ? starts[k + 1] : long(mix.size());
    for (long i = starts[k]; i < end && i - starts[k] < long(sound.size()); ++i) {
      mix[std::size_t(i)] += sound[std::size_t(i - starts[k])];
    }
  }
}

struct Line {
  sound::Row row;
  std::vector<int> steps;
};

// Every row plays, each on steps of its own.
const Line kPattern[] = {
    {sound::Row::BassDrum, {0, 4, 8, 10}},
    {sound::Row::Snare, {4, 12}},
    {sound::Row::ClosedHiHat, {0, 2, 4, 6, 8, 10, 12}},
    {sound::Row::OpenHiHat, {14}},
    {sound::Row::Cymbal, {0}},
    {sound::Row::LowTom, {13}},
    {sound::Row::HighTom, {11}},
    {sound::Row::Rimshot, {7, 15}},
    {sound::Row::Clap, {12}},
    {sound::Row::Cowbell, {3, 9}},
};

// An eighth-note line: C C G C A# C F G.
const int kMelody[8] = {0, 0, 7, 0, 10, 0, 5, 7};

Signal silence() { return Signal(std::size_t(kBars * kSteps + kSteps) * kStepSamples, 0.0); }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: pattern_loudness <resource-dir>\n");
    return 2;
  }
  const std::filesystem::path dir = std::filesystem::path(argv[1]) / "sound";
  std::map<int, Signal> cache;
  // The file of an item, read once.
  auto samples = [&](sound::Item item) -> const Signal& {
    const int id = sound::soundId(item);
    auto it = cache.find(id);
    if (it == cache.end()) it = cache.emplace(id, readWav(dir / (std::to_string(id) + ".wav"))).first;
    return it->second;
  };
  try {
    std::map<std::string, double> lines;
    // By the voices' list indexes in the kit table.
    for (const auto& [name, voice] : {std::pair{"Bass", 1}, std::pair{"Piano", 0}, std::pair{"Bleep", 2}}) {
      Signal mix = silence();
      // A note sounds until the next one starts, as the voice restarts.
      for (int bar = 0; bar < kBars; ++bar) {
        for (int k = 0; k < 8; ++k) {
          const long start = long(bar * kSteps + 2 * k) * kStepSamples;
          const Signal& note = samples(sound::kVoices[std::size_t(voice)][std::size_t(kMelody[k])]);
          const long len = std::min<long>(long(note.size()), 2L * kStepSamples);
          for (long i = 0; i < len; ++i) mix[std::size_t(start + i)] += note[std::size_t(i)];
        }
      }
      lines[name] = resgen::loudness::integrated(mix, kRate);
    }

    std::printf("one bar x %d at %.0f BPM; integrated loudness, LUFS; lines relative to the pattern, LU\n", kBars,
                kTempo);
    std::printf("%-13s %8s %8s %8s %8s\n", "kit", "pattern", "Bass", "Piano", "Bleep");
    double lo = 1e9, hi = -1e9;
    for (const sound::Kit& kit : sound::kKits) {
      Signal mix = silence();
      for (const Line& line : kPattern) addRow(mix, samples(kit.rows[std::size_t(line.row)]), line.steps);
      const double l = resgen::loudness::integrated(mix, kRate);
      lo = std::min(lo, l);
      hi = std::max(hi, l);
      std::printf("%-13s %8.1f %+8.1f %+8.1f %+8.1f\n", std::string(kit.name).c_str(), l, lines["Bass"] - l,
                  lines["Piano"] - l, lines["Bleep"] - l);
    }
    std::printf("%-13s %8s %8.1f %8.1f %8.1f\n", "lines alone", "", lines["Bass"], lines["Piano"], lines["Bleep"]);
    std::printf("spread of the pattern across kits: %.1f LU\n", hi - lo);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "pattern_loudness: %s\n", e.what());
    return 1;
  }
  return 0;
}
