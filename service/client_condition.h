// How the list command takes the query text a client sends with a list
// request: read the way the engine reads it for the listed table, split
// into its condition and its ordering, so that the server can join the
// condition to a clause of its own without the text reaching into that
// clause ("... or 1=1", a stray ")"), and checked for what it reads before
// anything runs.
//
// Every function here runs on a worker inside the command's transaction;
// none keeps state between calls.
#pragma once

#include <optional>
#include <string>

class dbCompiledQuery;
class dbQuery;
class dbTableDescriptor;
struct StaffRights;

// A client's text as the engine reads it for one table.
struct ClientCondition {
  std::string condition;  // "" for none: every record
  std::string ordering;   // its START FROM / ORDER BY part; "" for none
};

// `text` read for `table`; nothing when it does not compile (reported on
// the error stream like every query error). Text the engine would ignore
// after the condition and its ordering is dropped.
std::optional<ClientCondition> readClientCondition(dbTableDescriptor& table, char const* text);

// The staff-message client starts its condition with " and " so that it
// can follow the server's clause. `text` past that keyword (and the blanks
// before it); `text` itself when it does not start with the keyword.
char const* withoutLeadingAnd(char const* text);

// Appends the client's condition in parentheses of its own; nothing when it
// has none. Returns whether it appended anything.
bool addClientCondition(dbQuery& query, ClientCondition const& client);

// Appends the client's ordering; false, appending nothing, when it has
// none (the list then appends its own).
bool addClientOrdering(dbQuery& query, ClientCondition const& client);

// The first field the compiled `query` reads that `rights` do not let a
// condition or order test (mayTestField), as "Table.field"; "" when it
// reads none. A condition or an ordering answers yes or no about what it
// tests with every list (an employee's password one character at a time,
// a drug's stock through an illness's usual drugs), whichever way the text
// names it (directly, through a message's sender or addressee, along a
// path of references and array elements), so the compiled form is looked
// at, not the text.
std::string unreadableField(dbCompiledQuery const& query, StaffRights const& rights);
