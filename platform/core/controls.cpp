/*
 * Defines the property tables of the control classes and how each class reacts when a property
 * changes. A setter goes through the property store; normalise may adjust or refuse the value, and
 * propertyChanged then tells the observer and raises the control's event. While a layout record is
 * being applied, Slider and PopupMenu hold their events back, so loading a window does not run
 * handlers as if the user had acted. Pictures and popup items are kept in members beside the
 * store, and Timer passes its changes on to the scheduler.
 */
#include "platform/core/controls.h"

#include <algorithm>

#include "platform/core/platform.h"
#include "platform/core/window.h"

namespace plat {

namespace {

using enum PropType;

// The Control and RectControl tables, first in every visible control class.
const std::vector<PropertyDef>& rectControlHead() {
  // clang-format off
  static const std::vector<PropertyDef> head = {
      {0, "Name", String},           {1, "Index", Integer},
      {2, "TabPanelIndex", Integer}, {3, "PanelIndex", Integer},
      {4, "MouseX", Integer, true},  {5, "MouseY", Integer, true},
      {6, "Window", Object},         {7, "Handle", Integer, true},
      {8, "_mImp", Object},          {9, "_mWindow", Object},
      {10, "_mIndex", Integer, true}, {11, "_mName", String, true},
      {12, "_mPanelIndex", Integer, true}, {13, "_mInitialParent", String, true},
      {14, "HelpTag", String},       {15, "BalloonHelp", String},
      {16, "DisabledBalloonHelp", String}, {17, "MouseCursor", Object},
      {18, "Visible", Boolean},      {19, "Left", Integer},
      {20, "Top", Integer},          {21, "Width", Integer},
      {22, "Height", Integer},       {23, "Enabled", Boolean},
      {24, "Active", Boolean, true}, {25, "AutoDeactivate", Boolean},
      {26, "LockLeft", Boolean},     {27, "LockTop", Boolean},
      {28, "LockRight", Boolean},    {29, "LockBottom", Boolean},
      {30, "Parent", Object},        {31, "InitialParent", String},
  };
  // clang-format on
  return head;
}

// Puts a copy of the shared head before a class's own rows, so own tags start at 32. Each tag must
// match the enum in the class: Slider::Maximum is 34, and so is its row here.
std::vector<PropertyDef> withHead(std::initializer_list<PropertyDef> own) {
  std::vector<PropertyDef> table = rectControlHead();
  table.insert(table.end(), own);
  return table;
}

// clang-format off
const std::vector<PropertyDef> kRectangleTable = withHead({
    {32, "FillColor", Colour}, {33, "BorderWidth", Integer}, {34, "TopLeftColor", Colour},
    {35, "BottomRightColor", Colour},
});
// Enabled appears twice in this table, at 23 from the head and at 32 here. PagePanel::enabledTag
// picks 32, so enabled() and setEnabled() leave the one at 23 alone.
const std::vector<PropertyDef> kPagePanelTable = withHead({
    {32, "Enabled", Boolean}, {33, "Value", Integer}, {34, "PanelCount", Integer},
});
const std::vector<PropertyDef> kSliderTable = withHead({
    {32, "Minimum", Integer}, {33, "Value", Integer}, {34, "Maximum", Integer}, {35, "LineStep", Integer},
    {36, "PageStep", Integer}, {37, "LiveScroll", Boolean},
});
const std::vector<PropertyDef> kStaticTextTable = withHead({
    {32, "Text", String}, {33, "Caption", String}, {34, "TextAlign", Integer}, {35, "TextColor", Colour},
    {36, "TextFont", String}, {37, "TextSize", Integer}, {38, "Bold", Boolean}, {39, "Italic", Boolean},
    {40, "Underline", Boolean}, {41, "MultiLine", Boolean}, {42, "DataSource", String}, {43, "DataField", String},
});
const std::vector<PropertyDef> kPushButtonTable = withHead({
    {32, "Caption", String}, {33, "Default", Boolean}, {34, "Cancel", Boolean}, {35, "TextFont", String},
    {36, "TextSize", Integer}, {37, "Bold", Boolean}, {38, "Italic", Boolean}, {39, "Underline", Boolean},
});
const std::vector<PropertyDef> kSeparatorTable = withHead({});
const std::vector<PropertyDef> kBevelButtonTable = withHead({
    {32, "Caption", String}, {33, "CaptionAlign", Integer}, {34, "CaptionPlacement", Integer},
    {35, "CaptionDelta", Integer}, {36, "Icon", Object}, {37, "IconAlign", Integer}, {38, "IconDX", Integer},
    {39, "IconDY", Integer}, {40, "Bevel", Integer}, {41, "HasMenu", Integer}, {42, "Value", Boolean},
    {43, "MenuValue", Integer}, {44, "ButtonType", Integer}, {45, "AcceptFocus", Boolean},
    {46, "TextFont", String}, {47, "TextSize", Integer}, {48, "Bold", Boolean}, {49, "Italic", Boolean},
    {50, "Underline", Boolean},
});
// ListCount and Text are not read from the store: PopupMenu::property works them out from the
// items.
const std::vector<PropertyDef> kPopupMenuTable = withHead({
    {32, "TextFont", String}, {33, "TextSize", Integer}, {34, "Bold", Boolean}, {35, "Italic", Boolean},
    {36, "Underline", Boolean}, {37, "ListCount", Integer, true}, {38, "ListIndex", Integer},
    {39, "Text", String, true}, {40, "InitialValue", String}, {41, "DataSource", String},
    {42, "DataField", String},
});
const std::vector<PropertyDef> kCanvasTable = withHead({
    {32, "Graphics", Object}, {33, "Backdrop", Object}, {34, "AcceptFocus", Boolean},
    {35, "AcceptTabs", Boolean}, {36, "UseFocusRing", Boolean}, {37, "EraseBackground", Boolean},
});
// Timers have no place in the window, so the shared head is left out and their tags start at 0.
// Tag 0 is therefore Mode here but Name in a visible control.
const std::vector<PropertyDef> kTimerTable = {
    {0, "Mode", Integer}, {1, "Period", Integer}, {2, "Enabled", Boolean},
    {3, "_mImp", Object}, {4, "Index", Integer}, {5, "ownerWindow", Object},
};
// clang-format on

FontSpec fontAt(const PropertyObject& o, std::uint16_t fontTag) {
  // Every text class lays out font, size, bold, italic, underline in a row.
  FontSpec f;
  // The five tags must stay consecutive and of these types, as std::get throws on a variant that
  // holds another type. For a BevelButton they run from 46 to 50.
  f.family = std::get<std::string>(o.property(fontTag));
  f.sizePx = std::get<std::int32_t>(o.property(fontTag + 1));
  f.bold = std::get<bool>(o.property(fontTag + 2));
  f.italic = std::get<bool>(o.property(fontTag + 3));
  f.underline = std::get<bool>(o.property(fontTag + 4));
  return f;
}

}  // namespace

// Answers the same tables that the constructors use, or an empty one for a value outside the enum.
// The tables are filled during static initialisation, so no static initialiser in another source
// file may rely on them.
PropertyTable propertyTableOf(ControlKind kind) {
  switch (kind) {
    case ControlKind::Rectangle: return kRectangleTable;
    case ControlKind::PagePanel: return kPagePanelTable;
    case ControlKind::Slider: return kSliderTable;
    case ControlKind::StaticText: return kStaticTextTable;
    case ControlKind::PushButton: return kPushButtonTable;
    case ControlKind::Separator: return kSeparatorTable;
    case ControlKind::BevelButton: return kBevelButtonTable;
    case ControlKind::PopupMenu: return kPopupMenuTable;
    case ControlKind::Canvas: return kCanvasTable;
    case ControlKind::Timer: return kTimerTable;
  }
  return {};
}

// Reading and writing both go through enabledTag(), so a class that keeps Enabled under another
// tag overrides only that.
bool RectControl::enabled() const { return std::get<bool>(property(enabledTag())); }
void RectControl::setEnabled(bool enabled) { setProperty(enabledTag(), enabled); }

Rectangle::Rectangle(Window& w) : RectControl(w, ControlKind::Rectangle, kRectangleTable) {}
PagePanel::PagePanel(Window& w) : RectControl(w, ControlKind::PagePanel, kPagePanelTable) {}
Separator::Separator(Window& w) : RectControl(w, ControlKind::Separator, kSeparatorTable) {}

// ---- Slider ----

Slider::Slider(Window& w) : RectControl(w, ControlKind::Slider, kSliderTable) {}

int Slider::clamped(int value) const {
  const int lo = minimum(), hi = maximum();
  // std::clamp is undefined when the low bound is above the high one, so such a range yields the
  // minimum: 10..5 gives 10 for whatever value comes in.
  return lo <= hi ? std::clamp(value, lo, hi) : lo;
}

std::optional<PropValue> Slider::normalise(std::uint16_t t, PropValue value) const {
  // A record is one initial state (its Value may come before its Maximum):
  // the clamp waits for the record's end.
  if (t == Value && !applyingRecord()) return static_cast<std::int32_t>(clamped(std::get<std::int32_t>(value)));
  return value;
}

// The observer hears of the change before a handler runs, so it is up to date if the handler sets
// the slider again.
void Slider::propertyChanged(std::uint16_t t) {
  notifyObserver(t);
  if (applyingRecord()) return;
  if (t == Value) {
    raise("ValueChanged");
  } else if (t == Minimum || t == Maximum) {
    // With Value 80, lowering Maximum to 50 sends 80 through normalise again, which makes it 50;
    // that change comes back here as Value and raises ValueChanged.
    setValue(value());  // a new range may move the value, which is a change of it
  }
}

// Does the clamp that normalise put off: a record with Value 70 and Maximum 50 ends at 50, in
// whichever order they came. The observer is told of Value even if the clamp did not move it.
void Slider::recordApplied() {
  storeProperty(Value, static_cast<std::int32_t>(clamped(intProp(Value))));
  notifyObserver(Value);
}

// ---- StaticText ----

StaticText::StaticText(Window& w) : RectControl(w, ControlKind::StaticText, kStaticTextTable) {}
FontSpec StaticText::font() const { return fontAt(*this, TextFont); }

// ---- PushButton ----

PushButton::PushButton(Window& w) : RectControl(w, ControlKind::PushButton, kPushButtonTable) {}
FontSpec PushButton::font() const { return fontAt(*this, TextFont); }

void PushButton::click() {
  // A disabled button ignores the click, whether it comes from the user or from code.
  if (enabled()) raise("Action");
}

// ---- BevelButton ----

BevelButton::BevelButton(Window& w) : RectControl(w, ControlKind::BevelButton, kBevelButtonTable) {}
FontSpec BevelButton::font() const { return fontAt(*this, TextFont); }

void BevelButton::setIcon(PictureRef icon) {
  assertOnEventLoop();
  // Setting the picture already held is no change, so the observer is not told. The picture lives
  // in icon_, and the Icon tag serves only to name what changed.
  if (icon == icon_) return;
  icon_ = std::move(icon);
  notifyObserver(Icon);
}

void BevelButton::click() {
  if (!enabled()) return;
  // Flipped before Action is raised, so that the handler reads the new state. Other button types
  // leave Value as it is.
  if (buttonType() == 1) setValue(!value());
  raise("Action");
}

// ---- PopupMenu ----

PopupMenu::PopupMenu(Window& w) : RectControl(w, ControlKind::PopupMenu, kPopupMenuTable) {
  // -1 stands for no selection; 0 would mean the first item.
  storeProperty(ListIndex, -1);
}
FontSpec PopupMenu::font() const { return fontAt(*this, TextFont); }

std::string PopupMenu::text() const {
  const int i = listIndex();
  // The range check covers -1 and an empty list, where indexing the items would be out of bounds.
  return i >= 0 && i < listCount() ? items_[static_cast<std::size_t>(i)] : std::string();
}

std::optional<PropValue> PopupMenu::normalise(std::uint16_t t, PropValue value) const {
  if (t == ListIndex) {
    const int i = std::get<std::int32_t>(value);
    // With three items, -1 to 2 pass and 3 is refused; -1 clears the selection. The check uses the
    // items held at this moment, so a list must be in place before an index into it is set.
    if (i < -1 || i >= listCount()) return std::nullopt;
  }
  return value;
}

PropValue PopupMenu::property(std::uint16_t t) const {
  if (t == ListCount) return static_cast<std::int32_t>(listCount());
  if (t == Text) return text();
  return RectControl::property(t);
}

void PopupMenu::propertyChanged(std::uint16_t t) {
  if (t == InitialValue) {
    // Items are separated by CR; a new list keeps a selection only if it fits.
    items_.clear();
    const std::string& all = stringProp(InitialValue);
    std::size_t start = 0;
    // The test only keeps an empty string from yielding one empty item; the loop ends at the
    // break. "A\rB" gives two items, and "A\rB\r" gives three, the last one empty.
    while (!all.empty()) {
      const std::size_t cr = all.find('\r', start);
      items_.push_back(all.substr(start, cr == std::string::npos ? std::string::npos : cr - start));
      if (cr == std::string::npos) break;
      start = cr + 1;
    }
    // A selection at index 4 becomes -1 when the new list has three items. One at index 1 stays at
    // 1, though the text there may now be another.
    if (listIndex() >= listCount()) storeProperty(ListIndex, -1);
    notifyObserver(t);
    return;
  }
  if (t == ListIndex) {
    notifyObserver(t);
    // The observer is told in either case, but a selection set by a record does not count as a
    // choice and raises no Change.
    if (!applyingRecord()) raise("Change");
    return;
  }
  notifyObserver(t);
}

// ---- Canvas ----

Canvas::Canvas(Window& w) : RectControl(w, ControlKind::Canvas, kCanvasTable) {}

void Canvas::setBackdrop(PictureRef picture) {
  assertOnEventLoop();
  // As with a button's icon, setting the same picture again does not notify the observer.
  if (picture == backdrop_) return;
  backdrop_ = std::move(picture);
  notifyObserver(Backdrop);
}

// ---- Timer ----

Timer::Timer(Window& w) : Control(w, ControlKind::Timer, kTimerTable) {}

Timer::~Timer() {
  // A pending firing must be withdrawn here, or the scheduler would be left with a timer that no
  // longer exists.
  if (armed_) scheduler().cancel(*this);
}

// Reached through the window, which must therefore outlive its timers: the destructor comes this
// way too.
Scheduler& Timer::scheduler() const { return window().platform().scheduler(); }

void Timer::propertyChanged(std::uint16_t t) {
  if (t == Mode) {
    // Only 1 arms the timer; any other mode cancels it.
    if (mode() == 1) scheduler().arm(*this);
    else scheduler().cancel(*this);
  } else if (t == Period && armed_) {
    scheduler().periodChanged(*this);
  }
  // Told last, so that the observer sees the timer after the scheduler has dealt with the change.
  notifyObserver(t);
}

}  // namespace plat
