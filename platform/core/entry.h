#pragma once
// The program's entry, defined by the program: the start-up steps, ending in
// the event loop. The platform's main() calls it; an exception that escapes
// it ends the process with status 1 after a message on standard error.

namespace plat {
class Platform;
}

namespace app {
// Returns the process's exit status.
int Main(plat::Platform& platform);
}  // namespace app
