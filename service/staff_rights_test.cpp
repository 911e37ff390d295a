// Tests of the table of staff rights: which bit of which permission word
// lets an employee insert, update or delete the records of each table.
// What the commands then do with a refusal is tested end to end against
// the real server (server/e2e/staff_rights_e2e_test.cpp).
#include "service/staff_rights.h"

#include <gtest/gtest.h>

namespace {

// An employee logged in with one bit in one word (or none).
StaffRights withBit(int32_t StaffRights::*word, PermissionScreen screen) {
  StaffRights rights;
  rights.employee = 8200;
  rights.permission = 0x7F;
  if (word != nullptr) rights.*word = PermissionBit[screen];
  return rights;
}

constexpr auto ins = &StaffRights::insertPermission;
constexpr auto upd = &StaffRights::updatePermission;
constexpr auto del = &StaffRights::deletePermission;

TEST(StaffRights, PermissionBitIsOneShiftedByItsIndex) {
  for (int i = 0; i < permissionBitCount; i++) EXPECT_EQ(PermissionBit[i], 1 << i) << i;
  EXPECT_EQ(PermissionBit[pbEmployee], 32);
  EXPECT_EQ(PermissionBit[pbReport], 64);
}

TEST(StaffRights, EachWriteNeedsItsScreensBitInItsWord) {
  struct Case {
    const char* table;
    RecordWrite write;
    int32_t StaffRights::*word;  // the one bit the employee has
    PermissionScreen screen;
    WriteScope expected;
  } cases[] = {
      // Each screen's own bit, in the word of the write.
      {"Patient", RecordWrite::insert, ins, pbPatient, WriteScope::any},
      {"Patient", RecordWrite::update, upd, pbPatient, WriteScope::any},
      {"Patient", RecordWrite::remove, del, pbPatient, WriteScope::any},
      {"Drug", RecordWrite::insert, ins, pbDrug, WriteScope::any},
      {"Drug", RecordWrite::update, upd, pbDrug, WriteScope::any},
      {"Drug", RecordWrite::remove, del, pbDrug, WriteScope::any},
      {"Ill", RecordWrite::insert, ins, pbIll, WriteScope::any},
      {"Ill", RecordWrite::update, upd, pbIll, WriteScope::any},
      {"Ill", RecordWrite::remove, del, pbIll, WriteScope::any},
      {"Booking", RecordWrite::insert, ins, pbBooking, WriteScope::any},
      {"Booking", RecordWrite::update, upd, pbBooking, WriteScope::any},
      {"Booking", RecordWrite::remove, del, pbBooking, WriteScope::any},
      {"Checking", RecordWrite::insert, ins, pbChecking, WriteScope::any},
      {"Checking", RecordWrite::update, upd, pbChecking, WriteScope::any},
      {"Checking", RecordWrite::remove, del, pbChecking, WriteScope::any},
      {"Employee", RecordWrite::insert, ins, pbEmployee, WriteScope::any},
      {"Employee", RecordWrite::update, upd, pbEmployee, WriteScope::any},
      {"Employee", RecordWrite::remove, del, pbEmployee, WriteScope::any},
      // The right bit in another word, or another screen's bit: refused.
      {"Patient", RecordWrite::update, ins, pbPatient, WriteScope::none},
      {"Drug", RecordWrite::remove, upd, pbDrug, WriteScope::none},
      {"Checking", RecordWrite::insert, ins, pbBooking, WriteScope::none},
      {"Employee", RecordWrite::insert, ins, pbPatient, WriteScope::none},
      {"Employee", RecordWrite::remove, upd, pbEmployee, WriteScope::none},
      {"Ill", RecordWrite::insert, ins, pbReport, WriteScope::none},
      // No bit at all: nothing but the own record's password and the own
      // messages.
      {"Patient", RecordWrite::insert, nullptr, pbPatient, WriteScope::none},
      {"Label", RecordWrite::update, nullptr, pbPatient, WriteScope::none},
      {"Employee", RecordWrite::insert, nullptr, pbPatient, WriteScope::none},
      {"Employee", RecordWrite::update, nullptr, pbPatient, WriteScope::ownRecords},
      {"Employee", RecordWrite::remove, nullptr, pbPatient, WriteScope::none},
      {"EmpMsg", RecordWrite::insert, nullptr, pbPatient, WriteScope::ownRecords},
      {"EmpMsg", RecordWrite::update, nullptr, pbPatient, WriteScope::ownRecords},
      {"EmpMsg", RecordWrite::remove, nullptr, pbPatient, WriteScope::ownRecords},
      // Every right still leaves another's messages alone.
      {"EmpMsg", RecordWrite::remove, del, pbEmployee, WriteScope::ownRecords},
      // The booking editor adds patients; label phrases come with the
      // drug editor (insert or update of drugs), for all three writes.
      {"Patient", RecordWrite::insert, ins, pbBooking, WriteScope::any},
      {"Patient", RecordWrite::insert, upd, pbBooking, WriteScope::any},
      {"Patient", RecordWrite::update, upd, pbBooking, WriteScope::none},
      {"Label", RecordWrite::insert, ins, pbDrug, WriteScope::any},
      {"Label", RecordWrite::update, upd, pbDrug, WriteScope::any},
      {"Label", RecordWrite::remove, ins, pbDrug, WriteScope::any},
      {"Label", RecordWrite::remove, del, pbDrug, WriteScope::none},
      // Tables that take no writes.
      {"EmpMsgCheck", RecordWrite::insert, ins, pbPatient, WriteScope::none},
      {"ServerSetup", RecordWrite::update, upd, pbEmployee, WriteScope::none},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(writeScope(withBit(c.word, c.screen), c.table, c.write), c.expected)
        << c.table << " write " << int(c.write) << " with bit " << c.screen;
  }
}

TEST(StaffRights, NobodyLoggedInMayWriteNothing) {
  StaffRights nobody;
  nobody.insertPermission = nobody.updatePermission = nobody.deletePermission = 0x1FFFF;
  for (const char* table : {"Patient", "Employee", "EmpMsg", "Label"}) {
    for (RecordWrite write : {RecordWrite::insert, RecordWrite::update, RecordWrite::remove}) {
      EXPECT_EQ(writeScope(nobody, table, write), WriteScope::none) << table;
    }
  }
}

}  // namespace
