#include "platform/qt/display_check.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <string_view>

namespace plat::qt {

std::optional<std::string> missingDisplay() {
  const char* qpa = std::getenv("QT_QPA_PLATFORM");
  if (qpa && *qpa && !std::string_view(qpa).starts_with("xcb")) return std::nullopt;
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) return "no display (DISPLAY is not set): cannot show the windows";
  // The same connection Qt's xcb platform would open; closed again at once.
  xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
  const bool failed = xcb_connection_has_error(connection) != 0;
  xcb_disconnect(connection);
  if (failed) return "cannot open display " + std::string(display) + ": cannot show the windows";
  return std::nullopt;
}

}  // namespace plat::qt
