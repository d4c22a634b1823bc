#pragma once
// The resource store: a folder with sound/<id>.wav and picture/<id>.png,
// made at build time by this project's generator. It stands in for the
// application's resource file; sound and picture ids are separate numberings.

#include <filesystem>
#include <memory>

#include "platform/core/picture.h"
#include "platform/core/sound.h"

namespace plat {

class ResourceStore {
 public:
  // Nil when the folder is missing: "no resource file".
  static std::unique_ptr<ResourceStore> open(const std::filesystem::path& dir);

  // A new picture object for the id, or nil when the store has none (or the
  // file is not a PNG we can read the size of).
  PictureRef getPicture(int id) const;
  // A new sound object for the id, decoded by the audio engine, or nil when
  // the store has none or the file cannot be read.
  SoundRef getSound(int id, AudioEngine& engine) const;

 private:
  explicit ResourceStore(std::filesystem::path dir) : dir_(std::move(dir)) {}
  std::filesystem::path dir_;
};

}  // namespace plat
