// The server's help pages.
#include "server/window/server_help_pages.h"

#include <stdio.h>

#include "common/dialogs/help_page.h"

const QStringList& serverHelpPages() {
  // Built once, on the first call, and kept for the program's life: the first-start page, then the
  // main window's page, then the backup pages in table order.
  static const QStringList pages = [] {
    QStringList all = {QLatin1String(firstStartHelpPage), QLatin1String(serverWindowHelpPage)};
    for (const char* page : backupFormHelpPages) all.append(QLatin1String(page));
    return all;
  }();
  return pages;
}

bool openServerHelpPage(const QString& root, const QString& page, QWidget* owner) {
  // A page outside the table is never opened; the call writes the page to the error stream and
  // returns false.
  if (!serverHelpPages().contains(page)) {
    fprintf(stderr, "HalvenorServer: no help page %s among the server's pages (server_help_pages.h); nothing opened\n",
            qPrintable(page));
    return false;
  }
  // With no owner to show a message over, the page is opened through openHelpPageIfPresent instead
  // of showHelpPage.
  if (owner == nullptr) return openHelpPageIfPresent(root, page);
  return showHelpPage(root, page, owner);
}
