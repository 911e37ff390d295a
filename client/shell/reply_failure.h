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

// "無法讀取資料: 伺服器不執行這個查詢條件.": what a list shows when the
// server answered that it does not run the list's condition.
QString listRefusedText();

// Writes "HalvenorClient: refused the server's reply to <request>:
// <reason>" to the error stream.
void logBadReply(const char* request, const ReplyProblem& problem);

// (A refusal by the server is written as "HalvenorClient: the server
// refused <request>: <reason>".)
// logBadReply, then `shown` in a message box over `owner`, or for a
// refusal by the server listRefusedText().
void reportBadReply(const char* request, const ReplyProblem& problem, QWidget* owner,
                    const QString& shown = badReplyText());
