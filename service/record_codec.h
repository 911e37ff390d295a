// How the clinic's main records travel between client and server: the one
// encoding both programs read and write. The server's operations on them
// (get, insert, update, delete under the tables' rules) are in
// record_encoding.h, which the client does not use.
//
// Encodings, field by field in this order (s = string with its NUL, i32,
// i8, f32, f64; all little-endian; a date is its int32 stamp, a reference
// its int32 record id, 0 = null):
//   Employee  id s, name s, password s, remark s, email s, telephone s,
//             permission i32, insertPermission i32, updatePermission i32,
//             deletePermission i32, hdsn i32, version i8
//   Drug      id i32, name s, function s, remark s, label s,
//             totalQuantity f32, quantity f32, version i8
//   Label     id i32, name s, version i8
//   Ill       id i32, name s, description s, remark s, price i32, version i8
//   Patient   id i32, engName s, chiName s, hkid s, address s, tel s,
//             mobile s, contactPerson s, contactTel s, regDate i32,
//             birthDate f64, sex i8, remark s, version i8
//   Booking   transDate i32, patient i32, version i8
//   Checking  history s, transDate i32, patient i32, version i8
//   EmpMsg    message s, transDate i32, fromEmployee i32, toEmployee i32,
//             version i8
// Never encoded: oid (requests name their record apart from it), the
// arrays (they travel as child rows and list extras) and
// Employee.messageDate.
//
// readRecord stores strings as pointers into the connection's incoming
// buffer: valid until the next message arrives, which is longer than a
// command needs to store them. It checks no reference.
#pragma once

#include <stdint.h>

#include <string>

#include "service/schema.h"

class WWWconnection;

// The decimal text of a record id: the first cell of every child row and
// list row.
std::string oidToText(int32_t oid);

void writeRecord(Employee const& record, WWWconnection& con);
void writeRecord(Drug const& record, WWWconnection& con);
void writeRecord(Label const& record, WWWconnection& con);
void writeRecord(Ill const& record, WWWconnection& con);
void writeRecord(Patient const& record, WWWconnection& con);
void writeRecord(Booking const& record, WWWconnection& con);
void writeRecord(Checking const& record, WWWconnection& con);
void writeRecord(EmpMsg const& record, WWWconnection& con);

// Read the encoding at the read position into `record`; fields outside the
// encoding keep their values. False when a field is out of its bounds (a
// text longer than largestStoredText, a real that is not finite): a
// server stores no such record.
bool readRecord(Employee& record, WWWconnection& con);
bool readRecord(Drug& record, WWWconnection& con);
bool readRecord(Label& record, WWWconnection& con);
bool readRecord(Ill& record, WWWconnection& con);
bool readRecord(Patient& record, WWWconnection& con);
bool readRecord(Booking& record, WWWconnection& con);
bool readRecord(Checking& record, WWWconnection& con);
bool readRecord(EmpMsg& record, WWWconnection& con);
