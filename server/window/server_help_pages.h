// The server's help pages, under the database's root path (the folder of
// its data file). The pages ship in the repository's docs/help/ (its
// server_help/ and help/ folders).
//
//   serverHelpPages()               every page the server's windows open,
//                                   relative to the root path: the one
//                                   table of them.
//   openServerHelpPage(root, page)  opens root/page with the desktop's
//                                   viewer when it exists; false when it
//                                   does not, or `page` is not in the
//                                   table (written to the error stream).
//
// Thread-safety: GUI thread only.
#pragma once

#include <QString>
#include <QStringList>

// Opened once, on the first start of a new database.
inline const char* const firstStartHelpPage = "help/index.htm";
// The main window's F1.
inline const char* const serverWindowHelpPage = "server_help/index.htm";
// The backup dialog's F1 opens these three, in this order.
inline const char* const backupFormHelpPages[] = {"help/BackupForm.htm", "help/install.htm",
                                                  "server_help/backup.htm"};

const QStringList& serverHelpPages();
bool openServerHelpPage(const QString& root, const QString& page);
