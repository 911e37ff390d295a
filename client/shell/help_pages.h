// The client's help pages and its updater, both found under
// startDirectory.
//
//   clientHelpPages()          the file names of every page a window of the
//                              client opens, under client_help/: the one
//                              table of them. The pages ship in the
//                              repository's docs/help/client_help/.
//   openHelpPage("index.htm")  opens startDirectory/client_help/index.htm,
//                              else client_help/index.htm beside the
//                              program (help_page.h), with the desktop's
//                              viewer; when neither exists a message box
//                              over the active window names the page. A
//                              name outside clientHelpPages() opens
//                              nothing and is written to the error stream.
//   openHelpPageUnasked(page)  the same without the message, for a page
//                              opened on a first start.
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
void openHelpPageUnasked(const QString& page);
bool startUpdater();

// The folder of the help pages under startDirectory.
inline const char* const clientHelpFolder = "client_help";
// The updater's file name under startDirectory.
inline const char* const updaterProgramName = "QuorUpdate";
