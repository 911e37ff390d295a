// Telling of refused server replies.
#include "client/shell/reply_failure.h"

#include <stdio.h>

#include "common/dialogs/message_dialogs.h"

QString badReplyText() { return QStringLiteral("無法讀取資料: 伺服器的回覆有誤."); }

QString listRefusedText() { return QStringLiteral("無法讀取資料: 伺服器不執行這個查詢條件."); }

void logBadReply(const char* request, const ReplyProblem& problem) {
  // The two wordings let the error stream tell a server that turned the request down from a reply
  // the client turned down.
  if (problem.refusedByServer) {
    fprintf(stderr, "HalvenorClient: the server refused %s: %s\n", request, problem.reason.c_str());
    return;
  }
  fprintf(stderr, "HalvenorClient: refused the server's reply to %s: %s\n", request, problem.reason.c_str());
}

void reportBadReply(const char* request, const ReplyProblem& problem, QWidget* owner, const QString& shown) {
  logBadReply(request, problem);
  // A server's refusal always shows the list text, whatever `shown` holds; any other problem shows
  // `shown`, the bad-reply text by default.
  messageBox(problem.refusedByServer ? listRefusedText() : shown, owner);
}
