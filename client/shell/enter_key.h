// What Enter does in an edit of the client's dialogs: the key is swallowed
// (so the dialog's default button does not see it) and `handler` runs.
//
// Thread-safety: GUI thread only.
#pragma once

#include <functional>

class QWidget;

void onEnterKey(QWidget* edit, std::function<void()> handler);
