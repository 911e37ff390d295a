// The client's help pages and its updater, both found under
// startDirectory.
//
//   openHelpPage("index.htm")  opens startDirectory/client_help/index.htm
//                              with the desktop's viewer when the file
//                              exists; otherwise nothing.
//   startUpdater()             starts startDirectory/QuorUpdate when it
//                              exists (the program that brings a client
//                              of the server's protocol version); false
//                              when there is none or it cannot start.
//
// Thread-safety: GUI thread only.
#pragma once

#include <QString>

void openHelpPage(const QString& page);
bool startUpdater();

// The updater's file name under startDirectory.
inline const char* const updaterProgramName = "QuorUpdate";
