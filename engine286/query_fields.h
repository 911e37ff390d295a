// The fields a compiled query reads.
//
// For callers that run query text written elsewhere (a client's search
// text) and must know what it looks at before it runs: the walk goes over
// the compiled form (dbAnyCursor::prepare compiles a query without running
// it), so however the text is spelled (blanks, comments, parentheses, a
// leading "where", a path through references, a function around the
// field) every field it reads is found.
#pragma once

#include <functional>

class dbCompiledQuery;
class dbFieldDescriptor;

// Calls `visit` once for each place the compiled form of `query` names a
// field, in no particular order: every field load and query-method call of
// the condition (after a path, the field of the table the path ends in; for
// a structure, the component read, e.g. "transDate.stamp"), every ORDER BY
// key (a field or each field of an expression key) and every FOLLOW BY
// field. Nothing when the query is not compiled. Only reads the compiled
// form: the caller keeps others from compiling or resetting the query
// meanwhile.
void dbForEachQueryField(dbCompiledQuery const& query,
                         std::function<void(dbFieldDescriptor const&)> const& visit);

// True when the compiled form of `query` names `field` anywhere
// dbForEachQueryField looks.
bool dbQueryReadsField(dbCompiledQuery const& query, dbFieldDescriptor const& field);
