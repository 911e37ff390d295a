// The client's help pages and its updater, both found under
// startDirectory.
//
//   clientHelpPages()          the file names of every page a window of the
//                              client opens, under client_help/: the one
//                              table of them. The pages ship in the
//                              repository's docs/help/client_help/.
//   openHelpPage("index.htm")  opens startDirectory/client_help/index.htm
//                              with the desktop's viewer when the file
//                              exists; otherwise nothing. A name outside
//                              clientHelpPages() opens nothing and is
//                              written to the error stream.
//   startUpdater()             starts startDirectory/QuorUpdate when it
//                              exists (the program that brings a client
//                              of the server's protocol version); false
//                              when there is none or it cannot start.
//
// Thread-safety: GUI thread only.
#pragma once

#include <QString>
#include <QStringList>

const QStringList& clientHelpPages();
void openHelpPage(const QString& page);
bool startUpdater();

// The folder of the help pages under startDirectory.
inline const char* const clientHelpFolder = "client_help";
// The updater's file name under startDirectory.
inline const char* const updaterProgramName = "QuorUpdate";
