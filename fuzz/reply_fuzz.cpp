// Fuzz target for the client's reading of server replies: each input is
// taken as the body of a reply and read by every reader the client has for
// what it shows (reply_readers.h): the login reply, the get reply of each
// record the client fetches, a list page, the employee list, the
// staff-message page, rows of text cells, and the status of a status-only
// reply. Whatever arrives, a reader either refuses the reply or gives all
// of it within the limits a sound server keeps, never a crash, a leak or
// undefined behaviour. No window is made.
#include <stdlib.h>

#include <algorithm>
#include <vector>

#include "client/shell/oid_rows.h"
#include "client/shell/reply_readers.h"
#include "client/shell/server_reply.h"
#include "service/schema.h"

namespace {

// A fresh copy of the input, read from its start.
ServerReply replyOf(const unsigned char* data, size_t size) {
  WWWconnection message(WWWconnection::maxReplyLength);
  message.loadMessage(data, size);
  return ServerReply(message, true, true);
}

void require(bool condition) {
  if (!condition) abort();
}

template <class T>
void readRecordReplyOf(const unsigned char* data, size_t size) {
  ServerReply reply = replyOf(data, size);
  int32_t status = 0;
  T record;
  if (!readRecordReply(reply, status, record)) require(status != statusOk || reply.atEnd());
}

void readRows(const unsigned char* data, size_t size, int columns, size_t maxRows) {
  ServerReply reply = replyOf(data, size);
  std::vector<QStringList> rows;
  if (readTextRows(reply, columns, maxRows, rows)) return;
  require(rows.size() <= maxRows);
  for (const QStringList& row : rows) require(row.size() == columns && !row[0].isEmpty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
  {
    ServerReply reply = replyOf(data, size);
    LoginReplyContent login;
    if (!readLoginReply(reply, login) && login.answer == LoginAnswer::accepted) {
      require(login.employeeOid > 0 && reply.atEnd());
    }
  }
  readRecordReplyOf<Employee>(data, size);
  readRecordReplyOf<EmpMsg>(data, size);
  {
    // The records the editors fetch, one after another in one reply, then
    // child rows, and the check that an editor took the whole reply.
    ServerReply reply = replyOf(data, size);
    Patient patient;
    Drug drug;
    Label label;
    Ill ill;
    Booking booking;
    Checking checking;
    readRecordFrom(reply, patient);
    readRecordFrom(reply, drug);
    readRecordFrom(reply, label);
    readRecordFrom(reply, ill);
    readRecordFrom(reply, booking);
    readRecordFrom(reply, checking);
    std::vector<QStringList> rows;
    readTextRows(reply, 3, 100, rows);
    wholeRecordReply(reply);
  }
  for (int columns : {1, 3, 8}) readRows(data, size, columns, 50);
  for (int32_t start : {0, 25}) {
    ServerReply reply = replyOf(data, size);
    ListPage page;
    bool refused = bool(readListPage(reply, 8, start, page));
    if (!refused) {
      require(page.total >= 0 && page.rows.size() <= maxPageRows);
      require(int64_t(page.rows.size()) <= std::max<int64_t>(0, int64_t(page.total) - start));
      for (const QStringList& row : page.rows) require(row.size() == 8);
    }
    // The same page read into grid rows that held another page (longer
    // and shorter cells, more rows than most pages) reads the same.
    ServerReply again = replyOf(data, size);
    std::vector<GridRow> rows(
        30, GridRow{7, {QStringLiteral("an earlier, longer cell"), QString(), QStringLiteral("x")}});
    int32_t total = -1;
    require(bool(readListPage(again, 8, start, total, rows)) == refused);
    if (!refused) require(total == page.total && rows.size() == page.rows.size());
    for (size_t r = 0; !refused && r < rows.size(); r++) {
      require(rows[r].oid == recordIdFromText(page.rows[r][0]) && rows[r].cells == page.rows[r].mid(1));
    }
  }
  {
    ServerReply reply = replyOf(data, size);
    std::vector<EmployeeListRow> employees;
    if (!readEmployeeList(reply, employees)) require(employees.size() <= size_t(maxEmployees));
  }
  {
    ServerReply reply = replyOf(data, size);
    MessagePage page;
    if (!readMessagePage(reply, 0, page)) {
      require(page.total >= 0 && int64_t(page.messages.size()) <= page.total);
      for (const QStringList& employee : page.online) require(employee.size() == 2);
    }
  }
  {
    ServerReply reply = replyOf(data, size);
    int32_t status = reply.readStatus();
    if (size < 4) require(status == statusFailed);
  }
  return 0;
}
