#pragma once
#include <cstdint>
#include <filesystem>
#include <vector>

namespace resgen {

// An 8-bit RGBA image, row by row; a pixel is 0xRRGGBBAA.
struct Image {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;

  Image(int w, int h) : width(w), height(h), pixels(static_cast<std::size_t>(w) * h, 0) {}
  std::uint32_t& at(int x, int y) { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

// Writes an 8-bit RGBA PNG through libpng. Deterministic: no timestamp; the
// one ancillary chunk says the colours are sRGB. Throws std::runtime_error
// when it cannot write.
void writePng(const std::filesystem::path& file, const Image& image);

}  // namespace resgen
