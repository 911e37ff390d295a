// How long a sound reply of this server can be: what a client may refuse
// from its length alone, without reading it. Every text the server sends
// is at most largestStoredText bytes (protocol.h: stored texts are refused
// above it, and cells of older ones are cut to it); the status replies
// are one int32; a login carries one Employee record and the clinic's
// name; the rows of a list or report reply stop at largestReplyRowsBytes
// and the one row that passes it (reply_bound.h), and the staff-message
// list carries two such sets of rows (the messages, the logged-in staff).
// A get reply, whose consultation rows the server does not bound, is held
// to the client's general limit only.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string_view>

// The most bytes of the reply body to command `code` on the table (or
// report) `name` that the server sends; `generalLimit` where the server
// sets no bound of its own.
size_t largestReplyLength(int32_t code, std::string_view name, size_t generalLimit);
