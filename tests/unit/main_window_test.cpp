// The main window as start-up builds it: its 285 controls, their parents and
// stacking, the state the records leave, which events they bind, and which
// control a press at a point reaches.
#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/startup.h"
#include "app/topwindow.h"
#include "fixture.h"
#include "mainwindow/layouts.h"
#include "mainwindow/pictures.h"
#include "platform/core/window.h"
#include "sound/kits.h"

namespace {

using plat::BevelButton;
using plat::Canvas;
using plat::PagePanel;
using plat::PopupMenu;
using plat::PropValue;
using plat::RectControl;
using plat::StaticText;

// The prefixes stand in grid row order, as the paging test shows: page 3 of PagePanel1 brings up
// the "ht" row, which is index 3 here. A change of order would go unnoticed by tests that only
// build names from it.
constexpr std::string_view kRowPrefixes[] = {"button", "snareb", "lt", "ht", "cym", "oh", "ch", "rim", "clp", "cb"};

// Joins each of the 10 prefixes to the steps 1 to 16 without zero padding, so "button" and 5 give
// "button5". That makes 160 names, the number of children PagePanel1 must have.
std::vector<std::string> stepButtonNames() {
  std::vector<std::string> names;
  for (std::string_view prefix : kRowPrefixes)
    for (int step = 1; step <= 16; ++step) names.push_back(std::string(prefix) + std::to_string(step));
  return names;
}

// These names begin like those of the first step row, but their numbers start at 171, past step
// 16, so the two sets share no name. The keys are Rectangles and not buttons, which is why the
// events test needs this set to tell them from the plain panels.
const std::set<std::string> kPianoKeys = {"button171", "button211",  "button311",  "button411",
                                          "button511", "button611",  "button711",  "button811",
                                          "button911", "button1011", "button1111", "button1211"};

class MainWindowTest : public testing_support::PlatformTest {
 protected:
  // Runs before each TEST_F below, so those tests look at a window that start-up has built. The
  // MainWindowRecords tests use plain TEST and do without it.
  void SetUp() override { app::StartUp(); }

  plat::Window& window() { return app::topwindow(); }
  // The default class is enough for geometry and for properties read by tag. A test names the
  // class when it needs an accessor of its own, such as value() or listIndex().
  template <class C = RectControl>
  C& get(std::string_view name) {
    return window().control<C>(name);
  }
  // A point that hits no control gives "(none)", so a miss shows as a readable mismatch instead of
  // a null pointer being followed.
  std::string nameAt(int x, int y) {
    RectControl* c = window().controlAt(x, y);
    return c ? c->name() : "(none)";
  }
  // Counts from 1, to match the table of places below. The search compares pointers, and a pointer
  // that is not in the list gives the size plus one, 286 for this window.
  std::size_t creationIndex(std::string_view name) {
    const auto& all = window().controls();
    return std::find(all.begin(), all.end(), window().controlByName(name)) - all.begin() + 1;
  }
};

TEST_F(MainWindowTest, HoldsEachControlOnceWithTheRecordedClassCounts) {
  const auto& controls = window().controls();
  ASSERT_EQ(controls.size(), 285u);

  std::map<std::string_view, int> byKind;
  for (plat::Control* c : controls) {
    // A kind met for the first time starts from 0, because the map creates its entry on access.
    ++byKind[plat::kindName(c->kind())];
    // If two controls shared a name, the lookup could return only one of them, so the other would
    // fail here. This is what proves that names are unique.
    EXPECT_EQ(window().controlByName(c->name()), c) << c->name() << " is not found under its own name";
  }
  // The counts add up to the 285 asserted above. Whole maps are compared, so a kind that is not
  // listed here fails as well as a wrong count.
  const std::map<std::string_view, int> expected = {
      {"BevelButton", 177}, {"StaticText", 28}, {"PopupMenu", 22}, {"Rectangle", 17}, {"Timer", 16},
      {"Canvas", 16},       {"PushButton", 4},  {"PagePanel", 2},  {"Separator", 2},  {"Slider", 1}};
  EXPECT_EQ(byKind, expected);
  EXPECT_TRUE(errors_.empty());
}

TEST_F(MainWindowTest, CreationOrderPutsEachControlAtItsPlace) {
  // Creator boundaries and the places other parts of the layout rely on.
  const std::vector<std::pair<std::size_t, std::string_view>> places = {
      {1, "Timer1"},          {2, "Rectangle1"},     {3, "PagePanel1"},   {21, "Timer16"},     {24, "button1"},
      {50, "snareb14"},       {51, "snareb12"},      {67, "Rectangle4"},  {69, "load1"},       {71, "load2"},
      {73, "load3"},          {75, "load4"},         {77, "load5"},       {79, "load6"},       {82, "load7"},
      {85, "load8"},          {88, "load9"},         {94, "StaticText9"}, {100, "cym14"},      {101, "lt3"},
      {102, "Rectangle3"},    {106, "Canvas1"},      {150, "oh6"},        {151, "ch10"},       {175, "bankname"},
      {176, "patternnumber"}, {177, "StaticText28"}, {178, "save1"},      {179, "Rectangle5"}, {186, "button1211"},
      {187, "button211"},     {191, "button1111"},   {192, "PagePanel2"}, {193, "note"},       {224, "StaticText25"},
      {234, "patternlist"},   {235, "rim1"},         {250, "rim11"},      {251, "clp1"},       {283, "sliderbutton"},
      {284, "StaticText1"},   {285, "StaticText7"},
  };
  // One control added or removed early shifts each later one, so the first name to fail marks the
  // stretch of the order where the change was made.
  for (const auto& [index, name] : places) EXPECT_EQ(creationIndex(name), index) << name;

  // Stacking: the dark keys lie above every light key.
  for (std::string_view dark : {"button211", "button411", "button711", "button911", "button1111"})
    EXPECT_GT(creationIndex(dark), creationIndex("button1211")) << dark;
}

TEST_F(MainWindowTest, ParentsComeFirstAndEncloseTheirChildren) {
  std::map<std::string, int> childCount;
  for (plat::Control* c : window().controls()) {
    // Controls that are not RectControls have no place or parent to check, and an empty parent
    // name means the control stands directly in the window. Both are passed over.
    auto* child = dynamic_cast<RectControl*>(c);
    if (!child || child->initialParent().empty()) continue;
    SCOPED_TRACE(child->name());
    RectControl* parent = window().parentOf(*child);
    // This has to be an ASSERT, since the lines below follow the pointer.
    ASSERT_NE(parent, nullptr) << "no parent named " << child->initialParent();
    ++childCount[parent->name()];
    // Creation order is also stacking order, so a parent made after its child would lie on top of
    // it.
    EXPECT_LT(creationIndex(parent->name()), creationIndex(child->name()));
    EXPECT_GE(child->left(), parent->left());
    EXPECT_GE(child->top(), parent->top());
    EXPECT_LE(child->left() + child->width(), parent->left() + parent->width());
    EXPECT_LE(child->top() + child->height(), parent->top() + parent->height());
    // Here pages count from 1 and 0 means on no page, so the last valid index equals panelCount().
    // The panel's own value() counts from 0: value 3 shows the fourth page.
    if (child->tabPanelIndex() != 0) {
      auto* panel = dynamic_cast<PagePanel*>(parent);
      ASSERT_NE(panel, nullptr) << "on a page of something that is no page panel";
      EXPECT_LE(child->tabPanelIndex(), panel->panelCount());
    }
  }
  // 160 is 10 rows of 16 steps, and 32 is twice the 16 pages of PagePanel2. Rectangle1 is absent
  // although the grid lies over it: PagePanel1 starts at 86, one pixel left of Rectangle1's 87, so
  // it would fail the enclosure check as its child.
  const std::map<std::string, int> expected = {{"Rectangle2", 4},  {"Rectangle3", 16}, {"PagePanel1", 160},
                                               {"Rectangle4", 14}, {"Rectangle5", 23}, {"PagePanel2", 32}};
  EXPECT_EQ(childCount, expected);
}

TEST_F(MainWindowTest, StartsInTheRecordedStateWithoutRunningAHandler) {
  // The readouts already agree with the recorded tempo and kit, so a
  // handler that ran during building would show only by changing them.
  EXPECT_EQ(get<plat::Slider>("tempo").value(), 150);
  EXPECT_EQ(get<StaticText>("statustext").text(), "150");
  EXPECT_EQ(get<PopupMenu>("patchmenu").text(), "TR606");
  // The label spells the kit with a space and the popup without one, so neither text can be
  // compared with the other directly.
  EXPECT_EQ(get<StaticText>("modelname").text(), "TR 606");
  EXPECT_EQ(get<StaticText>("patchname").text(), "ROLAND TR 606");
  EXPECT_EQ(get<PopupMenu>("instselect").listIndex(), 0);
  EXPECT_EQ(get<StaticText>("StaticText4").text(), "Not Running");

  auto& run = get<plat::PushButton>("runpattern");
  auto& stop = get<plat::PushButton>("stoppattern");
  EXPECT_TRUE(run.isDefault());
  EXPECT_TRUE(run.enabled());
  EXPECT_FALSE(stop.isDefault());
  EXPECT_TRUE(stop.enabled());

  for (int n = 1; n <= 16; ++n) {
    auto& timer = get<plat::Timer>("Timer" + std::to_string(n));
    EXPECT_EQ(timer.mode(), 0) << timer.name();
    EXPECT_EQ(timer.periodMs(), 1000) << timer.name();
  }
  // Page 0 is the first page, and the press test below relies on both panels starting there.
  EXPECT_EQ(get<PagePanel>("PagePanel1").value(), 0);
  EXPECT_EQ(get<PagePanel>("PagePanel2").value(), 0);
  for (std::string_view popup : {"note", "bankname", "patternnumber", "basslineinstr1", "patternlist"})
    EXPECT_EQ(get<PopupMenu>(popup).listIndex(), 0) << popup;
  EXPECT_TRUE(errors_.empty());
}

TEST_F(MainWindowTest, StepLampsAndPositionLightsStartOnTheSharedUnlitPicture) {
  const plat::PictureRef off = mainwindow::lightoff();
  // Without this check a null picture would let the comparisons below pass for buttons that have
  // no icon at all.
  ASSERT_NE(off, nullptr);
  for (const std::string& name : stepButtonNames()) {
    auto& button = get<BevelButton>(name);
    EXPECT_FALSE(button.value()) << name;
    // Compares the addresses and not the pixels: each lamp must hold the very same picture object,
    // not an equal copy.
    EXPECT_EQ(button.icon().get(), off.get()) << name;
    // Type 1 goes with a button that keeps its state when pressed, as the press on ht5 shows
    // further down. The load buttons have type 0.
    EXPECT_EQ(button.buttonType(), 1) << name;
  }
  for (int n = 1; n <= 16; ++n) EXPECT_EQ(get<Canvas>("Canvas" + std::to_string(n)).backdrop().get(), off.get()) << n;
  // The other bevel buttons carry no picture.
  EXPECT_EQ(get<BevelButton>("load1").icon(), nullptr);
  EXPECT_EQ(get<BevelButton>("savebutt1").icon(), nullptr);
}

TEST_F(MainWindowTest, ControlsStandWhereRecorded) {
  struct Box {
    std::string_view name;
    int left, top, width, height;
  };
  const Box boxes[] = {
      // upper panel and transport
      {"StaticText1", 9, -1, 232, 53},
      {"Rectangle2", 189, 6, 300, 43},
      {"StaticText4", 413, 29, 68, 16},
      {"tempo", 10, 86, 200, 16},
      {"patchmenu", 219, 60, 139, 18},
      {"modelname", 678, 61, 113, 22},
      {"Separator1", 10, 54, 785, 1},
      {"Separator2", 370, 89, 425, 1},
      {"stoppattern", 12, 156, 63, 20},
      {"userclear", 12, 222, 63, 20},
      {"sliderbutton", 370, 60, 80, 20},
      // step grid and position lights
      {"Rectangle1", 87, 153, 708, 90},
      {"PagePanel1", 86, 153, 705, 90},
      {"Rectangle3", 87, 117, 708, 34},
      {"button1", 112, 171, 30, 48},
      {"snareb8", 406, 171, 30, 48},
      {"ht9", 449, 171, 30, 48},
      {"cb16", 742, 171, 30, 48},
      {"Canvas1", 118, 124, 20, 20},
      {"Canvas9", 453, 124, 20, 20},
      {"Canvas16", 747, 124, 20, 20},
      // pattern store and load
      {"Rectangle4", 10, 254, 230, 124},
      {"load1", 20, 264, 30, 30},
      {"load5", 57, 301, 30, 30},
      {"load9", 94, 337, 30, 30},
      {"bankname", 171, 270, 55, 19},
      {"patternnumber", 131, 308, 95, 21},
      {"save1", 131, 337, 95, 27},
      // bassline
      {"Rectangle5", 273, 254, 522, 124},
      {"button171", 301, 308, 30, 53},
      {"button211", 321, 271, 28, 45},
      {"button1211", 547, 308, 30, 53},
      {"PagePanel2", 580, 271, 102, 50},
      {"note15", 595, 296, 79, 20},
      {"StaticText10", 602, 274, 64, 16},
      {"BevelButton3", 399, 271, 37, 33},
      {"patt211", 725, 338, 23, 23},
      {"patternlist", 695, 302, 45, 20},
  };
  // The four numbers are compared as one vector, so a failure prints the whole box and not just
  // the first side that differs.
  for (const Box& b : boxes) {
    auto& c = get(b.name);
    EXPECT_EQ((std::vector{c.left(), c.top(), c.width(), c.height()}), (std::vector{b.left, b.top, b.width, b.height}))
        << b.name;
  }

  // Every row shares the 16 columns, and light N lies within column N.
  for (int n = 1; n <= 16; ++n) {
    const std::string step = std::to_string(n);
    // The column's left edge is read from the first row and not computed, because the columns are
    // not evenly spaced: steps 1 to 8 run from 112 to 406, 42 apart, but step 9 stands at 449, 43
    // further on.
    const int columnLeft = get("button" + step).left();
    for (std::string_view prefix : kRowPrefixes)
      EXPECT_EQ(get(std::string(prefix) + step).left(), columnLeft) << prefix << step;
    auto& light = get("Canvas" + step);
    EXPECT_GE(light.left(), columnLeft) << n;
    // 30 is the width of a step button. Light 1 spans 118 to 138 inside column 1's 112 to 142.
    EXPECT_LE(light.left() + light.width(), columnLeft + 30) << n;
  }
}

TEST_F(MainWindowTest, KeepsTheDistinctiveRecordedValues) {
  using B = BevelButton;
  using T = StaticText;
  using P = PopupMenu;
  struct Value {
    std::string_view name;
    std::uint16_t tag;
    PropValue expected;
  };
  // Adding a literal to s gives a std::string, so PropValue is built from a string and not from a
  // character pointer.
  const std::string s;  // for string values: s + "text"
  // Strings must match to the letter, so "helvetica" and "Helvetica" are different values here and
  // should not be evened out. Popup items are parted by \r, which gives "note" 13 of them: None
  // and twelve notes.
  const Value values[] = {
      {"button1", B::TextFont, s + "helvetica"},
      {"ht1", B::TextFont, s + "Helvetica"},
      {"oh16", B::TextFont, s + "Helvetica"},
      {"cb2", B::TextFont, s + "helvetica"},
      {"button1", B::CaptionPlacement, 4},
      {"button1", B::IconAlign, 4},
      {"cb16", B::Caption, s + "16"},
      {"button1", B::Bevel, 1},
      {"load1", B::CaptionPlacement, 1},
      {"load1", B::IconAlign, 0},
      {"load1", B::ButtonType, 0},
      {"load1", B::Bevel, 1},
      {"save1", B::Bevel, 0},
      {"patt111", B::Bevel, 0},
      {"stepfwd11", B::TextFont, s + "hei"},
      {"BevelButton3", B::TextSize, 0},
      {"patternnumber", plat::tag::AutoDeactivate, false},
      {"bankname", plat::tag::AutoDeactivate, true},
      {"StaticText5", T::Text, s + "PATCH\rSPEED"},
      {"StaticText5", T::MultiLine, true},
      {"StaticText3", T::Text, s + "FAST            [TEMPO]            SLOW"},
      {"StaticText6", T::Text, s + "C  o  m  p  u  t  e  r      C  o  n  t  r  o  l  l  e  d"},
      {"StaticText1", T::TextFont, s + "impact"},
      {"StaticText1", T::Italic, true},
      {"StaticText1", T::Bold, false},
      {"StaticText1", T::TextColor, plat::rgb(0xFF8000)},
      {"StaticText7", T::TextAlign, 1},
      {"modelname", T::TextAlign, 2},
      {"patchname", plat::tag::HelpTag, s + "Name of the currently loaded patch."},
      {"StaticText9", T::Text, s + "Save into..."},
      {"StaticText10", T::Text, s + "s t e p  1"},
      {"StaticText25", T::Text, s + "s t e p  16"},
      {"StaticText25", T::TextSize, 0},
      {"nothingtext1", T::TextFont, s + "hei"},
      {"note", P::InitialValue, s + "None\rC\rC2\rD\rD2\rE\rF\rF2\rG\rG2\rA\rA2\rB"},
      {"patchmenu", P::InitialValue, s + "TR606\rTR909\rTR808\rTR707\rLinnDrum\rAmen Brother"},
      {"patchmenu", P::TextFont, s + "HEI"},
      {"patternlist", P::TextSize, 13},
      {"Rectangle2", plat::Rectangle::FillColor, plat::rgb(0x62C702)},
      {"button211", plat::Rectangle::FillColor, plat::rgb(0x4C4C4C)},
      {"button171", plat::Rectangle::TopLeftColor, plat::rgb(0xA0A0A0)},
      {"tempo", plat::Slider::Maximum, 300},
      {"tempo", plat::Slider::PageStep, 20},
      {"PagePanel1", PagePanel::PanelCount, 10},
      {"PagePanel2", PagePanel::PanelCount, 16},
  };
  for (const Value& v : values) {
    // Reading by tag lets one loop cover values of different types and classes, without a typed
    // accessor for each.
    const PropValue actual = get(v.name).property(v.tag);
    // EXPECT_TRUE alone would report just "false", so the message spells out both values itself.
    EXPECT_TRUE(actual == v.expected) << v.name << " tag " << v.tag << ": " << plat::describeValue(actual)
                                      << ", expected " << plat::describeValue(v.expected);
  }
}

TEST_F(MainWindowTest, PressReachesTheTopmostShownControl) {
  struct Point {
    int x, y;
    std::string_view expected;
  };
  // The first two points show the overlap: button171 covers x 301 to 331 from y 308 down, and
  // button211 covers x 321 to 349 down to y 316. At (325, 310) both contain the point and the dark
  // key wins; at (325, 330) just the light one is left.
  const Point points[] = {
      {325, 310, "button211"},      // the dark key covers the light key's upper end
      {325, 330, "button171"},      // below the dark row
      {355, 290, "Rectangle5"},     // bare panel between two dark keys
      {200, 20, "StaticText1"},     // the maker's label lies over the display panel
      {140, 308, "patternnumber"},  // over the label's last pixel row
      {290, 190, "button5"},        // page 0 of the grid
      {600, 305, "note"},           // page 0 of the bassline steps
  };
  for (const Point& p : points) EXPECT_EQ(nameAt(p.x, p.y), p.expected) << p.x << ", " << p.y;
}

TEST_F(MainWindowTest, PagePanelsShowOnlyTheControlsOfTheShownPage) {
  // Step 5 has the same place on each row's page, so the point that gave button5 on page 0 must
  // now give ht5.
  get<PagePanel>("PagePanel1").setValue(3);
  EXPECT_EQ(nameAt(290, 190), "ht5");
  EXPECT_FALSE(window().isShown(get("button5")));
  EXPECT_TRUE(window().isShown(get("ht16")));

  // A press toggles the shown row's button only.
  window().pressAt(290, 190);
  EXPECT_TRUE(get<BevelButton>("ht5").value());
  // button5 lies under the same point but on a hidden page, so this catches a press that reaches
  // hidden controls.
  EXPECT_FALSE(get<BevelButton>("button5").value());

  // The first popup is plain "note", so value 4, the fifth page, holds "note4". Its label is
  // StaticText14, four on from StaticText10 on page 0.
  get<PagePanel>("PagePanel2").setValue(4);
  EXPECT_EQ(nameAt(600, 305), "note4");
  EXPECT_EQ(nameAt(620, 280), "StaticText14");
  EXPECT_FALSE(window().isShown(get("note")));
  EXPECT_FALSE(window().isShown(get("StaticText10")));
  // Controls on no page stay shown whatever page is.
  EXPECT_TRUE(window().isShown(get("stepfwd11")));
}

TEST_F(MainWindowTest, BindsEveryEventToARegisteredHandler) {
  // A handler renamed or dropped in a subsystem would leave its control dead.
  EXPECT_EQ(window().missingBindings(), std::vector<std::string>{});
}

// ---- the records themselves, without a window ----

TEST(MainWindowRecords, BindEventsAndSetPicturesByClass) {
  const std::vector<std::string> steps = stepButtonNames();
  const std::set<std::string> stepSet(steps.begin(), steps.end());
  // The records are built from the kit choices alone, so this test needs no start-up and no
  // window.
  for (const mainwindow::ControlSpec& spec : mainwindow::mainWindowControls(sound::kitChoices())) {
    const std::string& name = mainwindow::records::nameOf(spec.record);
    // Stays empty for a kind or name that no case below picks out, and so demands that such a
    // control binds nothing.
    std::vector<std::string_view> events;
    switch (mainwindow::records::kindOf(spec.record)) {
      case plat::ControlKind::Timer:
      case plat::ControlKind::PushButton:
      case plat::ControlKind::BevelButton: events = {"Action"}; break;
      case plat::ControlKind::Slider: events = {"ValueChanged"}; break;
      case plat::ControlKind::PopupMenu:
        // The other popups must bind no event, so giving one a handler means adding its name here.
        if (name == "instselect" || name == "patchmenu") events = {"Change"};
        break;
      case plat::ControlKind::Rectangle:
        // Twelve of the 17 rectangles are piano keys; the rest are plain panels and take no press.
        if (kPianoKeys.count(name)) events = {"MouseDown"};
        break;
      default: break;
    }
    // The lists must match in full, so an extra event fails just as a missing one does.
    EXPECT_EQ(spec.events, events) << name;
    // The name sorts the bevel buttons: a step button starts with the unlit picture, while load1,
    // of the same class, starts with none.
    const bool lamp = stepSet.count(name) || name.starts_with("Canvas");
    EXPECT_EQ(spec.picture, lamp ? mainwindow::InitialPicture::LightOff : mainwindow::InitialPicture::None) << name;
  }
}

TEST(MainWindowRecords, HaveTheRecordedByteSizes) {
  int stepButtons = 0, lights = 0;
  for (const mainwindow::ControlSpec& spec : mainwindow::mainWindowControls(sound::kitChoices())) {
    const std::string& name = mainwindow::records::nameOf(spec.record);
    const std::size_t size = mainwindow::records::encode(spec.record).size();
    // The parent's name tells the step buttons from the other bevel buttons, whose sizes are not
    // checked here.
    if (const auto* b = std::get_if<mainwindow::records::BevelButtonRecord>(&spec.record);
        b && b->c.initialParent == "PagePanel1") {
      ++stepButtons;
      // The fixed part is 187 bytes and the two strings add a byte for each character: cb16 with
      // the caption "16" comes to 187 + 4 + 2 = 193.
      EXPECT_EQ(size, 187 + name.size() + b->caption.size()) << name;
    } else if (std::holds_alternative<mainwindow::records::CanvasRecord>(spec.record)) {
      ++lights;
      // Canvas1 comes to 97 + 7 = 104 bytes and Canvas16 to 105.
      EXPECT_EQ(size, 97 + name.size()) << name;
    } else if (name == "Rectangle1" || name == "Rectangle3") {
      // One number serves both because their names are equally long; a longer name would need its
      // own size.
      EXPECT_EQ(size, 106u) << name;
    } else if (name == "PagePanel1") {
      EXPECT_EQ(size, 97u);
    }
  }
  // The size checks run only for records that reach their branch. These totals make the test fail
  // if a changed parent or class lets the step buttons or lights slip past unchecked.
  EXPECT_EQ(stepButtons, 160);
  EXPECT_EQ(lights, 16);
}

}  // namespace
