// Shared by the Qt tests of the staff and report screens: a client session
// logged in to the real server (the session globals set as the main window
// sets them), records stored over it, a script that answers the next
// modal dialogs one after another, and clicks on a window's controls. The
// tests start from the program's own wiring (HALVENOR_CLIENT_TEST_MAIN).
#pragma once

#include <QAbstractItemView>
#include <QString>
#include <QStringList>
#include <QTest>
#include <functional>
#include <memory>
#include <vector>

#include "client/program/client_test_support.h"
#include "client/shell/server_requests.h"
#include "client/shell/server_session.h"
#include "client/shell/session_globals.h"
#include "common/dialogs/cp950_codec.h"
#include "service/protocol.h"
#include "tests/support/gui_test_support.h"

namespace staff_test {

// Logs `session` in to the server on `port` as `id`; sets currentEmployee,
// employeeName and clinicName as the main window does. False when the
// login or the fetch of the employee failed.
inline bool logIn(ServerSession& session, int port, const QString& id, const QString& password) {
  if (!session.connectTo(QStringLiteral("127.0.0.1:%1").arg(port), 1, 0)) return false;
  ServerReply reply = exchangeLogin(session, LoginRequest{13, 0, requestText(id), requestText(password)});
  LoginResult login;
  reply.readPart(login);
  int32_t oid = login.answer;
  if (oid < 0) return false;
  clinicName = fromCp950(login.clinicName);
  ServerReply fetched = fetchRecord(session, QStringLiteral("Employee"), oid);
  if (fetched.readInt32() != statusOk) return false;
  setCurrentEmployee(std::move(fetched), oid);
  employeeName = fromCp950(currentEmployee.name);
  return true;
}

// Stores `record` in `table` with the extras `extras` appends; the reply
// (the new oid, or a failure status).
template <class T>
int32_t insertRecord(ServerSession& session, const char* table, const T& record,
                     const std::function<void(ServerSession&)>& extras = {}) {
  beginInsert(session, QString::fromLatin1(table));
  session.appendRecord(record);
  if (extras) extras(session);
  return session.exchange(cmdInsert).readInt32();
}

// A new employee `id` with every right, password "PW"; its oid.
inline int32_t insertEmployee(ServerSession& session, const char* id, const char* name) {
  Employee employee;
  employee.id = id;
  employee.name = name;
  employee.password = "PW";
  employee.permission = 0x7F;
  employee.insertPermission = employee.updatePermission = employee.deletePermission = 0x3F;
  return insertRecord(session, "Employee", employee);
}

// A staff message from the session's employee to `to` (0: everybody).
inline int32_t insertMessage(ServerSession& session, const std::string& text, int32_t to) {
  EmpMsg message;
  message.message = text.c_str();
  message.fromEmployee = dbReference<Employee>(oid_t(currentEmployee.oid));
  message.toEmployee = dbReference<Employee>(oid_t(to));
  return insertRecord(session, "EmpMsg", message);
}

// The staff screens' scripts count a form shown again after a refused save
// as the next dialog: their watcher starts once each action has run.
struct DialogScript {
  static std::shared_ptr<halvenor_test::DialogScript> start(std::vector<halvenor_test::DialogAction> steps) {
    return halvenor_test::DialogScript::start(std::move(steps),
                                              halvenor_test::DialogScript::Watch::afterAction);
  }
};

// Double-clicks row `row` of `view` (its first cell), as a person does.
inline void doubleClickRow(QAbstractItemView* view, int row) {
  QPoint at = view->visualRect(view->model()->index(row, 0)).center();
  // The double-click event follows a click, as a mouse sends them.
  QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, at);
  QTest::mouseDClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, at);
}

// Clicks the window's button of object name `name`.
inline void click(const QObject* window, const char* name) {
  halvenor_test::child<QAbstractButton>(window, name)->click();
}

// The dialog `dialog` as the window class it must be; null otherwise.
template <class Form>
Form* as(QWidget* dialog) {
  return qobject_cast<Form*>(dialog);
}

}  // namespace staff_test
