#pragma once
// The 93 sound items: the samples of the six drum kits and of the three
// bassline voices. Each is loaded from the application's resources on first
// use and then held as one shared object for the run, so a volume or pan set
// in the effects window holds for every later play, in every kit that uses it.

#include <string>
#include <string_view>

#include "platform/core/sound.h"

namespace sound {

// In the order of their resource ids.
enum class Item {
  BASS, SNARE, CLOSEDHAT, CYM, HT, LT, OPENHAT,
  Kicklong, Hatopen, Tomlo, Ride,
  crashsnare, Sound3, Sound4, stab, Sound2, Sound1, jcymbal,
  Snarea21, Tomhi, Hatclosed,
  closedhat808, cowbell808, cymbal808, clap808, hitom808, rim808, kick808, lowtom808, openhat808, snare808,
  linnclap, closedlinn, crashlinn, linnrimshot, linncowbell, kicklinn, lowtomlinn, openlinn, snarelinn, tomlinn,
  a, a2, b, c, c2, d, d2, e, f, f2, g, g2,
  a1, a21, b1, c1, c21, d1, d21, e1, f1, f21, g1, g21,
  clap909, rimshot909, cowbell909,
  minimalcowbell, minimalclap, minimalrimshot,
  BassDrum1, CowBell7, Crash, HandClap, HhC, HhO, HiTom7, LowTom7, RimShot7, Snare1,
  a2p, ap, bp, cp, c2p, d2p, dp, ep, f2p, fp, g2p, gp,
};

inline constexpr int kItemCount = 93;

// The sound resource id and the name of an item.
int soundId(Item item);
std::string_view itemName(Item item);

// The item's shared sound object, loaded on first use. Nil while the
// resources have no sound of the item's id: the next call tries again.
// Raises NilObjectException when there are no resources at all.
plat::SoundRef soundItem(Item item);

// For a caller about to play or mix an item it fetched: the sound, or the
// nil-object exception when the item did not load.
plat::Sound& checked(const plat::SoundRef& sound, Item item);

// For a caller that goes on without a missing sound (the sequencer, at every
// step): the item's sound, or nil. Each missing item is said once in a run:
// the store names the file it could not load the first time it is asked,
// and a run without a resource store is said here, once for each item.
plat::Sound* playable(Item item);

// Says a line on the error output the first time it comes in a run, never
// again: for a failure that a routine would otherwise meet at every step.
void reportOncePerRun(const std::string& line);

}  // namespace sound
