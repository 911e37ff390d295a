// The wire encodings of the clinic's main records (see record_encoding.h
// for the field order). Each table's fields are listed once, in wire
// order, and that one list serves both directions, so a reader can never
// drift from its writer.
#include "service/record_encoding.h"

#include "service/field_coding.h"

namespace {

// ---- Field lists, in wire order (R is the record, const when writing) ----

template <class Coder, class R>
void employeeFields(Coder& c, R& r) {
  c.text(r.id);
  c.text(r.name);
  c.text(r.password);
  c.text(r.remark);
  c.text(r.email);
  c.text(r.telephone);
  c.int32(r.permission);
  c.int32(r.insertPermission);
  c.int32(r.updatePermission);
  c.int32(r.deletePermission);
  c.int32(r.hdsn);
  c.int8(r.version);
}

template <class Coder, class R>
void drugFields(Coder& c, R& r) {
  c.int32(r.id);
  c.text(r.name);
  c.text(r.function);
  c.text(r.remark);
  c.text(r.label);
  c.real32(r.totalQuantity);
  c.real32(r.quantity);
  c.int8(r.version);
}

template <class Coder, class R>
void labelFields(Coder& c, R& r) {
  c.int32(r.id);
  c.text(r.name);
  c.int8(r.version);
}

template <class Coder, class R>
void illFields(Coder& c, R& r) {
  c.int32(r.id);
  c.text(r.name);
  c.text(r.description);
  c.text(r.remark);
  c.int32(r.price);
  c.int8(r.version);
}

template <class Coder, class R>
void patientFields(Coder& c, R& r) {
  c.int32(r.id);
  c.text(r.engName);
  c.text(r.chiName);
  c.text(r.hkid);
  c.text(r.address);
  c.text(r.tel);
  c.text(r.mobile);
  c.text(r.contactPerson);
  c.text(r.contactTel);
  c.date(r.regDate);
  c.real64(r.birthDate.stamp);
  c.flag(r.sex);
  c.text(r.remark);
  c.int8(r.version);
}

template <class Coder, class R>
void bookingFields(Coder& c, R& r) {
  c.date(r.transDate);
  c.ref(r.patient);
  c.int8(r.version);
}

template <class Coder, class R>
void checkingFields(Coder& c, R& r) {
  c.text(r.history);
  c.date(r.transDate);
  c.ref(r.patient);
  c.int8(r.version);
}

template <class Coder, class R>
void empMsgFields(Coder& c, R& r) {
  c.text(r.message);
  c.date(r.transDate);
  c.ref(r.fromEmployee);
  c.ref(r.toEmployee);
  c.int8(r.version);
}

}  // namespace

std::string oidToText(int32_t oid) { return std::to_string(oid); }

// The encoding pair of each table: both directions walk the table's one
// field list.
#define DEFINE_RECORD_ENCODING(Table, fields)                \
  void writeRecord(Table const& r, WWWconnection& con) {     \
    FieldWriter writer(con);                                 \
    fields(writer, r);                                       \
  }                                                          \
  void readRecord(Table& r, WWWconnection& con) {            \
    FieldReader reader(con);                                 \
    fields(reader, r);                                       \
  }

DEFINE_RECORD_ENCODING(Employee, employeeFields)
DEFINE_RECORD_ENCODING(Drug, drugFields)
DEFINE_RECORD_ENCODING(Label, labelFields)
DEFINE_RECORD_ENCODING(Ill, illFields)
DEFINE_RECORD_ENCODING(Patient, patientFields)
DEFINE_RECORD_ENCODING(Booking, bookingFields)
DEFINE_RECORD_ENCODING(Checking, checkingFields)
DEFINE_RECORD_ENCODING(EmpMsg, empMsgFields)

#undef DEFINE_RECORD_ENCODING
