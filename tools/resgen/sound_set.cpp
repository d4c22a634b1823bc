#include "sound_set.h"

#include <sndfile.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "drums.h"
#include "voices.h"

namespace resgen {

namespace {

// Every sound id the program loads and what is made for it. The ids are
// fixed by the program's resource numbering and are not in note order for
// the piano, so each is listed, never derived.
struct Item {
  int id;
  bool isDrum;
  Kit kit;
  Row row;
  Voice voice;
  int semitone;  // C = 0 .. B = 11
};

constexpr Item drum(int id, Kit kit, Row row) { return {id, true, kit, row, Voice::Piano, 0}; }
constexpr Item note(int id, Voice voice, int semitone) {
  return {id, false, Kit::Minimal, Row::BassDrum, voice, semitone};
}

// Semitones above C, by the note's name ("2" means sharp).
enum Note { C = 0, C2, D, D2, E, F, F2, G, G2, A, A2, B };

constexpr Item kItems[] = {
    drum(168, Kit::TR606, Row::BassDrum),
    drum(169, Kit::TR606, Row::Snare),
    drum(170, Kit::TR606, Row::ClosedHat),
    drum(171, Kit::TR606, Row::Cymbal),
    drum(172, Kit::TR606, Row::HighTom),
    drum(173, Kit::TR606, Row::LowTom),
    drum(174, Kit::TR606, Row::OpenHat),
    drum(175, Kit::TR909, Row::BassDrum),
    drum(176, Kit::TR909, Row::OpenHat),
    drum(177, Kit::TR909, Row::LowTom),
    drum(178, Kit::TR909, Row::Cymbal),
    drum(179, Kit::AmenBrother, Row::LowTom),
    drum(180, Kit::AmenBrother, Row::ClosedHat),
    drum(181, Kit::AmenBrother, Row::Snare),
    drum(182, Kit::AmenBrother, Row::HighTom),
    drum(183, Kit::AmenBrother, Row::OpenHat),
    drum(184, Kit::AmenBrother, Row::BassDrum),
    drum(185, Kit::AmenBrother, Row::Cymbal),
    drum(186, Kit::TR909, Row::Snare),
    drum(187, Kit::TR909, Row::HighTom),
    drum(188, Kit::TR909, Row::ClosedHat),
    drum(189, Kit::TR808, Row::ClosedHat),
    drum(190, Kit::TR808, Row::Cowbell),
    drum(191, Kit::TR808, Row::Cymbal),
    drum(192, Kit::TR808, Row::Clap),
    drum(193, Kit::TR808, Row::HighTom),
    drum(194, Kit::TR808, Row::Rimshot),
    drum(195, Kit::TR808, Row::BassDrum),
    drum(196, Kit::TR808, Row::LowTom),
    drum(197, Kit::TR808, Row::OpenHat),
    drum(198, Kit::TR808, Row::Snare),
    drum(199, Kit::LinnDrum, Row::Clap),
    drum(200, Kit::LinnDrum, Row::ClosedHat),
    drum(201, Kit::LinnDrum, Row::Cymbal),
    drum(202, Kit::LinnDrum, Row::Rimshot),
    drum(203, Kit::LinnDrum, Row::Cowbell),
    drum(204, Kit::LinnDrum, Row::BassDrum),
    drum(205, Kit::LinnDrum, Row::LowTom),
    drum(206, Kit::LinnDrum, Row::OpenHat),
    drum(207, Kit::LinnDrum, Row::Snare),
    drum(208, Kit::LinnDrum, Row::HighTom),
    note(209, Voice::Bass, A),
    note(210, Voice::Bass, A2),
    note(211, Voice::Bass, B),
    note(212, Voice::Bass, C),
    note(213, Voice::Bass, C2),
    note(214, Voice::Bass, D),
    note(215, Voice::Bass, D2),
    note(216, Voice::Bass, E),
    note(217, Voice::Bass, F),
    note(218, Voice::Bass, F2),
    note(219, Voice::Bass, G),
    note(220, Voice::Bass, G2),
    note(221, Voice::Bleep, A),
    note(222, Voice::Bleep, A2),
    note(223, Voice::Bleep, B),
    note(224, Voice::Bleep, C),
    note(225, Voice::Bleep, C2),
    note(226, Voice::Bleep, D),
    note(227, Voice::Bleep, D2),
    note(228, Voice::Bleep, E),
    note(229, Voice::Bleep, F),
    note(230, Voice::Bleep, F2),
    note(231, Voice::Bleep, G),
    note(232, Voice::Bleep, G2),
    drum(233, Kit::TR909, Row::Clap),
    drum(234, Kit::TR909, Row::Rimshot),
    drum(235, Kit::TR909, Row::Cowbell),
    drum(236, Kit::Minimal, Row::Cowbell),
    drum(237, Kit::Minimal, Row::Clap),
    drum(238, Kit::Minimal, Row::Rimshot),
    drum(252, Kit::TR707, Row::BassDrum),
    drum(254, Kit::TR707, Row::Cowbell),
    drum(255, Kit::TR707, Row::Cymbal),
    drum(256, Kit::TR707, Row::Clap),
    drum(257, Kit::TR707, Row::ClosedHat),
    drum(258, Kit::TR707, Row::OpenHat),
    drum(259, Kit::TR707, Row::HighTom),
    drum(260, Kit::TR707, Row::LowTom),
    drum(263, Kit::TR707, Row::Rimshot),
    drum(264, Kit::TR707, Row::Snare),
    note(267, Voice::Piano, A2),
    note(268, Voice::Piano, A),
    note(269, Voice::Piano, B),
    note(270, Voice::Piano, C),
    note(271, Voice::Piano, C2),
    note(272, Voice::Piano, D2),
    note(273, Voice::Piano, D),
    note(274, Voice::Piano, E),
    note(275, Voice::Piano, F2),
    note(276, Voice::Piano, F),
    note(277, Voice::Piano, G2),
    note(278, Voice::Piano, G),
};

void writeWav(const std::filesystem::path& file, const std::vector<std::int16_t>& pcm) {
  SF_INFO info{};
  info.samplerate = static_cast<int>(synth::kRate);
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* sf = sf_open(file.c_str(), SFM_WRITE, &info);
  if (sf == nullptr) {
    throw std::runtime_error("cannot write " + file.string() + ": " + sf_strerror(nullptr));
  }
  const auto frames = static_cast<sf_count_t>(pcm.size());
  const sf_count_t written = sf_write_short(sf, pcm.data(), frames);
  const std::string error = sf_strerror(sf);
  const int closed = sf_close(sf);
  if (written != frames || closed != 0) {
    throw std::runtime_error("cannot write " + file.string() + ": " + error);
  }
}

}  // namespace

int drumSoundId(Kit kit, Row row) {
  const bool borrowed = (kit == Kit::TR606 || kit == Kit::AmenBrother) &&
                        (row == Row::Rimshot || row == Row::Clap || row == Row::Cowbell);
  const Kit owner = borrowed ? Kit::Minimal : kit;
  for (const Item& item : kItems) {
    if (item.isDrum && item.kit == owner && item.row == row) return item.id;
  }
  return 0;
}

int noteSoundId(Voice voice, int semitone) {
  for (const Item& item : kItems) {
    if (!item.isDrum && item.voice == voice && item.semitone == semitone) return item.id;
  }
  return 0;
}

void writeSoundSet(const std::filesystem::path& soundDir) {
  std::filesystem::create_directories(soundDir);
  for (const Item& item : kItems) {
    const synth::Signal s =
        item.isDrum ? drum(item.kit, item.row) : voiceNote(item.voice, item.semitone);
    writeWav(soundDir / (std::to_string(item.id) + ".wav"), synth::toPcm16(s));
  }
}

}  // namespace resgen
