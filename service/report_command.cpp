// The report command (see report_command.h): the day groups of bookings
// and consultations, the drug, illness and patient statistics, and a
// patient's history.
//
// Every step of a report's loops looks at the program's stop request
// (checkServiceStop): a report over a large table holds the database's
// lock, and a stopping server must not wait for it to finish.
#include "service/report_command.h"

#include <stdint.h>
#include <string.h>

#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "engine286/typed_cursor.h"
#include "engine286/vexla_database.h"
#include "server/number_format.h"
#include "service/cell_text.h"
#include "service/command_server.h"
#include "service/date_conditions.h"
#include "service/named_request.h"
#include "service/schema.h"
#include "service/table_rules.h"
#include "service/www_connection.h"

namespace {

// The history's texts, in code page 950.
constexpr char dateHead[] = "\xa4\xe9\xb4\xc1:";              // 日期:
constexpr char totalFee[] = " \xc1`\xb6O\xa5\xce: ";          // " 總費用: "
constexpr char illnessHead[] = "\xaf" "f\xb1w:";              // 病患:
constexpr char fee[] = " \xb6O\xa5\xce: ";                    // " 費用: "
constexpr char drugHead[] = "\xc3\xc4\xaa\xab:";              // 藥物:
constexpr char nextRow[] = "-";
constexpr char separator[] = "*****";

// The date range of a report, read from the request; the queries bind
// these two by address.
struct DateRange {
  int32_t from;
  int32_t to;
};

DateRange readRange(WWWconnection& con) {
  DateRange range;
  range.from = con.readInt32();
  range.to = con.readInt32();
  return range;
}

void appendFee(int64_t sum, WWWconnection& con) {
  con.appendString(formatNumber(double(sum), true, -1).c_str());
}

void appendDecimals(double value, WWWconnection& con) {
  con.appendString(formatDecimals(value, -1).c_str());
}

// A query of T's records within the range; `more` is appended after the
// date condition as text.
void rangeQuery(dbQuery& query, DateRange const& range, char const* more) {
  query.addExpression(dbDateTime::between("transDate", &range.from, &range.to));
  addText(query, more);
}

// ---------------------------------------------------------------------------
// Bookings and consultations per day

struct DayGroup {
  int day;
  int month;
  int64_t count;
  int64_t fees;
};

void appendDayRow(DayGroup const& group, bool withFees, WWWconnection& con) {
  con.appendString((std::to_string(group.day) + "/" + std::to_string(group.month)).c_str());
  appendNumber(group.count, con);
  if (withFees) appendFee(group.fees, con);
}

// One row per run of records of the same day and month, oldest first;
// consultations add their fees.
template <class T>
void dayReport(WWWconnection& con) {
  constexpr bool withFees = std::is_same_v<T, Checking>;
  DateRange range = readRange(con);
  dbQuery query;
  rangeQuery(query, range, "");
  addDateOrder(query, "transDate", false);
  dbCursor<T> record;
  if (record.selectByQuery(query) == 0) return;
  DayGroup group = {0, 0, 0, 0};
  do {
    checkServiceStop();
    int day = record->transDate.day();
    int month = record->transDate.month();
    if (group.count > 0 && (day != group.day || month != group.month)) {
      appendDayRow(group, withFees, con);
      group.count = 0;
    }
    if (group.count == 0) group = {day, month, 0, 0};
    group.count += 1;
    if constexpr (withFees) group.fees += consultationFee(*record.get());
  } while (record.next() != nullptr);
  appendDayRow(group, withFees, con);
}

// ---------------------------------------------------------------------------
// Drugs, illnesses and patients

// Every drug: how often and how much of it the consultations in the range
// gave, and its stock.
void drugReport(WWWconnection& con) {
  DateRange range = readRange(con);
  dbReference<Drug> current;
  dbQuery givenIt;
  rangeQuery(givenIt, range, " and exists i:(drugTakes[i].drug=");
  givenIt.addReference(&current);
  addText(givenIt, ")");

  dbCursor<Drug> drug;
  dbQuery byId("order by id");
  if (drug.selectByQuery(byId) == 0) return;
  dbCursor<Checking> consultation;
  dbCursor<DrugTake> take;
  do {
    checkServiceStop();
    current = drug.currentId();
    appendNumber(drug->id, con);
    con.appendString(drug->name);
    if (consultation.selectByQuery(givenIt) == 0) {
      con.appendString("0");
      con.appendString("0");
    } else {
      int64_t times = 0;
      double quantity = 0;
      do {
        checkServiceStop();
        for (dbReference<DrugTake> const& ref : refsOf(consultation->drugTakes)) {
          if (!findRecord(take, int32_t(ref.getOid())) || take->drug != current) continue;
          times += 1;
          quantity += take->quantity;
        }
      } while (consultation.next() != nullptr);
      appendDecimals(double(times), con);
      appendDecimals(quantity, con);
    }
    appendDecimals(drug->totalQuantity, con);
  } while (drug.next() != nullptr);
}

// Every illness treated in the range: its patients, consultations and
// fees. The consultations come ordered by patient, so each patient's come
// together and a change of patient counts one more.
void illnessReport(WWWconnection& con) {
  DateRange range = readRange(con);
  dbReference<Ill> current;
  dbQuery treatedIt;
  rangeQuery(treatedIt, range, " and exists i:(illTakes[i].ill=");
  treatedIt.addReference(&current);
  addText(treatedIt, ") order by patient");

  dbCursor<Ill> ill;
  dbQuery byId("order by id");
  if (ill.selectByQuery(byId) == 0) return;
  dbCursor<Checking> consultation;
  dbCursor<IllTake> take;
  do {
    checkServiceStop();
    current = ill.currentId();
    if (consultation.selectByQuery(treatedIt) == 0) continue;
    int64_t patients = 0;
    int64_t consultations = 0;
    int64_t sum = 0;
    dbReference<Patient> previous;
    do {
      checkServiceStop();
      if (consultations == 0 || consultation->patient != previous) patients += 1;
      previous = consultation->patient;
      consultations += 1;
      for (dbReference<IllTake> const& ref : refsOf(consultation->illTakes)) {
        if (findRecord(take, int32_t(ref.getOid())) && take->ill == current) sum += take->price;
      }
    } while (consultation.next() != nullptr);
    appendNumber(ill->id, con);
    con.appendString(ill->name);
    appendNumber(patients, con);
    appendNumber(consultations, con);
    appendNumber(sum, con);
    appendDecimals(double(sum) / double(patients), con);
  } while (ill.next() != nullptr);
}

// Every patient seen in the range: illnesses on record, consultations and
// their fees.
void patientReport(WWWconnection& con) {
  DateRange range = readRange(con);
  dbReference<Patient> current;
  dbQuery seen;
  rangeQuery(seen, range, " and patient=");
  seen.addReference(&current);

  dbCursor<Patient> patient;
  dbQuery byId("order by id");
  if (patient.selectByQuery(byId) == 0) return;
  dbCursor<Checking> consultation;
  do {
    checkServiceStop();
    current = patient.currentId();
    int64_t count = consultation.selectByQuery(seen);
    if (count == 0) continue;
    int64_t sum = 0;
    do {
      checkServiceStop();
      sum += consultationFee(*consultation.get());
    } while (consultation.next() != nullptr);
    appendNumber(patient->id, con);
    con.appendString(patient->engName);
    con.appendString(patient->chiName);
    appendNumber(patient->ills.length(), con);
    appendNumber(count, con);
    appendFee(sum, con);
  } while (patient.next() != nullptr);
}

// ---------------------------------------------------------------------------
// A patient's history

void appendRow(char const* head, std::string const& id, std::string const& text, WWWconnection& con) {
  con.appendString(head);
  con.appendString(id.c_str());
  con.appendString(text.c_str());
}

// The id (as text) and name of a record; both empty when it is gone.
template <class T>
std::pair<std::string, std::string> idAndName(dbReference<T> ref) {
  dbCursor<T> cursor;
  if (!findRecord(cursor, int32_t(ref.getOid()))) return {"", ""};
  return {std::to_string(cursor->id), cursor->name};
}

void historyRows(Checking const& consultation, WWWconnection& con) {
  appendRow(dateHead, "",
            dateTimeText(consultation.transDate) + totalFee +
                formatNumber(double(consultationFee(consultation)), true, -1),
            con);
  char const* head = illnessHead;
  dbCursor<IllTake> illTake;
  for (dbReference<IllTake> const& ref : refsOf(consultation.illTakes)) {
    if (!findRecord(illTake, int32_t(ref.getOid()))) continue;
    auto [id, name] = idAndName(illTake->ill);
    appendRow(head, id, name + fee + formatNumber(illTake->price, true, -1), con);
    head = nextRow;
  }
  head = drugHead;
  dbCursor<DrugTake> drugTake;
  for (dbReference<DrugTake> const& ref : refsOf(consultation.drugTakes)) {
    if (!findRecord(drugTake, int32_t(ref.getOid()))) continue;
    auto [id, name] = idAndName(drugTake->drug);
    appendRow(head, id, name + " : " + formatDecimals(drugTake->quantity, -1), con);
    head = nextRow;
  }
  appendRow(separator, separator, separator, con);
}

// int32 from, int32 to, int32 patient oid: the patient's consultations in
// the range, newest first.
void historyReport(WWWconnection& con) {
  DateRange range = readRange(con);
  dbReference<Patient> patient{oid_t(con.readInt32())};
  dbQuery query;
  rangeQuery(query, range, " and patient=");
  query.addReference(&patient);
  addDateOrder(query, "transDate", true);
  dbCursor<Checking> consultation;
  if (consultation.selectByQuery(query) == 0) return;
  do {
    checkServiceStop();
    historyRows(*consultation.get(), con);
  } while (consultation.next() != nullptr);
}

struct Report {
  char const* name;
  void (*run)(WWWconnection& con);
};

const Report reports[] = {
    {"Booking", dayReport<Booking>},  {"Checking", dayReport<Checking>},
    {"Drug", drugReport},             {"Ill", illnessReport},
    {"Patient", patientReport},       {"PatientIll", historyReport},
};

}  // namespace

bool handleReport(WWWconnection& con) {
  Report const* report = findNamed(reports, receiveNamedRequest(con));
  if (report != nullptr) report->run(con);
  // Every reply, that of an unknown report too, ends with an empty string.
  con.appendString("");
  return true;
}
