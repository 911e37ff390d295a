// The editor kept open after an update another workstation got ahead of.
#include "client/shell/stale_record.h"

#include <QDialog>
#include <QPoint>

#include "client/shell/reply_failure.h"
#include "client/shell/server_requests.h"
#include "common/dialogs/message_dialogs.h"
#include "service/protocol.h"

QString typedWorkKeptText() { return QStringLiteral("你輸入的資料仍保留在視窗中."); }

QString staleChoiceText() {
  return QStringLiteral("下表列出已儲存的資料與你輸入的資料不同的欄位: 可以用你輸入的資料取代已儲存的資料, "
                        "或載入已儲存的資料.");
}

QString recordDeletedText() { return QStringLiteral("這記錄已被其他使用者刪除了, 不能更改."); }

std::optional<StaleOutcome> keepTypedWork(QDialog& editor, int32_t status, const QString& changedText,
                                          const StoredRecordView& stored) {
  if (status != statusVersionMismatch && status != statusNotFound) return std::nullopt;
  // The editor, just closed by its save, is shown again where the user
  // left it, and the answer is asked over it: the user sees the work the
  // message speaks of.
  const QPoint where = editor.pos();
  editor.move(where);  // a placed window is not centred again
  editor.show();
  StaleOutcome outcome = StaleOutcome::showAgain;
  if (status == statusNotFound) {
    messageBox(recordDeletedText() + QStringLiteral("\n") + typedWorkKeptText() +
                   QStringLiteral(" 可複製後按 取消 關閉."),
               &editor);
  } else {
    FieldTexts storedFields;
    if (std::optional<int8_t> version = stored.fetch(storedFields)) {
      switch (askAboutStaleRecord(changedText + QStringLiteral("\n") + typedWorkKeptText() + QStringLiteral("\n") +
                                      staleChoiceText(),
                                  storedFields, formFieldTexts(editor), &editor)) {
        case TStaleRecordForm::saveTyped:
          stored.adoptVersion(*version);
          outcome = StaleOutcome::saveTyped;
          break;
        case TStaleRecordForm::loadStored:
          stored.load();
          break;
        case TStaleRecordForm::back:
          break;
      }
    }
  }
  // Hidden for a moment only: the opener's exec() shows it again, modal,
  // at the same place; shown modal only from hidden.
  editor.hide();
  editor.move(where);
  return outcome;
}

bool loadStoredRecord(ServerSession& session, const QString& table, int32_t oid, const std::string& recordName,
                      QWidget* owner, ServerReply& reply, const std::function<ReplyProblem(ServerReply&)>& fill) {
  reply = fetchRecord(session, table, oid);
  if (!reply.wasReceived()) {
    messageBox(lostConnectionText(), owner);
    return false;
  }
  const std::string request = "the fetch of " + recordName + " for an editor kept open";
  const QString notLoaded = QStringLiteral("無法載入已儲存的記錄.");
  int32_t status = reply.readInt32();
  if (reply.isMalformed()) {
    reportBadReply(request.c_str(), refusing(reply, {"the reply holds no status"}), owner, notLoaded);
    return false;
  }
  if (status != statusOk) {
    messageBox(recordDeletedText(), owner);
    return false;
  }
  if (ReplyProblem problem = fill(reply)) {
    reportBadReply(request.c_str(), problem, owner, notLoaded);
    return false;
  }
  return true;
}
