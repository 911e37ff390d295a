// Record classes the cursor, query execution and typed-layer tests use,
// registered in cursor_test.cpp for their own database object only.
//
// IndexedTwin and PlainTwin have the same fields; the first indexes some
// of them (hash, T-tree or both), the second none, so every query can be
// answered both through the indices and by scanning.
#pragma once

#include "engine286/database.h"
#include "engine286/query_test_tables.h"
#include "engine286/record_class.h"

// The database object these tables are bound to.
extern dbDatabase cursorTestDatabase;

// The fields of both twins; `Self` is the twin, so references stay in its
// own table.
template <class Self>
struct TwinFields {
  int4 id;       // unique; T-tree
  int4 code;     // a few values; hash only
  int1 small;    // the whole int1 range; T-tree
  int2 mid;
  int8 big;      // T-tree
  real4 ratio;   // tenths, which real4 cannot hold exactly; T-tree
  real8 price;   // unique but for one NaN; T-tree
  char const* name;  // unique; hash and T-tree
  bool flag;
  dbDateTime when;   // its stamp has a T-tree
  dbReference<Self> parent;
  dbArray<dbReference<Self>> children;
  dbArray<int4> codes;
};

// Each twin lists the fields through F(member, index flags), as
// QUERY_ROW_FIELDS does.
#define TWIN_FIELDS(F)                                                                     \
  F(id, dbIndexed), F(code, dbHashed), F(small, dbIndexed), F(mid, 0), F(big, dbIndexed),  \
      F(ratio, dbIndexed), F(price, dbIndexed), F(name, dbHashed | dbIndexed), F(flag, 0), \
      F(when, dbIndexed), F(parent, 0), F(children, 0), F(codes, 0)

class IndexedTwin : public TwinFields<IndexedTwin> {
 public:
  DB_FIELDS(IndexedTwin, TWIN_FIELDS(QUERY_FIELD_KEY));
};

class PlainTwin : public TwinFields<PlainTwin> {
 public:
  DB_FIELDS(PlainTwin, TWIN_FIELDS(QUERY_FIELD_PLAIN));
};

// Rows for paging and sorting: no indices.
class PageRow {
 public:
  int4 n;
  real8 x;
  char const* s;

  DB_FIELDS(PageRow, DB_FIELD(n), DB_FIELD(x), DB_FIELD(s));
};

// The evaluation tests' tables (QDrug and QRow of query_test_tables.h)
// again, so that every case of those tests runs through cursors: EvalDrug,
// and two row classes with QRow's fields, one with indices and its
// unindexed twin.
class EvalDrug {
 public:
  int4 id;
  char const* name;

  DB_FIELDS(EvalDrug, DB_KEY(id, dbIndexed), DB_KEY(name, dbHashed));
};

class IndexedEvalRow : public QueryRowFields<EvalDrug, IndexedEvalRow> {
 public:
  DB_FIELDS(IndexedEvalRow, QUERY_ROW_FIELDS(QUERY_FIELD_KEY));
};

class PlainEvalRow : public QueryRowFields<EvalDrug, PlainEvalRow> {
 public:
  DB_FIELDS(PlainEvalRow, QUERY_ROW_FIELDS(QUERY_FIELD_PLAIN));
};
