#pragma once
// The 93 sound items: the samples of the six drum kits and of the three
// bassline voices. Each is loaded from the application's resources on first
// use and then held as one shared object for the run, so a volume or pan set
// in the effects window holds for every later play, in every kit that uses it.

#include <string>
#include <string_view>

#include "platform/core/sound.h"
#include "sound/item_table.h"

namespace sound {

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
