/*
 * Routes a window's events to handlers found by name, and its presses and keys to the right
 * control. build() runs the three hooks, then raises Open on the controls and last on the window
 * itself. A press searches the controls from the last added backwards, skips those not shown, and
 * falls to the window when nothing takes it. A key goes to the window's KeyDown handler first and
 * only then to the default button. Handlers must be registered before bindEvent() asks for them.
 */
#include "platform/core/window.h"

#include "platform/core/keyboard.h"
#include "platform/core/platform.h"

namespace plat {

namespace {

using enum PropType;

// clang-format off
const std::vector<PropertyDef> kWindowTable = {
    {0, "Visible", Boolean},          {1, "Left", Integer},
    {2, "Top", Integer},              {3, "Width", Integer},
    {4, "Height", Integer},           {5, "Placement", Integer},
    {6, "Title", String},             {7, "FullScreen", Boolean},
    {8, "MenuBarVisible", Boolean},   {9, "CloseBox", Boolean},
    {10, "CloseButton", Boolean},     {11, "GrowIcon", Boolean},
    {12, "Resizeable", Boolean},      {13, "ZoomIcon", Boolean},
    {14, "MaximizeButton", Boolean},  {15, "MinimizeButton", Boolean},
    {16, "Frame", Integer},           {17, "Composite", Boolean},
    {18, "LiveResize", Boolean},      {19, "Backdrop", Object},
    {20, "Graphics", Object},         {21, "HasBackColor", Boolean},
    {22, "BackColor", Colour},        {23, "BalloonHelp", String},
    {24, "MinWidth", Integer},        {25, "MinHeight", Integer},
    {26, "MaxWidth", Integer},        {27, "MaxHeight", Integer},
    {28, "MacProcId", Integer},       {29, "MouseCursor", Object},
    {30, "ControlCount", Integer, true}, {31, "FloaterProcess", String},
    {32, "MouseX", Integer, true},    {33, "MouseY", Integer, true},
    {34, "MacWindowPtr", Integer, true}, {35, "WinHWND", Integer, true},
    {36, "Handle", Integer, true},    {37, "DockItem", Object},
    {38, "MenuBar", Object},          {39, "Focus", Object},
    {40, "_mImp", Object},            {41, "_mControls", Object},
    {42, "_mMenuHandlers", Object},   {43, "_mControlList", Array},
    {44, "_mContentPane", Object},    {45, "_mFocusControl", Object},
    {46, "_mInitialControlsCreated", Integer, true},
};
// clang-format on

bool takesPresses(ControlKind kind) {
  // These kinds stop a press even without a MouseDown handler; the others let it reach what lies
  // beneath.
  switch (kind) {
    case ControlKind::BevelButton:
    case ControlKind::PushButton:
    case ControlKind::PopupMenu:
    case ControlKind::Slider: return true;
    default: return false;
  }
}

bool pressesDefaultButton(int keyCode) {
  return keyCode == key::Return || keyCode == key::KeypadEnter || keyCode == key::Space;
}

}  // namespace

PropertyTable windowPropertyTable() { return kWindowTable; }

void HandlerTable::add(std::string name, Handler handler) { handlers_[std::move(name)] = std::move(handler); }

const Handler* HandlerTable::find(std::string_view name) const {
  auto it = handlers_.find(name);
  return it == handlers_.end() ? nullptr : &it->second;
}

Window::Window(Platform& platform, std::string className)
    : PropertyObject(kWindowTable), platform_(platform), className_(std::move(className)) {}

Window::~Window() = default;

void Window::build() {
  Layout();
  CreateControls();
  AddMenuHandlers();
  // Loops over a copy, because an Open handler may add controls and so reallocate controls_. A
  // control added that way gets no Open from this loop.
  for (Control* c : std::vector<Control*>(controls_)) c->raise("Open");
  raiseWindowEvent("Open");
}

Control& Window::newControl(ControlKind kind) {
  using K = ControlKind;
  switch (kind) {
    case K::Rectangle: return newControl<Rectangle>();
    case K::PagePanel: return newControl<PagePanel>();
    case K::Slider: return newControl<Slider>();
    case K::StaticText: return newControl<StaticText>();
    case K::PushButton: return newControl<PushButton>();
    case K::Separator: return newControl<Separator>();
    case K::BevelButton: return newControl<BevelButton>();
    case K::PopupMenu: return newControl<PopupMenu>();
    case K::Canvas: return newControl<Canvas>();
    case K::Timer: return newControl<Timer>();
  }
  throw std::logic_error("unknown control kind");
}

void Window::addControl(std::string name, Control& control) {
  assertOnEventLoop();
  control.name_ = name;
  // If a name is added twice, lookup finds the later control, but both stay in controls_ and still
  // take input.
  byName_[std::move(name)] = &control;
  controls_.push_back(&control);
}

Control* Window::controlByName(std::string_view name) const {
  auto it = byName_.find(name);
  return it == byName_.end() ? nullptr : it->second;
}

void Window::bindEvent(Control& control, std::string_view event) {
  std::string handlerName = control.name() + "_" + std::string(event);
  // The lookup happens once, here. A handler registered later does not reach the control unless
  // bindEvent() runs again, and the name stays listed as missing.
  if (const Handler* h = handlers_.find(handlerName)) {
    control.bind(event, *h, std::move(handlerName));
  } else {
    missingBindings_.push_back(std::move(handlerName));
  }
}

RectControl* Window::parentOf(const RectControl& control) const {
  if (control.initialParent().empty()) return nullptr;
  // An unknown name, or a parent that is not a RectControl, gives null, so the control then counts
  // as having no parent.
  return dynamic_cast<RectControl*>(controlByName(control.initialParent()));
}

bool Window::isShown(const RectControl& control) const {
  const RectControl* c = &control;
  // Bounded walk: a malformed parent chain must not hang the view.
  for (std::size_t depth = 0; c && depth <= controls_.size(); ++depth) {
    if (!c->visible()) return false;
    const RectControl* parent = parentOf(*c);
    if (const auto* panel = dynamic_cast<const PagePanel*>(parent)) {
      // Index 0 belongs to every page. Other indexes count from 1 while the panel's value counts
      // from 0, so index 2 shows when value() is 1.
      if (c->tabPanelIndex() != 0 && c->tabPanelIndex() != panel->value() + 1) return false;
    }
    c = parent;
  }
  // A parent chain that loops also ends here, and counts as shown if no control on it failed a
  // test.
  return true;
}

RectControl* Window::controlAt(int x, int y) const {
  for (auto it = controls_.rbegin(); it != controls_.rend(); ++it) {
    auto* rc = dynamic_cast<RectControl*>(*it);
    if (rc && rc->contains(x, y) && isShown(*rc)) return rc;
  }
  return nullptr;
}

void Window::pressAt(int x, int y) {
  for (auto it = controls_.rbegin(); it != controls_.rend(); ++it) {
    auto* rc = dynamic_cast<RectControl*>(*it);
    if (!rc || !rc->contains(x, y) || !isShown(*rc)) continue;
    if (rc->isBound("MouseDown")) {
      // A disabled control still uses up the press, so it does not leak to a control underneath or
      // to the window.
      if (rc->enabled()) rc->raise("MouseDown", x, y);
      return;
    }
    if (takesPresses(rc->kind())) {
      // A slider or popup menu has no click to run here, yet the return below still ends the
      // search.
      if (auto* b = dynamic_cast<BevelButton*>(rc)) b->click();
      else if (auto* p = dynamic_cast<PushButton*>(rc)) p->click();
      return;
    }
    // Labels, panels and lights without a handler let the press through.
  }
  raiseWindowEvent("MouseDown", x, y);
}

bool Window::keyDown(const KeyPress& press) {
  if (raiseWindowEvent("KeyDown", 0, 0, press.text)) return true;
  // A held key's repeats would run and stop by turns: only its first press.
  if (!press.code || press.autoRepeat || !pressesDefaultButton(*press.code)) return false;
  // As in a dialog: with a modifier held the key is a command, not the
  // default button's (Shift also asks the key map where to save).
  const KeyboardState& keys = platform_.keyboard();
  for (int modifier :
       {key::Shift, key::RightShift, key::Control, key::RightControl, key::Option, key::RightOption, key::Command})
    if (keys.isDown(modifier)) return false;
  // Looked up after the KeyDown handler has run, so a change it made to which button is enabled
  // counts.
  PushButton* button = defaultButton();
  if (!button) return false;
  button->click();
  return true;
}

PushButton* Window::defaultButton() const {
  for (auto it = controls_.rbegin(); it != controls_.rend(); ++it) {
    auto* button = dynamic_cast<PushButton*>(*it);
    if (button && button->isDefault() && button->enabled() && isShown(*button)) return button;
  }
  return nullptr;
}

void Window::setMenuBar(MenuItem* menuBar) {
  menuBar_ = menuBar;
  // 38 is the MenuBar tag in kWindowTable. Unlike setBackdrop(), this notifies even when the value
  // is unchanged.
  notifyObserver(38);
}

void Window::setBackdrop(PictureRef picture) {
  assertOnEventLoop();
  if (picture == backdrop_) return;
  backdrop_ = std::move(picture);
  notifyObserver(BackdropTag);
}

void Window::show() {
  assertOnEventLoop();
  if (!open_) return;
  if (!visible()) setProperty(Visible, true);
  platform_.windowShown(*this);
}

void Window::close() {
  assertOnEventLoop();
  if (!open_) return;
  // Cleared before the handler runs, so a close() or show() called from inside it returns at once
  // and Close is raised only once.
  open_ = false;
  raiseWindowEvent("Close");
  platform_.windowClosed(*this);
}

bool Window::raiseWindowEvent(std::string_view event, int x, int y, std::string_view text) {
  const Handler* h = handlers_.find(event);
  if (!h) return false;
  // Runs from a copy, so a handler that registers another under its own name does not overwrite
  // the function being executed.
  const Handler handler = *h;
  return runHandler(handler, Event{*this, nullptr, x, y, text}, std::string(className_) + "." + std::string(event));
}

}  // namespace plat
