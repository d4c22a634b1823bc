#include "sound/sound_items.h"

#include <array>
#include <set>
#include <string>

#include "platform/core/errors.h"
#include "platform/core/platform.h"

namespace sound {

namespace {

// The references of one run: all nil until their first load.
struct SoundItems {
  std::array<plat::SoundRef, kItemCount> refs;
};

SoundItems& items() { return plat::keptObject<SoundItems>("SoundItems"); }

// The lines already said in this run.
struct SaidOnce {
  std::set<std::string> lines;
};

}  // namespace

plat::SoundRef soundItem(Item item) {
  plat::SoundRef& ref = items().refs.at(static_cast<std::size_t>(item));
  if (ref) return ref;
  auto store = plat::platform().resourceFile();
  if (!store) throw plat::NilObjectException("no resource file for sound " + std::string(itemName(item)));
  // A nil answer is kept too: it means "not loaded", and the next call asks again.
  ref = store->getSound(soundId(item), plat::platform().audio());
  return ref;
}

plat::Sound& checked(const plat::SoundRef& sound, Item item) {
  if (!sound) throw plat::NilObjectException("sound " + std::string(itemName(item)) + " is missing");
  return *sound;
}

plat::Sound* playable(Item item) {
  try {
    return soundItem(item).get();
  } catch (const plat::NilObjectException& e) {
    reportOncePerRun(e.what());
    return nullptr;
  }
}

void reportOncePerRun(const std::string& line) {
  if (plat::keptObject<SaidOnce>("SaidOnce").lines.insert(line).second) plat::platform().reportError(line);
}

}  // namespace sound
