#pragma once
// Every layout record the program holds, by window: the window's own record
// and its controls in creation order.

#include <vector>

#include "app/create_control.h"
#include "app/records.h"

namespace app {

const records::WindowRecord& aboutWindowRecord();
std::vector<ControlSpec> aboutControls();

const records::WindowRecord& mainWindowRecord();
std::vector<ControlSpec> mainWindowControls();

}  // namespace app
