// The check every editor makes before a typed text goes to the server.
// Texts travel and are stored as code page 950 bytes; a character that code
// page 950 has no form for would cut the text short on the way
// (ServerSession::appendText), so such a text is refused instead, naming
// its field, and nothing is sent.
//
// Thread-safety: GUI thread only.
#pragma once

#include <QString>

class QWidget;

// True when code page 950 has a form for every character of `text`.
bool isStorableText(const QString& text);

// What the refusal says: the field's label without its colon, then
// " 有不能儲存的文字." ("備註:" gives "備註 有不能儲存的文字.").
QString unstorableTextMessage(const QString& fieldLabel);

// Refuses the text of `field`: the message in a message box over `owner`,
// then the focus to `field`.
void refuseUnstorableText(QWidget* owner, const QString& fieldLabel, QWidget* field);
