/*
 * Describes the about window as constant data and builds the live window from it. aboutwin()
 * fetches or creates the window, the constructor registers the mouse handler, Layout applies the
 * window's own record, and CreateControls passes the label specs one by one to createControl. The
 * two record functions give out the same data without needing a window.
 */
#include "app/aboutwin.h"

#include "mainwindow/create_control.h"
#include "mainwindow/records.h"
#include "platform/core/platform.h"

namespace app {

namespace {

using namespace mainwindow::records;

// clang-format off
const WindowRecord kAboutRecord{
    .placement = 1, .width = 346, .height = 248, .frame = 4, .composite = false,
    .hasBackColor = true, .backColor = rgb(0x000080), .title = "About",
    .resizeable = true, .maximizeButton = true, .minimizeButton = true,
};
// clang-format on

const char kAboutText[] =
    "Kelbrint QV-418 is a freeware drum machine and arpeggiator. It has 16 steps and original samples of a "
    "real 606, 909, 707 and 808! You can use this in your own productions without needing to buy expensive "
    "equipment or software. Please tell your mates about this, there aren't many freeware drum machines for "
    "the Macintosh!\r"
    "\r"
    "New in 2.5:\r"
    "TR 707 patch added\r"
    "New piano sounds added\r"
    "Fixed the High hats bug at last!\r"
    "\r"
    "Drum machine names are their owners' trademarks; they do not endorse it.\r"
    "Free software by vorstel, own sounds and pictures. Click to close.";

}  // namespace

// Builds a fresh list on each call, so a caller may change its copy freely. Positions are fitted
// by hand to the window's width of 346: StaticText2 starts at 134 and is 212 wide, so it ends
// exactly at the right edge (134 + 212 = 346). StaticText3 needs multiLine because kAboutText
// holds its own line breaks as \r.
std::vector<mainwindow::ControlSpec> aboutControls() {
  // clang-format off
  return {
      {StaticTextRecord{.c = {.name = "StaticText1", .left = 1, .top = 0, .width = 335, .height = 46},
                        .text = "vorstel freeware", .textColor = rgb(0xE27800),
                        .font = {"Impact", 45, true, true}}},
      {StaticTextRecord{.c = {.name = "StaticText2", .left = 134, .top = 42, .width = 212, .height = 28},
                        .text = "Kelbrint QV-418 [2.5]", .textColor = rgb(0xB35000),
                        .font = {"impact", 24, true, true}}},
      {StaticTextRecord{.c = {.name = "StaticText3", .left = 10, .top = 76, .width = 326, .height = 204},
                        .text = kAboutText, .textAlign = 1, .textColor = rgb(0xFFFFFF), .multiLine = true,
                        .font = {"Geneva", 9, false, false}}},
  };
  // clang-format on
}

const WindowRecord& aboutWindowRecord() { return kAboutRecord; }

AboutWindow::AboutWindow(plat::Platform& platform) : plat::Window(platform, "aboutwin") {
  // The handler captures nothing and finds the window through aboutwin() when the click arrives,
  // so the table holds no pointer to this object.
  handlers().add("MouseDown", [](const plat::Event&) {
    aboutwin().close();
    return false;
  });
}

// The string "aboutwin" also appears in the constructor and in the implicitInstance call, so a
// rename has to touch all three.
void AboutWindow::Layout() { plat::applyRecord(*this, encode(kAboutRecord), "aboutwin"); }

void AboutWindow::CreateControls() {
  for (const mainwindow::ControlSpec& spec : aboutControls()) mainwindow::createControl(*this, spec);
}

AboutWindow& aboutwin() { return plat::implicitInstance<AboutWindow>("aboutwin"); }

}  // namespace app
