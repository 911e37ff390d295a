// Plugs the client's screens into the main window's modules (see
// client/shell/module_screens.h). Each screen library adds its openers
// here as it comes; a module left out says that its screen is not
// available yet.
#pragma once

void registerClientScreens();
