#pragma once
// Window: holds its controls by name in creation order (which is also their
// stacking order), binds their events to the handlers registered for its
// class by name, and takes the input that the view or a test hands it.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/controls.h"
#include "platform/core/errors.h"
#include "platform/core/picture.h"
#include "platform/core/property.h"

namespace plat {

class Platform;
class MenuItem;

// The handlers of one window class, by name: "control_Event" for control
// events ("runpattern_Action"), the bare event name for window events
// ("KeyDown", "Close", "Open", "MouseDown"). A family registers one routine
// under each of its names.
class HandlerTable {
 public:
  void add(std::string name, Handler handler);
  const Handler* find(std::string_view name) const;
  std::size_t size() const { return handlers_.size(); }

 private:
  std::map<std::string, Handler, std::less<>> handlers_;
};

PropertyTable windowPropertyTable();

class Window : public PropertyObject {
 public:
  // clang-format off
  enum : std::uint16_t {
    Visible = 0, Left = 1, Top = 2, Width = 3, Height = 4, Placement = 5, Title = 6, FullScreen = 7,
    MenuBarVisible = 8, CloseBox = 9, CloseButton = 10, GrowIcon = 11, Resizeable = 12, ZoomIcon = 13,
    MaximizeButton = 14, MinimizeButton = 15, Frame = 16, Composite = 17, LiveResize = 18, BackdropTag = 19,
    Graphics = 20, HasBackColor = 21, BackColor = 22, BalloonHelp = 23, MinWidth = 24, MinHeight = 25,
    MaxWidth = 26, MaxHeight = 27, MacProcId = 28,
  };
  // clang-format on

  Window(Platform& platform, std::string className);
  ~Window() override;

  Platform& platform() const { return platform_; }
  // The class name by which the implicit-instance accessor finds it.
  const std::string& className() const { return className_; }
  HandlerTable& handlers() { return handlers_; }

  // Raises the hooks Layout, CreateControls and AddMenuHandlers in this
  // order, then the Open events of the controls and of the window.
  void build();

  // ---- controls ----
  // Creates a control for this window; it is found by name once added.
  template <class C>
  C& newControl() {
    assertOnEventLoop();
    owned_.push_back(std::make_unique<C>(*this));
    return static_cast<C&>(*owned_.back());
  }
  // The same, for a class known only at run time (as a layout names it).
  Control& newControl(ControlKind kind);
  void addControl(std::string name, Control& control);
  Control* controlByName(std::string_view name) const;
  // The control of that name as its class; a missing one is a nil object.
  template <class C>
  C& control(std::string_view name) const {
    Control* c = controlByName(name);
    if (!c) throw NilObjectException("no control named " + std::string(name));
    C* typed = dynamic_cast<C*>(c);
    if (!typed) throw std::logic_error("control " + std::string(name) + " is not of the expected class");
    return *typed;
  }
  // In creation order, timers included.
  const std::vector<Control*>& controls() const { return controls_; }

  // Binds the control's event to the handler "name_Event" of this window's
  // class. A handler not registered yet leaves the event unbound, and the
  // binding is listed by missingBindings().
  void bindEvent(Control& control, std::string_view event);
  const std::vector<std::string>& missingBindings() const { return missingBindings_; }

  // Whether the control is on screen: its own Visible, its parents', and for
  // a control on a page panel, whether that page is the one shown.
  bool isShown(const RectControl& control) const;
  RectControl* parentOf(const RectControl& control) const;
  // The topmost shown control at a point of the content area (window
  // coordinates), or nil.
  RectControl* controlAt(int x, int y) const;

  // ---- input, as the view or a test delivers it ----
  // A mouse press that no native widget took: the topmost shown control at
  // the point that handles MouseDown gets it, else the window's MouseDown.
  // Buttons are clicked by pressing where they are.
  void pressAt(int x, int y);
  // A key went down (the keyboard state already holds it): the key's code,
  // if it has one here, its text, and whether it is the repeat of a held key.
  struct KeyPress {
    std::optional<int> code;
    std::string_view text;
    bool autoRepeat = false;
  };
  // KeyDown gets every key first. Of a key it leaves unhandled (it answers
  // false), Return, keypad Enter and Space, pressed with no modifier and not
  // repeating, then press the default button. Answers whether either acted.
  bool keyDown(const KeyPress& press);
  // The push button that Return presses: the topmost shown and enabled one
  // whose Default is set, or nil. A disabled default button never answers,
  // so with Run and Stop both default, whichever is enabled does.
  PushButton* defaultButton() const;

  // ---- window properties ----
  int width() const { return intProp(Width); }
  int height() const { return intProp(Height); }
  const std::string& title() const { return stringProp(Title); }
  bool visible() const { return boolProp(Visible); }
  bool resizeable() const { return boolProp(Resizeable); }
  bool maximizeButton() const { return boolProp(MaximizeButton); }
  bool minimizeButton() const { return boolProp(MinimizeButton); }
  // Where the window first appears: 0 where the window system puts it, 1
  // centred over the window in front, 2 centred on the screen.
  int placement() const { return intProp(Placement); }
  bool hasBackColor() const { return boolProp(HasBackColor); }
  Colour backColor() const { return colourProp(BackColor); }
  int minWidth() const { return intProp(MinWidth); }
  int minHeight() const { return intProp(MinHeight); }

  MenuItem* menuBar() const { return menuBar_; }
  void setMenuBar(MenuItem* menuBar);
  const PictureRef& backdrop() const { return backdrop_; }
  void setBackdrop(PictureRef picture);

  // Brings the window forward.
  void show();
  // Closes the window: raises Close, takes it off screen and out of the
  // implicit-instance lookup. The object lives on until the loop's next turn,
  // so a handler may close the window it runs in.
  void close();
  bool isOpen() const { return open_; }

  // Runs the window event's handler, if one is registered.
  bool raiseWindowEvent(std::string_view event, int x = 0, int y = 0, std::string_view text = {});

 protected:
  virtual void Layout() {}
  virtual void CreateControls() {}
  virtual void AddMenuHandlers() {}

 private:
  Platform& platform_;
  std::string className_;
  HandlerTable handlers_;
  std::vector<std::unique_ptr<Control>> owned_;
  std::vector<Control*> controls_;
  std::map<std::string, Control*, std::less<>> byName_;
  std::vector<std::string> missingBindings_;
  MenuItem* menuBar_ = nullptr;
  PictureRef backdrop_;
  bool open_ = true;
};

}  // namespace plat
