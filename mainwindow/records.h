#pragma once
// The program's layout records as readable structured constants. Each record
// type lists what its class's records vary in; the defaults are the values
// every record of the program shares. entries() lays a record out in its
// class's stored entry order, and encode() turns it into the byte string that
// window building applies, so the byte format is exercised on every start.

#include <string>
#include <variant>
#include <vector>

#include "platform/core/controls.h"
#include "platform/core/record.h"

namespace mainwindow::records {

using plat::Colour;
using plat::rgb;

constexpr std::int32_t kNoIndex = INT32_MIN;  // not a member of a control array

struct Font {
  std::string family;
  int size = 0;
  bool bold = false;
  bool italic = false;
};

// The entries every visible control's record begins with, and the few that
// follow later in some classes' order.
struct Common {
  std::string name;
  int left = 0, top = 0, width = 0, height = 0;
  int tabPanelIndex = 0;      // 0: on no page; p + 1: on page p of the parent
  std::string initialParent;  // empty: the window
  std::string helpTag;
  bool autoDeactivate = true;
};

struct WindowRecord {
  int placement = 0;
  int width = 0, height = 0;
  int minWidth = 64, minHeight = 64, maxWidth = 32000, maxHeight = 32000;
  int frame = 0;
  bool composite = false;
  bool hasBackColor = false;
  Colour backColor;
  std::string title;
  bool visible = true, fullScreen = false, menuBarVisible = true, closeButton = true;
  bool resizeable = false, liveResize = false, maximizeButton = false, minimizeButton = false;
  std::string balloonHelp;
  int macProcId = 0;
};

struct TimerRecord {
  std::string name;
  int mode = 0;
  int periodMs = 1000;
};

struct RectangleRecord {
  Common c;
  Colour fillColor, topLeftColor, bottomRightColor;
  int borderWidth = 0;
};

struct PagePanelRecord {
  Common c;
  int panelCount = 0;
  int value = 0;
};

struct SliderRecord {
  Common c;
  int minimum = 0, value = 0, maximum = 100, lineStep = 1, pageStep = 10;
  bool liveScroll = false;
};

struct StaticTextRecord {
  Common c;
  std::string text;
  int textAlign = 0;  // 0 left, 1 centre, 2 right
  Colour textColor;
  bool multiLine = false;
  Font font;
};

struct PushButtonRecord {
  Common c;
  std::string caption;
  bool isDefault = false, cancel = false;
  Font font;
};

struct SeparatorRecord {
  Common c;
};

struct BevelButtonRecord {
  Common c;
  std::string caption;
  int captionAlign = 3, captionPlacement = 1, captionDelta = 0;
  int iconAlign = 0, iconDX = 0, iconDY = 0;
  int bevel = 1, hasMenu = 0;
  bool value = false;
  int menuValue = 0;
  int buttonType = 0;  // 0 push, 1 toggle
  bool acceptFocus = false;
  Font font;
};

struct PopupMenuRecord {
  Common c;
  std::vector<std::string> items;  // stored CR-separated in InitialValue
  int listIndex = 0;
  Font font;
};

struct CanvasRecord {
  Common c;
  bool useFocusRing = true, acceptFocus = false, acceptTabs = false, eraseBackground = true;
};

using ControlRecord = std::variant<TimerRecord, RectangleRecord, PagePanelRecord, SliderRecord, StaticTextRecord,
                                   PushButtonRecord, SeparatorRecord, BevelButtonRecord, PopupMenuRecord, CanvasRecord>;

std::vector<plat::RecordEntry> entries(const WindowRecord& r);
std::vector<plat::RecordEntry> entries(const ControlRecord& r);

plat::ControlKind kindOf(const ControlRecord& r);
const std::string& nameOf(const ControlRecord& r);

plat::RecordBytes encode(const WindowRecord& r);
plat::RecordBytes encode(const ControlRecord& r);

}  // namespace mainwindow::records
