// Tests of the report command on small fixtures with known figures: the
// day groups, the drug, illness and patient statistics and a patient's
// history, each request carried over a real connection pair.
#include "service/report_command.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "service/command_pair_fixture.h"

namespace {

using command_test::at;
using Cells = std::vector<std::string>;
using Rows = std::vector<Cells>;

// The history's texts in code page 950.
const std::string dateHead = "\xa4\xe9\xb4\xc1:";         // 日期:
// The leading and trailing spaces belong to the expected cell, which joins them between the name
// or date and the fee.
const std::string totalFee = " \xc1`\xb6O\xa5\xce: ";     // " 總費用: "
// The literal is split after \xaf so that the hex escape ends there; otherwise the following f
// would be read as one more hex digit.
const std::string illnessHead = "\xaf" "f\xb1w:";         // 病患:
const std::string fee = " \xb6O\xa5\xce: ";               // " 費用: "
const std::string drugHead = "\xc3\xc4\xaa\xab:";         // 藥物:

// Builds each clinic with the CommandPairTest helpers and reads report replies back as rows of
// cells for exact comparison.
class ReportCommandTest : public command_test::CommandPairTest {
 protected:
  // The reply of report `name` over [from, to] (and `extra` int32s), cut
  // into rows of `width` cells; the reply must end with one empty string
  // right after the last row.
  Rows report(char const* name, int32_t from, int32_t to, size_t width,
              std::vector<int32_t> extra = {}) {
    // The request is the report name, from and to, then any extra int32s; PatientIll's patient oid
    // goes in extra.
    WWWconnection& reply = call(cmdReport, handleReport, [&](WWWconnection& c) {
      c.appendString(name);
      c.appendInt32(from);
      c.appendInt32(to);
      for (int32_t value : extra) c.appendInt32(value);
    });
    Cells cells = restOf(reply);
    // An empty reply fails the test and returns no rows, so back() and pop_back() are never called
    // on an empty vector.
    EXPECT_FALSE(cells.empty());
    if (cells.empty()) return {};
    EXPECT_EQ(cells.back(), "") << "the closing empty string";
    cells.pop_back();
    // The cells must fill whole rows; three Booking days, for example, give 6 cells at width 2.
    EXPECT_EQ(cells.size() % width, 0u);
    Rows rows;
    // Written as i + width <= size so a short tail is dropped instead of read past its end, and
    // nothing underflows when there are fewer cells than width.
    for (size_t i = 0; i + width <= cells.size(); i += width) {
      rows.push_back(Cells(cells.begin() + i, cells.begin() + i + width));
    }
    return rows;
  }

  // All of 2026 (and the first days of 2027).
  int32_t from = at(2026, 1, 1, 0, 0);
  // Reaching into 2027 lets Checking show two same-day consultations a year apart falling into one
  // group.
  int32_t to = at(2027, 12, 31, 23, 59, 59);
};

// The two 5 March bookings, added out of order, still make one group of 2; the 2025 booking is
// excluded, while 31 December at 23:59 is included.
TEST_F(ReportCommandTest, BookingsPerDay) {
  int32_t p = addPatient(1, "CHAN");
  addBooking(p, at(2026, 3, 5, 15, 0));
  addBooking(p, at(2026, 3, 7, 10, 0));
  addBooking(p, at(2026, 3, 5, 9, 0));
  addBooking(p, at(2026, 12, 31, 23, 59));
  addBooking(p, at(2025, 12, 31, 12, 0));  // before the range
  EXPECT_EQ(report("Booking", from, to, 2), (Rows{{"5/3", "2"}, {"7/3", "1"}, {"31/12", "1"}}));
}

// 5/3/2026 and 5/3/2027 are consecutive and share day and month, so they form one group: 2
// consultations and fees 1200+50+100 = "1,350". The 1 April consultation has no takes, so its sum
// is "0".
TEST_F(ReportCommandTest, ConsultationsPerDayWithFeesIgnoringTheYear) {
  int32_t p = addPatient(1, "CHAN");
  int32_t flu = addIll(1001, "Flu");
  addConsultation(p, at(2026, 3, 5, 9, 0), {{flu, 1200}, {flu, 50}});
  addConsultation(p, at(2027, 3, 5, 9, 0), {{flu, 100}});
  addConsultation(p, at(2027, 4, 1, 9, 0));
  EXPECT_EQ(report("Checking", from, to, 3), (Rows{{"5/3", "2", "1,350"}, {"1/4", "1", "0"}}));
}

// Never (1001) comes first although it was added second. Panadol is given 3 times, 1+0.5+2 = 3.50;
// Never only once in range, so the 2025 quantity of 4 is ignored.
TEST_F(ReportCommandTest, DrugsGivenAndStockForEveryDrug) {
  int32_t p = addPatient(1, "CHAN");
  int32_t panadol = addDrug(1002, "Panadol", 97.5f);
  int32_t never = addDrug(1001, "Never", 3);
  addConsultation(p, at(2026, 3, 5, 9, 0), {}, {{panadol, 1}, {panadol, 0.5f}});
  addConsultation(p, at(2026, 3, 6, 9, 0), {}, {{panadol, 2}, {never, 1}});
  addConsultation(p, at(2025, 3, 6, 9, 0), {}, {{never, 4}});  // outside the range
  EXPECT_EQ(report("Drug", from, to, 5),
            (Rows{{"1001", "Never", "1.00", "1.00", "3.00"}, {"1002", "Panadol", "3.00", "3.50", "97.50"}}));
  // No consultation in the range: every drug still has its row.
  EXPECT_EQ(report("Drug", 0, 1, 5),
            (Rows{{"1001", "Never", "0", "0", "3.00"}, {"1002", "Panadol", "0", "0", "97.50"}}));
}

// Cold: only B, one consultation, 30+45 = 75, average 75. Flu: A and B, 3 consultations, 250,
// average 250/2 = 125.00. The untreated illness gets no row.
TEST_F(ReportCommandTest, IllnessesTreatedWithPatientsConsultationsAndFees) {
  int32_t a = addPatient(1, "A");
  int32_t b = addPatient(2, "B");
  int32_t flu = addIll(1002, "Flu");
  int32_t cold = addIll(1001, "Cold");
  addIll(1003, "Never");
  addConsultation(a, at(2026, 3, 5, 9, 0), {{flu, 100}});
  addConsultation(b, at(2026, 3, 6, 9, 0), {{flu, 50}, {cold, 30}, {cold, 45}});
  addConsultation(a, at(2026, 3, 7, 9, 0), {{flu, 100}});
  EXPECT_EQ(report("Ill", from, to, 6),
            (Rows{{"1001", "Cold", "1", "1", "75", "75.00"}, {"1002", "Flu", "2", "3", "250", "125.00"}}));
  EXPECT_EQ(report("Ill", 0, 1, 6), Rows{});
}

// The illness cell counts the patient's record (3 for WONG), not the illnesses treated. CHAN has
// 100+50 = 150 in range; the 2025 fee of 5000 and the unseen patient are left out.
TEST_F(ReportCommandTest, PatientsSeenWithTheirIllnessesConsultationsAndFees) {
  int32_t flu = addIll(1001, "Flu");
  int32_t cold = addIll(1002, "Cold");
  int32_t gout = addIll(1003, "Gout");
  int32_t b = addPatient(2, "WONG", "\xa4\xfd", {flu, cold, gout});
  int32_t a = addPatient(1, "CHAN", "\xb3\xaf", {flu});
  addPatient(3, "NOT SEEN");
  addConsultation(b, at(2026, 3, 5, 9, 0), {{flu, 1000}, {cold, 234}});
  addConsultation(a, at(2026, 3, 5, 10, 0), {{flu, 100}});
  addConsultation(a, at(2026, 3, 6, 10, 0), {{flu, 50}});
  addConsultation(a, at(2025, 3, 6, 10, 0), {{flu, 5000}});  // outside the range
  EXPECT_EQ(report("Patient", from, to, 6), (Rows{{"1", "CHAN", "\xb3\xaf", "1", "2", "150"},
                                                  {"2", "WONG", "\xa4\xfd", "3", "1", "1,234"}}));
}

// 1 April comes before 5 March. Drug rows keep the order of the takes, minutes are zero padded
// ("09:30"), and the head total is 1200+50 = "1,250".
TEST_F(ReportCommandTest, APatientsHistoryNewestFirst) {
  int32_t p = addPatient(1, "CHAN");
  int32_t other = addPatient(2, "WONG");
  int32_t flu = addIll(1001, "Flu");
  int32_t cold = addIll(1002, "Cold");
  int32_t panadol = addDrug(2001, "Panadol");
  int32_t syrup = addDrug(2002, "Syrup");
  addConsultation(p, at(2026, 3, 5, 9, 30), {{flu, 1200}, {cold, 50}}, {{panadol, 1.5f}});
  addConsultation(p, at(2026, 4, 1, 14, 5), {{cold, 80}}, {{syrup, 2}, {panadol, 0.5f}});
  addConsultation(other, at(2026, 4, 2, 9, 0), {{flu, 10}});
  addConsultation(p, at(2025, 4, 2, 9, 0), {{flu, 10}});  // outside the range
  Cells stars{"*****", "*****", "*****"};
  EXPECT_EQ(report("PatientIll", from, to, 3, {p}),
            (Rows{{dateHead, "", "2026/4/1 14:05" + totalFee + "80"},
                  {illnessHead, "1002", "Cold" + fee + "80"},
                  {drugHead, "2002", "Syrup : 2.00"},
                  {"-", "2001", "Panadol : 0.50"},
                  stars,
                  {dateHead, "", "2026/3/5 09:30" + totalFee + "1,250"},
                  {illnessHead, "1001", "Flu" + fee + "1,200"},
                  {"-", "1002", "Cold" + fee + "50"},
                  {drugHead, "2001", "Panadol : 1.50"},
                  stars}));
  EXPECT_EQ(report("PatientIll", 0, 1, 3, {p}), Rows{});
  // A patient oid with no consultations gives no rows, just like an empty range.
  EXPECT_EQ(report("PatientIll", from, to, 3, {-5}), Rows{});
}

TEST_F(ReportCommandTest, AnEmptyRangeGivesTheEmptyStringAlone) {
  int32_t p = addPatient(1, "CHAN");
  addBooking(p, at(2026, 3, 5, 9, 0));
  addConsultation(p, at(2026, 3, 5, 9, 0));
  for (char const* name : {"Booking", "Checking", "Ill", "Patient"}) {
    // With from later than to, nothing is selected, so width 1 is enough to check that no cells
    // come back.
    EXPECT_EQ(report(name, to, from, 1), Rows{}) << name;
  }
}

TEST_F(ReportCommandTest, AnUnknownReportGetsOneEmptyString) {
  for (char const* name : {"Nothing", "", "booking", "EmpMsg"}) {
    // Only the name is sent. Matching is case-sensitive ("booking"), and an empty name gets the
    // same single empty string.
    WWWconnection& reply = call(cmdReport, handleReport, [&](WWWconnection& c) { c.appendString(name); });
    EXPECT_EQ(restOf(reply), Cells{""}) << name;
  }
}

}  // namespace
