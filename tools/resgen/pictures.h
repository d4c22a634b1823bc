#pragma once
#include <filesystem>

namespace resgen {

// Draws picture/168.png (the unlit step lamp), 169.png (the lit lamp) and
// 170.png (the effects window's backdrop) into pictureDir.
void writePictures(const std::filesystem::path& pictureDir);

}  // namespace resgen
