// The effects window's backdrop, as the generator draws it, under the
// window's recorded labels and sliders.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "app/startup.h"
#include "fixture.h"
#include "pictures.h"
#include "sound/effects_window.h"

namespace {

// Relative luminance of an sRGB colour, as contrast ratios are defined.
double luminance(int r, int g, int b) {
  auto channel = [](int v) {
    const double c = v / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * channel(r) + 0.7152 * channel(g) + 0.0722 * channel(b);
}

double contrast(double a, double b) { return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05); }

double luminanceAt(const resgen::Image& image, int x, int y) {
  const std::uint32_t p = image.pixels[static_cast<std::size_t>(y) * image.width + x];
  return luminance(p >> 24 & 0xFF, p >> 16 & 0xFF, p >> 8 & 0xFF);
}

class EffectsBackdropTest : public testing_support::PlatformTest {
 protected:
  void SetUp() override { app::StartUp(); }
  resgen::Image panel_ = resgen::effectsPanel();
};

TEST_F(EffectsBackdropTest, EveryLabelReadsClearlyOnIt) {
  plat::Window& w = sound::Window3();
  ASSERT_EQ(panel_.width, w.width());
  ASSERT_EQ(panel_.height, w.height());
  int labels = 0;
  for (plat::Control* control : w.controls()) {
    auto* label = dynamic_cast<plat::StaticText*>(control);
    if (!label) continue;
    ++labels;
    const plat::Colour ink = label->textColor();
    const double inkLuminance = luminance(ink.red, ink.green, ink.blue);
    double worst = 21;
    for (int y = label->top(); y < std::min(label->top() + label->height(), panel_.height); ++y)
      for (int x = label->left(); x < std::min(label->left() + label->width(), panel_.width); ++x)
        worst = std::min(worst, contrast(inkLuminance, luminanceAt(panel_, x, y)));
    EXPECT_GE(worst, 4.5) << label->name() << ": worst contrast " << worst << ":1";
  }
  EXPECT_EQ(labels, 6);
}

// Each slider lies in a sunk lane: a dark line along its top and a light one
// along its bottom, over its whole length.
TEST_F(EffectsBackdropTest, ItsLinesFollowTheSliderLanes) {
  plat::Window& w = sound::Window3();
  int sliders = 0;
  for (plat::Control* control : w.controls()) {
    auto* slider = dynamic_cast<plat::Slider*>(control);
    if (!slider) continue;
    ++sliders;
    const int above = slider->top() - 2, below = slider->top() + slider->height() + 1;
    for (int x = slider->left(); x < slider->left() + slider->width(); ++x) {
      const double lane = luminanceAt(panel_, x, slider->top() + slider->height() / 2);
      ASSERT_LT(luminanceAt(panel_, x, above), lane * 0.6) << slider->name() << " at x " << x;
      ASSERT_GT(luminanceAt(panel_, x, below), lane * 1.4) << slider->name() << " at x " << x;
    }
  }
  EXPECT_EQ(sliders, 11);
}

}  // namespace
