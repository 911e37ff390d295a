// The readers of the server replies the client shows.
#include "client/shell/reply_readers.h"

#include <algorithm>
#include <functional>

#include "client/shell/oid_rows.h"
#include "common/dialogs/cp950_codec.h"

#include "service/protocol.h"
#include "service/schema.h"

namespace {

std::string number(long long value) { return std::to_string(value); }

// Rows may not outnumber what the count leaves from the page's start.
ReplyProblem checkPageSize(int32_t total, int32_t start, size_t rows) {
  // Worked in long long. For example, total 50 and start 40 leave 10; start -5 counts from 0 and
  // leaves 50; a start at or past the total leaves 0, so any row is too many.
  long long left = start < total ? (long long)total - std::max<int32_t>(start, 0) : 0;
  // With 10 left, a page of 12 rows is refused and a page of 10 passes.
  if ((long long)rows > left) {
    return {"the page holds " + number((long long)rows) + " rows, but the count " + number(total) +
            " leaves " + number(left) + " from row " + number(start)};
  }
  return {};
}

// The count that opens a list reply. A list the server does not run comes
// back as statusFailed in its place, followed by one empty cell for the
// rows and, for the staff-message list, one for the logged-in staff
// (`refusalCells` in all); anything else after it is a damaged reply.
ReplyProblem readCount(ServerReply& reply, int32_t& total, int refusalCells = 1) {
  PageCount count;
  reply.readPart(count);
  total = count.count;
  if (reply.isMalformed()) return {"the reply holds no count"};
  // statusFailed standing as the count marks the server's refusal; each following cell must read
  // as an empty text, or the reply is counted as damaged.
  if (total == statusFailed) {
    for (int i = 0; i < refusalCells; i++) {
      if (!reply.readText().isEmpty() || reply.isMalformed()) return {"the list's refusal is not followed by its empty cells"};
    }
    if (!reply.atEnd()) return {"bytes follow the list's refusal"};
    // The true flag marks refusedByServer, so refusing() leaves the connection open for this sound
    // answer.
    return {"the server refused to run the list", true};
  }
  // Any other negative count is refused; zero is an empty list.
  if (total < 0) return {"the count is " + number(total)};
  return {};
}

// The readers as reply_readers.h tells them, apart from telling the
// reply's session of a refusal (the public readers at the end do).

ReplyProblem takeLoginReply(ServerReply& reply, LoginReplyContent& content) {
  content = LoginReplyContent();
  // The employee's record comes along; the client fetches it afresh.
  LoginResult login;
  reply.readPart(login);
  int32_t status = login.answer;
  if (reply.isMalformed()) {
    // A read cut short is reported by the status it left: a positive one means the status came but
    // its record and clinic name did not.
    if (status <= 0) return {"the login reply holds no status"};
    return {"the login reply ends before its record and the clinic name"};
  }
  if (status == statusVersionMismatch) {
    content.answer = LoginAnswer::versionRefused;
    return {};
  }
  if (status == statusFailed) {
    content.answer = LoginAnswer::refused;
    // A refusal with nothing after it is a refused password, so refusalReason stays empty.
    if (reply.atEnd()) return {};
    LoginRefusalReason why;
    reply.readPart(why);
    if (reply.isMalformed() || !reply.atEnd()) return {"the login refusal is followed by bytes that are not its reason"};
    content.refusalReason = fromCp950(why.reason);
    return {};
  }
  // Any other non-positive status is refused. A positive one is the employee's record id, e.g.
  // status 17 gives accepted with employeeOid 17.
  if (status <= 0) return {"the login reply's status is " + number(status)};
  if (!reply.atEnd()) return {"bytes follow the login reply's clinic name"};
  content.answer = LoginAnswer::accepted;
  content.employeeOid = status;
  content.clinicName = fromCp950(login.clinicName);
  return {};
}

ReplyProblem takeWholeRecordReply(const ServerReply& reply) {
  if (reply.isMalformed()) return {"the record or its rows end early"};
  if (!reply.atEnd()) return {"bytes follow the record and its rows"};
  return {};
}

// Rows of `columns` texts up to the empty cell that closes them, at most
// `maxRows`: `readRow(n)` reads the rest of row n (from 0) after its first
// text, which it finds in `first`. `count`: the rows read whole.
template <class ReadRow>
ReplyProblem takeRows(ServerReply& reply, int columns, size_t maxRows, QString& first, size_t& count,
                      ReadRow readRow) {
  count = 0;
  for (;;) {
    // Each row's first text goes into `first`; an empty one is the cell that closes the rows.
    reply.readText(first);
    if (reply.isMalformed()) return {"the rows end without the empty cell that closes them"};
    if (first.isEmpty()) return {};
    // Tested only after the closing cell, so exactly maxRows rows followed by the empty cell pass,
    // and only a further non-empty first cell is refused.
    if (count == maxRows) return {"more than " + number((long long)maxRows) + " rows"};
    readRow(count);
    if (reply.isMalformed()) {
      // count is still 0-based here, so +1 names the row as people count it.
      return {"row " + number((long long)count + 1) + " ends before its " + number(columns) + " cells"};
    }
    count++;
  }
}

ReplyProblem takeTextRows(ServerReply& reply, int columns, size_t maxRows, std::vector<QStringList>& rows) {
  rows.clear();
  QString first;
  size_t count = 0;
  return takeRows(reply, columns, maxRows, first, count, [&](size_t) {
    QStringList row;
    row.reserve(columns);
    row.append(first);
    for (int c = 1; c < columns; c++) row.append(reply.readText());
    // A row cut short is not kept, so `rows` holds only whole rows.
    if (!reply.isMalformed()) rows.push_back(std::move(row));
  });
}

ReplyProblem readCountAndRows(ServerReply& reply, int32_t start, int32_t& total, size_t& rows,
                              const std::function<ReplyProblem(size_t&)>& readRows) {
  // The order matters: the count first, then the rows, then their number against the count, and
  // last no bytes after the page.
  if (ReplyProblem problem = readCount(reply, total)) return problem;
  if (ReplyProblem problem = readRows(rows)) return problem;
  if (ReplyProblem problem = checkPageSize(total, start, rows)) return problem;
  if (!reply.atEnd()) return {"bytes follow the page"};
  return {};
}

ReplyProblem takeListPage(ServerReply& reply, int columns, int32_t start, ListPage& page) {
  page = ListPage();
  size_t count = 0;
  return readCountAndRows(reply, start, page.total, count, [&](size_t& read) {
    ReplyProblem problem = takeTextRows(reply, columns, maxPageRows, page.rows);
    // The rows kept, all whole ones, are what checkPageSize measures.
    read = page.rows.size();
    return problem;
  });
}

// The page's strings go into those of `rows` where they fit: a screen that
// shows page after page allocates no cell once its spare rows are grown.
ReplyProblem takeGridPage(ServerReply& reply, int columns, int32_t start, int32_t& total,
                          std::vector<GridRow>& rows) {
  total = 0;
  QString first;
  size_t count = 0;
  ReplyProblem problem = readCountAndRows(reply, start, total, count, [&](size_t& read) {
    return takeRows(reply, columns, maxPageRows, first, read, [&](size_t n) {
      // `rows` grows only when this page is longer than any before it; each row it already holds
      // is reused.
      if (n == rows.size()) rows.emplace_back();
      GridRow& row = rows[n];
      row.oid = recordIdFromText(first);
      // The first text is the oid, so a row keeps columns - 1 cells; max keeps a columns of 0 from
      // giving a negative size.
      row.cells.resize(std::max(columns - 1, 0));
      for (QString& cell : row.cells) reply.readText(cell);
    });
  });
  // Trims to the rows read whole: with 40 spare rows and a page of 12, `rows` ends with 12; on a
  // problem, with those read before it.
  rows.resize(count);
  return problem;
}

ReplyProblem takeEmployeeList(ServerReply& reply, std::vector<EmployeeListRow>& employees) {
  employees.clear();
  int32_t count = 0;
  if (ReplyProblem problem = readCount(reply, count)) return problem;
  // Checked before the loop, so a huge count never drives it.
  if (count > maxEmployees) {
    return {"the list counts " + number(count) + " employees, more than " + number(maxEmployees)};
  }
  for (int32_t i = 0; i < count; i++) {
    EmployeeListEntry entry;
    reply.readPart(entry);
    // The row is built before the malformed test and is dropped when the entry ended early.
    EmployeeListRow row{entry.oid, fromCp950(entry.id), fromCp950(entry.name)};
    if (reply.isMalformed()) {
      return {"the list ends after " + number(i) + " of its " + number(count) + " employees"};
    }
    employees.push_back(std::move(row));
  }
  // After exactly `count` employees, an empty text must close the list.
  QString end = reply.readText();
  if (reply.isMalformed() || !end.isEmpty()) return {"the " + number(count) + " employees are not followed by the empty cell that closes them"};
  if (!reply.atEnd()) return {"bytes follow the " + number(count) + " employees"};
  return {};
}

ReplyProblem takeMessagePage(ServerReply& reply, int32_t start, MessagePage& page) {
  page = MessagePage();
  // Two refusal cells here: one for the messages, one for the logged-in staff.
  if (ReplyProblem problem = readCount(reply, page.total, 2)) return problem;
  for (;;) {
    MessageListRow row;
    row.oid = reply.readText();
    if (reply.isMalformed()) return {"the messages end without the empty cell that closes them"};
    // An empty oid is the cell that closes the messages.
    if (row.oid.isEmpty()) break;
    if (page.messages.size() == maxPageRows) return {"more than " + number((long long)maxPageRows) + " messages"};
    MessageListEntry entry;
    reply.readPart(entry);
    row.stamp = entry.stamp;
    row.sender = fromCp950(entry.sender);
    row.addressee = fromCp950(entry.addressee);
    row.text = fromCp950(entry.text);
    if (reply.isMalformed()) {
      return {"message " + number((long long)page.messages.size() + 1) + " ends early"};
    }
    page.messages.push_back(std::move(row));
  }
  // The messages are measured against the count before the staff rows are read.
  if (ReplyProblem problem = checkPageSize(page.total, start, page.messages.size())) return problem;
  // The staff come as rows of two texts, at most maxEmployees of them; their reason is prefixed to
  // say which part failed.
  if (ReplyProblem problem = takeTextRows(reply, 2, size_t(maxEmployees), page.online)) {
    return {"the logged-in staff: " + problem.reason};
  }
  if (!reply.atEnd()) return {"bytes follow the logged-in staff"};
  return {};
}

}  // namespace

ReplyProblem refusing(const ServerReply& reply, ReplyProblem problem) {
  // Only a problem the client found calls refuse(), which runs the session's hook; a server
  // refusal keeps the connection.
  if (problem && !problem.refusedByServer) reply.refuse();
  return problem;
}

ReplyProblem readLoginReply(ServerReply& reply, LoginReplyContent& content) {
  return refusing(reply, takeLoginReply(reply, content));
}

ReplyProblem wholeRecordReply(const ServerReply& reply) {
  return refusing(reply, takeWholeRecordReply(reply));
}

ReplyProblem readTextRows(ServerReply& reply, int columns, size_t maxRows, std::vector<QStringList>& rows) {
  return refusing(reply, takeTextRows(reply, columns, maxRows, rows));
}

ReplyProblem readListPage(ServerReply& reply, int columns, int32_t start, ListPage& page) {
  return refusing(reply, takeListPage(reply, columns, start, page));
}

ReplyProblem readListPage(ServerReply& reply, int columns, int32_t start, int32_t& total,
                          std::vector<GridRow>& rows) {
  return refusing(reply, takeGridPage(reply, columns, start, total, rows));
}

ReplyProblem readEmployeeList(ServerReply& reply, std::vector<EmployeeListRow>& employees) {
  return refusing(reply, takeEmployeeList(reply, employees));
}

ReplyProblem readMessagePage(ServerReply& reply, int32_t start, MessagePage& page) {
  return refusing(reply, takeMessagePage(reply, start, page));
}
