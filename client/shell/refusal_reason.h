// Telling the user why the server refused a request, when the reason is a
// change to their own employee record made meanwhile at another
// workstation: a right taken away, or the record deleted.
//
// The server enforces the rights of the stored record at every request
// and refuses with the same status it uses for other refusals; a session
// whose employee record is gone, or may no longer log in, is refused once
// and then ended by the server. So after a refusal the client asks for its
// own record again: when no reply comes (the session was ended right after
// the refusal), the record is gone or disabled; when the record comes
// back, its rights (by the server's own rules, service/staff_rights.h) say
// whether the request was still allowed. Anything else keeps the screen's
// usual text.
//
// Thread-safety: GUI thread only, like the session.
#pragma once

#include <stdint.h>

#include <QString>

class ServerSession;

// What the server refused.
enum class RefusedRequest { list, get, insert, update, remove };

// "你沒有這個權限." and "你的員工資料已被刪除或停用, 請聯絡管理員.".
QString noRightText();
QString employeeRemovedText();

// The text for a request on `table` that the server answered with
// `status` (a reply received): for its refusal, statusFailed,
// noRightText() or employeeRemovedText() when the logged-in employee's
// record (currentEmployee.oid) explains it (one request over `session`
// asks); else `usual`.
QString refusalText(ServerSession& session, const QString& table, RefusedRequest request, int32_t status,
                    const QString& usual);
