// The two panels of the lower band: pattern store and load at the left
// (Rectangle4), the bassline at the right (Rectangle5).

#include <string>
#include <string_view>

#include "mainwindow/layouts.h"

namespace mainwindow {

using namespace records;

namespace {

const Colour kBlack = rgb(0x000000);

// ---- pattern store and load ----

// Load button n sits in a 3 x 3 grid; the third row is one pixel closer.
constexpr int kLoadColumnLeft[3] = {20, 57, 94};
constexpr int kLoadRowTop[3] = {264, 301, 337};

// clang-format off
ControlSpec loadButton(int n) {
  // Numbers run left to right, then down: button 6 takes column 5 % 3 = 2 and row 5 / 3 = 1, so it
  // stands at left 94, top 301. n must stay within 1 to 9; 10 would read row 3, past the end of
  // kLoadRowTop.
  return {.record = BevelButtonRecord{.c = {.name = "load" + std::to_string(n),
                                            .left = kLoadColumnLeft[(n - 1) % 3], .top = kLoadRowTop[(n - 1) / 3],
                                            .width = 30, .height = 30, .initialParent = "Rectangle4"},
                                      .caption = std::to_string(n), .bevel = 1, .font = {"Hei", 12, true}},
          .events = {"Action"}};
}

// Positions are window coordinates, also for a control with a parent: load1 at 20, 264 lies 10
// pixels inside the corner of Rectangle4 at 10, 254. Moving the panel therefore means changing the
// numbers of its children too, including the two load tables.
std::vector<ControlSpec> storePanelControls() {
  std::vector<ControlSpec> specs = {
      darkPanel("Rectangle4", 10, 254, 230, 124),
      {StaticTextRecord{.c = {.name = "StaticText28", .left = 131, .top = 270, .width = 39, .height = 17,
                              .initialParent = "Rectangle4"},
                        .text = "Bank:", .textColor = kBlack, .font = {"Hei", 14}}},
      // The items are the bank folders' names.
      {PopupMenuRecord{.c = {.name = "bankname", .left = 171, .top = 270, .width = 55, .height = 19,
                             .initialParent = "Rectangle4"},
                       .items = {"b1", "b2", "b3", "b4", "b5", "b6", "b7", "b8", "b9", "b10"},
                       .font = {"Hei", 14}}},
      {StaticTextRecord{.c = {.name = "StaticText9", .left = 131, .top = 289, .width = 79, .height = 20,
                              .initialParent = "Rectangle4"},
                        .text = "Save into...", .textColor = kBlack, .font = {"Hei", 14}}},
      // The items are the slot files' names, the same the load buttons read.
      {PopupMenuRecord{.c = {.name = "patternnumber", .left = 131, .top = 308, .width = 95, .height = 21,
                             .initialParent = "Rectangle4", .autoDeactivate = false},
                       .items = {"pattern1", "pattern2", "pattern3", "pattern4", "pattern5", "pattern6",
                                 "pattern7", "pattern8", "pattern9"},
                       .font = {"Hei", 14}}},
      {BevelButtonRecord{.c = {.name = "save1", .left = 131, .top = 337, .width = 95, .height = 27,
                               .initialParent = "Rectangle4"},
                         .caption = "Save/Overwrite", .bevel = 0, .font = {"Hei", 12, true}},
       {"Action"}},
  };
  // Nine buttons fill the 3 x 3 tables exactly and match the nine items of patternnumber.
  for (int n = 1; n <= 9; ++n) specs.push_back(loadButton(n));
  return specs;
}
// clang-format on

// ---- bassline ----

struct PianoKey {
  std::string_view name;  // note index 1 is button171, not button111
  // Decides the key's top, size and fill in pianoKey; only the left edge is given per key.
  bool dark;
  int left;
};

// In note order, C to B. The dark keys are built after the light ones and
// cover their upper ends, which is what makes the overlap band play the
// dark key.
constexpr PianoKey kPianoKeys[] = {
    {"button171", false, 301}, {"button211", true, 321},   {"button311", false, 342}, {"button411", true, 363},
    {"button511", false, 383}, {"button611", false, 423},  {"button711", true, 443},  {"button811", false, 464},
    {"button911", true, 485},  {"button1011", false, 506}, {"button1111", true, 527}, {"button1211", false, 547},
};

// clang-format off
ControlSpec pianoKey(const PianoKey& key) {
  // Light keys reach from y 308 to 361 and dark ones from 271 to 316, so they share the 8 pixels
  // from 308 to 316. Sideways, button211 spans 321 to 349 and laps over button171, which ends at
  // 331, and button311, which begins at 342.
  const Common light{.left = key.left, .top = 308, .width = 30, .height = 53};
  const Common dark{.left = key.left, .top = 271, .width = 28, .height = 45};
  RectangleRecord record{.c = key.dark ? dark : light,
                         .fillColor = rgb(key.dark ? 0x4C4C4C : 0xB3B3B3),
                         .topLeftColor = rgb(0xA0A0A0), .bottomRightColor = kBlack, .borderWidth = 2};
  // The two shapes above carry geometry only. The name has to be set per key, because
  // mainWindowControls throws when two records share one.
  record.c.name = key.name;
  record.c.initialParent = "Rectangle5";
  return {.record = std::move(record), .events = {"MouseDown"}};
}

// Page v of PagePanel2 holds step v + 1: its note popup and its label.
ControlSpec notePopup(int page) {
  // Step 1's popup is plain "note" and step 16's is "note15", while tabPanelIndex counts from 1.
  // "None" takes item index 0, so indexes 1 to 12 agree with the order of kPianoKeys: "C2" is item
  // 2 and the second key, button211. Inserting or moving an item would break that match.
  return {.record = PopupMenuRecord{
              .c = {.name = page == 0 ? std::string("note") : "note" + std::to_string(page), .left = 595,
                    .top = 296, .width = 79, .height = 20, .tabPanelIndex = page + 1,
                    .initialParent = "PagePanel2"},
              .items = {"None", "C", "C2", "D", "D2", "E", "F", "F2", "G", "G2", "A", "A2", "B"},
              .font = {"System", 12}}};
}

// Names continue from StaticText10: page 0 gives StaticText10 with step 1, page 15 gives
// StaticText25 with step 16.
ControlSpec stepLabel(int page) {
  return {.record = StaticTextRecord{
              .c = {.name = "StaticText" + std::to_string(10 + page), .left = 602, .top = 274, .width = 64,
                    .height = 16, .tabPanelIndex = page + 1, .initialParent = "PagePanel2"},
              .text = "s t e p  " + std::to_string(page + 1), .textAlign = 1, .textColor = kBlack,
              .font = {"System", 0}}};
}

// The panel's plain push bevel buttons.
ControlSpec basslineButton(std::string name, int left, int top, int width, int height, std::string caption,
                           Font font) {
  // The parent is fixed to Rectangle5, so a button built here stays outside the pages of
  // PagePanel2.
  return {.record = BevelButtonRecord{.c = {.name = std::move(name), .left = left, .top = top, .width = width,
                                            .height = height, .initialParent = "Rectangle5"},
                                      .caption = std::move(caption), .bevel = 0, .font = std::move(font)},
          .events = {"Action"}};
}

// The step arrows belong to Rectangle5 and start at y 322, just below PagePanel2, which ends at
// 321; they are not tied to one page. In kCreationOrder both Rectangle5 and PagePanel2 come before
// their children, and a new child has to be entered after its parent there to lie above it.
std::vector<ControlSpec> basslinePanelControls() {
  std::vector<ControlSpec> specs = {
      darkPanel("Rectangle5", 273, 254, 522, 124),
      {PagePanelRecord{.c = {.name = "PagePanel2", .left = 580, .top = 271, .width = 102, .height = 50,
                             .initialParent = "Rectangle5"},
                       .panelCount = 16, .value = 0}},

      basslineButton("stepfwd11", 654, 322, 20, 20, ">", {"hei", 14, true}),
      basslineButton("stepback11", 595, 322, 20, 20, "<", {"hei", 14, true}),
      {StaticTextRecord{.c = {.name = "nothingtext1", .left = 595, .top = 344, .width = 79, .height = 20,
                              .initialParent = "Rectangle5"},
                        .text = "fwd/bwd", .textAlign = 1, .textColor = kBlack, .font = {"hei", 0}}},
      basslineButton("BevelButton3", 399, 271, 37, 33, "Clear", {"Hei", 0}),
      basslineButton("patt111", 695, 338, 23, 23, "1", {"hei", 0, true}),
      basslineButton("patt311", 755, 338, 23, 23, "3", {"hei", 0, true}),
      basslineButton("patt211", 725, 338, 23, 23, "2", {"hei", 0, true}),
      {PopupMenuRecord{.c = {.name = "basslineinstr1", .left = 695, .top = 274, .width = 83, .height = 15,
                             .initialParent = "Rectangle5"},
                       .items = {"Piano", "Bass", "Bleep"}, .font = {"Hei", 0}}},
      basslineButton("savebutt1", 747, 301, 36, 20, "Save", {"Hei", 0, true}),
      {PopupMenuRecord{.c = {.name = "patternlist", .left = 695, .top = 302, .width = 45, .height = 20,
                             .initialParent = "Rectangle5"},
                       .items = {"1", "2", "3"}, .font = {"Hei", 13, true}}},
  };
  // Note order here does not set the stacking. kCreationOrder does, by naming the seven light keys
  // before the five dark ones.
  for (const PianoKey& key : kPianoKeys) specs.push_back(pianoKey(key));
  // The bound has to agree with PagePanel2's panelCount of 16: page 15 yields tabPanelIndex 16,
  // the last page.
  for (int page = 0; page < 16; ++page) {
    specs.push_back(notePopup(page));
    specs.push_back(stepLabel(page));
  }
  return specs;
}
// clang-format on

}  // namespace

// Yields 15 store records and 56 bassline records, 71 of the window's 285. Adding or removing one
// here requires the same change in kCreationOrder and its size check, or mainWindowControls
// throws.
std::vector<ControlSpec> storeAndBasslineControls() {
  std::vector<ControlSpec> specs = storePanelControls();
  // The temporary vector lives until the loop ends, so its elements can be moved out one by one.
  for (ControlSpec& spec : basslinePanelControls()) specs.push_back(std::move(spec));
  return specs;
}

}  // namespace mainwindow
