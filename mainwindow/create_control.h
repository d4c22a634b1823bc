#pragma once
// The one way every window builds a control: create it through the window,
// add it under its name, give it the picture no record can hold, apply its
// record, and only then bind its events. So applying a record runs no handler.

#include <string_view>
#include <vector>

#include "mainwindow/records.h"
#include "platform/core/window.h"

namespace mainwindow {

// The picture set by code before the record: the unlit lamp as a step
// button's icon or as a position light's backdrop.
enum class InitialPicture { None, LightOff };

struct ControlSpec {
  records::ControlRecord record;
  std::vector<std::string_view> events;  // bound in this order
  InitialPicture picture = InitialPicture::None;
};

void createControl(plat::Window& window, const ControlSpec& spec);

}  // namespace mainwindow
