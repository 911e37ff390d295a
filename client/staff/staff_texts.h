// Texts and small helpers shared by the staff screens (employees and staff
// messages).
//
// Thread-safety: pure functions.
#pragma once

#include <QString>

// What the staff screens say when a typed text holds a character that
// code page 950 cannot store (the record is then not sent).
inline QString notCp950Text() { return QStringLiteral("文字含有不能儲存的字元, 請更改."); }

// `text` as the inside of a quoted literal of the server's query language:
// every apostrophe doubled, so a typed apostrophe is searched for, not
// read as the end of the literal.
inline QString queryLiteralText(QString text) { return text.replace(QLatin1Char('\''), QStringLiteral("''")); }

// Why the server refused to change or delete the last employee who can
// manage the staff (managesStaff, service/staff_manager.h): without one,
// nobody could ever add, change or delete a staff account again.
inline QString lastStaffManagerRightsText() {
  return QStringLiteral("不能更改: 這是最後一位可以管理員工資料的員工. 診所至少要有一位員工擁有「員工管理」的使用及更改權限, "
                        "請先把這些權限給另一位員工.");
}
inline QString lastStaffManagerDeleteText(const QString& loginId) {
  return QStringLiteral("無法刪除編號 '") + loginId +
         QStringLiteral("': 這是最後一位可以管理員工資料的員工. 診所至少要有一位員工擁有「員工管理」的使用及更改權限, "
                        "請先把這些權限給另一位員工.");
}
