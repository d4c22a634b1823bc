/*
 * Unpacks each pixel into four bytes and hands the buffer to libpng's simplified write API,
 * turning a failure into an exception.
 */
#include "png_writer.h"

#include <png.h>

#include <stdexcept>
#include <string>

namespace resgen {

void writePng(const std::filesystem::path& file, const Image& image) {
  std::vector<png_byte> bytes;
  bytes.reserve(image.pixels.size() * 4);
  // The top byte goes first whatever the host's byte order: 0x11223344 becomes 11 22 33 44.
  for (const std::uint32_t p : image.pixels)
    for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<png_byte>(p >> shift));

  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  png.width = static_cast<png_uint_32>(image.width);
  png.height = static_cast<png_uint_32>(image.height);
  png.format = PNG_FORMAT_RGBA;
  if (!png_image_write_to_file(&png, file.c_str(), 0, bytes.data(), 0, nullptr)) {
    const std::string why = png.message;
    png_image_free(&png);
    throw std::runtime_error("cannot write " + file.string() + ": " + why);
  }
}

}  // namespace resgen
