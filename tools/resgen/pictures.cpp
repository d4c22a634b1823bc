#include "pictures.h"

#include <algorithm>
#include <cmath>

#include "png_writer.h"

namespace resgen {

namespace {

struct Rgb {
  double r, g, b;
};

Rgb mix(Rgb a, Rgb b, double t) { return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t}; }

std::uint32_t pack(Rgb c, double alpha) {
  auto byte = [](double v) { return static_cast<std::uint32_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255.0)); };
  return byte(c.r) << 24 | byte(c.g) << 16 | byte(c.b) << 8 | byte(alpha);
}

// A round lamp with a dark bezel, lit or unlit, on a transparent ground.
// Edges are antialiased by 4x4 supersampling.
Image lamp(Rgb core, Rgb rim, Rgb glow, double glowStrength) {
  constexpr int kSize = 20;
  Image img(kSize, kSize);
  const double cx = 10.0, cy = 10.0;
  const Rgb bezel{0.10, 0.10, 0.10}, bezelLight{0.55, 0.55, 0.55};
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      double r = 0, g = 0, b = 0, a = 0;
      for (int sy = 0; sy < 4; ++sy) {
        for (int sx = 0; sx < 4; ++sx) {
          const double px = x + (sx + 0.5) / 4.0, py = y + (sy + 0.5) / 4.0;
          const double d = std::hypot(px - cx, py - cy);
          Rgb c{};
          double alpha = 0;
          if (d <= 6.5) {
            // Lens: brighter towards a highlight at the upper left.
            const double t = d / 6.5;
            c = mix(core, rim, t * t);
            const double hl = std::hypot(px - (cx - 2.2), py - (cy - 2.2));
            const double shine = std::max(0.0, 1.0 - hl / 2.6);
            c = mix(c, Rgb{1, 1, 1}, 0.75 * shine * shine);
            alpha = 1;
          } else if (d <= 8.5) {
            // Bezel, lit from the upper left.
            const double light = 0.5 + 0.5 * ((cx - px) + (cy - py)) / (d * std::sqrt(2.0));
            c = mix(bezel, bezelLight, light * 0.6);
            alpha = 1;
          } else if (d <= 10.0 && glowStrength > 0) {
            c = glow;
            alpha = glowStrength * (10.0 - d) / 1.5;
          }
          r += c.r * alpha;
          g += c.g * alpha;
          b += c.b * alpha;
          a += alpha;
        }
      }
      if (a > 0) img.at(x, y) = pack(Rgb{r / a, g / a, b / a}, a / 16.0);
    }
  }
  return img;
}

// A box of the effects window, as its layout places the controls.
struct Box {
  int left, top, width, height;
  bool contains(int x, int y) const { return x >= left && x < left + width && y >= top && y < top + height; }
};

// The slider lanes: the ten level sliders in two columns (the right column's
// a little taller) and the pan slider.
constexpr Box kLanes[] = {
    {60, 31, 160, 20},   {60, 64, 160, 20},   {60, 96, 160, 20},  {60, 128, 160, 20},
    {60, 160, 160, 20},  {268, 31, 160, 26},  {268, 64, 160, 26}, {268, 96, 160, 26},
    {268, 128, 160, 26}, {268, 160, 160, 26}, {449, 35, 111, 16},
};
// Engraved outlines round the two groups: levels, and pan with its captions.
constexpr Box kGroups[] = {{12, 27, 426, 165}, {442, 27, 128, 63}};

}  // namespace

// The effects window's backdrop: light brushed metal in a raised frame, the
// two groups engraved, and a recessed lane behind each slider. Light enough
// that the window's black labels read clearly wherever they stand.
Image effectsPanel() {
  constexpr int kW = 580, kH = 200;
  Image img(kW, kH);
  std::uint32_t seed = 0x9E3779B9u;
  auto noise = [&seed] {
    seed ^= seed << 13;
    seed ^= seed >> 17;
    seed ^= seed << 5;
    return (seed & 0xFFFF) / 65535.0;
  };
  std::vector<double> grain(kW);
  double g = 0.5;
  for (int x = 0; x < kW; ++x) grain[x] = g = 0.85 * g + 0.15 * noise();
  for (int y = 0; y < kH; ++y) {
    const double rowShade = 0.9 + 0.1 * noise();
    for (int x = 0; x < kW; ++x) {
      double v = 0.74 + 0.05 * grain[(x + y * 7) % kW] * rowShade + 0.015 * noise();
      v += 0.04 * (1.0 - static_cast<double>(y) / kH);  // light from above
      Rgb c{v, v, v * 1.02};
      for (const Box& group : kGroups) {
        // An engraved line: a dark line with a light one below and to the right.
        const int right = group.left + group.width - 1, bottom = group.top + group.height - 1;
        const bool inX = x >= group.left && x <= right + 1, inY = y >= group.top && y <= bottom + 1;
        if (inX && inY && (x == group.left || x == right || y == group.top || y == bottom)) c = {0.50, 0.50, 0.52};
        else if (inX && inY && (x == group.left + 1 || x == right + 1 || y == group.top + 1 || y == bottom + 1))
          c = {0.96, 0.96, 0.97};
      }
      for (const Box& lane : kLanes) {
        // Two pixels round the slider, sunk: shaded top and left, lit bottom and right.
        const Box sunk{lane.left - 2, lane.top - 2, lane.width + 4, lane.height + 4};
        if (!sunk.contains(x, y)) continue;
        const int right = sunk.left + sunk.width - 1, bottom = sunk.top + sunk.height - 1;
        if (y == sunk.top || x == sunk.left) c = {0.45, 0.45, 0.47};
        else if (y == bottom || x == right) c = {0.95, 0.95, 0.96};
        else c = mix(c, Rgb{0.55, 0.55, 0.58}, 0.35);
      }
      const int edge = std::min({x, y, kW - 1 - x, kH - 1 - y});
      if (edge < 3) {
        const bool lit = std::min(x, y) == edge;  // the left and top edges catch the light
        c = lit ? Rgb{0.97, 0.97, 0.98} : Rgb{0.40, 0.40, 0.42};
      }
      img.at(x, y) = pack(c, 1.0);
    }
  }
  return img;
}

void writePictures(const std::filesystem::path& pictureDir) {
  std::filesystem::create_directories(pictureDir);
  writePng(pictureDir / "168.png", lamp({0.30, 0.07, 0.05}, {0.14, 0.03, 0.02}, {0, 0, 0}, 0.0));
  writePng(pictureDir / "169.png", lamp({1.00, 0.55, 0.30}, {0.95, 0.10, 0.02}, {1.0, 0.25, 0.05}, 0.45));
  writePng(pictureDir / "170.png", effectsPanel());
}

}  // namespace resgen
