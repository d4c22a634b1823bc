// The step grid (160 step buttons on the ten pages of PagePanel1) and the
// 16 position lights above it.

#include <string>
#include <string_view>

#include "app/layouts.h"

namespace app {

using namespace records;

namespace {

struct InstrumentRow {
  std::string_view prefix;
  std::string_view font;  // two rows were recorded with a capital
};

// Row r lies on page r of PagePanel1, in the order of instselect's items.
constexpr InstrumentRow kRows[] = {
    {"button", "helvetica"}, {"snareb", "helvetica"}, {"lt", "helvetica"}, {"ht", "Helvetica"},
    {"cym", "helvetica"},    {"oh", "Helvetica"},     {"ch", "helvetica"}, {"rim", "helvetica"},
    {"clp", "helvetica"},    {"cb", "helvetica"},
};

// By step number 1 to 16. The pitch is not uniform (43 between steps 8 and
// 9, 41 between 15 and 16), so the columns are a table, not a formula.
constexpr int kColumnLeft[16] = {112, 154, 196, 238, 280, 322, 364, 406, 449, 491, 533, 575, 617, 659, 701, 742};
constexpr int kLightLeft[16] = {118, 160, 201, 245, 287, 328, 370, 412, 453, 497, 539, 580, 623, 665, 707, 747};

const Colour kPanelFill = rgb(0x333333), kLitEdge = rgb(0xE6E6E6), kShadowEdge = rgb(0x000000);

// A toggle: the platform flips Value at each click, and the lamp (the icon,
// set by code before the record) shows the same state.
ControlSpec stepButton(const InstrumentRow& row, int rowIndex, int step) {
  const std::string number = std::to_string(step);
  return {.record = BevelButtonRecord{.c = {.name = std::string(row.prefix) + number,
                                            .left = kColumnLeft[step - 1], .top = 171, .width = 30, .height = 48,
                                            .tabPanelIndex = rowIndex + 1, .initialParent = "PagePanel1"},
                                      .caption = number, .captionAlign = 3, .captionPlacement = 4,
                                      .iconAlign = 4, .bevel = 1, .buttonType = 1,
                                      .font = {std::string(row.font), 12, true}},
          .events = {"Action"},
          .picture = InitialPicture::LightOff};
}

ControlSpec positionLight(int step) {
  return {.record = CanvasRecord{.c = {.name = "Canvas" + std::to_string(step), .left = kLightLeft[step - 1],
                                       .top = 124, .width = 20, .height = 20, .initialParent = "Rectangle3"}},
          .picture = InitialPicture::LightOff};
}

}  // namespace

std::vector<ControlSpec> stepGridControls() {
  std::vector<ControlSpec> specs = {
      // The grid's backdrop; PagePanel1 lies on it without being its child.
      {RectangleRecord{.c = {.name = "Rectangle1", .left = 87, .top = 153, .width = 708, .height = 90},
                       .fillColor = kPanelFill, .topLeftColor = kLitEdge, .bottomRightColor = kShadowEdge,
                       .borderWidth = 5}},
      {PagePanelRecord{.c = {.name = "PagePanel1", .left = 86, .top = 153, .width = 705, .height = 90},
                       .panelCount = 10, .value = 0}},
      // The strip of position lights.
      {RectangleRecord{.c = {.name = "Rectangle3", .left = 87, .top = 117, .width = 708, .height = 34},
                       .fillColor = kPanelFill, .topLeftColor = kLitEdge, .bottomRightColor = kShadowEdge,
                       .borderWidth = 5}},
  };
  for (int r = 0; r < static_cast<int>(std::size(kRows)); ++r)
    for (int step = 1; step <= 16; ++step) specs.push_back(stepButton(kRows[r], r, step));
  for (int step = 1; step <= 16; ++step) specs.push_back(positionLight(step));
  return specs;
}

}  // namespace app
