// Analog drum voices: oscillators, noise and filters in the way the circuits
// of these machines make them, each kit with its own tuning and envelopes so
// that the kits are told apart at once.
#include <algorithm>
#include <stdexcept>

#include "drums.h"

namespace resgen {

using namespace synth;

namespace {

// Highest of the metallic voices all go through the same steep high-pass
// pair: the squares' fundamentals sit at a few hundred hertz and must not
// leak into a hat.
void hatFilter(Signal& s, double centre) {
  bandpass(s, centre, 1.0);
  highpass(s, 6500.0, 0.7);
  highpass(s, 6500.0, 0.7);
}

// A short, bright tick for the stick or beater at the head of a drum.
Signal click(int n, Rng& rng, double lowCut, double highCut, double tau) {
  return decayed(filteredNoise(n, rng, lowCut, highCut), 0.0002, tau);
}

// ---------------------------------------------------------------- TR606
// Light and thin: short decays, higher tunings, little low end.

constexpr double k606Metal[6] = {317.0, 421.3, 488.6, 601.9, 687.4, 843.2};

Signal tr606(Row row) {
  switch (row) {
    case Row::BassDrum: {
      Rng rng("606 kick");
      const int n = samples(1.12);
      // A tight knock, tuned well above the 808's boom, with a touch of
      // third harmonic that sets it further apart.
      const auto pitch = drop(165.0, 80.0, 0.012);
      Signal s = osc(n, Wave::Sine, pitch);
      mixInto(s, osc(n, Wave::Sine, [&](double t) { return 3.0 * pitch(t); }), 0.11);
      s = decayed(std::move(s), 0.0008, 0.12);
      mixInto(s, click(n, rng, 2000.0, 8000.0, 0.0015), 0.12);
      highpass(s, 38.0);
      return s;
    }
    case Row::Snare: {
      Rng rng("606 snare");
      const int n = samples(0.75);
      Signal s = decayed(osc(n, Wave::Sine, drop(290.0, 255.0, 0.01)), 0.0005, 0.065);
      mixInto(s, decayed(osc(n, Wave::Sine, 437.0), 0.0005, 0.025), 0.5);
      Signal hiss = filteredNoise(n, rng, 1800.0, 11000.0);
      mixInto(s, decayed(std::move(hiss), 0.0005, 0.075), 0.9);
      return s;
    }
    case Row::LowTom:
    case Row::HighTom: {
      const bool low = row == Row::LowTom;
      Rng rng(low ? "606 low tom" : "606 high tom");
      const int n = samples(low ? 1.12 : 1);
      const double f = low ? 140.0 : 200.0;
      Signal s = decayed(osc(n, Wave::Sine, drop(f * 1.25, f, 0.02)), 0.0008, low ? 0.075 : 0.065);
      mixInto(s, decayed(osc(n, Wave::Triangle, drop(f * 2.5, f * 2.0, 0.02)), 0.0008, 0.03), 0.15);
      mixInto(s, click(n, rng, 1500.0, 6000.0, 0.003), 0.12);
      highpass(s, 70.0);
      return s;
    }
    case Row::ClosedHat:
    case Row::OpenHat: {
      const bool open = row == Row::OpenHat;
      Rng rng(open ? "606 open hat" : "606 closed hat");
      const int n = samples(open ? 1.5 : 0.3);
      Signal s = metal(n, k606Metal);
      // Thin and hissy next to the 808's: more noise, higher, shorter.
      mixInto(s, noise(n, rng), 0.45);
      hatFilter(s, 12000.0);
      s = decayed(std::move(s), 0.0004, open ? 0.1 : 0.01);
      return s;
    }
    case Row::Cymbal: {
      Rng rng("606 cymbal");
      const int n = samples(3.5);
      const Signal raw = metal(n, k606Metal);
      Signal high = raw;
      mixInto(high, noise(n, rng), 0.1);
      bandpass(high, 8200.0, 1.2);
      highpass(high, 4500.0);
      Signal low = raw;
      bandpass(low, 3600.0, 2.0);
      Signal s = decayed(std::move(high), 0.0008, 0.38);
      mixInto(s, decayed(std::move(low), 0.0008, 0.16), 0.35);
      highpass(s, 2500.0);
      return s;
    }
    default: break;
  }
  throw std::invalid_argument("TR606 takes this row from the minimal set");
}

// ---------------------------------------------------------------- TR909
// Punchy: a driven kick with a sharp sweep and a long tail, snappy snare,
// and hats and ride that were short low-resolution recordings.

constexpr double k909Metal[6] = {263.0, 400.1, 421.7, 531.3, 589.4, 893.6};

Signal tr909(Row row) {
  switch (row) {
    case Row::BassDrum: {
      Rng rng("909 kick");
      const int n = samples(3.5);
      Signal s =
          osc(n, Wave::Sine, [](double t) { return 52.0 + 190.0 * expDecay(t, 0.028) + 30.0 * expDecay(t, 0.12); });
      saturate(s, 2.2);
      s = decayed(std::move(s), 0.0006, 0.32);
      Signal beater = click(n, rng, 900.0, 7000.0, 0.004);
      mixInto(s, beater, 0.45);
      highpass(s, 30.0);
      return s;
    }
    case Row::Snare: {
      Rng rng("909 snare");
      const int n = samples(1.12);
      Signal s = decayed(osc(n, Wave::Sine, drop(245.0, 188.0, 0.012)), 0.0005, 0.06);
      mixInto(s, decayed(osc(n, Wave::Sine, drop(400.0, 332.0, 0.012)), 0.0005, 0.045), 0.6);
      saturate(s, 1.5);
      Signal snappy = filteredNoise(n, rng, 1200.0, 10000.0);
      mixInto(s, decayed(std::move(snappy), 0.0005, 0.1), 0.85);
      return s;
    }
    case Row::LowTom:
    case Row::HighTom: {
      const bool low = row == Row::LowTom;
      Rng rng(low ? "909 low tom" : "909 high tom");
      const int n = samples(low ? 1.75 : 1.5);
      const double f = low ? 105.0 : 158.0;
      Signal s = osc(n, Wave::Sine, drop(f * 1.55, f, 0.05));
      saturate(s, 1.6);
      s = decayed(std::move(s), 0.0006, low ? 0.2 : 0.17);
      Signal thud = noise(n, rng);
      lowpass(thud, 2200.0);
      mixInto(s, decayed(std::move(thud), 0.0005, 0.02), 0.25);
      highpass(s, 50.0);
      return s;
    }
    case Row::ClosedHat:
    case Row::OpenHat: {
      const bool open = row == Row::OpenHat;
      Rng rng(open ? "909 open hat" : "909 closed hat");
      const int n = samples(open ? 2.5 : 0.38);
      Signal s = metal(n, k909Metal);
      mixInto(s, noise(n, rng), 0.6);
      hatFilter(s, 9500.0);
      s = decayed(std::move(s), 0.0003, open ? 0.2 : 0.024);
      digitise(s, 36000.0, 6, 15500.0);
      highpass(s, 5000.0);
      // The recordings' sheen: brighter on top than any analog hat.
      biquad(s, Filter::Peak, 11500.0, 1.0, 8.0);
      return s;
    }
    case Row::Cymbal: {  // the ride
      Rng rng("909 ride");
      const int n = samples(3.5);
      Signal s = partials(n, rng, 48, 2600.0, 12500.0, 1.1, 0.55);
      Signal bell = modes(n, [](double) { return 1230.0; }, {{1.0, 0.5, 0.35}, {2.237, 0.4, 0.3}, {3.58, 0.3, 0.25}});
      mixInto(s, bell, 0.6);
      Signal ping = metal(n, k909Metal);
      hatFilter(ping, 8000.0);
      mixInto(s, decayed(std::move(ping), 0.0003, 0.12), 0.8);
      highpass(s, 900.0);
      digitise(s, 32000.0, 8, 14000.0);
      // The ride's wash drops quickly after the stick, then rings on.
      shape(s, [](double t) { return twoStage(t, 0.09, 0.75, 0.35); });
      return s;
    }
    case Row::Rimshot: {
      Rng rng("909 rimshot");
      const int n = samples(0.22);
      Signal s = modes(n, [](double) { return 480.0; }, {{1.0, 0.8, 0.012}, {2.19, 0.7, 0.01}, {3.75, 0.5, 0.007}});
      mixInto(s, click(n, rng, 2000.0, 12000.0, 0.004), 0.5);
      highpass(s, 300.0);
      saturate(s, 3.0);
      return s;
    }
    case Row::Clap: {
      Rng rng("909 clap");
      const int n = samples(1.12);
      Signal s = clapNoise(n, rng, {0.0, 0.0095, 0.019, 0.0285}, {0.8, 1.0, 0.9, 0.95}, 0.0032, 0.03, 0.11);
      Signal bright = s;
      bandpass(s, 1150.0, 1.1);
      bandpass(bright, 2600.0, 1.4);
      mixInto(s, bright, 0.45);
      mixInto(s, room(s, 0.55, 0.62, 0.35, 0.0), 0.25);
      s.resize(static_cast<std::size_t>(n));
      highpass(s, 650.0);
      return s;
    }
    case Row::Cowbell: {
      const int n = samples(1.25);
      Signal s = osc(n, Wave::Triangle, 562.0);
      mixInto(s, osc(n, Wave::Square, 843.0, 0.3), 0.55);
      bandpass(s, 1250.0, 1.1);
      shape(s,
            [](double t) { return (0.65 * expDecay(t, 0.018) + 0.35 * expDecay(t, 0.1)) * std::min(1.0, t / 0.0005); });
      highpass(s, 380.0);
      return s;
    }
  }
  throw std::invalid_argument("unknown TR909 row");
}

// ---------------------------------------------------------------- TR808
// Deep and round: the long sine boom, two-tone snare, tuned toms, and six
// square oscillators at unrelated pitches behind the hats and cymbal.

constexpr double k808Metal[6] = {205.3, 304.4, 369.6, 522.7, 540.0, 800.0};

Signal tr808(Row row) {
  switch (row) {
    case Row::BassDrum: {
      Rng rng("808 kick");
      const int n = samples(3.5);
      // The pitch sweep is a click-short transient; the boom is the long
      // sine, which decays freely for nearly three seconds and sags a
      // little flat (about half a semitone) as it dies, as the bridged-T
      // circuit does.
      Signal s = decayed(
          osc(n, Wave::Sine, [](double t) { return 47.6 + 1.4 * expDecay(t, 0.6) + 111.0 * expDecay(t, 0.0025); }),
          0.001, 0.4);
      Signal pulse = click(n, rng, 200.0, 2500.0, 0.0015);
      mixInto(s, pulse, 0.08);
      return s;
    }
    case Row::Snare: {
      Rng rng("808 snare");
      const int n = samples(0.88);
      Signal s = decayed(osc(n, Wave::Sine, drop(195.0, 185.0, 0.01)), 0.0006, 0.08);
      mixInto(s, decayed(osc(n, Wave::Sine, drop(345.0, 330.0, 0.01)), 0.0006, 0.038), 0.7);
      Signal snappy = filteredNoise(n, rng, 1800.0, 12000.0);
      mixInto(s, decayed(std::move(snappy), 0.0006, 0.065), 0.65);
      return s;
    }
    case Row::LowTom:
    case Row::HighTom: {
      const bool low = row == Row::LowTom;
      Rng rng(low ? "808 low tom" : "808 high tom");
      const int n = samples(low ? 2.4 : 1.5);
      // The low tom sits under the sampled machines' toms: a round sine
      // and nothing above it but a puff of noise.
      const double f = low ? 88.0 : 172.0;
      Signal s = decayed(osc(n, Wave::Sine, drop(f * 1.08, f, 0.04)), 0.001, low ? 0.3 : 0.16);
      Signal pink = noise(n, rng);
      lowpass(pink, 1500.0);
      mixInto(s, decayed(std::move(pink), 0.0005, 0.03), 0.08);
      return s;
    }
    case Row::ClosedHat:
    case Row::OpenHat: {
      const bool open = row == Row::OpenHat;
      const int n = samples(open ? 1.75 : 0.38);
      Signal s = metal(n, k808Metal);
      hatFilter(s, 8000.0);
      s = decayed(std::move(s), 0.0003, open ? 0.14 : 0.036);
      return s;
    }
    case Row::Cymbal: {
      const int n = samples(3.5);
      const Signal raw = metal(n, k808Metal);
      Signal high = raw;
      bandpass(high, 7100.0, 1.0);
      highpass(high, 5000.0);
      Signal low = raw;
      bandpass(low, 3400.0, 1.5);
      Signal s = decayed(std::move(high), 0.0008, 0.5);
      mixInto(s, decayed(std::move(low), 0.0008, 0.14), 0.45);
      highpass(s, 2000.0);
      return s;
    }
    case Row::Rimshot: {
      const int n = samples(0.15);
      Signal s = osc(n, Wave::Sine, 455.0);
      mixInto(s, osc(n, Wave::Sine, 1667.0), 0.9);
      s = decayed(std::move(s), 0.0002, 0.0065);
      highpass(s, 600.0);
      saturate(s, 4.0);
      return s;
    }
    case Row::Clap: {
      Rng rng("808 clap");
      const int n = samples(1.25);
      Signal s = clapNoise(n, rng, {0.0, 0.0105, 0.021, 0.031}, {1.0, 0.9, 1.0, 0.6}, 0.004, 0.032, 0.13);
      bandpass(s, 1000.0, 1.8);
      highpass(s, 500.0);
      return s;
    }
    case Row::Cowbell: {
      const int n = samples(1.5);
      Signal s = osc(n, Wave::Square, 540.0);
      mixInto(s, osc(n, Wave::Square, 800.0, 0.25), 1.0);
      bandpass(s, 950.0, 1.2);
      highpass(s, 350.0);
      shape(s,
            [](double t) { return (0.75 * expDecay(t, 0.012) + 0.25 * expDecay(t, 0.2)) * std::min(1.0, t / 0.0005); });
      return s;
    }
  }
  throw std::invalid_argument("unknown TR808 row");
}

// ---------------------------------------------------------------- minimal
// Plain electronic tones, nothing of any machine in particular.

Signal minimal(Row row) {
  switch (row) {
    case Row::Rimshot: {
      Rng rng("minimal rimshot");
      // A clave-like tick, higher and ringing longer than the 808's rim.
      const int n = samples(0.3);
      Signal s = osc(n, Wave::Sine, 2450.0);
      mixInto(s, osc(n, Wave::Sine, 880.0), 0.5);
      s = decayed(std::move(s), 0.0002, 0.022);
      mixInto(s, click(n, rng, 3000.0, 12000.0, 0.0015), 0.3);
      return s;
    }
    case Row::Clap: {
      Rng rng("minimal clap");
      const int n = samples(1.0);
      Signal s = clapNoise(n, rng, {0.0, 0.008, 0.016}, {0.75, 0.7, 0.75}, 0.003, 0.02, 0.08);
      bandpass(s, 1700.0, 1.0);
      return s;
    }
    case Row::Cowbell: {
      // Two band-passed squares, bright and short: the plain cousin of the
      // analog machines' cowbells, higher and thinner than theirs.
      const int n = samples(0.75);
      Signal s = osc(n, Wave::Square, 680.0);
      mixInto(s, osc(n, Wave::Square, 1010.0, 0.2), 0.8);
      bandpass(s, 1650.0, 1.6);
      highpass(s, 500.0);
      shape(s, [](double t) { return twoStage(t, 0.008, 0.09, 0.6) * std::min(1.0, t / 0.0004); });
      return s;
    }
    default: break;
  }
  throw std::invalid_argument("the minimal set has only rimshot, clap and cowbell");
}

}  // namespace

Signal analogDrum(Kit kit, Row row) {
  switch (kit) {
    case Kit::TR606: return tr606(row);
    case Kit::TR909: return tr909(row);
    case Kit::TR808: return tr808(row);
    case Kit::Minimal: return minimal(row);
    default: break;
  }
  throw std::invalid_argument("not an analog kit");
}

}  // namespace resgen
