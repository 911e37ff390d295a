// Record classes the query tests compile and evaluate against, registered
// in compiler_test.cpp for the query tests' own database object only (so
// no other test's database gets these tables).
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

// One field of every kind the query language reads.
class QRow {
 public:
  int4 id;
  int1 small;
  int2 mid;
  int8 big;
  real4 ratio;
  real8 price;
  char const* name;
  bool flag;
  dbDateTime transDate;
  dbReference<QDrug> drug;
  dbReference<QRow> parent;
  dbArray<dbReference<QDrug>> drugs;
  dbArray<dbReference<QRow>> children;
  dbArray<int4> codes;
  dbArray<int1> bytes;
  dbArray<real8> weights;
  dbArray<bool> flags;

  DB_FIELDS(QRow, DB_FIELD(id), DB_FIELD(small), DB_FIELD(mid), DB_FIELD(big), DB_FIELD(ratio),
            DB_FIELD(price), DB_FIELD(name), DB_FIELD(flag), DB_FIELD(transDate), DB_FIELD(drug),
            DB_FIELD(parent), DB_FIELD(drugs), DB_FIELD(children), DB_FIELD(codes),
            DB_FIELD(bytes), DB_FIELD(weights), DB_FIELD(flags));
};
