// The drug, illness and patient reports computed the slow way, one query
// over the consultations per drug, illness or patient, as the server
// computed them before it learnt to do it in one pass. Only the
// differential test (report_reference_test.cpp) uses them: every reply of
// the server's reports must be byte for byte what these give.
#pragma once

#include <stdint.h>

#include <string>

#include "common/numbers/number_format.h"
#include "database/vexla_database.h"
#include "engine286/engine.h"
#include "service/cell_text.h"
#include "service/date_conditions.h"
#include "service/named_request.h"
#include "service/schema.h"
#include "service/service_context.h"
#include "service/service_stop.h"
#include "service/table_rules.h"
#include "service/www_connection.h"

namespace report_reference {

struct DateRange {
  int32_t from;
  int32_t to;
};

inline DateRange readRange(WWWconnection& con) {
  DateRange range;
  range.from = con.readInt32();
  range.to = con.readInt32();
  return range;
}

inline void appendFee(int64_t sum, WWWconnection& con) {
  con.appendString(formatNumber(double(sum), true, -1).c_str());
}

inline void appendDecimals(double value, WWWconnection& con) {
  con.appendString(formatDecimals(value, -1).c_str());
}

inline void rangeQuery(dbQuery& query, DateRange const& range, char const* more) {
  query.addExpression(dbDateTime::between("transDate", &range.from, &range.to));
  addText(query, more);
}

// Every drug: how often and how much of it the consultations in the range
// gave, and its stock.
inline void drugReport(WWWconnection& con) {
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
inline void illnessReport(WWWconnection& con) {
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
inline void patientReport(WWWconnection& con) {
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

// A handler of the report command that answers "Drug", "Ill" and
// "Patient" as above; any other name gets the empty string alone.
inline bool handleReport(ServiceContext&, WWWconnection& con) {
  std::string name = receiveNamedRequest(con);
  if (name == "Drug") {
    drugReport(con);
  } else if (name == "Ill") {
    illnessReport(con);
  } else if (name == "Patient") {
    patientReport(con);
  }
  con.appendString("");
  return true;
}

}  // namespace report_reference
