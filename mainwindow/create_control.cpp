/*
 * Builds one control from its spec, looking it up in the window by the record's name at each step
 * after it is added.
 */
#include "mainwindow/create_control.h"

#include "mainwindow/pictures.h"

namespace mainwindow {

void createControl(plat::Window& window, const ControlSpec& spec) {
  const std::string& name = records::nameOf(spec.record);
  window.addControl(name, window.newControl(records::kindOf(spec.record)));

  if (spec.picture == InitialPicture::LightOff) {
    plat::Control& c = window.control<plat::Control>(name);
    // Icon and backdrop belong to different classes, so the cast picks the setter; any other kind
    // throws, with the control already added.
    if (auto* button = dynamic_cast<plat::BevelButton*>(&c)) button->setIcon(lightoff());
    else if (auto* canvas = dynamic_cast<plat::Canvas*>(&c)) canvas->setBackdrop(lightoff());
    else throw std::logic_error(name + " cannot hold a lamp picture");
  }

  plat::applyRecord(window.control<plat::Control>(name), records::encode(spec.record), name);

  for (std::string_view event : spec.events) window.bindEvent(window.control<plat::Control>(name), event);
}

}  // namespace mainwindow
