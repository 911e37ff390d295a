// Record classes the query tests compile and evaluate against, registered
// in compiler_test.cpp for the query tests' own database object only (so
// no other test's database gets these tables). The cursor tests' twins of
// QRow (cursor_test_tables.h) and the query fuzz target share its fields.
#pragma once

#include <cstring>
#include <vector>

#include "engine286/database.h"
#include "engine286/record_class.h"

// The database object the query tables are bound to.
extern dbDatabase queryTestDatabase;

// A table other rows refer to.
class QDrug {
 public:
  int4 id;
  char const* name;

  DB_FIELDS(QDrug, DB_FIELD(id), DB_FIELD(name));
};

// The fields of a row of every kind the query language reads. `Drug` is
// the table the rows refer to, `Self` the row class, so that references to
// rows stay in the row class's own table.
template <class Drug, class Self>
struct QueryRowFields {
  int4 id;
  int1 small;
  int2 mid;
  int8 big;
  real4 ratio;
  real8 price;
  char const* name;
  bool flag;
  dbDateTime transDate;
  dbReference<Drug> drug;
  dbReference<Self> parent;
  dbArray<dbReference<Drug>> drugs;
  dbArray<dbReference<Self>> children;
  dbArray<int4> codes;
  dbArray<int1> bytes;
  dbArray<real8> weights;
  dbArray<bool> flags;
};

// Each row class lists the fields through F(member, index flags); the flags
// are the indices a row class with indices gives them (QUERY_FIELD_KEY),
// and a plain row class leaves them out (QUERY_FIELD_PLAIN).
#define QUERY_ROW_FIELDS(F)                                                                    \
  F(id, dbHashed | dbIndexed), F(small, dbIndexed), F(mid, dbHashed), F(big, dbIndexed),       \
      F(ratio, dbIndexed), F(price, dbIndexed), F(name, dbHashed | dbIndexed), F(flag, 0),     \
      F(transDate, 0), F(drug, dbIndexed), F(parent, dbHashed), F(drugs, 0), F(children, 0), \
      F(codes, 0), F(bytes, 0), F(weights, 0), F(flags, 0)
#define QUERY_FIELD_KEY(member, flags) DB_KEY(member, flags)
#define QUERY_FIELD_PLAIN(member, flags) DB_FIELD(member)

// One field of every kind the query language reads, none indexed.
class QRow : public QueryRowFields<QDrug, QRow> {
 public:
  DB_FIELDS(QRow, QUERY_ROW_FIELDS(QUERY_FIELD_PLAIN));
};
