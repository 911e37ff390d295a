// The clinic schema: one plain record class per table, with its fields in
// the order they are stored, their index flags and the defaults a new
// record object carries.
//
// The classes are compiled into both programs, but each program registers
// only its own set of tables, before it opens its database:
// registerServerSchema() or registerClientSchema(). Until then a table is
// parked on a database that is never opened, so no database ever creates
// it by accident.
//
// Identity of the main tables (Employee, EmpMsg, Patient, Checking, Drug,
// Ill, Booking, Label): `oid` holds the record's own record id (set right
// after the insert, never changed) and `version` counts updates (int1, so
// it wraps from 127 to -128 and is only ever compared for equality).
//
// Strings are text in code page 950. After a fetch, strings and arrays
// point into the mapped data file and stay valid until the record changes
// or the transaction ends.
#pragma once

#include <initializer_list>

#include "engine286/engine.h"

class dbDatabase;
class dbTableDescriptor;
class Ill;
class Drug;
class DrugTake;
class IllTake;

// Staff accounts and their rights. `id` is the login name (upper case,
// compared exactly); `hdsn` is the volume serial of the one workstation the
// employee may log in from, 0 = any.
class Employee {
 public:
  char const* id = "";
  char const* name = "";
  char const* password = "";
  int4 permission = 0;  // screens the employee may open (PermissionBit 0-6)
  int4 oid = 0;
  int1 version = 0;
  char const* remark = "";
  int4 insertPermission = 0;
  int4 updatePermission = 0;
  int4 deletePermission = 0;
  char const* email = "";
  char const* telephone = "";
  dbDateTime messageDate;  // staff messages after it count as new
  int4 hdsn = 0;

  DB_FIELDS(Employee,
            DB_FIELD(id),
            DB_FIELD(name),
            DB_FIELD(password),
            DB_FIELD(permission),
            DB_FIELD(oid),
            DB_FIELD(version),
            DB_FIELD(remark),
            DB_FIELD(insertPermission),
            DB_FIELD(updatePermission),
            DB_FIELD(deletePermission),
            DB_FIELD(email),
            DB_FIELD(telephone),
            DB_FIELD(messageDate),
            DB_FIELD(hdsn));
};

// The server's single row of settings.
class ServerSetup {
 public:
  int4 port = 0;        // TCP port of the service
  bool autoStart = false;
  int4 maxCount = 0;    // rows per page of the list command
  int4 maxClient = 0;   // worker threads and pooled connections

  DB_FIELDS(ServerSetup,
            DB_FIELD(port),
            DB_FIELD(autoStart),
            DB_FIELD(maxCount),
            DB_FIELD(maxClient));
};

// A short message between staff; no addressee means everybody.
class EmpMsg {
 public:
  dbDateTime transDate;  // stamped by the server on insert
  dbReference<Employee> fromEmployee;
  dbReference<Employee> toEmployee;
  char const* message = "";
  int1 version = 0;
  int4 oid = 0;

  DB_FIELDS(EmpMsg,
            DB_KEY(transDate, dbIndexed),
            DB_FIELD(fromEmployee),
            DB_FIELD(toEmployee),
            DB_FIELD(message),
            DB_FIELD(version),
            DB_FIELD(oid));
};

class Patient {
 public:
  int4 id = 0;  // patient number, unique
  char const* engName = "";
  char const* chiName = "";
  char const* hkid = "";
  char const* address = "";
  char const* tel = "";
  char const* mobile = "";
  char const* contactPerson = "";
  char const* contactTel = "";
  dbDateTime regDate;
  vexlaTDateTime birthDate;
  bool sex = false;
  char const* remark = "";
  dbArray<dbReference<Ill>> ills;  // illnesses the patient has had
  int1 version = 0;
  int4 oid = 0;

  DB_FIELDS(Patient,
            DB_KEY(id, dbIndexed),
            DB_FIELD(engName),
            DB_FIELD(chiName),
            DB_FIELD(hkid),
            DB_FIELD(address),
            DB_FIELD(tel),
            DB_FIELD(mobile),
            DB_FIELD(contactPerson),
            DB_FIELD(contactTel),
            DB_FIELD(regDate),
            DB_FIELD(birthDate),
            DB_FIELD(sex),
            DB_FIELD(remark),
            DB_FIELD(ills),
            DB_FIELD(version),
            DB_FIELD(oid));
};

// A consultation. `ills` is kept only for data files of older layouts;
// the illnesses treated are `illTakes`.
class Checking {
 public:
  dbDateTime transDate;
  dbReference<Patient> patient;
  dbArray<dbReference<Ill>> ills;
  dbArray<dbReference<DrugTake>> drugTakes;
  int1 version = 0;
  int4 oid = 0;
  dbArray<dbReference<IllTake>> illTakes;
  char const* history = "";

  DB_FIELDS(Checking,
            DB_FIELD(transDate),
            DB_FIELD(patient),
            DB_FIELD(ills),
            DB_FIELD(drugTakes),
            DB_FIELD(version),
            DB_FIELD(oid),
            DB_FIELD(illTakes),
            DB_FIELD(history));
};

// One drug given in one consultation.
class DrugTake {
 public:
  dbReference<Drug> drug;
  real4 quantity = 0;
  char const* label = "";  // dosage instruction for the drug label

  DB_FIELDS(DrugTake,
            DB_FIELD(drug),
            DB_FIELD(quantity),
            DB_FIELD(label));
};

// One illness treated in one consultation, with its fee.
class IllTake {
 public:
  dbReference<Ill> ill;
  int4 price = 0;

  DB_FIELDS(IllTake,
            DB_FIELD(ill),
            DB_FIELD(price));
};

class Drug {
 public:
  int4 id = 0;
  char const* name = "";
  char const* function = "";
  char const* remark = "";
  real4 totalQuantity = 0;  // stock on hand
  real4 quantity = 0;       // usual quantity per consultation
  int1 version = 0;
  int4 oid = 0;
  char const* label = "";

  DB_FIELDS(Drug,
            DB_KEY(id, dbIndexed),
            DB_FIELD(name),
            DB_FIELD(function),
            DB_FIELD(remark),
            DB_FIELD(totalQuantity),
            DB_FIELD(quantity),
            DB_FIELD(version),
            DB_FIELD(oid),
            DB_FIELD(label));
};

class Ill {
 public:
  int4 id = 0;
  char const* name = "";
  char const* description = "";
  char const* remark = "";
  dbArray<dbReference<Drug>> drugs;  // drugs usually given for it
  int1 version = 0;
  int4 oid = 0;
  int4 price = 0;  // usual fee

  DB_FIELDS(Ill,
            DB_KEY(id, dbIndexed),
            DB_FIELD(name),
            DB_FIELD(description),
            DB_FIELD(remark),
            DB_FIELD(drugs),
            DB_FIELD(version),
            DB_FIELD(oid),
            DB_FIELD(price));
};

// An appointment.
class Booking {
 public:
  dbDateTime transDate;
  dbReference<Patient> patient;
  int1 version = 0;
  int4 oid = 0;

  DB_FIELDS(Booking,
            DB_FIELD(transDate),
            DB_FIELD(patient),
            DB_FIELD(version),
            DB_FIELD(oid));
};

// A ready-made dosage instruction phrase.
class Label {
 public:
  int4 id = 0;
  char const* name = "";
  int1 version = 0;
  int4 oid = 0;

  DB_FIELDS(Label,
            DB_KEY(id, dbIndexed),
            DB_FIELD(name),
            DB_FIELD(version),
            DB_FIELD(oid));
};

// The client print preview's page setup (sizes in millimetres).
class PrintPreviewSetup {
 public:
  int1 pageSize = 0;
  real8 pageHeight = 0;
  real8 pageWidth = 0;

  DB_FIELDS(PrintPreviewSetup,
            DB_FIELD(pageSize),
            DB_FIELD(pageHeight),
            DB_FIELD(pageWidth));
};

// Mail and MailSetup: registered by the server, read and written by nothing.
class Mail {
 public:
  char const* name = "";
  char const* subject = "";
  char const* greetingHead = "";
  char const* greetingTail = "";
  char const* body = "";
  bool html = false;
  char const* attachment = "";

  DB_FIELDS(Mail,
            DB_FIELD(name),
            DB_FIELD(subject),
            DB_FIELD(greetingHead),
            DB_FIELD(greetingTail),
            DB_FIELD(body),
            DB_FIELD(html),
            DB_FIELD(attachment));
};

class MailSetup {
 public:
  char const* smtpServer = "";
  int2 port = 0;
  char const* username = "";
  char const* password = "";
  char const* sender = "";
  char const* subject = "";
  char const* greetingHead = "";
  char const* greetingTail = "";
  char const* body = "";
  bool html = false;
  int2 delay = 0;
  char const* attachment = "";
  char const* dns = "";
  char const* mailTo = "";

  DB_FIELDS(MailSetup,
            DB_FIELD(smtpServer),
            DB_FIELD(port),
            DB_FIELD(username),
            DB_FIELD(password),
            DB_FIELD(sender),
            DB_FIELD(subject),
            DB_FIELD(greetingHead),
            DB_FIELD(greetingTail),
            DB_FIELD(body),
            DB_FIELD(html),
            DB_FIELD(delay),
            DB_FIELD(attachment),
            DB_FIELD(dns),
            DB_FIELD(mailTo));
};

// The server's single row of backup settings. `lastBackup` is the next
// rotation slot (0 .. totalBackup - 1); daily archives are named
// database name + slot + ".qbf".
class BackupRecord {
 public:
  dbDateTime lastBackupDate;  // day of the last daily backup
  bool everytime = false;     // on-exit backup
  bool everyday = false;      // daily backup
  int1 lastBackup = 0;
  int1 totalBackup = 0;
  char const* path = "";      // backup location 1
  char const* path2 = "";     // backup location 2
  bool backupPath = false;    // location 1 in use
  bool backupPath2 = false;   // location 2 in use
  bool everyhour = false;     // stored only
  int1 hour = 0;              // stored only
  bool isEveryTime = false;   // whether the last backup was an on-exit one

  DB_FIELDS(BackupRecord,
            DB_FIELD(lastBackupDate),
            DB_FIELD(everytime),
            DB_FIELD(everyday),
            DB_FIELD(lastBackup),
            DB_FIELD(totalBackup),
            DB_FIELD(path),
            DB_FIELD(path2),
            DB_FIELD(backupPath),
            DB_FIELD(backupPath2),
            DB_FIELD(everyhour),
            DB_FIELD(hour),
            DB_FIELD(isEveryTime));
};

// Binds the server's tables (every class above) to `db`; call once, before
// `db` is opened. The failure log VexlaException belongs to the program's
// global database on its own.
void registerServerSchema(dbDatabase& db);
// Binds the client's tables (all but ServerSetup, Mail, MailSetup and
// BackupRecord) to `db`; call once, before `db` is opened.
void registerClientSchema(dbDatabase& db);

// The home of every table descriptor that no program has registered yet: a
// database that is never opened. A table a program keeps of its own (the
// client's column widths) is built parked here and bound with
// bindParkedTables.
dbDatabase& parkedTableHome();
// Binds each of `tables` to `db`; each must still be parked (registered
// once, and only while nothing is open on it).
void bindParkedTables(dbDatabase& db, std::initializer_list<dbTableDescriptor*> tables);
