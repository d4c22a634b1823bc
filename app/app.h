#pragma once
// The application object and its two menu commands.

#include "platform/core/application.h"

namespace app {

class App : public plat::Application {};

// The registered application object; a nil object if there is none.
App& application();

// Menu handlers, registered by item name at start-up.
bool Aboutmenu_Action();
bool FileQuit_Action();

// Ends the event loop; the process exits with the code.
void Quit(int code);

}  // namespace app
