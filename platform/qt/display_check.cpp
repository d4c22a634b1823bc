#include "platform/qt/display_check.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <string_view>

namespace plat::qt {

DisplayCheck::DisplayCheck() {
  const char* qpa = std::getenv("QT_QPA_PLATFORM");
  if (qpa && *qpa && !std::string_view(qpa).starts_with("xcb")) return;
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) {
    missing_ = "no display (DISPLAY is not set): cannot show the windows";
    return;
  }
  // The same connection Qt's xcb platform would open.
  connection_ = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(connection_) != 0) {
    missing_ = "cannot open display " + std::string(display) + ": cannot show the windows";
    release();
  }
}

void DisplayCheck::release() {
  if (connection_) xcb_disconnect(connection_);
  connection_ = nullptr;
}

}  // namespace plat::qt
