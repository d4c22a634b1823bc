/*
 * Finds pictures and sounds by number under one folder and wraps each find in a new shared object.
 * A picture is only checked and measured here, from the first 24 bytes of its file, while a sound
 * goes to the audio engine for loading. A missing or unreadable file gives null.
 */
#include "platform/core/resources.h"

#include <array>
#include <fstream>
#include <string>

namespace plat {

std::unique_ptr<ResourceStore> ResourceStore::open(const std::filesystem::path& dir) {
  std::error_code ec;
  if (dir.empty() || !std::filesystem::is_directory(dir, ec)) return nullptr;
  return std::unique_ptr<ResourceStore>(new ResourceStore(dir));
}

PictureRef ResourceStore::getPicture(int id) const {
  const auto file = dir_ / "picture" / (std::to_string(id) + ".png");
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) return nullptr;
  std::ifstream in(file, std::ios::binary);
  std::array<unsigned char, 24> head{};
  if (!in.read(reinterpret_cast<char*>(head.data()), head.size())) return nullptr;
  static constexpr std::array<unsigned char, 8> kSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (!std::equal(kSignature.begin(), kSignature.end(), head.begin())) return nullptr;
  // Joins four bytes, highest first: 00 00 01 40 gives 1 * 256 + 64 = 320.
  auto be32 = [&](std::size_t at) {
    return static_cast<int>((head[at] << 24) | (head[at + 1] << 16) | (head[at + 2] << 8) | head[at + 3]);
  };
  // The first chunk of a PNG is IHDR: width and height at bytes 16 and 20.
  return std::make_shared<Picture>(file, be32(16), be32(20));
}

SoundRef ResourceStore::getSound(int id, AudioEngine& engine) const {
  const int slot = engine.loadSound(dir_ / "sound" / (std::to_string(id) + ".wav"));
  return slot < 0 ? nullptr : std::make_shared<Sound>(engine, slot);
}

}  // namespace plat
