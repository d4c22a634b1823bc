// The step grid (160 step buttons on the ten pages of PagePanel1) and the
// 16 position lights above it.

#include <string>
#include <string_view>

#include "mainwindow/grid.h"
#include "mainwindow/layouts.h"

namespace mainwindow {

using namespace records;

namespace {

// Two rows' buttons were recorded with a capital in their font's name.
std::string stepFont(int row) {
  const std::string_view prefix = kRowPrefixes[static_cast<std::size_t>(row)];
  return prefix == "ht" || prefix == "oh" ? "Helvetica" : "helvetica";
}

// By step number 1 to 16. The pitch is not uniform (43 between steps 8 and
// 9, 41 between 15 and 16), so the columns are a table, not a formula.
constexpr int kColumnLeft[16] = {112, 154, 196, 238, 280, 322, 364, 406, 449, 491, 533, 575, 617, 659, 701, 742};
constexpr int kLightLeft[16] = {118, 160, 201, 245, 287, 328, 370, 412, 453, 497, 539, 580, 623, 665, 707, 747};

// A toggle: the platform flips Value at each click, and the lamp (the icon,
// set by code before the record) shows the same state.
// clang-format off
ControlSpec stepButton(int rowIndex, int step) {
  const std::string number = std::to_string(step);
  // Row r lies on page r of PagePanel1, in the order of instselect's items.
  return {.record = BevelButtonRecord{.c = {.name = stepButtonName(rowIndex, step),
                                            .left = kColumnLeft[step - 1], .top = 171, .width = 30, .height = 48,
                                            .tabPanelIndex = rowIndex + 1, .initialParent = "PagePanel1"},
                                      .caption = number, .captionAlign = 3, .captionPlacement = 4,
                                      .iconAlign = 4, .bevel = 1, .buttonType = 1,
                                      .font = {stepFont(rowIndex), 12, true}},
          .events = {"Action"},
          .picture = InitialPicture::LightOff};
}

ControlSpec positionLight(int step) {
  return {.record = CanvasRecord{.c = {.name = "Canvas" + std::to_string(step), .left = kLightLeft[step - 1],
                                       .top = 124, .width = 20, .height = 20, .initialParent = "Rectangle3"}},
          .picture = InitialPicture::LightOff};
}
// clang-format on

}  // namespace

std::vector<ControlSpec> stepGridControls() {
  // clang-format off
  std::vector<ControlSpec> specs = {
      // The grid's backdrop; PagePanel1 lies on it without being its child.
      darkPanel("Rectangle1", 87, 153, 708, 90),
      {PagePanelRecord{.c = {.name = "PagePanel1", .left = 86, .top = 153, .width = 705, .height = 90},
                       .panelCount = 10, .value = 0}},
      // The strip of position lights.
      darkPanel("Rectangle3", 87, 117, 708, 34),
  };
  // clang-format on
  for (int r = 0; r < kRowCount; ++r)
    for (int step = 1; step <= kStepCount; ++step) specs.push_back(stepButton(r, step));
  for (int step = 1; step <= 16; ++step) specs.push_back(positionLight(step));
  return specs;
}

}  // namespace mainwindow
