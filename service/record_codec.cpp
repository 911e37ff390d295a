// The wire encodings of the clinic's main records (see record_codec.h
// for the field order). Each table's fields are listed once, in wire
// order, and that one list serves both directions, so a reader can never
// drift from its writer.
#include "service/record_codec.h"

#include "service/field_coding.h"
#include "service/protocol.h"

namespace {

// ---- Field lists, in wire order (R is the record, const when writing) ----

template <class Coder, class R>
void employeeFields(Coder& c, R& r) {
  // Every text is bounded by largestStoredText; on reading, a longer one does not stop the walk
  // but leaves reader.accepted() false, so readRecord reports the record as one no server stores.
  c.text(r.id, largestStoredText);
  c.text(r.name, largestStoredText);
  c.text(r.password, largestStoredText);
  c.text(r.remark, largestStoredText);
  c.text(r.email, largestStoredText);
  c.text(r.telephone, largestStoredText);
  c.int32(r.permission);
  c.int32(r.insertPermission);
  c.int32(r.updatePermission);
  c.int32(r.deletePermission);
  c.int32(r.hdsn);
  // The version is a single byte and comes last in every list, after the fields it guards.
  c.int8(r.version);
}

template <class Coder, class R>
void drugFields(Coder& c, R& r) {
  // Drug, Label, Ill and Patient lead with their numeric id, while Employee's id is text; swapping
  // two lines here changes the wire layout for both directions at once.
  c.int32(r.id);
  c.text(r.name, largestStoredText);
  c.text(r.function, largestStoredText);
  c.text(r.remark, largestStoredText);
  c.text(r.label, largestStoredText);
  // Both quantities travel as 32-bit floats; a non-finite value read here makes the record
  // rejected.
  c.real32(r.totalQuantity);
  c.real32(r.quantity);
  c.int8(r.version);
}

template <class Coder, class R>
void labelFields(Coder& c, R& r) {
  c.int32(r.id);
  c.text(r.name, largestStoredText);
  c.int8(r.version);
}

template <class Coder, class R>
void illFields(Coder& c, R& r) {
  c.int32(r.id);
  c.text(r.name, largestStoredText);
  c.text(r.description, largestStoredText);
  c.text(r.remark, largestStoredText);
  c.int32(r.price);
  c.int8(r.version);
}

template <class Coder, class R>
void patientFields(Coder& c, R& r) {
  c.int32(r.id);
  c.text(r.engName, largestStoredText);
  c.text(r.chiName, largestStoredText);
  c.text(r.hkid, largestStoredText);
  c.text(r.address, largestStoredText);
  c.text(r.tel, largestStoredText);
  c.text(r.mobile, largestStoredText);
  c.text(r.contactPerson, largestStoredText);
  c.text(r.contactTel, largestStoredText);
  // regDate goes as a date (its int32 stamp), but birthDate is sent as the raw f64 stamp, so the
  // two dates differ in width on the wire.
  c.date(r.regDate);
  c.real64(r.birthDate.stamp);
  // sex travels as one byte (i8).
  c.flag(r.sex);
  c.text(r.remark, largestStoredText);
  c.int8(r.version);
}

template <class Coder, class R>
void bookingFields(Coder& c, R& r) {
  // Booking, Checking and EmpMsg carry no id of their own; the request names the record apart from
  // this encoding.
  c.date(r.transDate);
  // A reference goes as the int32 id of the record it points to, 0 when null; nothing here checks
  // that the record exists.
  c.ref(r.patient);
  c.int8(r.version);
}

template <class Coder, class R>
void checkingFields(Coder& c, R& r) {
  c.text(r.history, largestStoredText);
  c.date(r.transDate);
  c.ref(r.patient);
  c.int8(r.version);
}

template <class Coder, class R>
void empMsgFields(Coder& c, R& r) {
  c.text(r.message, largestStoredText);
  c.date(r.transDate);
  c.ref(r.fromEmployee);
  c.ref(r.toEmployee);
  c.int8(r.version);
}

}  // namespace

// Plain decimal, so a negative oid such as -2 becomes "-2".
std::string oidToText(int32_t oid) { return std::to_string(oid); }

// The encoding pair of each table: both directions walk the table's one
// field list.
#define DEFINE_RECORD_ENCODING(Table, fields)                \
  void writeRecord(Table const& r, WWWconnection& con) {     \
    FieldWriter writer(con);                                 \
    fields(writer, r);                                       \
  }                                                          \
  bool readRecord(Table& r, WWWconnection& con) {            \
    FieldReader reader(con);                                 \
    fields(reader, r);                                       \
    return reader.accepted();                                \
  }

// Each line expands to one writeRecord and one readRecord overload, both built from the same field
// list.
DEFINE_RECORD_ENCODING(Employee, employeeFields)
DEFINE_RECORD_ENCODING(Drug, drugFields)
DEFINE_RECORD_ENCODING(Label, labelFields)
DEFINE_RECORD_ENCODING(Ill, illFields)
DEFINE_RECORD_ENCODING(Patient, patientFields)
DEFINE_RECORD_ENCODING(Booking, bookingFields)
DEFINE_RECORD_ENCODING(Checking, checkingFields)
DEFINE_RECORD_ENCODING(EmpMsg, empMsgFields)

#undef DEFINE_RECORD_ENCODING
