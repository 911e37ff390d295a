// The editor kept open after an update another workstation got ahead of.
#include "client/shell/stale_record.h"

#include <QDialog>

#include "server/dialogs/message_dialogs.h"
#include "service/protocol.h"

QString typedWorkKeptText() { return QStringLiteral("你輸入的資料仍保留在視窗中."); }

QString loadStoredRecordQuestion() {
  return QStringLiteral("是否載入已儲存的記錄? (是: 以已儲存的記錄取代你輸入的資料; 否: 保留你輸入的資料)");
}

QString recordDeletedText() { return QStringLiteral("這記錄已被其他使用者刪除了, 不能更改."); }

bool keepTypedWork(QDialog& editor, int32_t status, const QString& changedText,
                   const std::function<void()>& loadStored) {
  if (status != statusVersionMismatch && status != statusNotFound) return false;
  // Asked over the editor's opener, between two showings of the editor:
  // the editor comes back, with the typed work or the loaded record, once
  // the answer is given.
  QWidget* owner = editor.parentWidget() != nullptr ? editor.parentWidget() : &editor;
  if (status == statusNotFound) {
    messageBox(recordDeletedText() + QStringLiteral("\n") + typedWorkKeptText() +
                   QStringLiteral(" 可複製後按 取消 關閉."),
               owner);
    return true;
  }
  if (yesNoBox(changedText + QStringLiteral("\n") + typedWorkKeptText() + QStringLiteral("\n") +
                   loadStoredRecordQuestion(),
               owner)) {
    loadStored();
  }
  return true;
}
