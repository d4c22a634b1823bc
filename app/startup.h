#pragma once
// Start-up, in its fixed order: the file types, the application object with
// the shared menu bar, the two menu handlers, the main window; then the loop.

#include <functional>
#include <string_view>

#include "platform/core/entry.h"

namespace app {

// Told the name of each start-up step as it begins (tests watch the order).
using StartupObserver = std::function<void(std::string_view step)>;

// Steps 1 to 6: everything before the event loop. Throws what a step throws.
void StartUp(const StartupObserver& observer = {});

// StartUp, then the event loop. An exception during start-up is reported on
// standard error and answers 1; otherwise the loop's quit code.
int Main(plat::Platform& platform, const StartupObserver& observer);

}  // namespace app
