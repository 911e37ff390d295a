// Help pages: each window's help action opens its page with the desktop's
// default program for it.
//
// A page is looked for under the folder the program names (its working
// directory, or the server's database folder) first, then beside the
// program itself, where the build puts the pages: a program started from
// another folder still finds them.
//
// Thread-safety: GUI thread only.
#pragma once

#include <QString>

class QWidget;

// The path of the page `relative` (e.g. "client_help/index.htm") under
// `folder`, else beside the running program; "" when neither has it.
QString findHelpPage(const QString& folder, const QString& relative);

// Opens the page findHelpPage finds; false when there is none or no
// program took it. showHelpPage tells of either in a message box over
// `owner` ("找不到說明檔案 <relative>.", "無法開啟說明檔案 <relative>.");
// openHelpPageIfPresent, for pages opened unasked (on a first start), says
// nothing.
bool showHelpPage(const QString& folder, const QString& relative, QWidget* owner);
bool openHelpPageIfPresent(const QString& folder, const QString& relative);
