#pragma once
// Windows and controls belong to the event loop: every handler, timer and
// view update runs there, one at a time, so nothing in them is locked. The
// event loop's thread is the one that made the running platform. Their
// mutators check it in builds with asserts (a Debug build, and the test
// command's sanitizer builds); in the others the check is compiled out.

#include <cassert>

namespace plat {

// True on the running platform's thread, and wherever no platform runs.
bool onEventLoopThread();

inline void assertOnEventLoop() {
  assert(onEventLoopThread() && "a window or control was touched off the event loop's thread");
}

}  // namespace plat
