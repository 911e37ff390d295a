// The report command (see report_command.h): the day groups of bookings
// and consultations, the drug, illness and patient statistics, and a
// patient's history.
//
// Every step of a report's loops looks at the program's stop request
// (checkServiceStop): a report over a large table holds the database's
// lock, and a stopping server must not wait for it to finish. A report's
// rows stop at the bound of reply_bound.h (its layout has no count).
#include "service/report_command.h"

#include <stdint.h>
#include <string.h>

#include <string>
#include <algorithm>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/numbers/number_format.h"
#include "database/vexla_database.h"
#include "engine286/engine.h"
#include "service/cell_text.h"
#include "service/date_conditions.h"
#include "service/named_request.h"
#include "service/protocol.h"
#include "service/reply_bound.h"
#include "service/schema.h"
#include "service/service_context.h"
#include "service/service_stop.h"
#include "service/staff_rights.h"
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
using DateRange = ReportRange;

DateRange readRange(WWWconnection& con) {
  DateRange range;
  decode(range, con);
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
  BoundedRows rows(con);
  DayGroup group = {0, 0, 0, 0};
  do {
    checkServiceStop();
    int day = record->transDate.day();
    int month = record->transDate.month();
    if (group.count > 0 && (day != group.day || month != group.month)) {
      if (!rows.append([&] { appendDayRow(group, withFees, con); })) return;
      group.count = 0;
    }
    if (group.count == 0) group = {day, month, 0, 0};
    group.count += 1;
    if constexpr (withFees) group.fees += consultationFee(*record.get());
  } while (record.next() != nullptr);
  rows.append([&] { appendDayRow(group, withFees, con); });
}

// ---------------------------------------------------------------------------
// Drugs, illnesses and patients

// Each report reads the consultations of the range once, in the table's
// order, adding up per drug, illness or patient in a hash map keyed by the
// referenced row's id; it then walks the drugs, illnesses or patients in id
// order and writes the rows from the map. The work grows with the rows
// read, not with their product, which matters as the command holds the
// database's lock.

// Calls `visit` with each consultation of the range, in the table's order
// (the order that fixes how quantities add up in floating point).
template <class Visit>
void forEachConsultation(DateRange const& range, Visit visit) {
  dbQuery inRange;
  rangeQuery(inRange, range, "");
  dbCursor<Checking> consultation;
  if (consultation.selectByQuery(inRange) == 0) return;
  do {
    checkServiceStop();
    visit(*consultation.get());
  } while (consultation.next() != nullptr);
}

// Calls `row` with each record of T's table in id order, until `row`
// returns false (the rows were cut).
template <class T, class Row>
void forEachById(Row row) {
  dbCursor<T> record;
  dbQuery byId("order by id");
  if (record.selectByQuery(byId) == 0) return;
  do {
    checkServiceStop();
    if (!row(record)) return;
  } while (record.next() != nullptr);
}

// A take of a consultation (DrugTake or IllTake) that was found: the id of
// the drug or illness it names and its quantity or price.
template <class Figure>
struct CountedTake {
  oid_t target;
  Figure figure;
};

// The takes of `takes` that a consultation counts for the drug or illness
// they name, in the array's order. Takes whose row is gone count nothing.
// Such a take also ends the drugs or illnesses the consultation counts
// for: a take after it counts only when its target is also named by a take
// before it. This is how the reports have always counted (a condition
// through a reference that leads nowhere fails for the whole
// consultation), and their figures must not change.
template <class Take, class Target, class Figure>
std::vector<CountedTake<Figure>> countedTakes(dbArray<dbReference<Take>> const& takes,
                                              dbReference<Target> Take::*target, Figure Take::*figure) {
  std::vector<CountedTake<Figure>> found;
  size_t foundBeforeGap = SIZE_MAX;  // found takes before the first lost one
  dbCursor<Take> take;
  for (dbReference<Take> const& ref : refsOf(takes)) {
    if (!findRecord(take, int32_t(ref.getOid()))) {
      if (foundBeforeGap == SIZE_MAX) foundBeforeGap = found.size();
      continue;
    }
    Take const& row = *take.get();
    found.push_back({(row.*target).getOid(), row.*figure});
  }
  if (foundBeforeGap >= found.size()) return found;
  std::vector<oid_t> namedBeforeGap;  // sorted, for a search per take
  for (size_t i = 0; i < foundBeforeGap; i++) namedBeforeGap.push_back(found[i].target);
  std::sort(namedBeforeGap.begin(), namedBeforeGap.end());
  std::vector<CountedTake<Figure>> counted;
  for (CountedTake<Figure> const& t : found) {
    if (std::binary_search(namedBeforeGap.begin(), namedBeforeGap.end(), t.target)) counted.push_back(t);
  }
  return counted;
}

// Every drug: how often and how much of it the consultations in the range
// gave, and its stock.
void drugReport(WWWconnection& con) {
  DateRange range = readRange(con);
  struct Given {
    int64_t times = 0;
    double quantity = 0;
  };
  std::unordered_map<oid_t, Given> given;
  forEachConsultation(range, [&](Checking const& consultation) {
    for (auto const& take : countedTakes(consultation.drugTakes, &DrugTake::drug, &DrugTake::quantity)) {
      Given& g = given[take.target];
      g.times += 1;
      g.quantity += take.figure;
    }
  });
  BoundedRows rows(con);
  forEachById<Drug>([&](dbCursor<Drug>& drug) {
    return rows.append([&] {
      appendNumber(drug->id, con);
      appendTextCell(drug->name, con);
      auto found = given.find(drug.currentId().getOid());
      if (found == given.end()) {
        con.appendString("0");
        con.appendString("0");
      } else {
        appendDecimals(double(found->second.times), con);
        appendDecimals(found->second.quantity, con);
      }
      appendDecimals(drug->totalQuantity, con);
    });
  });
}

// Every illness treated in the range: its patients (each counted once),
// consultations and fees.
void illnessReport(WWWconnection& con) {
  DateRange range = readRange(con);
  struct Treated {
    std::unordered_set<oid_t> patients;
    int64_t consultations = 0;
    int64_t sum = 0;
  };
  std::unordered_map<oid_t, Treated> treated;
  std::vector<oid_t> illsTreated;  // those of one consultation, each once
  forEachConsultation(range, [&](Checking const& consultation) {
    illsTreated.clear();
    for (auto const& take : countedTakes(consultation.illTakes, &IllTake::ill, &IllTake::price)) {
      treated[take.target].sum += take.figure;
      illsTreated.push_back(take.target);
    }
    std::sort(illsTreated.begin(), illsTreated.end());
    illsTreated.erase(std::unique(illsTreated.begin(), illsTreated.end()), illsTreated.end());
    for (oid_t ill : illsTreated) {
      Treated& t = treated[ill];
      t.consultations += 1;
      t.patients.insert(consultation.patient.getOid());
    }
  });
  BoundedRows rows(con);
  forEachById<Ill>([&](dbCursor<Ill>& ill) {
    auto found = treated.find(ill.currentId().getOid());
    if (found == treated.end()) return true;
    Treated const& t = found->second;
    int64_t patients = int64_t(t.patients.size());
    return rows.append([&] {
      appendNumber(ill->id, con);
      appendTextCell(ill->name, con);
      appendNumber(patients, con);
      appendNumber(t.consultations, con);
      appendNumber(t.sum, con);
      appendDecimals(double(t.sum) / double(patients), con);
    });
  });
}

// Every patient seen in the range: illnesses on record, consultations and
// their fees.
void patientReport(WWWconnection& con) {
  DateRange range = readRange(con);
  struct Seen {
    int64_t count = 0;
    int64_t sum = 0;
  };
  std::unordered_map<oid_t, Seen> seen;
  forEachConsultation(range, [&](Checking const& consultation) {
    Seen& s = seen[consultation.patient.getOid()];
    s.count += 1;
    s.sum += consultationFee(consultation);
  });
  BoundedRows rows(con);
  forEachById<Patient>([&](dbCursor<Patient>& patient) {
    auto found = seen.find(patient.currentId().getOid());
    if (found == seen.end()) return true;
    return rows.append([&] {
      appendNumber(patient->id, con);
      appendTextCell(patient->engName, con);
      appendTextCell(patient->chiName, con);
      appendNumber(patient->ills.length(), con);
      appendNumber(found->second.count, con);
      appendFee(found->second.sum, con);
    });
  });
}

// ---------------------------------------------------------------------------
// A patient's history

// Appends one row of three cells within `rows`; false when it was cut.
bool appendRow(BoundedRows& rows, char const* head, std::string const& id, std::string const& text,
               WWWconnection& con) {
  return rows.append([&] {
    con.appendString(head);
    con.appendString(id.c_str());
    con.appendString(text.c_str());
  });
}

// The id (as text) and name (as a cell shows it) of a record; both empty
// when it is gone.
template <class T>
std::pair<std::string, std::string> idAndName(dbReference<T> ref) {
  dbCursor<T> cursor;
  if (!findRecord(cursor, int32_t(ref.getOid()))) return {"", ""};
  return {std::to_string(cursor->id), std::string(cutCell(cursor->name))};
}

// `name` followed by `tail` (its fee or quantity), the name cut so that
// the cell stays within largestStoredText, as every text of a reply does.
std::string withTail(std::string_view name, std::string const& tail) {
  size_t room = tail.size() < largestStoredText ? largestStoredText - tail.size() : 0;
  return std::string(cutText(name, room)) + tail;
}

// The rows of one consultation; false when they were cut.
bool historyRows(Checking const& consultation, BoundedRows& rows, WWWconnection& con) {
  if (!appendRow(rows, dateHead, "",
                 dateTimeText(consultation.transDate) + totalFee +
                     formatNumber(double(consultationFee(consultation)), true, -1),
                 con)) {
    return false;
  }
  char const* head = illnessHead;
  dbCursor<IllTake> illTake;
  for (dbReference<IllTake> const& ref : refsOf(consultation.illTakes)) {
    if (!findRecord(illTake, int32_t(ref.getOid()))) continue;
    auto [id, name] = idAndName(illTake->ill);
    if (!appendRow(rows, head, id, withTail(name, fee + formatNumber(illTake->price, true, -1)), con)) return false;
    head = nextRow;
  }
  head = drugHead;
  dbCursor<DrugTake> drugTake;
  for (dbReference<DrugTake> const& ref : refsOf(consultation.drugTakes)) {
    if (!findRecord(drugTake, int32_t(ref.getOid()))) continue;
    auto [id, name] = idAndName(drugTake->drug);
    if (!appendRow(rows, head, id, withTail(name, " : " + formatDecimals(drugTake->quantity, -1)), con)) return false;
    head = nextRow;
  }
  return appendRow(rows, separator, separator, separator, con);
}

// int32 from, int32 to, int32 patient oid: the patient's consultations in
// the range, newest first.
void historyReport(WWWconnection& con) {
  HistoryRange request;
  decode(request, con);
  DateRange range{request.from, request.to};
  dbReference<Patient> patient{oid_t(request.patient)};
  dbQuery query;
  rangeQuery(query, range, " and patient=");
  query.addReference(&patient);
  addDateOrder(query, "transDate", true);
  dbCursor<Checking> consultation;
  if (consultation.selectByQuery(query) == 0) return;
  BoundedRows rows(con);
  do {
    checkServiceStop();
    if (!historyRows(*consultation.get(), rows, con)) return;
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

bool handleReport(ServiceContext& context, WWWconnection& con) {
  std::string name = receiveNamedRequest(con);
  Report const* report = findNamed(reports, name);
  StaffRights rights = sessionRights(context, con);
  if (report != nullptr && mayRead(rights, name.c_str(), RecordRead::report)) report->run(con);
  // Every reply, that of an unknown or refused report too, ends with an
  // empty string.
  con.appendString("");
  return !rights.ended;
}
