// The generated sound store: which ids exist, the shape of every file, a
// spectral sanity check per kind of sound, and that generation is repeatable.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "sound_set.h"

namespace {

namespace fs = std::filesystem;

constexpr double kRate = 44100.0;
constexpr double kPi = 3.14159265358979323846;

enum class Kind { Kick, Hat, Drum, Note };

struct Case {
  int id;
  const char* name;
  Kind kind;
  double pitch;  // notes only
};

// Test names and failures show the item, not the bytes of the case.
void PrintTo(const Case& c, std::ostream* os) { *os << c.id << ' ' << c.name; }

// Equal temperament, A4 = 440 Hz; `semitone` 0 is C.
constexpr double pitch(int octave, int semitone) {
  const int midi = 12 * (octave + 1) + semitone;
  double f = 440.0;
  for (int k = midi; k > 69; --k) f *= 1.0594630943592953;
  for (int k = midi; k < 69; ++k) f /= 1.0594630943592953;
  return f;
}

Case drum(int id, const char* name, Kind kind = Kind::Drum) { return {id, name, kind, 0.0}; }
Case bass(int id, const char* name, int semi) { return {id, name, Kind::Note, pitch(3, semi)}; }
Case piano(int id, const char* name, int semi) { return {id, name, Kind::Note, pitch(5, semi)}; }
Case bleep(int id, const char* name, int semi) { return {id, name, Kind::Note, pitch(6, semi)}; }

const std::vector<Case>& allCases() {
  static const std::vector<Case> cases = {
      drum(168, "BASS", Kind::Kick), drum(169, "SNARE"), drum(170, "CLOSEDHAT", Kind::Hat),
      drum(171, "CYM"), drum(172, "HT"), drum(173, "LT"), drum(174, "OPENHAT", Kind::Hat),
      drum(175, "Kicklong", Kind::Kick), drum(176, "Hatopen", Kind::Hat), drum(177, "Tomlo"),
      drum(178, "Ride"), drum(179, "crashsnare"), drum(180, "Sound3", Kind::Hat),
      drum(181, "Sound4"), drum(182, "stab"), drum(183, "Sound2", Kind::Hat),
      drum(184, "Sound1", Kind::Kick), drum(185, "jcymbal"), drum(186, "Snarea21"),
      drum(187, "Tomhi"), drum(188, "Hatclosed", Kind::Hat),
      drum(189, "closedhat808", Kind::Hat), drum(190, "cowbell808"), drum(191, "cymbal808"),
      drum(192, "clap808"), drum(193, "hitom808"), drum(194, "rim808"),
      drum(195, "kick808", Kind::Kick), drum(196, "lowtom808"),
      drum(197, "openhat808", Kind::Hat), drum(198, "snare808"), drum(199, "linnclap"),
      drum(200, "closedlinn", Kind::Hat), drum(201, "crashlinn"), drum(202, "linnrimshot"),
      drum(203, "linncowbell"), drum(204, "kicklinn", Kind::Kick), drum(205, "lowtomlinn"),
      drum(206, "openlinn", Kind::Hat), drum(207, "snarelinn"), drum(208, "tomlinn"),
      bass(209, "a", 9), bass(210, "a2", 10), bass(211, "b", 11), bass(212, "c", 0),
      bass(213, "c2", 1), bass(214, "d", 2), bass(215, "d2", 3), bass(216, "e", 4),
      bass(217, "f", 5), bass(218, "f2", 6), bass(219, "g", 7), bass(220, "g2", 8),
      bleep(221, "a1", 9), bleep(222, "a21", 10), bleep(223, "b1", 11), bleep(224, "c1", 0),
      bleep(225, "c21", 1), bleep(226, "d1", 2), bleep(227, "d21", 3), bleep(228, "e1", 4),
      bleep(229, "f1", 5), bleep(230, "f21", 6), bleep(231, "g1", 7), bleep(232, "g21", 8),
      drum(233, "clap909"), drum(234, "rimshot909"), drum(235, "cowbell909"),
      drum(236, "minimalcowbell"), drum(237, "minimalclap"), drum(238, "minimalrimshot"),
      drum(252, "BassDrum1", Kind::Kick), drum(254, "CowBell7"), drum(255, "Crash"),
      drum(256, "HandClap"), drum(257, "HhC", Kind::Hat), drum(258, "HhO", Kind::Hat),
      drum(259, "HiTom7"), drum(260, "LowTom7"), drum(263, "RimShot7"), drum(264, "Snare1"),
      piano(267, "a2p", 10), piano(268, "ap", 9), piano(269, "bp", 11), piano(270, "cp", 0),
      piano(271, "c2p", 1), piano(272, "d2p", 3), piano(273, "dp", 2), piano(274, "ep", 4),
      piano(275, "f2p", 6), piano(276, "fp", 5), piano(277, "g2p", 8), piano(278, "gp", 7),
  };
  return cases;
}

fs::path storeFile(int id) {
  return fs::path(QV_RESOURCE_DIR) / "sound" / (std::to_string(id) + ".wav");
}

struct Wav {
  SF_INFO info{};
  std::vector<double> x;  // full scale = 1
};

Wav readWav(const fs::path& file) {
  Wav w;
  SNDFILE* sf = sf_open(file.c_str(), SFM_READ, &w.info);
  if (sf == nullptr) {
    ADD_FAILURE() << "cannot open " << file << ": " << sf_strerror(nullptr);
    return w;
  }
  std::vector<short> pcm(static_cast<std::size_t>(w.info.frames * w.info.channels));
  sf_read_short(sf, pcm.data(), static_cast<sf_count_t>(pcm.size()));
  sf_close(sf);
  for (short v : pcm) w.x.push_back(v / 32768.0);
  return w;
}

// Power spectrum of the whole sound, zero-padded to a power of two.
struct Spectrum {
  std::vector<double> power;
  double binHz = 0.0;

  explicit Spectrum(const std::vector<double>& x) {
    std::size_t n = 1;
    while (n < x.size()) n <<= 1U;
    std::vector<std::complex<double>> a(n);
    std::copy(x.begin(), x.end(), a.begin());
    for (std::size_t i = 1, j = 0; i < n; ++i) {
      std::size_t bit = n >> 1U;
      for (; j & bit; bit >>= 1U) j ^= bit;
      j ^= bit;
      if (i < j) std::swap(a[i], a[j]);
    }
    for (std::size_t len = 2; len <= n; len <<= 1U) {
      const std::complex<double> w = std::polar(1.0, -2.0 * kPi / double(len));
      for (std::size_t i = 0; i < n; i += len) {
        std::complex<double> wk = 1.0;
        for (std::size_t k = 0; k < len / 2; ++k, wk *= w) {
          const auto u = a[i + k];
          const auto v = a[i + k + len / 2] * wk;
          a[i + k] = u + v;
          a[i + k + len / 2] = u - v;
        }
      }
    }
    binHz = kRate / double(n);
    for (std::size_t k = 0; k <= n / 2; ++k) power.push_back(std::norm(a[k]));
  }

  // Share of the energy between lo and hi hertz.
  double share(double lo, double hi) const {
    double in = 0.0, all = 0.0;
    for (std::size_t k = 0; k < power.size(); ++k) {
      const double f = double(k) * binHz;
      all += power[k];
      if (f >= lo && f < hi) in += power[k];
    }
    return in / all;
  }

  double strongestBetween(double lo, double hi) const {
    std::size_t best = 0;
    for (std::size_t k = 0; k < power.size(); ++k) {
      const double f = double(k) * binHz;
      if (f >= lo && f < hi && (best == 0 || power[k] > power[best])) best = k;
    }
    return double(best) * binHz;
  }
};

// Magnitude of a Hann-windowed stretch of the sound at one frequency.
double magnitudeAt(const std::vector<double>& seg, double f) {
  const std::complex<double> step = std::polar(1.0, -2.0 * kPi * f / kRate);
  std::complex<double> rot = 1.0, sum = 0.0;
  const double n = double(seg.size());
  for (std::size_t i = 0; i < seg.size(); ++i, rot *= step) {
    const double w = 0.5 - 0.5 * std::cos(2.0 * kPi * double(i) / (n - 1.0));
    sum += seg[i] * w * rot;
  }
  return std::abs(sum);
}

// The strongest frequency around `expected`, searched coarsely from below
// the octave under it to short of the fifth above (so a note an octave or a
// semitone off shows up as such, and so would an octave-low note whose
// second harmonic sits on `expected`), then finely around the coarse peak.
double measuredFundamental(const std::vector<double>& x, double expected) {
  const std::size_t start = static_cast<std::size_t>(0.03 * kRate);
  const std::size_t len = std::min<std::size_t>(16384, x.size() - start);
  const std::vector<double> seg(x.begin() + long(start), x.begin() + long(start + len));
  auto argmax = [&](double lo, double hi, double step) {
    double best = lo, bestMag = -1.0;
    for (double f = lo; f <= hi; f += step) {
      const double m = magnitudeAt(seg, f);
      if (m > bestMag) {
        bestMag = m;
        best = f;
      }
    }
    return best;
  };
  const double coarse = argmax(0.45 * expected, 1.45 * expected, 0.0025 * expected);
  return argmax(coarse * 0.995, coarse * 1.005, 0.0001 * expected);
}

// Seconds until the sound last reaches within 30 dB of its peak.
double ringTime(const std::vector<double>& x) {
  double peak = 0.0;
  for (double v : x) peak = std::max(peak, std::abs(v));
  std::size_t last = 0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    if (std::abs(x[i]) > peak * 0.0316) last = i;
  }
  return double(last) / kRate;
}

std::vector<char> bytesOf(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// ---------------------------------------------------------------- which files

TEST(SoundStore, HoldsAFileForEveryItemAndNoOther) {
  std::set<int> expected;
  for (const Case& c : allCases()) expected.insert(c.id);
  std::set<int> found;
  for (const auto& entry : fs::directory_iterator(fs::path(QV_RESOURCE_DIR) / "sound")) {
    if (entry.path().extension() == ".wav") found.insert(std::stoi(entry.path().stem().string()));
  }
  EXPECT_EQ(found, expected);
  // The holes in the numbering, and the ids just outside it.
  for (int gap : {167, 239, 240, 241, 242, 243, 244, 245, 246, 247, 248, 249, 250, 251, 253,
                  261, 262, 265, 266, 279}) {
    EXPECT_FALSE(fs::exists(storeFile(gap))) << gap;
  }
}

TEST(SoundStore, NoTwoItemsShareTheSameSound) {
  std::map<std::vector<double>, int> seen;
  for (const Case& c : allCases()) {
    const auto [it, fresh] = seen.emplace(readWav(storeFile(c.id)).x, c.id);
    EXPECT_TRUE(fresh) << c.name << " sounds exactly like id " << it->second;
  }
}

// ---------------------------------------------------------------- each file

class SoundFile : public testing::TestWithParam<Case> {};

TEST_P(SoundFile, IsCleanMono16BitWithinLevelAndLength) {
  const Case& c = GetParam();
  const Wav w = readWav(storeFile(c.id));
  ASSERT_FALSE(w.x.empty());
  EXPECT_EQ(w.info.channels, 1);
  EXPECT_EQ(w.info.samplerate, 44100);
  EXPECT_EQ(w.info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);

  const double seconds = double(w.x.size()) / kRate;
  EXPECT_GT(seconds, 0.03);
  EXPECT_LE(seconds, c.kind == Kind::Note ? 1.5 : 2.0);

  double peak = 0.0, sum = 0.0;
  for (double v : w.x) {
    peak = std::max(peak, std::abs(v));
    sum += v;
  }
  const double peakDb = 20.0 * std::log10(peak);
  EXPECT_GE(peakDb, -1.5);
  EXPECT_LE(peakDb, -0.9);
  EXPECT_LT(std::abs(sum / double(w.x.size())), 0.001) << "DC offset";
  // A sound that starts or stops away from zero clicks.
  EXPECT_LT(std::abs(w.x.front()), 0.001);
  EXPECT_LT(std::abs(w.x.back()), 0.001);
}

TEST_P(SoundFile, SpectrumFitsItsKind) {
  const Case& c = GetParam();
  const Wav w = readWav(storeFile(c.id));
  ASSERT_GT(w.x.size(), std::size_t(kRate * 0.05));
  switch (c.kind) {
    case Kind::Kick:
      EXPECT_GT(Spectrum(w.x).share(0.0, 150.0), 0.5) << "a kick lives below 150 Hz";
      break;
    case Kind::Hat:
      EXPECT_GT(Spectrum(w.x).share(5000.0, kRate), 0.5) << "a hi-hat lives above 5 kHz";
      break;
    case Kind::Note: {
      const double f = measuredFundamental(w.x, c.pitch);
      EXPECT_NEAR(f / c.pitch, 1.0, 0.005) << "measured " << f << " Hz, want " << c.pitch;
      break;
    }
    case Kind::Drum:
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(AllItems, SoundFile, testing::ValuesIn(allCases()),
                         [](const testing::TestParamInfo<Case>& info) {
                           return std::to_string(info.param.id) + "_" + info.param.name;
                         });

// ---------------------------------------------------------------- within a kit

struct KitIds {
  const char* kit;
  int closedHat, openHat, lowTom, highTom;  // 0: the kit has no such tom
};

const KitIds kKits[] = {
    {"TR606", 170, 174, 173, 172},   {"TR909", 188, 176, 177, 187},
    {"TR808", 189, 197, 196, 193},   {"TR707", 257, 258, 260, 259},
    {"LinnDrum", 200, 206, 205, 208}, {"Amen Brother", 180, 183, 0, 0},
};

// Catches the open and closed hats, or the two toms, of a kit swapped.
TEST(KitSounds, OpenHatRingsLongerAndLowTomSitsLower) {
  for (const KitIds& k : kKits) {
    SCOPED_TRACE(k.kit);
    EXPECT_GT(ringTime(readWav(storeFile(k.openHat)).x),
              2.0 * ringTime(readWav(storeFile(k.closedHat)).x));
    if (k.lowTom == 0) continue;
    const double low = Spectrum(readWav(storeFile(k.lowTom)).x).strongestBetween(40.0, 1000.0);
    const double high = Spectrum(readWav(storeFile(k.highTom)).x).strongestBetween(40.0, 1000.0);
    EXPECT_LT(low * 1.15, high) << "low tom " << low << " Hz, high tom " << high << " Hz";
  }
}

// ---------------------------------------------------------------- the writer

class SoundSetWriter : public testing::Test {
 protected:
  void SetUp() override {
    base_ = fs::temp_directory_path() / ("sound_set_test_" + std::to_string(::getpid()));
    fs::remove_all(base_);
  }
  void TearDown() override { fs::remove_all(base_); }
  fs::path base_;
};

TEST_F(SoundSetWriter, WritesTheSameBytesEveryRun) {
  resgen::writeSoundSet(base_ / "first");
  resgen::writeSoundSet(base_ / "second");
  std::size_t files = 0;
  for (const auto& entry : fs::directory_iterator(base_ / "first")) {
    const fs::path other = base_ / "second" / entry.path().filename();
    ASSERT_TRUE(fs::exists(other)) << other;
    EXPECT_EQ(bytesOf(entry.path()), bytesOf(other)) << entry.path().filename();
    ++files;
  }
  EXPECT_EQ(files, allCases().size());
}

TEST_F(SoundSetWriter, ThrowsWhenAFileCannotBeWritten) {
  // A folder where a sound file should go cannot be opened for writing.
  fs::create_directories(base_ / "sound" / "168.wav");
  EXPECT_THROW(resgen::writeSoundSet(base_ / "sound"), std::runtime_error);
}

}  // namespace
