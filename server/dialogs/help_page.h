// Help pages: each window's help action opens its page with the desktop's
// default program for it, and does nothing when the page is missing.
//
// Thread-safety: GUI thread only.
#pragma once

#include <QString>

// Opens the file `path` when it exists; false when it does not or no
// program took it.
bool openHelpFile(const QString& path);
