/*
 * Looks kits up by exact name in the constant kit table and voices by index. Name lookups go
 * through kitNamed, so an unknown name reaches the caller as null or nullopt, while an unknown
 * voice index falls back to Bleep. Sounds come from soundItem on each call; nothing is cached
 * here.
 */
#include "sound/kits.h"

#include "platform/core/controls.h"
#include "platform/core/window.h"

namespace sound {

namespace {

// Any voice index but Piano's (0) and Bass's (1) plays the Bleep voice.
constexpr std::size_t kBleep = 2;

}  // namespace

const Kit* kitNamed(std::string_view kit) {
  for (const Kit& k : kKits)
    if (k.name == kit) return &k;
  return nullptr;
}

const KitItems* kitItems(std::string_view kit) {
  const Kit* k = kitNamed(kit);
  return k ? &k->rows : nullptr;
}

std::optional<KitSounds> kitSounds(std::string_view kit) {
  const KitItems* items = kitItems(kit);
  if (!items) return std::nullopt;
  KitSounds sounds;
  // An entry can be nil when its sound did not load; the array is returned all the same.
  for (int row = 0; row < kRowCount; ++row) sounds[row] = soundItem((*items)[row]);
  return sounds;
}

const VoiceItems& voiceItems(int voiceIndex) {
  // Tested while still signed: -1 gives Bleep, where casting it first would index far outside
  // kVoices.
  const bool known = voiceIndex >= 0 && voiceIndex < static_cast<int>(kBleep);
  return kVoices[known ? static_cast<std::size_t>(voiceIndex) : kBleep];
}

VoiceSounds voiceSounds(int voiceIndex) {
  const VoiceItems& items = voiceItems(voiceIndex);
  VoiceSounds sounds;
  for (std::size_t n = 0; n < items.size(); ++n) sounds[n] = soundItem(items[n]);
  return sounds;
}

std::optional<KitLabels> kitLabels(std::string_view kit) {
  const Kit* k = kitNamed(kit);
  if (!k) return std::nullopt;
  // These views point into the constant table, so they outlive the text passed in.
  return KitLabels{k->modelname, k->patchname};
}

mainwindow::KitChoices kitChoices() {
  mainwindow::KitChoices choices{{}, std::string(kKits.front().modelname), std::string(kKits.front().patchname)};
  for (const Kit& kit : kKits) choices.names.emplace_back(kit.name);
  return choices;
}

bool patchmenu_Change(const plat::Event& event) {
  const std::string kit = dynamic_cast<plat::PopupMenu&>(*event.me).text();
  const std::optional<KitLabels> labels = kitLabels(kit);
  if (!labels) return false;
  event.window.control<plat::StaticText>("modelname").setText(std::string(labels->modelname));
  event.window.control<plat::StaticText>("patchname").setText(std::string(labels->patchname));
  return false;
}

}  // namespace sound
