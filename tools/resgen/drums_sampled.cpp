// Drums of the sample-based machines and of the record break. These were
// recordings of acoustic drums, so they are built from struck modes, noise
// and rooms, then put through the short word length and low rate of the
// machine that played them back.
#include <algorithm>
#include <stdexcept>

#include "drums.h"

namespace resgen {

using namespace synth;

namespace {

// Kick drum head: a low fundamental that drops as the head settles, a damped
// second mode and the beater's slap.
Signal acousticKick(int n, Rng& rng, double f0, double sweep, double tau, double beater) {
  Signal s = modes(n, drop(f0 + sweep, f0, 0.018), {{1.0, 1.0, tau}, {1.58, 0.3, tau * 0.3}});
  s = decayed(std::move(s), 0.0008, 1e9);
  mixInto(s, decayed(filteredNoise(n, rng, 500.0, 5000.0), 0.0002, 0.005), beater);
  return s;
}

// Snare: head modes with the wires' rattle on top.
Signal acousticSnare(int n, Rng& rng, double f0, double headTau, double wiresTau, double wires) {
  Signal s = modes(n, drop(f0 * 1.06, f0, 0.01),
                   {{1.0, 1.0, headTau},
                    {1.59, 0.6, headTau * 0.8},
                    {2.14, 0.45, headTau * 0.6},
                    {2.30, 0.35, headTau * 0.5},
                    {2.65, 0.25, headTau * 0.4}});
  Signal rattle = filteredNoise(n, rng, 1500.0, 11000.0);
  bandpass(rattle, 4200.0, 0.5);
  mixInto(s, decayed(std::move(rattle), 0.001, wiresTau), wires);
  mixInto(s, decayed(filteredNoise(n, rng, 2000.0, 12000.0), 0.0002, 0.004), 0.5);
  return s;
}

// Tom: the head's lowest modes (ratio, level, decay as a share of `tau`)
// and the stick. A rack tom rings with the first three; a floor tom, big
// and loose, with all five.
Signal acousticTom(int n, Rng& rng, double f0, double tau, std::size_t modeCount = 3) {
  static constexpr Mode kHead[5] = {
      {1.0, 1.0, 1.0}, {1.59, 0.4, 0.5}, {2.14, 0.2, 0.35}, {2.30, 0.15, 0.3}, {2.65, 0.1, 0.25}};
  std::vector<Mode> ms;
  for (std::size_t k = 0; k < std::min<std::size_t>(modeCount, 5); ++k) {
    ms.push_back({kHead[k].ratio, kHead[k].amp, kHead[k].tau * tau});
  }
  Signal s = modes(n, drop(f0 * 1.12, f0, 0.07), ms);
  mixInto(s, decayed(filteredNoise(n, rng, 300.0, 4000.0), 0.0002, 0.01), 0.25);
  return s;
}

// Hi-hat: a cloud of high partials and noise, the lowest of them well above
// the kit's drums.
Signal acousticHat(int n, Rng& rng, double tau, double bright) {
  Signal s = partials(n, rng, 36, 4500.0, 13500.0, tau * 1.2, tau * 0.8);
  Signal hiss = noise(n, rng);
  bandpass(hiss, bright, 0.7);
  mixInto(s, hiss, 0.8);
  highpass(s, 5500.0, 0.7);
  highpass(s, 5500.0, 0.7);
  return decayed(std::move(s), 0.0004, tau);
}

// Crash or ride: dense partials over a wide band and a noisy wash.
Signal acousticCymbal(int n, Rng& rng, double lo, double tau) {
  Signal s = partials(n, rng, 90, lo, 13000.0, tau * 1.3, tau * 0.7);
  Signal wash = noise(n, rng);
  highpass(wash, lo * 1.5);
  mixInto(s, decayed(std::move(wash), 0.002, tau * 0.8), 0.6);
  // A fast drop after the strike, then the long tail.
  shape(s, [tau](double t) { return twoStage(t, 0.1, tau * 1.2, 0.4) * std::min(1.0, t / 0.002); });
  return s;
}

// Hand clap from several hands a few milliseconds apart, then the room.
Signal acousticClap(int n, Rng& rng, const std::vector<double>& times, double tailTau) {
  std::vector<double> levels;
  for (std::size_t k = 0; k < times.size(); ++k) levels.push_back(0.7 + 0.3 * rng.uniform());
  Signal s = clapNoise(n, rng, times, levels, 0.0035, times.back() + 0.004, tailTau);
  bandpass(s, 1150.0, 1.0);
  highpass(s, 450.0);
  return s;
}

Signal cowbellModes(int n, double f0, double tau) {
  Signal s = modes(n, [f0](double) { return f0; },
                   {{1.0, 1.0, tau}, {1.504, 0.8, tau * 0.7}, {2.44, 0.35, tau * 0.4}, {3.49, 0.2, tau * 0.3}});
  return s;
}

// ---------------------------------------------------------------- TR707
// Crisp early digital: tight, dry, 25 kHz playback with a coarse word.

void playback707(Signal& s, int bits) { digitise(s, 25000.0, bits, 11000.0); }

Signal tr707(Row row) {
  switch (row) {
    case Row::BassDrum: {
      Rng rng("707 kick");
      const int n = samples(1.05);
      Signal s = osc(n, Wave::Sine, drop(160.0, 62.0, 0.014));
      saturate(s, 2.5);
      s = decayed(std::move(s), 0.0005, 0.12);
      mixInto(s, decayed(filteredNoise(n, rng, 1500.0, 9000.0), 0.0002, 0.003), 0.35);
      playback707(s, 8);
      return s;
    }
    case Row::Snare: {
      Rng rng("707 snare");
      const int n = samples(0.8);
      Signal s = decayed(osc(n, Wave::Sine, drop(235.0, 210.0, 0.01)), 0.0004, 0.05);
      mixInto(s, decayed(osc(n, Wave::Sine, 372.0), 0.0004, 0.03), 0.6);
      Signal crisp = filteredNoise(n, rng, 2200.0, 12000.0);
      bandpass(crisp, 5200.0, 0.5);
      mixInto(s, decayed(std::move(crisp), 0.0004, 0.11), 1.1);
      playback707(s, 8);
      return s;
    }
    case Row::LowTom:
    case Row::HighTom: {
      const bool low = row == Row::LowTom;
      Rng rng(low ? "707 low tom" : "707 high tom");
      const int n = samples(low ? 1.5 : 1.25);
      Signal s = acousticTom(n, rng, low ? 130.0 : 165.0, 0.11);
      if (low) {
        // A papery skin in the sample of the low tom: its own body, far from
        // the LinnDrum's floor tom and the 808's sine.
        Signal skin = filteredNoise(n, rng, 1200.0, 5000.0);
        bandpass(skin, 2500.0, 0.8);
        mixInto(s, decayed(std::move(skin), 0.0005, 0.05), 0.5);
      }
      playback707(s, 8);
      return s;
    }
    case Row::Cymbal: {  // the crash
      Rng rng("707 crash");
      const int n = samples(3.5);
      Signal s = acousticCymbal(n, rng, 3500.0, 0.45);
      highpass(s, 1500.0);
      playback707(s, 7);
      return s;
    }
    case Row::ClosedHat:
    case Row::OpenHat: {
      const bool open = row == Row::OpenHat;
      Rng rng(open ? "707 open hat" : "707 closed hat");
      const int n = samples(open ? 2 : 0.38);
      Signal s = acousticHat(n, rng, open ? 0.14 : 0.04, open ? 8500.0 : 7000.0);
      playback707(s, 7);
      highpass(s, 5000.0);
      return s;
    }
    case Row::Rimshot: {
      Rng rng("707 rimshot");
      const int n = samples(0.2);
      Signal s = modes(n, [](double) { return 520.0; }, {{1.0, 0.7, 0.03}, {3.27, 1.0, 0.018}});
      Signal tick = filteredNoise(n, rng, 2000.0, 8000.0);
      bandpass(tick, 3000.0, 1.0);
      mixInto(s, decayed(std::move(tick), 0.0002, 0.003), 0.6);
      playback707(s, 8);
      return s;
    }
    case Row::Clap: {
      Rng rng("707 clap");
      const int n = samples(0.88);
      Signal s = acousticClap(n, rng, {0.0, 0.007, 0.015, 0.022}, 0.06);
      playback707(s, 8);
      return s;
    }
    case Row::Cowbell: {
      const int n = samples(0.88);
      Signal s = osc(n, Wave::Square, 587.0);
      mixInto(s, osc(n, Wave::Square, 870.0, 0.4), 0.9);
      bandpass(s, 1200.0, 2.0);
      shape(s,
            [](double t) { return (0.9 * expDecay(t, 0.03) + 0.1 * expDecay(t, 0.12)) * std::min(1.0, t / 0.0004); });
      playback707(s, 8);
      return s;
    }
  }
  throw std::invalid_argument("unknown TR707 row");
}

// ---------------------------------------------------------------- LinnDrum
// Early sampled acoustic kit: natural drums, a little room, 8-bit words
// played back at about 28 kHz.

void playbackLinn(Signal& s) { digitise(s, 28000.0, 8, 12500.0); }

Signal linnDrum(Row row) {
  switch (row) {
    case Row::BassDrum: {
      Rng rng("linn kick");
      const int n = samples(1.25);
      Signal s = acousticKick(n, rng, 66.0, 34.0, 0.13, 0.5);
      // The knock of a damped, front-miked kick.
      biquad(s, Filter::Peak, 180.0, 1.5, 4.0);
      saturate(s, 1.2);
      playbackLinn(s);
      return s;
    }
    case Row::Snare: {
      Rng rng("linn snare");
      const int n = samples(1.5);
      Signal s = acousticSnare(n, rng, 180.0, 0.07, 0.2, 0.9);
      mixInto(s, room(s, 0.5, 0.5, 0.4, 0.0), 0.15);
      s.resize(static_cast<std::size_t>(n));
      highpass(s, 90.0);
      playbackLinn(s);
      return s;
    }
    case Row::LowTom:
    case Row::HighTom: {
      const bool low = row == Row::LowTom;
      Rng rng(low ? "linn low tom" : "linn high tom");
      const int n = samples(low ? 3.2 : 2.7);
      Signal s = acousticTom(n, rng, low ? 72.0 : 123.0, low ? 0.4 : 0.33, low ? 5 : 3);
      mixInto(s, room(s, 0.6, 0.5, 0.45, 0.0), 0.12);
      s.resize(static_cast<std::size_t>(n));
      playbackLinn(s);
      return s;
    }
    case Row::Cymbal: {  // the crash
      Rng rng("linn crash");
      const int n = samples(3.5);
      Signal s = acousticCymbal(n, rng, 1500.0, 0.9);
      highpass(s, 1200.0);
      playbackLinn(s);
      return s;
    }
    case Row::ClosedHat:
    case Row::OpenHat: {
      const bool open = row == Row::OpenHat;
      Rng rng(open ? "linn open hat" : "linn closed hat");
      const int n = samples(open ? 3.3 : 0.5);
      Signal s = acousticHat(n, rng, open ? 0.45 : 0.08, 7000.0);
      // A darker, washier hat than the TR707's, its body near 7 kHz.
      biquad(s, Filter::Peak, 7000.0, 1.0, 7.0);
      playbackLinn(s);
      highpass(s, 5000.0);
      return s;
    }
    case Row::Rimshot: {  // a side-stick click
      Rng rng("linn rimshot");
      const int n = samples(0.6);
      Signal s = modes(n, [](double) { return 460.0; }, {{1.0, 1.0, 0.065}, {2.57, 0.7, 0.04}, {4.2, 0.4, 0.024}});
      Signal tick = filteredNoise(n, rng, 1500.0, 6000.0);
      bandpass(tick, 2500.0, 1.2);
      mixInto(s, decayed(std::move(tick), 0.0002, 0.004), 0.7);
      playbackLinn(s);
      return s;
    }
    case Row::Clap: {
      Rng rng("linn clap");
      const int n = samples(1.12);
      Signal s = acousticClap(n, rng, {0.0, 0.005, 0.011, 0.014, 0.021, 0.027}, 0.1);
      mixInto(s, room(s, 0.7, 0.55, 0.4, 0.0), 0.2);
      s.resize(static_cast<std::size_t>(n));
      playbackLinn(s);
      return s;
    }
    case Row::Cowbell: {
      Rng rng("linn cowbell");
      const int n = samples(1.25);
      Signal s = cowbellModes(n, 562.0, 0.16);
      mixInto(s, decayed(filteredNoise(n, rng, 2000.0, 8000.0), 0.0002, 0.002), 0.3);
      highpass(s, 300.0);
      playbackLinn(s);
      return s;
    }
  }
  throw std::invalid_argument("unknown LinnDrum row");
}

// ---------------------------------------------------------------- Amen Brother
// Hits lifted from a 1960s funk record: a live room around every drum, the
// top end rolled off by the record and a little tape warmth.

void record(Signal& s, double roomGain, double roomSize) {
  const std::size_t n = s.size();
  mixInto(s, room(s, roomSize, 0.7, 0.5, 0.0), roomGain);
  s.resize(n);
  lowpass(s, 11000.0, 0.6);
  saturate(s, 1.4);
}

Signal amenSnare(int n, Rng& rng) {
  Signal s = acousticSnare(n, rng, 205.0, 0.08, 0.13, 1.2);
  record(s, 0.35, 0.9);
  return s;
}

// The stick lands first: a hard, bright tick and a short clang of the
// cymbal's upper modes, then the wash that decays. The tick goes in after the
// record's saturation, which would otherwise flatten it.
Signal amenCymbal(int n, Rng& rng, double lo, double tau) {
  Signal s = acousticCymbal(n, rng, lo, tau);
  scale(s, 0.5);
  Signal clang = partials(n, rng, 24, lo * 1.6, 9000.0, 0.05, 0.03);
  mixInto(s, clang, 0.7);
  highpass(s, lo * 0.7);
  scale(s, 0.35);
  record(s, 0.15, 1.0);
  Signal stick = filteredNoise(n, rng, 3000.0, 11000.0);
  mixInto(s, decayed(std::move(stick), 0.0002, 0.003), 1.2);
  return s;
}

Signal amen(Row row) {
  switch (row) {
    case Row::BassDrum: {
      Rng rng("amen kick");
      const int n = samples(1.75);
      Signal s = acousticKick(n, rng, 72.0, 45.0, 0.12, 0.35);
      Signal wet = room(s, 1.0, 0.72, 0.6, 0.0);
      lowpass(wet, 1500.0);
      mixInto(s, wet, 0.3);
      s.resize(static_cast<std::size_t>(n));
      lowpass(s, 9000.0, 0.6);
      saturate(s, 1.5);
      return s;
    }
    case Row::Snare: {
      Rng rng("amen snare");
      Signal s = amenSnare(samples(1.75), rng);
      return s;
    }
    case Row::ClosedHat:
    case Row::OpenHat: {
      const bool open = row == Row::OpenHat;
      Rng rng(open ? "amen open hat" : "amen closed hat");
      const int n = samples(open ? 2.9 : 0.5);
      Signal s = acousticHat(n, rng, open ? 0.4 : 0.06, 8000.0);
      Signal wet = room(s, 0.8, 0.6, 0.3, 0.0);
      highpass(wet, 5000.0);
      mixInto(s, wet, 0.12);
      s.resize(static_cast<std::size_t>(n));
      // Miked close and pressed to vinyl: the sizzle low, the top rolled off.
      biquad(s, Filter::Peak, 6000.0, 1.2, 9.0);
      lowpass(s, 10500.0, 0.6);
      return s;
    }
    case Row::Cymbal: {
      Rng rng("amen cymbal");
      Signal s = amenCymbal(samples(3.5), rng, 2500.0, 0.8);
      return s;
    }
    case Row::LowTom: {  // the snare that lands with the crash
      Rng rng("amen crash snare");
      const int n = samples(3.5);
      Signal s = amenSnare(n, rng);
      mixInto(s, amenCymbal(n, rng, 1500.0, 0.7), 0.8);
      return s;
    }
    case Row::HighTom: {  // a short synth stab, a minor chord with a closing filter
      const int n = samples(0.95);
      constexpr double kChord[4] = {261.63, 311.13, 392.0, 523.25};
      Signal s(static_cast<std::size_t>(n), 0.0);
      for (double f : kChord) {
        mixInto(s, osc(n, Wave::Saw, f * 1.004), 0.25);
        // In phase: pairs started half a cycle apart cancel at the attack.
        mixInto(s, osc(n, Wave::Saw, f / 1.004), 0.25);
      }
      sweptLowpass(
          s, [](double t) { return 700.0 + 5200.0 * expDecay(t, 0.07); }, 1.3);
      shape(s, [](double t) { return release(t, 0.18, 0.04) * std::min(1.0, t / 0.003); });
      record(s, 0.2, 0.9);
      return s;
    }
    default: break;
  }
  throw std::invalid_argument("Amen Brother takes this row from the minimal set");
}

}  // namespace

Signal sampledDrum(Kit kit, Row row) {
  switch (kit) {
    case Kit::TR707: return tr707(row);
    case Kit::LinnDrum: return linnDrum(row);
    case Kit::AmenBrother: return amen(row);
    default: break;
  }
  throw std::invalid_argument("not a sample-based kit");
}

}  // namespace resgen
