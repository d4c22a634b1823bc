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
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "loudness.h"
#include "sound/kit_table.h"
#include "sound_set.h"
#include "synth.h"

namespace {

namespace fs = std::filesystem;

constexpr double kRate = 44100.0;
constexpr double kPi = 3.14159265358979323846;

enum class Kind { Kick, Hat, Drum, Note };

// What a sound is for decides how loud it is: momentary maximum, LUFS.
enum class Role { Kick, Snare, Tom, Clap, Rimshot, Cowbell, OpenHat, Cymbal, ClosedHat, Bass, Piano, Bleep };

double targetLufs(Role role) {
  switch (role) {
    case Role::Kick: return -14.0;
    case Role::Snare: return -18.0;
    case Role::Tom: return -16.0;
    case Role::Clap: return -17.0;
    case Role::Rimshot: return -19.0;
    case Role::Cowbell:
    case Role::OpenHat:
    case Role::Cymbal: return -20.0;
    case Role::ClosedHat: return -24.0;
    case Role::Bass: return -16.5;
    case Role::Piano: return -17.5;
    case Role::Bleep: return -20.5;
  }
  return 0.0;
}

struct Case {
  int id;
  std::string_view name;
  Role role;
  double pitch;  // notes only

  Kind kind() const {
    switch (role) {
      case Role::Kick: return Kind::Kick;
      case Role::OpenHat:
      case Role::ClosedHat: return Kind::Hat;
      case Role::Bass:
      case Role::Piano:
      case Role::Bleep: return Kind::Note;
      default: return Kind::Drum;
    }
  }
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

// The role of a kit's row. Amen Brother's toms are not toms: its low tom is
// the snare that lands with the crash, its high tom the stab, a clap's kin.
Role drumRole(std::string_view kit, sound::Row row) {
  using enum sound::Row;
  if (kit == "Amen Brother" && row == LowTom) return Role::Snare;
  if (kit == "Amen Brother" && row == HighTom) return Role::Clap;
  switch (row) {
    case BassDrum: return Role::Kick;
    case Snare: return Role::Snare;
    case LowTom:
    case HighTom: return Role::Tom;
    case Cymbal: return Role::Cymbal;
    case OpenHiHat: return Role::OpenHat;
    case ClosedHiHat: return Role::ClosedHat;
    case Rimshot: return Role::Rimshot;
    case Clap: return Role::Clap;
    case Cowbell: return Role::Cowbell;
  }
  return Role::Tom;
}

// Every item of the program's item table, with what the kit table makes it:
// a kit's row, or a voice's note (Piano in octave 5, Bass 2, Bleep 6).
const std::vector<Case>& allCases() {
  static const std::vector<Case> cases = [] {
    std::map<sound::Item, Case> byItem;
    for (const sound::Kit& kit : sound::kKits)
      for (std::size_t row = 0; row < kit.rows.size(); ++row) {
        const sound::Item item = kit.rows[row];
        byItem.try_emplace(item, Case{sound::soundId(item), sound::itemName(item),
                                      drumRole(kit.name, static_cast<sound::Row>(row)), 0.0});
      }
    const std::pair<Role, int> voices[] = {{Role::Piano, 5}, {Role::Bass, 2}, {Role::Bleep, 6}};
    for (std::size_t v = 0; v < sound::kVoices.size(); ++v)
      for (int semitone = 0; semitone < 12; ++semitone) {
        const sound::Item item = sound::kVoices[v][static_cast<std::size_t>(semitone)];
        byItem.try_emplace(item, Case{sound::soundId(item), sound::itemName(item), voices[v].first,
                                      pitch(voices[v].second, semitone)});
      }
    std::vector<Case> all;
    for (const auto& [item, c] : byItem) all.push_back(c);
    return all;
  }();
  return cases;
}

fs::path storeFile(int id) { return fs::path(QV_RESOURCE_DIR) / "sound" / (std::to_string(id) + ".wav"); }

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

using Spectra = std::vector<std::complex<double>>;

// In-place radix-2 FFT of a power-of-two length; the inverse is unscaled.
void fft(Spectra& a, bool inverse = false) {
  const std::size_t n = a.size();
  for (std::size_t i = 1, j = 0; i < n; ++i) {
    std::size_t bit = n >> 1U;
    for (; j & bit; bit >>= 1U) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(a[i], a[j]);
  }
  for (std::size_t len = 2; len <= n; len <<= 1U) {
    std::vector<std::complex<double>> twiddle(len / 2);
    for (std::size_t k = 0; k < len / 2; ++k) {
      twiddle[k] = std::polar(1.0, (inverse ? 2.0 : -2.0) * kPi * double(k) / double(len));
    }
    for (std::size_t i = 0; i < n; i += len) {
      for (std::size_t k = 0; k < len / 2; ++k) {
        const auto u = a[i + k];
        const auto v = a[i + k + len / 2] * twiddle[k];
        a[i + k] = u + v;
        a[i + k + len / 2] = u - v;
      }
    }
  }
}

std::size_t powerOfTwoFrom(std::size_t n) {
  std::size_t p = 1;
  while (p < n) p <<= 1U;
  return p;
}

// Power spectrum of the whole sound, zero-padded to a power of two.
struct Spectrum {
  std::vector<double> power;
  double binHz = 0.0;

  explicit Spectrum(const std::vector<double>& x) {
    const std::size_t n = powerOfTwoFrom(x.size());
    Spectra a(n);
    std::copy(x.begin(), x.end(), a.begin());
    fft(a);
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

// The kit and row whose recipe makes a file; none for a note. The TR606
// and Amen Brother rows that borrow the minimal set's sounds have no recipe
// of their own: the minimal set's makes them.
std::optional<std::pair<resgen::Kit, resgen::Row>> drumOf(int id) {
  for (const sound::ItemRow& item : sound::kItems) {
    if (item.id != id) continue;
    const resgen::Maker maker = resgen::makerOf(item.item);
    if (maker.isDrum) return std::pair{maker.kit, maker.row};
  }
  return std::nullopt;
}

// A drum's sound as it reaches the lift: the recipe's, DC taken out; and
// the loudness it is finished to. None for a note.
struct Unfinished {
  std::vector<double> x;
  double targetLufs;
};

std::optional<Unfinished> unfinishedDrum(int id) {
  const auto drum = drumOf(id);
  if (!drum) return std::nullopt;
  Unfinished u{resgen::rawDrum(drum->first, drum->second), resgen::loudnessTarget(drum->first, drum->second)};
  resgen::synth::blockDc(u.x);
  return u;
}

// The sound with nothing above 18 kHz (rounded off from 16 kHz), and
// 4096 samples of silence either side for its filter's ringing.
std::vector<double> bandLimited(const std::vector<double>& x) {
  constexpr std::size_t kPad = 4096;
  const std::size_t n = powerOfTwoFrom(x.size() + 2 * kPad);
  Spectra a(n);
  std::copy(x.begin(), x.end(), a.begin() + long(kPad));
  fft(a);
  for (std::size_t k = 0; k < n; ++k) {
    const double f = double(std::min(k, n - k)) * kRate / double(n);
    a[k] *= f < 16000.0 ? 1.0 : f < 18000.0 ? 0.5 + 0.5 * std::cos(kPi * (f - 16000.0) / 2000.0) : 0.0;
  }
  fft(a, true);
  std::vector<double> y(x.size() + 2 * kPad);
  for (std::size_t i = 0; i < y.size(); ++i) y[i] = a[i].real() / double(n);
  return y;
}

// tanh(c x) / c as it is at an unbounded rate: `x` (which holds nothing
// near the top of the band) taken to 8x the rate through its spectrum, bent,
// and brought back keeping what lies under 20 kHz, rounded off to 22.05 kHz.
std::vector<double> idealSaturated(const std::vector<double>& x, double c) {
  constexpr std::size_t kOver = 8;
  const std::size_t n = powerOfTwoFrom(x.size());
  Spectra a(n);
  std::copy(x.begin(), x.end(), a.begin());
  fft(a);
  Spectra up(n * kOver);
  for (std::size_t k = 0; k < n / 2; ++k) up[k] = a[k];
  for (std::size_t k = 1; k < n / 2; ++k) up[n * kOver - k] = a[n - k];
  fft(up, true);
  for (auto& v : up) v = std::tanh(c * v.real() / double(n)) / c;
  fft(up);
  auto keep = [&](std::size_t k) {
    const double f = double(k) * kRate / double(n);
    return f < 20000.0 ? 1.0 : 0.5 + 0.5 * std::cos(kPi * (f - 20000.0) / (kRate / 2.0 - 20000.0));
  };
  for (std::size_t k = 0; k < n / 2; ++k) a[k] = up[k] * keep(k);
  for (std::size_t k = 1; k < n / 2; ++k) a[n - k] = up[n * kOver - k] * keep(k);
  a[n / 2] = 0.0;
  fft(a, true);
  std::vector<double> y(x.size());
  for (std::size_t i = 0; i < y.size(); ++i) y[i] = a[i].real() / double(n * kOver);
  return y;
}

// Energy in bands an octave or so wide, up to 19 kHz.
constexpr double kBandEdges[] = {0, 150, 300, 600, 1200, 2400, 4800, 9600, 14000, 19000};

std::vector<double> bandEnergies(const std::vector<double>& x) {
  const Spectrum sp(x);
  std::vector<double> e(std::size(kBandEdges) - 1, 0.0);
  for (std::size_t k = 0; k < sp.power.size(); ++k) {
    const double f = double(k) * sp.binHz;
    for (std::size_t b = 0; b + 1 < std::size(kBandEdges); ++b) {
      if (f >= kBandEdges[b] && f < kBandEdges[b + 1]) e[b] += sp.power[k];
    }
  }
  return e;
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
  for (int gap : {167, 239, 240, 241, 242, 243, 244, 245, 246, 247, 248, 249, 250, 251, 253, 261, 262, 265, 266, 279}) {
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
  // A cymbal may ring for 3.5 s; a note is cut by the next one anyway.
  EXPECT_LE(seconds, c.kind() == Kind::Note ? 1.5 : 3.5);

  EXPECT_LE(resgen::loudness::truePeak(w.x), -1.0) << "over the true-peak ceiling";
  double sum = 0.0;
  for (double v : w.x) sum += v;
  EXPECT_LT(std::abs(sum / double(w.x.size())), 0.001) << "DC offset";
  // A sound that starts or stops away from zero clicks.
  EXPECT_LT(std::abs(w.x.front()), 0.001);
  EXPECT_LT(std::abs(w.x.back()), 0.001);
}

TEST_P(SoundFile, SpectrumFitsItsKind) {
  const Case& c = GetParam();
  const Wav w = readWav(storeFile(c.id));
  ASSERT_GT(w.x.size(), std::size_t(kRate * 0.05));
  switch (c.kind()) {
    case Kind::Kick: EXPECT_GT(Spectrum(w.x).share(0.0, 150.0), 0.5) << "a kick lives below 150 Hz"; break;
    case Kind::Hat: EXPECT_GT(Spectrum(w.x).share(5000.0, kRate), 0.5) << "a hi-hat lives above 5 kHz"; break;
    case Kind::Note: {
      const double f = measuredFundamental(w.x, c.pitch);
      EXPECT_NEAR(f / c.pitch, 1.0, 0.005) << "measured " << f << " Hz, want " << c.pitch;
      break;
    }
    case Kind::Drum: break;
  }
}

// Levelled by what it is for, not by its peak: so a pattern sounds as loud
// in one kit as in another and the bass voices sit under the drums. A short
// hit may fall a little short where the true-peak ceiling holds it.
TEST_P(SoundFile, SitsInTheLoudnessBandOfItsRole) {
  const Case& c = GetParam();
  const double lufs = resgen::loudness::momentaryMax(readWav(storeFile(c.id)).x, kRate);
  EXPECT_LE(lufs, targetLufs(c.role) + 0.5);
  EXPECT_GE(lufs, targetLufs(c.role) - 2.5);
}

// The whole tail is in the file: 50 dB down before the last 5 %, so no
// final fade ever cuts a sound that can still be heard.
TEST_P(SoundFile, DecaysInsideTheFile) {
  const std::vector<double> x = readWav(storeFile(GetParam().id)).x;
  const std::size_t window = static_cast<std::size_t>(0.01 * kRate);
  ASSERT_GT(x.size(), 2 * window);
  auto levelDb = [&](std::size_t end) {
    double e = 0.0;
    for (std::size_t i = end - window; i < end; ++i) e += x[i] * x[i];
    return 10.0 * std::log10(e / double(window) + 1e-20);
  };
  double loudest = -200.0;
  for (std::size_t end = window; end <= x.size(); end += window / 4) loudest = std::max(loudest, levelDb(end));
  const std::size_t fadeStart = std::max(window, x.size() * 19 / 20);
  EXPECT_LE(levelDb(fadeStart), loudest - 50.0) << "still sounding where the file ends";
}

// A hit lifted towards its loudness loses no more than 2 dB of its crest
// factor to the clipper: the snare keeps its crack. The notes are held
// sounds, loud enough without it.
TEST_P(SoundFile, KeepsItsCrestFactorThroughTheLift) {
  auto unlifted = unfinishedDrum(GetParam().id);
  if (!unlifted) return;
  resgen::synth::settle(unlifted->x, unlifted->targetLufs);
  const double before = resgen::loudness::crestFactor(unlifted->x, kRate);
  const double after = resgen::loudness::crestFactor(readWav(storeFile(GetParam().id)).x, kRate);
  EXPECT_LE(before - after, 2.0) << "crest factor " << before << " dB unlifted, " << after << " dB in the file";
}

// Where the lift clips, nothing folds back: against the same curve worked
// out on the spectrum, what it adds in each band that holds the sound (60
// dB from the strongest) lies at least 50 dB under the sound there.
TEST_P(SoundFile, IsLiftedWithoutAliasTones) {
  const auto raw = unfinishedDrum(GetParam().id);
  if (!raw) return;
  // The top 2 kHz out, where two clippers' band edges may differ.
  const std::vector<double> x = bandLimited(raw->x);
  double top = 0.0;
  for (double v : x) top = std::max(top, std::abs(v));
  std::vector<double> lifted = x;
  const double drive = resgen::synth::lift(lifted, raw->targetLufs);
  if (drive == 0.0) return;
  const std::vector<double> ideal = idealSaturated(x, drive / top);
  std::vector<double> added(x.size());
  for (std::size_t i = 0; i < x.size(); ++i) added[i] = lifted[i] - ideal[i];
  const std::vector<double> sound = bandEnergies(ideal), alias = bandEnergies(added);
  const double strongest = *std::max_element(sound.begin(), sound.end());
  for (std::size_t b = 0; b < sound.size(); ++b) {
    if (sound[b] < strongest * 1e-6) continue;
    EXPECT_LE(10.0 * std::log10(alias[b] / sound[b]), -50.0)
        << "alias products in " << kBandEdges[b] << " to " << kBandEdges[b + 1] << " Hz (drive " << drive << ")";
  }
}

// The TR707 played its sounds at 25 kHz: above 14 kHz there are only the
// images of its steps, which its output filter keeps 28 dB under the sound.
TEST_P(SoundFile, KeepsInsideItsMachinesBand) {
  const auto drum = drumOf(GetParam().id);
  if (!drum || drum->first != resgen::Kit::TR707) return;
  const double above = Spectrum(readWav(storeFile(GetParam().id)).x).share(14000.0, kRate);
  EXPECT_LE(10.0 * std::log10(above), -28.0) << "energy above 14 kHz against the whole";
}

INSTANTIATE_TEST_SUITE_P(AllItems, SoundFile, testing::ValuesIn(allCases()),
                         [](const testing::TestParamInfo<Case>& info) {
                           return std::to_string(info.param.id) + "_" + std::string(info.param.name);
                         });

// The Bass filter follows the note: low and high notes of the octave have
// the same balance of harmonics, not a bright bottom and a sine-like top.
TEST(BassVoice, KeepsItsHarmonicBalanceAcrossTheOctave) {
  std::vector<double> balances;
  for (const Case& c : allCases()) {
    if (c.role != Role::Bass) continue;
    const std::vector<double> x = readWav(storeFile(c.id)).x;
    const std::vector<double> seg(x.begin() + long(0.02 * kRate), x.begin() + long(0.3 * kRate));
    double upper = 0.0, all = 0.0;
    for (int k = 1; k <= 24; ++k) {
      const double m = magnitudeAt(seg, k * c.pitch);
      all += m * m;
      if (k >= 4) upper += m * m;
    }
    balances.push_back(10.0 * std::log10(upper / all));
  }
  ASSERT_EQ(balances.size(), 12u);
  const auto [lo, hi] = std::minmax_element(balances.begin(), balances.end());
  EXPECT_LT(*hi - *lo, 0.5) << "share of the 4th harmonic and up ranges from " << *lo << " to " << *hi << " dB";
}

// ---------------------------------------------------------------- within a kit

// Catches the open and closed hats, or the two toms, of a kit swapped.
TEST(KitSounds, OpenHatRingsLongerAndLowTomSitsLower) {
  for (const sound::Kit& kit : sound::kKits) {
    SCOPED_TRACE(kit.name);
    auto file = [&](sound::Row row) { return readWav(storeFile(sound::soundId(kit.rows[std::size_t(row)]))).x; };
    EXPECT_GT(ringTime(file(sound::Row::OpenHiHat)), 2.0 * ringTime(file(sound::Row::ClosedHiHat)));
    if (drumRole(kit.name, sound::Row::LowTom) != Role::Tom) continue;
    const double low = Spectrum(file(sound::Row::LowTom)).strongestBetween(40.0, 1000.0);
    const double high = Spectrum(file(sound::Row::HighTom)).strongestBetween(40.0, 1000.0);
    EXPECT_LT(low * 1.15, high) << "low tom " << low << " Hz, high tom " << high << " Hz";
  }
}

// The 808 boom is the long sine the machine lets ring: no gate cuts it, it
// fades evenly and, as it dies, sags a little flat.
TEST(KitSounds, The808BoomDecaysFreelyAndSagsFlat) {
  const std::vector<double> x = readWav(storeFile(sound::soundId(sound::Item::kick808))).x;
  ASSERT_GT(x.size(), std::size_t(2.0 * kRate));
  EXPECT_GE(double(x.size()) / kRate, 2.5) << "the boom is cut short";
  auto levelDb = [&](double t) {  // 50 ms around t
    double e = 0.0;
    const auto from = std::size_t((t - 0.025) * kRate), to = std::size_t((t + 0.025) * kRate);
    for (std::size_t i = from; i < to; ++i) e += x[i] * x[i];
    return 10.0 * std::log10(e / double(to - from) + 1e-20);
  };
  for (double t = 0.8; t < 1.1 - 1e-9; t += 0.01) {
    EXPECT_LE(levelDb(t) - levelDb(1.1), 10.0) << "the level falls by more than 10 dB from " << t << " s to 1.1 s";
  }
  auto pitchAt = [&](double t) {  // strongest frequency of 0.4 s from t, 40 to 60 Hz
    const std::vector<double> seg(x.begin() + long(t * kRate), x.begin() + long((t + 0.4) * kRate));
    double best = 0.0, bestMag = -1.0;
    for (double f = 40.0; f <= 60.0; f += 0.02) {
      if (const double m = magnitudeAt(seg, f); m > bestMag) {
        bestMag = m;
        best = f;
      }
    }
    return best;
  };
  const double early = pitchAt(0.1), late = pitchAt(1.4);
  EXPECT_LT(late, early * 0.995) << early << " Hz, then " << late << " Hz";
  EXPECT_GT(late, early * 0.95) << early << " Hz, then " << late << " Hz";
}

// Log-mel picture of the first 0.6 s: 40 mel bands from 30 Hz to 16 kHz in
// 1024-sample Hann frames every 512 samples, in dB.
std::vector<std::vector<double>> logMel(std::vector<double> x) {
  constexpr std::size_t kFrame = 1024, kHop = 512, kBands = 40;
  x.resize(static_cast<std::size_t>(0.6 * kRate), 0.0);
  auto mel = [](double f) { return 2595.0 * std::log10(1.0 + f / 700.0); };
  auto hz = [](double m) { return 700.0 * (std::pow(10.0, m / 2595.0) - 1.0); };
  std::vector<double> edges;
  for (std::size_t b = 0; b < kBands + 2; ++b) {
    edges.push_back(hz(mel(30.0) + (mel(16000.0) - mel(30.0)) * double(b) / double(kBands + 1)));
  }
  std::vector<std::vector<double>> frames;
  for (std::size_t start = 0; start + kFrame <= x.size(); start += kHop) {
    std::vector<double> seg(x.begin() + long(start), x.begin() + long(start + kFrame));
    for (std::size_t i = 0; i < kFrame; ++i) seg[i] *= 0.5 - 0.5 * std::cos(2.0 * kPi * double(i) / double(kFrame));
    const Spectrum sp(seg);
    std::vector<double> bands(kBands, 0.0);
    for (std::size_t k = 0; k < sp.power.size(); ++k) {
      const double f = double(k) * sp.binHz;
      for (std::size_t b = 0; b < kBands; ++b) {
        if (f > edges[b] && f < edges[b + 2]) {
          const double w = f < edges[b + 1] ? (f - edges[b]) / (edges[b + 1] - edges[b])
                                            : (edges[b + 2] - f) / (edges[b + 2] - edges[b + 1]);
          bands[b] += w * sp.power[k];
        }
      }
    }
    for (double& v : bands) v = 10.0 * std::log10(v + 1e-12);
    frames.push_back(bands);
  }
  return frames;
}

// Root-mean-square difference of two log-mel pictures, in dB; cells more
// than 80 dB under the loudest of both count as that floor.
double logMelDistance(const std::vector<double>& a, const std::vector<double>& b) {
  const auto ma = logMel(a), mb = logMel(b);
  double top = -1e9;
  for (const auto* m : {&ma, &mb}) {
    for (const auto& f : *m) top = std::max(top, *std::max_element(f.begin(), f.end()));
  }
  double sum = 0.0;
  std::size_t cells = 0;
  for (std::size_t i = 0; i < ma.size(); ++i) {
    for (std::size_t k = 0; k < ma[i].size(); ++k) {
      const double d = std::max(ma[i][k], top - 80.0) - std::max(mb[i][k], top - 80.0);
      sum += d * d;
      ++cells;
    }
  }
  return std::sqrt(sum / double(cells));
}

// Each kit has its own sound on every row: no two are near-twins.
TEST(KitSounds, EveryRowSoundsDifferentInEveryKit) {
  const auto& kits = sound::kKits;
  for (std::size_t row = 0; row < sound::kRowCount; ++row) {
    for (std::size_t i = 0; i < kits.size(); ++i) {
      for (std::size_t j = i + 1; j < kits.size(); ++j) {
        const int a = sound::soundId(kits[i].rows[row]);
        const int b = sound::soundId(kits[j].rows[row]);
        if (a == b) continue;  // the minimal set's sound, shared on purpose
        const double d = logMelDistance(readWav(storeFile(a)).x, readWav(storeFile(b)).x);
        EXPECT_GE(d, 6.0) << kits[i].name << " " << a << " and " << kits[j].name << " " << b << " are " << d
                          << " dB apart";
      }
    }
  }
}

// The same log-mel pictures with level and length set aside: each frame is
// taken relative to its own level (bands floored 60 dB under it), over the
// frames in which both sounds are within 40 dB of their loudest. Neither
// how loud a sound is nor how fast it fades counts, only the shape of its
// spectrum as it goes.
double spectralDistance(const std::vector<double>& a, const std::vector<double>& b) {
  const auto ma = logMel(a), mb = logMel(b);
  auto levels = [](const std::vector<std::vector<double>>& m) {
    std::vector<double> l;
    for (const auto& f : m) {
      double sum = 0.0;
      for (double v : f) sum += std::pow(10.0, v / 10.0);
      l.push_back(10.0 * std::log10(sum));
    }
    return l;
  };
  const std::vector<double> la = levels(ma), lb = levels(mb);
  const double topA = *std::max_element(la.begin(), la.end()), topB = *std::max_element(lb.begin(), lb.end());
  double sum = 0.0;
  std::size_t cells = 0;
  for (std::size_t i = 0; i < ma.size(); ++i) {
    if (la[i] < topA - 40.0 || lb[i] < topB - 40.0) continue;
    for (std::size_t k = 0; k < ma[i].size(); ++k) {
      const double d = std::max(ma[i][k] - la[i], -60.0) - std::max(mb[i][k] - lb[i], -60.0);
      sum += d * d;
      ++cells;
    }
  }
  return cells == 0 ? 0.0 : std::sqrt(sum / double(cells));
}

// Each kit's low tom has its own pitch and body, not only its own level
// and decay.
TEST(KitSounds, LowTomsDifferWithLevelAndLengthSetAside) {
  const auto& kits = sound::kKits;
  const auto lowTom = static_cast<std::size_t>(sound::Row::LowTom);
  for (std::size_t i = 0; i < kits.size(); ++i) {
    for (std::size_t j = i + 1; j < kits.size(); ++j) {
      const int a = sound::soundId(kits[i].rows[lowTom]);
      const int b = sound::soundId(kits[j].rows[lowTom]);
      const double d = spectralDistance(readWav(storeFile(a)).x, readWav(storeFile(b)).x);
      EXPECT_GE(d, 6.0) << kits[i].name << " " << a << " and " << kits[j].name << " " << b << " are " << d
                        << " dB apart";
    }
  }
}

// ---------------------------------------------------------------- the toolbox

// Every harmonic the curve makes of a 9 kHz tone lies above the band (27,
// 45, 63 kHz ...). Worked out at 8x the rate none of them folds back into
// it, where a curve at the sample rate puts tones at 17.1, 0.9, 18.9 kHz.
TEST(Saturation, FoldsNoHarmonicBackIntoTheBand) {
  std::vector<double> x(static_cast<std::size_t>(kRate));
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = std::sin(2.0 * kPi * 9000.0 * double(i) / kRate);
  resgen::synth::saturate(x, 3.0);
  std::vector<double> seg(x.begin() + long(0.25 * kRate), x.begin() + long(0.75 * kRate));
  for (std::size_t i = 0; i < seg.size(); ++i)
    seg[i] *= 0.5 - 0.5 * std::cos(2.0 * kPi * double(i) / double(seg.size() - 1));
  const Spectrum sp(seg);
  double tone = 0.0, rest = 0.0;
  for (std::size_t k = 0; k < sp.power.size(); ++k) {
    const double f = double(k) * sp.binHz;
    if (std::abs(f - 9000.0) < 200.0) tone += sp.power[k];
    else if (f < 20000.0) rest += sp.power[k];
  }
  EXPECT_LE(10.0 * std::log10(rest / tone), -90.0);
}

// ---------------------------------------------------------------- the yardstick

// The loudness and true-peak meters against signals whose figures are known.
TEST(LoudnessMeter, ReadsKnownSignals) {
  auto sine = [](double f, double amp, double phase, double seconds) {
    std::vector<double> x(static_cast<std::size_t>(seconds * kRate));
    for (std::size_t i = 0; i < x.size(); ++i) x[i] = amp * std::sin(2.0 * kPi * f * double(i) / kRate + phase);
    return x;
  };
  // A full-scale 997 Hz sine reads -3.01 LUFS; 20 dB down reads -23.
  EXPECT_NEAR(resgen::loudness::integrated(sine(997.0, 1.0, 0.0, 3.0), kRate), -3.01, 0.1);
  EXPECT_NEAR(resgen::loudness::momentaryMax(sine(997.0, 0.1, 0.0, 3.0), kRate), -23.01, 0.1);
  // At a quarter of the rate, 45 degrees off, every sample is at 0.707 but
  // the wave between them reaches full scale.
  EXPECT_NEAR(resgen::loudness::truePeak(sine(kRate / 4.0, 1.0, kPi / 4.0, 0.5)), 0.0, 0.3);
  // The K-weighting gives little weight to what lies below 100 Hz.
  EXPECT_LT(resgen::loudness::integrated(sine(40.0, 1.0, 0.0, 3.0), kRate), -6.0);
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
