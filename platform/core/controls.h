#pragma once
// The control classes that layout records create, with their property tables.
// Tags 0..13 are the Control table, 14..31 the RectControl table, a class's
// own properties follow from 32. Timers have a table of their own.

#include <string>
#include <vector>

#include "platform/core/control.h"
#include "platform/core/picture.h"

namespace plat {

namespace tag {
// Control and RectControl, shared by every visible control.
// clang-format off
enum : std::uint16_t {
  Name = 0, Index = 1, TabPanelIndex = 2, PanelIndex = 3, MouseX = 4, MouseY = 5, WindowRef = 6,
  Handle = 7, mImp = 8, mWindow = 9, mIndex = 10, mName = 11, mPanelIndex = 12, mInitialParent = 13,
  HelpTag = 14, BalloonHelp = 15, DisabledBalloonHelp = 16, MouseCursor = 17, Visible = 18, Left = 19,
  Top = 20, Width = 21, Height = 22, Enabled = 23, Active = 24, AutoDeactivate = 25, LockLeft = 26,
  LockTop = 27, LockRight = 28, LockBottom = 29, Parent = 30, InitialParent = 31,
};
// clang-format on
}  // namespace tag

// A control with a place in the window: geometry in window coordinates.
class RectControl : public Control {
 public:
  RectControl(Window& window, ControlKind kind, PropertyTable table) : Control(window, kind, table) {}

  int left() const { return intProp(tag::Left); }
  int top() const { return intProp(tag::Top); }
  int width() const { return intProp(tag::Width); }
  int height() const { return intProp(tag::Height); }
  bool contains(int x, int y) const {
    return x >= left() && x < left() + width() && y >= top() && y < top() + height();
  }
  bool visible() const { return boolProp(tag::Visible); }
  bool enabled() const;
  void setEnabled(bool enabled);
  // 0: on no page; p + 1: on page p of the page panel named by initialParent.
  int tabPanelIndex() const { return intProp(tag::TabPanelIndex); }
  const std::string& initialParent() const { return stringProp(tag::InitialParent); }
  const std::string& helpTag() const { return stringProp(tag::HelpTag); }

 protected:
  // The tag that holds Enabled (a page panel has its own, at 32).
  virtual std::uint16_t enabledTag() const { return tag::Enabled; }
};

// The property table of a control class: what its layout records are
// encoded and decoded against.
PropertyTable propertyTableOf(ControlKind kind);

// Font entries, shared by the classes that draw text.
struct FontSpec {
  std::string family;
  int sizePx = 0;  // 0: the platform's default size
  bool bold = false;
  bool italic = false;
  bool underline = false;
};

class Rectangle : public RectControl {
 public:
  enum : std::uint16_t { FillColor = 32, BorderWidth = 33, TopLeftColor = 34, BottomRightColor = 35 };
  explicit Rectangle(Window& window);
  Colour fillColor() const { return colourProp(FillColor); }
  int borderWidth() const { return intProp(BorderWidth); }
  Colour topLeftColor() const { return colourProp(TopLeftColor); }
  Colour bottomRightColor() const { return colourProp(BottomRightColor); }
};

class PagePanel : public RectControl {
 public:
  enum : std::uint16_t { OwnEnabled = 32, Value = 33, PanelCount = 34 };
  explicit PagePanel(Window& window);
  // The page shown, counted from 0.
  int value() const { return intProp(Value); }
  void setValue(int page) { setProperty(Value, page); }
  int panelCount() const { return intProp(PanelCount); }

 protected:
  std::uint16_t enabledTag() const override { return OwnEnabled; }
};

class Slider : public RectControl {
 public:
  enum : std::uint16_t { Minimum = 32, Value = 33, Maximum = 34, LineStep = 35, PageStep = 36, LiveScroll = 37 };
  explicit Slider(Window& window);
  int value() const { return intProp(Value); }
  // Clamps into Minimum..Maximum; a change raises ValueChanged.
  void setValue(int value) { setProperty(Value, value); }
  int minimum() const { return intProp(Minimum); }
  int maximum() const { return intProp(Maximum); }
  int lineStep() const { return intProp(LineStep); }
  int pageStep() const { return intProp(PageStep); }

 protected:
  std::optional<PropValue> normalise(std::uint16_t tag, PropValue value) const override;
  void propertyChanged(std::uint16_t tag) override;
  void recordApplied() override;

 private:
  int clamped(int value) const;
};

class StaticText : public RectControl {
 public:
  // clang-format off
  enum : std::uint16_t {
    Text = 32, Caption = 33, TextAlign = 34, TextColor = 35, TextFont = 36, TextSize = 37, Bold = 38,
    Italic = 39, Underline = 40, MultiLine = 41, DataSource = 42, DataField = 43,
  };
  // clang-format on
  explicit StaticText(Window& window);
  const std::string& text() const { return stringProp(Text); }
  void setText(std::string text) { setProperty(Text, std::move(text)); }
  int textAlign() const { return intProp(TextAlign); }  // 0 left, 1 centre, 2 right
  Colour textColor() const { return colourProp(TextColor); }
  bool multiLine() const { return boolProp(MultiLine); }
  FontSpec font() const;
};

class PushButton : public RectControl {
 public:
  // clang-format off
  enum : std::uint16_t {
    Caption = 32, Default = 33, Cancel = 34, TextFont = 35, TextSize = 36, Bold = 37, Italic = 38, Underline = 39,
  };
  // clang-format on
  explicit PushButton(Window& window);
  const std::string& caption() const { return stringProp(Caption); }
  bool isDefault() const { return boolProp(Default); }
  void setDefault(bool isDefault) { setProperty(Default, isDefault); }
  FontSpec font() const;
  // A click as the user makes it: raises Action when the button is enabled.
  void click();
};

class Separator : public RectControl {
 public:
  explicit Separator(Window& window);
};

class BevelButton : public RectControl {
 public:
  // clang-format off
  enum : std::uint16_t {
    Caption = 32, CaptionAlign = 33, CaptionPlacement = 34, CaptionDelta = 35, Icon = 36, IconAlign = 37,
    IconDX = 38, IconDY = 39, Bevel = 40, HasMenu = 41, Value = 42, MenuValue = 43, ButtonType = 44,
    AcceptFocus = 45, TextFont = 46, TextSize = 47, Bold = 48, Italic = 49, Underline = 50,
  };
  // clang-format on
  explicit BevelButton(Window& window);
  const std::string& caption() const { return stringProp(Caption); }
  // The pressed state of a toggle button.
  bool value() const { return boolProp(Value); }
  void setValue(bool value) { setProperty(Value, value); }
  int buttonType() const { return intProp(ButtonType); }  // 0 push, 1 toggle
  int bevel() const { return intProp(Bevel); }
  int captionPlacement() const { return intProp(CaptionPlacement); }
  // Hands back the very picture object that was set.
  const PictureRef& icon() const { return icon_; }
  void setIcon(PictureRef icon);
  FontSpec font() const;
  // A click as the user makes it: a toggle button flips its own Value first,
  // then Action is raised.
  void click();

 private:
  PictureRef icon_;
};

class PopupMenu : public RectControl {
 public:
  // clang-format off
  enum : std::uint16_t {
    TextFont = 32, TextSize = 33, Bold = 34, Italic = 35, Underline = 36, ListCount = 37, ListIndex = 38,
    Text = 39, InitialValue = 40, DataSource = 41, DataField = 42,
  };
  // clang-format on
  explicit PopupMenu(Window& window);
  const std::vector<std::string>& items() const { return items_; }
  int listCount() const { return static_cast<int>(items_.size()); }
  int listIndex() const { return intProp(ListIndex); }
  // An index outside the items is ignored: the selection stays, no event.
  void setListIndex(int index) { setProperty(ListIndex, index); }
  // The selected item's text; empty when nothing is selected.
  std::string text() const;
  FontSpec font() const;
  PropValue property(std::uint16_t tag) const override;

 protected:
  std::optional<PropValue> normalise(std::uint16_t tag, PropValue value) const override;
  void propertyChanged(std::uint16_t tag) override;

 private:
  std::vector<std::string> items_;
};

class Canvas : public RectControl {
 public:
  // clang-format off
  enum : std::uint16_t { Graphics = 32, Backdrop = 33, AcceptFocus = 34, AcceptTabs = 35, UseFocusRing = 36,
                         EraseBackground = 37 };
  // clang-format on
  explicit Canvas(Window& window);
  const PictureRef& backdrop() const { return backdrop_; }
  void setBackdrop(PictureRef picture);

 private:
  PictureRef backdrop_;
};

class Scheduler;

// A timer held by a window: Mode 0 is off, 1 fires once. A firing sets Mode
// to 0 before Action runs; setting Mode 0 cancels a pending firing.
class Timer : public Control {
 public:
  enum : std::uint16_t { Mode = 0, Period = 1, TimerEnabled = 2, TimerImp = 3, TimerIndex = 4, OwnerWindow = 5 };
  explicit Timer(Window& window);
  ~Timer() override;

  int mode() const { return intProp(Mode); }
  void setMode(int mode) { setProperty(Mode, mode); }
  int periodMs() const { return intProp(Period); }
  void setPeriod(int periodMs) { setProperty(Period, periodMs); }

 protected:
  void propertyChanged(std::uint16_t tag) override;

 private:
  friend class Scheduler;
  Scheduler& scheduler() const;
  // Scheduler state: when it was armed and when it is due, in nanoseconds of
  // the platform clock.
  bool armed_ = false;
  std::int64_t armedAtNs_ = 0;
  std::int64_t dueNs_ = 0;
  std::uint64_t armSerial_ = 0;
};

}  // namespace plat
