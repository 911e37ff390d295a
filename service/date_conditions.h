// Pieces of query text that the list and report commands share: plain
// text appended as text whatever came before it, and the sort key on a
// record's date stamp. (Conditions on a date field come from dbDateTime's
// own helpers, lessThan, greaterThan and between.)
//
// Why addText: dbQuery::addString turns a string that follows a text piece
// into a string parameter, but the commands append client texts and
// clauses such as "order by" one after another, and each must stay text.
#pragma once

#include "engine286/engine.h"

// Appends `text` (copied) to `query` as query text.
inline dbQuery& addText(dbQuery& query, char const* text) {
  return query.addElement(dbQueryElement::qExpression, text);
}

// Appends " order by field.stamp", oldest first or newest first.
inline dbQuery& addDateOrder(dbQuery& query, char const* field, bool newestFirst) {
  addText(query, " order by ");
  addText(query, field);
  addText(query, ".stamp");
  if (newestFirst) addText(query, " desc");
  return query;
}
