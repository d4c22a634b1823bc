#include <map>
#include <stdexcept>
#include <string>
#include <string_view>

#include "mainwindow/layouts.h"

// The main window's records. Each region of the window lists its controls
// in whatever order reads best (tables, families); the creation order below
// then places them, and that order is also the stacking order: where two
// controls overlap, the later one lies above and takes the press.

namespace mainwindow {

using namespace records;

namespace {

// The window's controls in creation order, as the six creators build them
// (50, 50, 50, 50, 50 and 35). The step buttons' order within a row is not
// numeric; it is kept as is, since it decides nothing but must not drift.
// clang-format off
constexpr std::string_view kCreationOrder[] = {
    // creator 0: controls 1 to 50
    "Timer1", "Rectangle1", "PagePanel1", "tempo", "StaticText3", "runpattern", "Timer2", "Timer3", "Timer4",
    "Timer5", "Timer6", "Timer7", "Timer8", "Timer9", "Timer10", "Timer11", "Timer12", "Timer13", "Timer14",
    "Timer15", "Timer16", "stoppattern", "Separator1", "button1", "button3", "button2", "button4", "button5",
    "button15", "button7", "button16", "button6", "button8", "button9", "button10", "button13", "button12",
    "button14", "button11", "instselect", "modelname", "StaticText6", "Separator2", "patchmenu", "Rectangle2",
    "StaticText5", "patchname", "statustext", "snareb11", "snareb14",
    // creator 1: controls 51 to 100
    "snareb12", "snareb13", "snareb10", "snareb9", "snareb8", "snareb6", "snareb16", "snareb7", "snareb15",
    "snareb5", "snareb4", "snareb2", "snareb3", "snareb1", "lt11", "lt14", "Rectangle4", "lt12", "load1", "lt13",
    "load2", "lt10", "load3", "lt9", "load4", "lt8", "load5", "lt6", "load6", "ht11", "lt16", "load7", "ht14",
    "lt7", "load8", "ht12", "lt15", "load9", "ht13", "lt5", "StaticText4", "ht10", "lt4", "StaticText9", "ht9",
    "cym11", "lt2", "userclear", "ht8", "cym14",
    // creator 2: controls 101 to 150
    "lt3", "Rectangle3", "ht6", "cym12", "lt1", "Canvas1", "ht16", "cym13", "Canvas2", "Canvas3", "ht7", "oh11",
    "cym10", "Canvas4", "Canvas5", "ht15", "oh14", "cym9", "Canvas6", "Canvas7", "ht5", "oh12", "cym8",
    "Canvas8", "Canvas9", "ht4", "oh13", "ch11", "cym6", "Canvas10", "Canvas11", "ht2", "oh10", "ch14", "cym16",
    "Canvas12", "Canvas13", "ht3", "oh9", "ch12", "cym7", "Canvas14", "Canvas15", "ht1", "oh8", "ch13", "cym15",
    "Canvas16", "cym1", "oh6",
    // creator 3: controls 151 to 200
    "ch10", "cym5", "oh1", "ch1", "cym3", "oh16", "ch9", "cym4", "oh3", "ch3", "cym2", "oh7", "ch8", "oh2", "ch2",
    "oh4", "ch4", "oh15", "ch6", "oh5", "ch5", "ch15", "ch7", "ch16", "bankname", "patternnumber",
    "StaticText28", "save1", "Rectangle5", "button171", "button311", "button511", "button611", "button811",
    "button1011", "button1211", "button211", "button411", "button711", "button911", "button1111", "PagePanel2",
    "note", "StaticText10", "StaticText11", "note1", "note2", "StaticText12", "note3", "StaticText13",
    // creator 4: controls 201 to 250
    "note4", "StaticText14", "note5", "StaticText15", "note6", "StaticText16", "note7", "StaticText17", "note8",
    "StaticText18", "note9", "StaticText19", "note10", "StaticText20", "note11", "StaticText21", "note12",
    "StaticText22", "note13", "StaticText23", "note14", "StaticText24", "note15", "StaticText25", "stepfwd11",
    "stepback11", "nothingtext1", "BevelButton3", "patt111", "patt311", "patt211", "basslineinstr1",
    "savebutt1", "patternlist", "rim1", "rim3", "rim2", "rim4", "rim5", "rim15", "rim7", "rim16", "rim6", "rim8",
    "rim9", "rim10", "rim13", "rim12", "rim14", "rim11",
    // creator 5: controls 251 to 285
    "clp1", "clp3", "clp2", "clp4", "clp5", "clp15", "clp7", "clp16", "clp6", "clp8", "clp9", "clp10", "clp13",
    "clp12", "clp14", "clp11", "cb1", "cb3", "cb2", "cb4", "cb5", "cb15", "cb7", "cb16", "cb6", "cb8", "cb9",
    "cb10", "cb13", "cb12", "cb14", "cb11", "sliderbutton", "StaticText1", "StaticText7",
};
// clang-format on
static_assert(std::size(kCreationOrder) == 285);

// "Computer" -> "C  o  m  p  u  t  e  r": the motto's letter spacing.
std::string spacedOut(std::string_view word) {
  std::string out;
  for (char letter : word) {
    if (!out.empty()) out += "  ";
    out += letter;
  }
  return out;
}

// The upper panel (labels, display panel, popups, Sliders button), the
// transport column, the tempo slider and the 16 step timers.
// clang-format off
std::vector<ControlSpec> upperPanelControls(const KitChoices& kits) {
  const Colour black = rgb(0x000000), olive = rgb(0x34412C), darkGrey = rgb(0x333333);

  std::vector<ControlSpec> specs = {
      // Transport. Stop starts enabled although nothing runs.
      {PushButtonRecord{.c = {.name = "runpattern", .left = 12, .top = 124, .width = 63, .height = 20,
                              .helpTag = "Start drum program"},
                        .caption = "Run", .isDefault = true, .font = {"HEI", 12, true}},
       {"Action"}},
      {PushButtonRecord{.c = {.name = "stoppattern", .left = 12, .top = 156, .width = 63, .height = 20,
                              .helpTag = "Stop drum program"},
                        .caption = "Stop", .font = {"HEI", 12, true}},
       {"Action"}},
      {PushButtonRecord{.c = {.name = "userclear", .left = 12, .top = 222, .width = 63, .height = 20},
                        .caption = "Clear", .font = {"Hei", 12, true}},
       {"Action"}},
      {PushButtonRecord{.c = {.name = "sliderbutton", .left = 370, .top = 60, .width = 80, .height = 20},
                        .caption = "Sliders", .font = {"Hei", 12, true}},
       {"Action"}},

      // Its value is the step period in ms: left is fast, right is slow.
      {SliderRecord{.c = {.name = "tempo", .left = 10, .top = 86, .width = 200, .height = 16,
                          .helpTag = "Speed adjustment"},
                    .minimum = 0, .value = 150, .maximum = 300, .lineStep = 5, .pageStep = 20, .liveScroll = true},
       {"ValueChanged"}},

      {PopupMenuRecord{.c = {.name = "patchmenu", .left = 219, .top = 60, .width = 139, .height = 18,
                             .helpTag = "Patch Select"},
                       .items = kits.names,
                       .font = {"HEI", 14}},
       {"Change"}},
      {PopupMenuRecord{.c = {.name = "instselect", .left = 219, .top = 86, .width = 139, .height = 16,
                             .helpTag = "Instrument Select"},
                       .items = {"Bass Drum", "Snare", "Low Tom", "High Tom", "Cymbal", "Open Hi-Hat",
                                 "Closed Hi-Hat", "Rimshot", "Clap", "Cowbell"},
                       .font = {"HEI", 14}},
       {"Change"}},

      // Labels on the window. The texts already show what the handlers
      // would show for the recorded kit and tempo.
      {StaticTextRecord{.c = {.name = "StaticText1", .left = 9, .top = -1, .width = 232, .height = 53},
                        .text = "vorstel", .textColor = rgb(0xFF8000), .font = {"impact", 48, false, true}}},
      {StaticTextRecord{.c = {.name = "StaticText7", .left = 491, .top = 13, .width = 300, .height = 35},
                        .text = "Kelbrint QV418", .textAlign = 1, .textColor = black,
                        .font = {"Geneva", 36, true, true}}},
      {StaticTextRecord{.c = {.name = "StaticText3", .left = 12, .top = 61, .width = 200, .height = 20},
                        .text = "FAST" + std::string(12, ' ') + "[TEMPO]" + std::string(12, ' ') + "SLOW",
                        .textColor = black, .font = {"HEI", 11, true}}},
      {StaticTextRecord{.c = {.name = "modelname", .left = 678, .top = 61, .width = 113, .height = 22},
                        .text = kits.modelname, .textAlign = 2, .textColor = black, .font = {"Geneva", 24, true}}},
      {StaticTextRecord{.c = {.name = "StaticText6", .left = 476, .top = 96, .width = 319, .height = 16},
                        .text = spacedOut("Computer") + std::string(6, ' ') + spacedOut("Controlled"),
                        .textColor = black, .font = {"Geneva", 14, true, true}}},

      // The green display panel and what stands on it.
      {RectangleRecord{.c = {.name = "Rectangle2", .left = 189, .top = 6, .width = 300, .height = 43},
                       .fillColor = rgb(0x62C702), .topLeftColor = darkGrey, .bottomRightColor = rgb(0x999999),
                       .borderWidth = 2}},
      {StaticTextRecord{.c = {.name = "StaticText5", .left = 196, .top = 13, .width = 57, .height = 30,
                              .initialParent = "Rectangle2"},
                        .text = "PATCH\rSPEED", .textColor = olive, .multiLine = true, .font = {"Hei", 12, true}}},
      {StaticTextRecord{.c = {.name = "patchname", .left = 252, .top = 13, .width = 121, .height = 15,
                              .initialParent = "Rectangle2", .helpTag = "Name of the currently loaded patch."},
                        .text = kits.patchname, .textColor = olive, .font = {"Hei", 12, true}}},
      {StaticTextRecord{.c = {.name = "statustext", .left = 252, .top = 28, .width = 64, .height = 15,
                              .initialParent = "Rectangle2", .helpTag = "Machine speed"},
                        .text = "150", .textColor = olive, .font = {"Hei", 12, true}}},
      {StaticTextRecord{.c = {.name = "StaticText4", .left = 413, .top = 29, .width = 68, .height = 16,
                              .initialParent = "Rectangle2", .helpTag = "Step progress"},
                        .text = "Not Running", .textColor = darkGrey, .font = {"Hei", 11, true}}},

      {SeparatorRecord{.c = {.name = "Separator1", .left = 10, .top = 54, .width = 785, .height = 1}}},
      {SeparatorRecord{.c = {.name = "Separator2", .left = 370, .top = 89, .width = 425, .height = 1}}},
  };

  // Off, with a period that the first Run or tempo change replaces.
  for (int n = 1; n <= 16; ++n)
    specs.push_back({TimerRecord{.name = "Timer" + std::to_string(n), .mode = 0, .periodMs = 1000}, {"Action"}});
  return specs;
}
// clang-format on

}  // namespace

// clang-format off
ControlSpec darkPanel(std::string name, int left, int top, int width, int height) {
  return {RectangleRecord{.c = {.name = std::move(name), .left = left, .top = top, .width = width, .height = height},
                          .fillColor = rgb(0x333333), .topLeftColor = rgb(0xE6E6E6),
                          .bottomRightColor = rgb(0x000000), .borderWidth = 5}};
}
// clang-format on

// clang-format off
const WindowRecord& mainWindowRecord() {
  static const WindowRecord record{
      .placement = 2, .width = 805, .height = 390, .frame = 0, .composite = true,
      .hasBackColor = true, .backColor = rgb(0xA0A0A0), .title = "Kelbrint QV418",
      .resizeable = false, .maximizeButton = false, .minimizeButton = false,
  };
  return record;
}
// clang-format on

std::vector<ControlSpec> mainWindowControls(const KitChoices& kits) {
  std::map<std::string, ControlSpec, std::less<>> byName;
  std::vector<ControlSpec> regions[] = {upperPanelControls(kits), stepGridControls(), storeAndBasslineControls()};
  for (std::vector<ControlSpec>& region : regions) {
    for (ControlSpec& spec : region) {
      std::string name = nameOf(spec.record);
      if (!byName.emplace(name, std::move(spec)).second) throw std::logic_error("two records named " + name);
    }
  }

  // Taking each record out as it is placed makes a name listed twice fail
  // as surely as a name with no record.
  std::vector<ControlSpec> specs;
  specs.reserve(std::size(kCreationOrder));
  for (std::string_view name : kCreationOrder) {
    auto it = byName.find(name);
    if (it == byName.end()) throw std::logic_error("no record, or a second place, for " + std::string(name));
    specs.push_back(std::move(byName.extract(it).mapped()));
  }
  if (!byName.empty()) throw std::logic_error(byName.begin()->first + " has no place in the creation order");
  return specs;
}

}  // namespace mainwindow
