/*
 * Ties event names to handlers on a control and runs them. Raising an event looks its binding up
 * by name and passes through runHandler, which notes the handler's name if it throws and lets the
 * exception go on to the caller.
 */
#include "platform/core/control.h"

#include <exception>

#include "platform/core/platform.h"
#include "platform/core/window.h"

namespace plat {

std::string_view kindName(ControlKind kind) {
  switch (kind) {
    case ControlKind::Rectangle: return "Rectangle";
    case ControlKind::PagePanel: return "PagePanel";
    case ControlKind::Slider: return "Slider";
    case ControlKind::StaticText: return "StaticText";
    case ControlKind::PushButton: return "PushButton";
    case ControlKind::Separator: return "Separator";
    case ControlKind::BevelButton: return "BevelButton";
    case ControlKind::PopupMenu: return "PopupMenu";
    case ControlKind::Canvas: return "Canvas";
    case ControlKind::Timer: return "Timer";
  }
  return "?";
}

Control::Control(Window& window, ControlKind kind, PropertyTable table)
    : PropertyObject(table), window_(window), kind_(kind) {}

// An event has at most one handler: binding it again replaces both the handler and its name in
// place.
void Control::bind(std::string_view event, Handler handler, std::string handlerName) {
  assertOnEventLoop();
  for (auto& b : bindings_) {
    if (b.event == event) {
      b.handler = std::move(handler);
      b.handlerName = std::move(handlerName);
      return;
    }
  }
  bindings_.push_back({std::string(event), std::move(handlerName), std::move(handler)});
}

bool Control::isBound(std::string_view event) const {
  for (const auto& b : bindings_)
    if (b.event == event) return true;
  return false;
}

// False can mean that nothing is bound or that the handler itself answered false; isBound tells
// the two apart.
bool Control::raise(std::string_view event, int x, int y) {
  for (const auto& b : bindings_) {
    if (b.event != event) continue;
    // Copy: the handler may rebind or close the window it runs in.
    const Handler handler = b.handler;
    // The name is copied too, as a rebinding inside the handler would change the string that
    // runHandler still needs if it throws.
    const std::string name = b.handlerName;
    return runHandler(handler, Event{window_, this, x, y, {}}, name);
  }
  return false;
}

bool runHandler(const Handler& handler, const Event& event, std::string_view handlerName) {
  try {
    return handler(event);
  } catch (...) {
    // The innermost handler is the one to blame; outer ones pass it on.
    noteFailingHandler(handlerName);
    throw;
  }
}

}  // namespace plat
