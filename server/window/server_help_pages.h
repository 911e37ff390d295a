// The server's help pages, under the database's root path (the folder of
// its data file). The pages ship in the repository's docs/help/ (its
// server_help/ and help/ folders).
//
//   serverHelpPages()               every page the server's windows open,
//                                   relative to the root path: the one
//                                   table of them.
//   openServerHelpPage(root, page, owner)
//                                   opens root/page, else the page beside
//                                   the program (help_page.h), with the
//                                   desktop's viewer; false when neither
//                                   exists (told over `owner`; not when
//                                   `owner` is null, for the page opened
//                                   unasked on a first start), or `page` is
//                                   not in the table (written to the error
//                                   stream).
//
// Thread-safety: GUI thread only.
#pragma once

#include <QString>
#include <QStringList>

class QWidget;

// Opened once, on the first start of a new database.
inline const char* const firstStartHelpPage = "help/index.htm";
// The main window's F1.
inline const char* const serverWindowHelpPage = "server_help/index.htm";
// The backup dialog's F1 opens these three, in this order.
inline const char* const backupFormHelpPages[] = {"help/BackupForm.htm", "help/install.htm",
                                                  "server_help/backup.htm"};

const QStringList& serverHelpPages();
bool openServerHelpPage(const QString& root, const QString& page, QWidget* owner);
