/*
 * Turns a ControlSpec into a working control on a window. The record's kind selects the concrete
 * class, and the record's name is the key under which the control is added and then looked up
 * again for its picture, its properties and its events.
 */
#include "app/create_control.h"

#include "app/pictures.h"

namespace app {

namespace {

plat::Control& newControl(plat::Window& w, plat::ControlKind kind) {
  using K = plat::ControlKind;
  switch (kind) {
    case K::Rectangle: return w.newControl<plat::Rectangle>();
    case K::PagePanel: return w.newControl<plat::PagePanel>();
    case K::Slider: return w.newControl<plat::Slider>();
    case K::StaticText: return w.newControl<plat::StaticText>();
    case K::PushButton: return w.newControl<plat::PushButton>();
    case K::Separator: return w.newControl<plat::Separator>();
    case K::BevelButton: return w.newControl<plat::BevelButton>();
    case K::PopupMenu: return w.newControl<plat::PopupMenu>();
    case K::Canvas: return w.newControl<plat::Canvas>();
    case K::Timer: return w.newControl<plat::Timer>();
  }
  // Reached only if kind holds a value that none of the cases lists, such as a newly added
  // enumerator.
  throw std::logic_error("unknown control kind");
}

}  // namespace

void createControl(plat::Window& window, const ControlSpec& spec) {
  const std::string& name = records::nameOf(spec.record);
  window.addControl(name, newControl(window, records::kindOf(spec.record)));

  // The picture is set before the record is applied. A step button's spec takes the lamp as its
  // icon and a position light's canvas takes it as its backdrop; any other class throws, by which
  // time the control has already been added to the window.
  if (spec.picture == InitialPicture::LightOff) {
    plat::Control& c = window.control<plat::Control>(name);
    if (auto* button = dynamic_cast<plat::BevelButton*>(&c)) button->setIcon(lightoff());
    else if (auto* canvas = dynamic_cast<plat::Canvas*>(&c)) canvas->setBackdrop(lightoff());
    else throw std::logic_error(name + " cannot hold a lamp picture");
  }

  plat::applyRecord(window.control<plat::Control>(name), records::encode(spec.record), name);

  // Events are bound last, on a control that already has its properties; an empty list binds
  // nothing.
  for (std::string_view event : spec.events) window.bindEvent(window.control<plat::Control>(name), event);
}

}  // namespace app
