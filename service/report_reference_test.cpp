// Differential tests of the drug, illness and patient reports: over the
// same clinic, the server's report command must answer byte for byte what
// the slow reference reports (report_reference.h, one query per drug,
// illness or patient) answer. The clinics cover empty ranges, ties,
// consultations on the range's ends, takes, drugs, illnesses and patients
// that were deleted, references whose id now belongs to another row, and a
// large random clinic.
#include "service/report_command.h"

#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "service/command_pair_fixture.h"
#include "service/report_reference.h"

namespace {

using command_test::at;
using Cells = std::vector<std::string>;

struct Range {
  int32_t from;
  int32_t to;
};

class ReportReferenceTest : public command_test::CommandPairTest {
 protected:
  // The cells of the reply (its closing empty string included) that
  // `handler` gives to report `name` over `range`.
  Cells reply(VexlaHandler handler, char const* name, Range range) {
    WWWconnection& answer = call(cmdReport, handler, [&](WWWconnection& c) {
      c.appendString(name);
      c.appendInt32(range.from);
      c.appendInt32(range.to);
    });
    return restOf(answer);
  }

  // Every report over every range: the server's reply is the reference's.
  void expectSameReplies(std::vector<Range> const& ranges) {
    for (char const* name : {"Drug", "Ill", "Patient"}) {
      for (Range range : ranges) {
        Cells expected = reply(report_reference::handleReport, name, range);
        Cells actual = reply(handleReport, name, range);
        EXPECT_EQ(actual, expected) << name << " over [" << range.from << ", " << range.to << "]";
      }
    }
  }

  // A DrugTake or IllTake of a consultation, found by its place.
  template <class Take>
  int32_t takeOf(int32_t consultation, dbArray<dbReference<Take>> Checking::*takes, size_t place) {
    database.lock();
    dbCursor<Checking> cursor;
    cursor.at(dbReference<Checking>(oid_t(consultation)));
    int32_t oid = int32_t(((*cursor.get()).*takes)[place].getOid());
    database.commit();
    return oid;
  }

  // Points the consultation's DrugTake reference at `place` to `oid` (a
  // row of any table, or none).
  void pointDrugTakeAt(int32_t consultation, size_t place, int32_t oid) {
    database.lock();
    dbCursor<Checking> cursor(dbCursorForUpdate);
    cursor.at(dbReference<Checking>(oid_t(consultation)));
    cursor->drugTakes.remove(place);
    cursor->drugTakes.insert(dbReference<DrugTake>(oid_t(oid)), place);
    cursor.update();
    database.commit();
  }

  Range all{at(2026, 1, 1, 0, 0), at(2026, 12, 31, 23, 59, 59)};
};

TEST_F(ReportReferenceTest, EmptyTablesAndEmptyRanges) {
  expectSameReplies({all});
  int32_t p = addPatient(1, "CHAN");
  int32_t flu = addIll(1001, "Flu");
  int32_t panadol = addDrug(1001, "Panadol");
  addConsultation(p, at(2026, 3, 5, 9, 0), {{flu, 100}}, {{panadol, 1}});
  // Nothing in the range, and a range whose ends are the wrong way round.
  expectSameReplies({{0, 1}, {all.to, all.from}, all});
}

TEST_F(ReportReferenceTest, ConsultationsOnTheEndsOfTheRange) {
  int32_t a = addPatient(1, "A");
  int32_t b = addPatient(2, "B");
  int32_t flu = addIll(1001, "Flu");
  int32_t cold = addIll(1002, "Cold");
  int32_t panadol = addDrug(1001, "Panadol");
  int32_t syrup = addDrug(1002, "Syrup");
  int32_t from = at(2026, 3, 5, 0, 0);
  int32_t to = at(2026, 3, 6, 0, 0);
  addConsultation(a, from - 1, {{flu, 1}}, {{panadol, 1}});
  addConsultation(a, from, {{flu, 10}}, {{panadol, 2}});
  addConsultation(b, to, {{cold, 100}}, {{syrup, 4}});
  addConsultation(b, to + 1, {{cold, 1000}}, {{syrup, 8}});
  expectSameReplies({{from, to}, {from, from}, {to, to}, {from + 1, to - 1}, {from - 1, to + 1}});
}

TEST_F(ReportReferenceTest, TiesAndSumsWhoseOrderMatters) {
  // Ids in another order than the rows; patients, illnesses and drugs that
  // share their names; quantities whose float sum depends on its order.
  std::vector<int32_t> patients, ills, drugs;
  for (int32_t id : {5, 3, 4, 1, 2}) patients.push_back(addPatient(id, "SAME", "SAME"));
  for (int32_t id : {1003, 1001, 1002}) ills.push_back(addIll(id, "Same"));
  for (int32_t id : {1003, 1001, 1002, 1004}) drugs.push_back(addDrug(id, "Same", 0.1f));
  float const quantities[] = {0.1f, 16777216.0f, 0.3f, 1.0f, 0.005f, 3.3333f};
  for (int i = 0; i < 40; i++) {
    int32_t when = at(2026, 3, 1 + i % 3, 9, 0);  // many on one stamp
    int32_t patient = patients[size_t(i * 3) % patients.size()];
    addConsultation(patient, when, {{ills[size_t(i) % ills.size()], 100 + i}, {ills[size_t(i) % 2], 7}},
                    {{drugs[size_t(i) % drugs.size()], quantities[i % 6]},
                     {drugs[size_t(i * 5) % drugs.size()], quantities[(i + 1) % 6]},
                     {drugs[size_t(i) % drugs.size()], quantities[(i + 2) % 6]}});
  }
  expectSameReplies({all, {at(2026, 3, 2, 9, 0), at(2026, 3, 2, 9, 0)}});
}

TEST_F(ReportReferenceTest, DeletedTargetsAndTakesAndIdsOfOtherRows) {
  int32_t a = addPatient(1, "A");
  int32_t b = addPatient(2, "B");
  int32_t gone = addPatient(3, "GONE");
  int32_t flu = addIll(1001, "Flu");
  int32_t cold = addIll(1002, "Cold");
  int32_t goneIll = addIll(1003, "Gone");
  int32_t panadol = addDrug(1001, "Panadol");
  int32_t syrup = addDrug(1002, "Syrup");
  int32_t goneDrug = addDrug(1003, "Gone");
  int32_t when = at(2026, 3, 5, 9, 0);
  // Targets deleted after the consultations named them.
  addConsultation(gone, when, {{goneIll, 10}, {flu, 20}}, {{goneDrug, 1}, {panadol, 2}});
  addConsultation(a, when, {{flu, 30}, {goneIll, 40}}, {{panadol, 3}, {goneDrug, 4}});
  // Takes deleted: the first, one in the middle, the last.
  int32_t firstLost =
      addConsultation(a, when, {{cold, 50}, {flu, 60}}, {{syrup, 5}, {panadol, 6}, {syrup, 7}});
  int32_t middleLost = addConsultation(b, when, {{flu, 70}, {cold, 80}, {flu, 90}},
                                       {{panadol, 8}, {syrup, 9}, {panadol, 10}, {syrup, 11}});
  int32_t lastLost = addConsultation(b, when, {{cold, 100}, {flu, 110}}, {{syrup, 12}, {panadol, 13}});
  removeRecord<IllTake>(takeOf(firstLost, &Checking::illTakes, 0));
  removeRecord<DrugTake>(takeOf(firstLost, &Checking::drugTakes, 0));
  removeRecord<IllTake>(takeOf(middleLost, &Checking::illTakes, 1));
  removeRecord<DrugTake>(takeOf(middleLost, &Checking::drugTakes, 1));
  removeRecord<IllTake>(takeOf(lastLost, &Checking::illTakes, 1));
  removeRecord<DrugTake>(takeOf(lastLost, &Checking::drugTakes, 1));
  removeRecord<Patient>(gone);
  removeRecord<Ill>(goneIll);
  removeRecord<Drug>(goneDrug);
  expectSameReplies({all});

  // Rows added after the deletions may take the freed ids.
  addPatient(4, "NEW");
  addIll(1004, "New");
  addDrug(1004, "New");
  addConsultation(a, when, {{cold, 120}}, {{syrup, 14}});
  expectSameReplies({all});

  // A DrugTake reference whose id is a row of another table (a patient's),
  // and a take's drug that is an illness.
  int32_t other = addConsultation(b, when, {{flu, 130}}, {{panadol, 15}, {syrup, 16}});
  pointDrugTakeAt(other, 0, a);
  addConsultation(b, when, {}, {{flu, 17}, {panadol, 18}});
  expectSameReplies({all});
}

// A null reference among a consultation's takes (no command stores one)
// counts like a take whose row is gone, where the slow report failed with
// a null-reference error and ended the session without a reply.
TEST_F(ReportReferenceTest, ANullTakeCountsLikeALostOne) {
  int32_t p = addPatient(1, "A");
  int32_t panadol = addDrug(1001, "Panadol");
  int32_t syrup = addDrug(1002, "Syrup");
  int32_t visit =
      addConsultation(p, at(2026, 3, 5, 9, 0), {}, {{panadol, 1}, {syrup, 2}, {panadol, 3}, {syrup, 4}});
  pointDrugTakeAt(visit, 1, 0);
  WWWconnection& answer = call(cmdReport, handleReport, [&](WWWconnection& c) {
    c.appendString("Drug");
    c.appendInt32(all.from);
    c.appendInt32(all.to);
  });
  EXPECT_EQ(restOf(answer), (Cells{"1001", "Panadol", "2.00", "4.00", "10.00",  //
                                   "1002", "Syrup", "0", "0", "10.00", ""}));
}

TEST_F(ReportReferenceTest, ALargeRandomClinic) {
  std::mt19937 random(20261212);
  auto pick = [&](std::vector<int32_t> const& from) { return from[random() % from.size()]; };
  std::vector<int32_t> patients, ills, drugs;
  for (int i = 0; i < 60; i++) patients.push_back(addPatient(2000 - i * 7 % 500, "P", "Q", {}));
  for (int i = 0; i < 25; i++) ills.push_back(addIll(1001 + (i * 11) % 25, "I"));
  for (int i = 0; i < 30; i++) drugs.push_back(addDrug(1001 + (i * 7) % 30, "D", float(i) / 3));
  int32_t start = at(2026, 1, 1, 0, 0);
  std::vector<int32_t> consultations;
  for (int i = 0; i < 1500; i++) {
    std::vector<std::pair<int32_t, int32_t>> illTakes;
    std::vector<std::pair<int32_t, float>> drugTakes;
    for (unsigned n = random() % 4; n > 0; n--) illTakes.push_back({pick(ills), int32_t(random() % 500)});
    for (unsigned n = random() % 5; n > 0; n--) drugTakes.push_back({pick(drugs), float(random() % 1000) / 7});
    int32_t when = start + int32_t(random() % (365 * 86400));
    consultations.push_back(addConsultation(pick(patients), when, illTakes, drugTakes));
  }
  // Some of everything goes.
  for (int i = 0; i < 5; i++) {
    removeRecord<Patient>(patients[size_t(i) * 11]);
    removeRecord<Ill>(ills[size_t(i) * 4]);
    removeRecord<Drug>(drugs[size_t(i) * 5]);
  }
  std::set<int32_t> lostDrugTakes, lostIllTakes;
  for (int i = 0; i < 40; i++) {
    int32_t consultation = consultations[random() % consultations.size()];
    database.lock();
    dbCursor<Checking> cursor;
    cursor.at(dbReference<Checking>(oid_t(consultation)));
    size_t drugCount = cursor->drugTakes.length();
    size_t illCount = cursor->illTakes.length();
    database.commit();
    if (drugCount > 0) lostDrugTakes.insert(takeOf(consultation, &Checking::drugTakes, random() % drugCount));
    if (illCount > 0) lostIllTakes.insert(takeOf(consultation, &Checking::illTakes, random() % illCount));
  }
  for (int32_t take : lostDrugTakes) removeRecord<DrugTake>(take);
  for (int32_t take : lostIllTakes) removeRecord<IllTake>(take);
  expectSameReplies({all, {at(2026, 2, 1, 0, 0), at(2026, 2, 28, 23, 59, 59)}, {start, start + 86400}});
}

}  // namespace
