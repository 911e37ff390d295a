// The insert, update and delete rules of the clinic's main tables (see
// table_rules.h). Every value goes into a condition as a bound parameter,
// never pasted into the query text.
#include "service/table_rules.h"

#include <vector>

#include "service/permission_bits.h"

namespace {

// How many records of T the condition `text` followed by one parameter
// selects; `bind` appends that parameter to the query.
template <class T, class Bind>
int countWhere(char const* text, Bind bind) {
  dbCursor<T> cursor;
  dbQuery query(text);
  bind(query);
  return cursor.selectByQuery(query);
}

// Whether the records that the condition selects leave `record` free to
// carry the value it tests: none, or only the record itself.
template <class T, class Bind>
bool onlyItselfMatches(T const& record, char const* text, Bind bind) {
  dbCursor<T> cursor;
  dbQuery query(text);
  bind(query);
  int n = cursor.selectByQuery(query);
  if (n > 1) return false;
  return n == 0 || cursor->oid == record.oid;
}

// The numbering rule of Patient, Drug, Ill and Label inserts.
template <class T>
bool numberForInsert(T& record) {
  if (record.id != 0) {
    return countWhere<T>("id=", [&](dbQuery& q) { q.addIntParameter(&record.id); }) == 0;
  }
  return nextNumber<T>(firstAutomaticNumber, &record.id);
}

// The unique-number rule of Patient, Drug, Ill and Label updates.
template <class T>
bool numberForUpdate(T& record) {
  return onlyItselfMatches(record, "id=", [&](dbQuery& q) { q.addIntParameter(&record.id); });
}

// True when some record of T holds a reference to `target` as `condition`
// (a text that ends where the reference goes) followed by `closing` says.
template <class T, class Target>
bool anyRefersTo(char const* condition, dbReference<Target> const& target,
                 char const* closing = nullptr) {
  dbCursor<T> cursor;
  dbQuery query(condition);
  query.addReference(&target);
  if (closing != nullptr) query.addString(closing);
  return cursor.selectByQuery(query) != 0;
}

// Removes every record that `refs` names (in order) from T's table.
template <class T>
void removeAll(dbArray<dbReference<T>> const& refs) {
  // Copied first: the array points into the consultation's stored row.
  std::vector<dbReference<T>> targets(refs.get(), refs.get() + refs.length());
  dbCursor<T> cursor(dbCursorForUpdate);
  for (dbReference<T> const& ref : targets) {
    if (findRecord(cursor, int32_t(ref.getOid()))) cursor.removeCurrent();
  }
}

// Whether an employee other than record `oid` manages the staff.
bool anotherManagesStaff(int32_t oid) {
  dbCursor<Employee> employee;
  if (employee.select() == 0) return false;
  do {
    if (employee->oid != oid && managesStaff(*employee.get())) return true;
  } while (employee.next() != nullptr);
  return false;
}

}  // namespace

// ---- Employee: the login name is unique; a staff manager remains ----

bool beforeInsert(Employee& record) {
  return countWhere<Employee>("id=", [&](dbQuery& q) { q.addString(record.id); }) == 0;
}

bool beforeUpdate(Employee& record) {
  if (!onlyItselfMatches(record, "id=", [&](dbQuery& q) { q.addString(record.id); })) return false;
  if (managesStaff(record)) return true;
  // The rights are taken away: only while someone else keeps them. (A
  // record that had none to lose changes freely.)
  dbCursor<Employee> stored;
  bool hadRights = findRecord(stored, record.oid) && managesStaff(*stored.get());
  return !hadRights || anotherManagesStaff(record.oid);
}

// Staff messages from or to the employee keep their references.
bool beforeDelete(Employee& record) { return !managesStaff(record) || anotherManagesStaff(record.oid); }

// ---- Patient ----

bool beforeInsert(Patient& record) { return numberForInsert(record); }
bool beforeUpdate(Patient& record) { return numberForUpdate(record); }

bool beforeDelete(Patient& record) {
  dbReference<Patient> self(oid_t(record.oid));
  return !anyRefersTo<Checking>("patient=", self) && !anyRefersTo<Booking>("patient=", self);
}

// ---- Drug ----

bool beforeInsert(Drug& record) { return numberForInsert(record); }
bool beforeUpdate(Drug& record) { return numberForUpdate(record); }

bool beforeDelete(Drug& record) {
  dbReference<Drug> self(oid_t(record.oid));
  return !anyRefersTo<Ill>("exists i:(drugs[i]=", self, ")") &&
         !anyRefersTo<DrugTake>("drug=", self);
}

// ---- Ill ----

bool beforeInsert(Ill& record) { return numberForInsert(record); }
bool beforeUpdate(Ill& record) { return numberForUpdate(record); }

bool beforeDelete(Ill& record) {
  dbReference<Ill> self(oid_t(record.oid));
  return !anyRefersTo<Patient>("exists i:(ills[i]=", self, ")") &&
         !anyRefersTo<Checking>("exists i:(illTakes[i].ill=", self, ")");
}

// ---- Label ----

bool beforeInsert(Label& record) { return numberForInsert(record); }
bool beforeUpdate(Label& record) { return numberForUpdate(record); }
bool beforeDelete(Label&) { return true; }

// ---- Checking and Booking: the patient must exist ----

bool beforeInsert(Checking& record) { return recordExists<Patient>(int32_t(record.patient.getOid())); }
bool beforeUpdate(Checking& record) { return beforeInsert(record); }

bool beforeDelete(Checking& record) {
  removeAll(record.drugTakes);
  removeAll(record.illTakes);
  return true;
}

bool beforeInsert(Booking& record) { return recordExists<Patient>(int32_t(record.patient.getOid())); }
bool beforeUpdate(Booking& record) { return beforeInsert(record); }
bool beforeDelete(Booking&) { return true; }

// ---- EmpMsg: no rules (the delete command checks the sender) ----

bool beforeInsert(EmpMsg&) { return true; }
bool beforeUpdate(EmpMsg&) { return true; }
bool beforeDelete(EmpMsg&) { return true; }
