// A filled record goes out as the server reads an insert or update: the
// head, the table's record, then that table's extras and nothing more
// (a table without extras gets no empty list after its record).
#include "client/shell/server_requests.h"

#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "service/protocol.h"
#include "service/record_codec.h"
#include "service/www_connection.h"

namespace {

struct Case {
  const char* table;
  EditedRecord edited;
};

std::vector<Case> everyTable() {
  FilledPatient patient;
  patient.record.id = 1024;
  patient.record.engName = "CHAN TAI MAN";
  patient.record.version = 3;
  patient.extras.oids = {7, 9};
  FilledBooking booking;
  booking.record.patient = dbReference<Patient>(oid_t(12));
  booking.extras.patientRemark = "Allergic to Penicillin";
  FilledChecking checking;
  checking.record.history = "fever";
  checking.extras.patientRemark = "remark";
  checking.extras.illnesses = {{illnessByNameOid, 300, "cold"}, {5, 150, ""}};
  checking.extras.drugs = {{8, 2.5f, "twice a day"}};
  FilledIll ill;
  ill.record.name = "FLU";
  ill.record.price = 200;
  ill.extras.oids = {4};
  FilledDrug drug;
  drug.record.name = "PANADOL";
  drug.record.quantity = 10;
  FilledLabel label;
  label.record.name = "after meals";
  FilledEmployee employee;
  employee.record.id = "E01";
  employee.record.hdsn = 77;
  FilledMessage message;
  message.record.message = "hello";
  message.record.toEmployee = dbReference<Employee>(oid_t(2));
  return {{"Patient", patient}, {"Booking", booking}, {"Checking", checking}, {"Ill", ill},
          {"Drug", drug},       {"Label", label},     {"Employee", employee}, {"EmpMsg", message}};
}

std::string outgoing(const WWWconnection& con) { return std::string(con.outgoingData(), con.outgoingSize()); }

TEST(FilledRecordRequest, RecordThenItsExtrasAsTheServerReadsThem) {
  constexpr int32_t oid = 42;
  for (const Case& c : everyTable()) {
    SCOPED_TRACE(c.table);
    ServerSession session;
    beginUpdate(session, QString::fromLatin1(c.table), oid);
    appendEdited(session, c.edited);
    const std::string sent = outgoing(session.wire());

    // Read back as the server reads the request: every part, then the end.
    WWWconnection received;
    received.loadMessage(sent.data(), sent.size());
    TableName table;
    RecordKey key;
    ASSERT_TRUE(decode(table, received));
    EXPECT_EQ(c.table, table.name);
    ASSERT_TRUE(decode(key, received));
    EXPECT_EQ(oid, key.oid);
    // What was read, written again: every value came through (a default
    // in place of a sent value would change the bytes).
    WWWconnection again;
    encode(table, again);
    encode(key, again);
    std::visit(
        [&]<class T, class Extras>(const FilledRecord<T, Extras>&) {
          T record;
          EXPECT_TRUE(readRecord(record, received));
          writeRecord(record, again);
          if constexpr (!std::is_same_v<Extras, NoExtras>) {
            Extras extras;
            EXPECT_TRUE(decode(extras, received));
            encode(extras, again);
          }
        },
        c.edited);
    EXPECT_FALSE(received.isMalformed());
    EXPECT_EQ(sent.size(), received.readPosition());
    EXPECT_EQ(sent, outgoing(again));
  }
}

}  // namespace
