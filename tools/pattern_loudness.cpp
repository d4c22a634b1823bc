// Review aid beside the contact sheet: how loud one drum pattern is in each
// kit, and how loud a Bass, Bleep and Piano line is against it. The pattern
// is rendered offline from the generated files, not by the audio engine,
// but by the mixer's rules: every play rings to the end of its file, and
// only the next play of the same sound, or a stop, cuts it, with a 5 ms
// fade; an open hi-hat stops the closed one, and the other way round, as
// the step routine does.
//
//   pattern_loudness <resource-dir>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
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

// The fade of a play cut short, as the mixer makes it.
const long kFadeSamples = std::lround(kRate * 0.005);

// One sound's plays, in order, each from its start to the end of the file,
// unless the sound's next play or a stop (in order too) comes first: from
// there it fades out.
void addPlays(Signal& mix, const Signal& sound, const std::vector<long>& starts, const std::vector<long>& stops) {
  for (std::size_t k = 0; k < starts.size(); ++k) {
    long cut = k + 1 < starts.size() ? starts[k + 1] : std::numeric_limits<long>::max();
    const auto stop = std::upper_bound(stops.begin(), stops.end(), starts[k]);
    if (stop != stops.end()) cut = std::min(cut, *stop);
    for (long i = 0; i < long(sound.size()) && starts[k] + i < long(mix.size()); ++i) {
      const long at = starts[k] + i;
      if (at >= cut + kFadeSamples) break;
      const double gain = at < cut ? 1.0 : 1.0 - double(at - cut) / double(kFadeSamples);
      mix[std::size_t(at)] += gain * sound[std::size_t(i)];
    }
  }
}

// Where the steps fall in the loop.
std::vector<long> startsOf(const std::vector<int>& steps) {
  std::vector<long> starts;
  for (int bar = 0; bar < kBars; ++bar) {
    for (int step : steps) starts.push_back(long(bar * kSteps + step) * kStepSamples);
  }
  return starts;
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

// An eighth-note line: C C G C A# C F G. Each semitone is a sound of its
// own, so a note rings on under the next unless that is the same note.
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
      for (int semitone = 0; semitone < 12; ++semitone) {
        std::vector<int> steps;
        for (int k = 0; k < 8; ++k) {
          if (kMelody[k] == semitone) steps.push_back(2 * k);
        }
        if (!steps.empty())
          addPlays(mix, samples(sound::kVoices[std::size_t(voice)][std::size_t(semitone)]), startsOf(steps), {});
      }
      lines[name] = resgen::loudness::integrated(mix, kRate);
    }

    std::printf("one bar x %d at %.0f BPM; integrated loudness, LUFS; lines relative to the pattern, LU\n", kBars,
                kTempo);
    std::printf("%-13s %8s %8s %8s %8s\n", "kit", "pattern", "Bass", "Piano", "Bleep");
    double lo = 1e9, hi = -1e9;
    for (const sound::Kit& kit : sound::kKits) {
      Signal mix = silence();
      auto stepsOf = [](sound::Row row) {
        for (const Line& line : kPattern) {
          if (line.row == row) return line.steps;
        }
        return std::vector<int>{};
      };
      for (const Line& line : kPattern) {
        // A hi-hat stops the other one of the kit.
        const sound::Row other = line.row == sound::Row::OpenHiHat     ? sound::Row::ClosedHiHat
                                 : line.row == sound::Row::ClosedHiHat ? sound::Row::OpenHiHat
                                                                       : line.row;
        const std::vector<long> stops = other == line.row ? std::vector<long>{} : startsOf(stepsOf(other));
        addPlays(mix, samples(kit.rows[std::size_t(line.row)]), startsOf(line.steps), stops);
      }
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
