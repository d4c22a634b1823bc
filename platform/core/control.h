#pragma once
// Control: the base of everything a window holds by name (the visible
// controls and the per-control timers), with its event bindings.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/property.h"

namespace plat {

class Window;
class Control;

// What a handler gets: the window that holds the control ("self"), the
// control that raised the event ("me", nil for a window event), and the
// event's arguments: a press position, or the text of a key.
struct Event {
  Window& window;
  Control* me = nullptr;
  int x = 0;
  int y = 0;
  std::string_view text;
};

// A handler's answer matters only for MouseDown and KeyDown (true: handled).
using Handler = std::function<bool(const Event&)>;

enum class ControlKind {
  Rectangle,
  PagePanel,
  Slider,
  StaticText,
  PushButton,
  Separator,
  BevelButton,
  PopupMenu,
  Canvas,
  Timer,
};

std::string_view kindName(ControlKind kind);

class Control : public PropertyObject {
 public:
  Control(Window& window, ControlKind kind, PropertyTable table);

  ControlKind kind() const { return kind_; }
  Window& window() const { return window_; }
  // The name the window holds it under; empty until it is added.
  const std::string& name() const { return name_; }

  // Binds one event to a handler; the handler's name is what the
  // unhandled-exception path reports.
  void bind(std::string_view event, Handler handler, std::string handlerName);
  bool isBound(std::string_view event) const;
  // Runs the handler bound to the event; answers false when none is bound.
  bool raise(std::string_view event, int x = 0, int y = 0);

 private:
  friend class Window;
  struct Binding {
    std::string event;
    std::string handlerName;
    Handler handler;
  };
  Window& window_;
  ControlKind kind_;
  std::string name_;
  std::vector<Binding> bindings_;
};

// Runs a handler, noting its name on the way out if it throws, so that the
// unhandled-exception path can say which handler failed.
bool runHandler(const Handler& handler, const Event& event, std::string_view handlerName);

}  // namespace plat
