#pragma once
#include <filesystem>
#include <memory>

namespace plat {

// A picture of the resource store. The core knows its size and where its
// pixels are; the view decodes and draws them. Windows and controls hand back
// the very object that was set, so pictures are compared by identity.
class Picture {
 public:
  Picture(std::filesystem::path file, int width, int height) : file_(std::move(file)), width_(width), height_(height) {}

  const std::filesystem::path& file() const { return file_; }
  int width() const { return width_; }
  int height() const { return height_; }

  // 1 draws the picture with its transparency; 0 (the default) opaque.
  int transparent() const { return transparent_; }
  void setTransparent(int transparent) { transparent_ = transparent; }

 private:
  std::filesystem::path file_;
  int width_;
  int height_;
  int transparent_ = 0;
};

using PictureRef = std::shared_ptr<Picture>;

}  // namespace plat
