#pragma once
#include <filesystem>

#include "png_writer.h"

namespace resgen {

// Draws picture/168.png (the unlit step lamp), 169.png (the lit lamp) and
// 170.png (the effects window's backdrop) into pictureDir.
void writePictures(const std::filesystem::path& pictureDir);

// The effects window's backdrop, 580x200, as 170.png holds it.
Image effectsPanel();

}  // namespace resgen
