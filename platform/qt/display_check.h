#pragma once
// Whether Qt will find a display, an X or a Wayland one, asked before the Qt
// application object is built: without one, Qt prints its own lines and
// aborts.

#include <optional>
#include <string>

struct xcb_connection_t;

namespace plat::qt {

// An X connection that asked stays open until release(), which the caller
// calls once Qt has its own: an X server with no other client resets when
// its last client leaves, and a connection made during the reset may be
// refused, which would be Qt's abort after all.
class DisplayCheck {
 public:
  DisplayCheck();
  ~DisplayCheck() { release(); }
  DisplayCheck(const DisplayCheck&) = delete;
  DisplayCheck& operator=(const DisplayCheck&) = delete;

  // Nullopt when a window system that Qt would try answers, in Qt's order
  // (or when QT_QPA_PLATFORM names a platform that needs no display, such as
  // offscreen); otherwise one line saying why the program cannot show its
  // windows, for each platform what is missing.
  const std::optional<std::string>& missing() const { return missing_; }
  void release();

 private:
  xcb_connection_t* connection_ = nullptr;
  std::optional<std::string> missing_;
};

}  // namespace plat::qt
