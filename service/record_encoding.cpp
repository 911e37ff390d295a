// The wire encodings of the clinic's main records (see record_encoding.h
// for the field order). Each reader mirrors its writer line by line.
#include "service/record_encoding.h"

namespace {

void writeDate(dbDateTime const& date, WWWconnection& con) { con.appendInt32(date.getStamp()); }
dbDateTime readDate(WWWconnection& con) { return dbDateTime(con.readInt32()); }

void writeRef(dbAnyReference const& ref, WWWconnection& con) { con.appendInt32(int32_t(ref.getOid())); }
template <class T>
dbReference<T> readRef(WWWconnection& con) {
  return dbReference<T>(oid_t(con.readInt32()));
}

}  // namespace

std::string oidToText(int32_t oid) { return std::to_string(oid); }

// ---- Employee ----

void writeRecord(Employee const& r, WWWconnection& con) {
  con.appendString(r.id);
  con.appendString(r.name);
  con.appendString(r.password);
  con.appendString(r.remark);
  con.appendString(r.email);
  con.appendString(r.telephone);
  con.appendInt32(r.permission);
  con.appendInt32(r.insertPermission);
  con.appendInt32(r.updatePermission);
  con.appendInt32(r.deletePermission);
  con.appendInt32(r.hdsn);
  con.appendInt8(r.version);
}

void readRecord(Employee& r, WWWconnection& con) {
  r.id = con.readString();
  r.name = con.readString();
  r.password = con.readString();
  r.remark = con.readString();
  r.email = con.readString();
  r.telephone = con.readString();
  r.permission = con.readInt32();
  r.insertPermission = con.readInt32();
  r.updatePermission = con.readInt32();
  r.deletePermission = con.readInt32();
  r.hdsn = con.readInt32();
  r.version = con.readInt8();
}

// ---- Drug ----

void writeRecord(Drug const& r, WWWconnection& con) {
  con.appendInt32(r.id);
  con.appendString(r.name);
  con.appendString(r.function);
  con.appendString(r.remark);
  con.appendString(r.label);
  con.appendFloat32(r.totalQuantity);
  con.appendFloat32(r.quantity);
  con.appendInt8(r.version);
}

void readRecord(Drug& r, WWWconnection& con) {
  r.id = con.readInt32();
  r.name = con.readString();
  r.function = con.readString();
  r.remark = con.readString();
  r.label = con.readString();
  r.totalQuantity = con.readFloat32();
  r.quantity = con.readFloat32();
  r.version = con.readInt8();
}

// ---- Label ----

void writeRecord(Label const& r, WWWconnection& con) {
  con.appendInt32(r.id);
  con.appendString(r.name);
  con.appendInt8(r.version);
}

void readRecord(Label& r, WWWconnection& con) {
  r.id = con.readInt32();
  r.name = con.readString();
  r.version = con.readInt8();
}

// ---- Ill ----

void writeRecord(Ill const& r, WWWconnection& con) {
  con.appendInt32(r.id);
  con.appendString(r.name);
  con.appendString(r.description);
  con.appendString(r.remark);
  con.appendInt32(r.price);
  con.appendInt8(r.version);
}

void readRecord(Ill& r, WWWconnection& con) {
  r.id = con.readInt32();
  r.name = con.readString();
  r.description = con.readString();
  r.remark = con.readString();
  r.price = con.readInt32();
  r.version = con.readInt8();
}

// ---- Patient ----

void writeRecord(Patient const& r, WWWconnection& con) {
  con.appendInt32(r.id);
  con.appendString(r.engName);
  con.appendString(r.chiName);
  con.appendString(r.hkid);
  con.appendString(r.address);
  con.appendString(r.tel);
  con.appendString(r.mobile);
  con.appendString(r.contactPerson);
  con.appendString(r.contactTel);
  writeDate(r.regDate, con);
  con.appendFloat64(r.birthDate.stamp);
  con.appendInt8(r.sex ? 1 : 0);
  con.appendString(r.remark);
  con.appendInt8(r.version);
}

void readRecord(Patient& r, WWWconnection& con) {
  r.id = con.readInt32();
  r.engName = con.readString();
  r.chiName = con.readString();
  r.hkid = con.readString();
  r.address = con.readString();
  r.tel = con.readString();
  r.mobile = con.readString();
  r.contactPerson = con.readString();
  r.contactTel = con.readString();
  r.regDate = readDate(con);
  r.birthDate.stamp = con.readFloat64();
  r.sex = con.readInt8() != 0;
  r.remark = con.readString();
  r.version = con.readInt8();
}

// ---- Booking ----

void writeRecord(Booking const& r, WWWconnection& con) {
  writeDate(r.transDate, con);
  writeRef(r.patient, con);
  con.appendInt8(r.version);
}

void readRecord(Booking& r, WWWconnection& con) {
  r.transDate = readDate(con);
  r.patient = readRef<Patient>(con);
  r.version = con.readInt8();
}

// ---- Checking ----

void writeRecord(Checking const& r, WWWconnection& con) {
  con.appendString(r.history);
  writeDate(r.transDate, con);
  writeRef(r.patient, con);
  con.appendInt8(r.version);
}

void readRecord(Checking& r, WWWconnection& con) {
  r.history = con.readString();
  r.transDate = readDate(con);
  r.patient = readRef<Patient>(con);
  r.version = con.readInt8();
}

// ---- EmpMsg ----

void writeRecord(EmpMsg const& r, WWWconnection& con) {
  con.appendString(r.message);
  writeDate(r.transDate, con);
  writeRef(r.fromEmployee, con);
  writeRef(r.toEmployee, con);
  con.appendInt8(r.version);
}

void readRecord(EmpMsg& r, WWWconnection& con) {
  r.message = con.readString();
  r.transDate = readDate(con);
  r.fromEmployee = readRef<Employee>(con);
  r.toEmployee = readRef<Employee>(con);
  r.version = con.readInt8();
}
