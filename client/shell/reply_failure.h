// Telling of a server reply the client refused (reply_readers.h): the
// error stream gets which request and why, the user a message box.
//
// Thread-safety: GUI thread only.
#pragma once

#include <QString>

#include "client/shell/reply_readers.h"

class QWidget;

// "無法讀取資料: 伺服器的回覆有誤.": what a screen shows when a reply it
// asked for is not one a sound server sends.
QString badReplyText();

// Writes "HalvenorClient: refused the server's reply to <request>:
// <reason>" to the error stream.
void logBadReply(const char* request, const ReplyProblem& problem);

// logBadReply, then `shown` in a message box over `owner`.
void reportBadReply(const char* request, const ReplyProblem& problem, QWidget* owner,
                    const QString& shown = badReplyText());
