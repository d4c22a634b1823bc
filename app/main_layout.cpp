/*
 * Supplies the main window's size, colours and title as one shared record, together with an empty
 * control list.
 */
#include "app/layouts.h"

namespace app {

using namespace records;

const WindowRecord& mainWindowRecord() {
  // Built on the first call and then shared by reference, so callers must not expect a copy of
  // their own.
  static const WindowRecord record{
      .placement = 2, .width = 805, .height = 390, .frame = 0, .composite = true,
      .hasBackColor = true, .backColor = rgb(0xA0A0A0), .title = "Kelbrint QV418",
      .resizeable = false, .maximizeButton = false, .minimizeButton = false,
  };
  return record;
}

std::vector<ControlSpec> mainWindowControls() { return {}; }

}  // namespace app
