// Test support for the record, list and report commands: a handler run as a
// worker runs it, over a real pair of connections on 127.0.0.1 (request
// built and sent by a client connection, handler, commit, reply read back
// by the client), in a fixed time zone, with the clinic's tables emptied
// before each test and small helpers that store records directly.
#pragma once

#include <stdlib.h>
#include <time.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "database/vexla_database.h"
#include "engine286/engine.h"
#include "net/tcp_socket.h"
#include "service/command_server.h"
#include "service/record_encoding.h"
#include "service/schema.h"
#include "service/service_test_fixture.h"
#include "service/wire_test_support.h"
#include "service/www_connection.h"
#include "tests/support/scoped_timezone.h"

namespace command_test {

typedef std::function<void(WWWconnection&)> BodyWriter;

// The stamp of a local time of the pinned zone.
inline int32_t at(int year, int month, int day, int hour, int minute, int second = 0) {
  return dbDateTime(year, month, day, hour, minute, second).getStamp();
}

template <class T>
void removeRows() {
  dbCursor<T> cursor(dbCursorForUpdate);
  cursor.removeAll();
}

// Every main table and detail table of the clinic emptied.
inline void emptyClinicTables() {
  database.lock();
  removeRows<Employee>();
  removeRows<EmpMsg>();
  removeRows<Patient>();
  removeRows<Checking>();
  removeRows<DrugTake>();
  removeRows<IllTake>();
  removeRows<Drug>();
  removeRows<Ill>();
  removeRows<Booking>();
  removeRows<Label>();
  database.commit();
}

// No command server runs: each test plays the worker on its own pair of
// connections. The database is the program's one (ServiceFixture).
class CommandPairTest : public service_test::ServiceFixture {
 protected:
  static void SetUpTestSuite() {
    ServiceFixture::SetUpTestSuite();
    // Local times are those of a fixed zone without daylight saving.
    suiteZone() = std::make_unique<halvenor_test::ScopedTimeZone>("HKT-8");
  }
  static void TearDownTestSuite() { suiteZone().reset(); }
  VexlaHandler const* handlers() override { return commandTable; }

  void SetUp() override {
    emptyClinicTables();
    savedPageSize = listPageSize;
    ASSERT_NO_FATAL_FAILURE(service_test::connectLoopback(ends));
    client.setSocket(ends.client.release());
    server.setSocket(ends.accepted.release());
    client.setReadTimeout(5);
    server.setReadTimeout(5);
    administrator = addStaff("ADMIN", allRights);
    logInAs(administrator);
  }
  void TearDown() override {
    logInAs(0);
    listPageSize = savedPageSize;
  }

  // Every permission bit in every word.
  static constexpr int4 allRights = 0x1FFFF;

  // Makes `oid` the employee logged in on the server's end, with the login
  // name stored there, as a login does; 0 logs out.
  void logInAs(int32_t oid) {
    delete server.getSessionEmployee();
    std::string loginName;
    if (oid != 0) {
      database.lock();
      dbCursor<Employee> employee;
      if (employee.setCurrent(dbReference<Employee>(oid_t(oid)))) loginName = employee->id;
      database.commit();
    }
    server.setSessionEmployee(oid != 0 ? new dbReference<Employee>(oid_t(oid)) : nullptr, loginName);
  }

  // Sends `code` with the body `write` builds and runs `handler` on the
  // server's side, as a worker does up to its commit.
  void runHandler(VexlaCommand code, VexlaHandler handler, BodyWriter const& write) {
    client.reset();
    write(client);
    EXPECT_TRUE(client.sendCommand(code));
    server.reset();
    int32_t received = 0;
    EXPECT_TRUE(server.receiveCommandCode(&received, 5));
    EXPECT_EQ(code, received);
    EXPECT_TRUE(handler(*served, server));
  }

  // Sends `code` with the body `write` builds, runs `handler` as a worker
  // does (commit, then the reply) and returns the client connection with
  // the reply ready to read.
  WWWconnection& call(VexlaCommand code, VexlaHandler handler, BodyWriter const& write) {
    runHandler(code, handler, write);
    EXPECT_FALSE(server.isMalformed());
    database.commit();
    bool replied = server.outgoingSize() != 0;
    EXPECT_TRUE(replied) << "these commands always answer";
    EXPECT_TRUE(server.flushOutput());
    if (replied) {
      EXPECT_TRUE(client.receiveMessage());
    } else {
      client.reset();
    }
    return client;
  }

  // Every string from the read position to the end of the reply.
  static std::vector<std::string> restOf(WWWconnection& reply) {
    std::vector<std::string> cells;
    while (reply.readPosition() < reply.messageSize()) cells.push_back(reply.readString());
    EXPECT_FALSE(reply.isMalformed());
    return cells;
  }

  // ---- Records stored directly, each in its own committed transaction ----

  template <class T>
  int32_t store(T& record) {
    database.lock();
    int32_t oid = storeNew(record);
    database.commit();
    return oid;
  }

  int32_t addPatient(int32_t id, char const* engName, char const* chiName = "",
                     std::vector<int32_t> ills = {}) {
    Patient p;
    p.id = id;
    p.engName = engName;
    p.chiName = chiName;
    p.hkid = "A123456(7)";
    p.tel = "2345 6789";
    p.address = "1 Queen's Road";
    p.remark = "allergic";
    for (int32_t ill : ills) p.ills.append(dbReference<Ill>(oid_t(ill)));
    return store(p);
  }
  int32_t addDrug(int32_t id, char const* name, float stock = 10, float usual = 1) {
    Drug d;
    d.id = id;
    d.name = name;
    d.function = "fever";
    d.remark = "after meals";
    d.totalQuantity = stock;
    d.quantity = usual;
    return store(d);
  }
  int32_t addIll(int32_t id, char const* name, int32_t price = 100) {
    Ill i;
    i.id = id;
    i.name = name;
    i.description = "desc";
    i.remark = "note";
    i.price = price;
    return store(i);
  }
  int32_t addBooking(int32_t patient, int32_t when) {
    Booking b;
    b.patient = dbReference<Patient>(oid_t(patient));
    b.transDate = dbDateTime(when);
    return store(b);
  }
  // A consultation with its illnesses (oid, fee) and drugs (oid,
  // quantity), each stored as its own IllTake or DrugTake.
  int32_t addConsultation(int32_t patient, int32_t when,
                          std::vector<std::pair<int32_t, int32_t>> ills = {},
                          std::vector<std::pair<int32_t, float>> drugs = {},
                          char const* history = "cough") {
    database.lock();
    Checking c;
    c.patient = dbReference<Patient>(oid_t(patient));
    c.transDate = dbDateTime(when);
    c.history = history;
    for (auto [ill, fee] : ills) {
      IllTake take;
      take.ill = dbReference<Ill>(oid_t(ill));
      take.price = fee;
      c.illTakes.append(insert(take));
    }
    for (auto [drug, quantity] : drugs) {
      DrugTake take;
      take.drug = dbReference<Drug>(oid_t(drug));
      take.quantity = quantity;
      c.drugTakes.append(insert(take));
    }
    int32_t oid = storeNew(c);
    database.commit();
    return oid;
  }
  int32_t addEmployee(char const* login, char const* name) {
    Employee e;
    e.id = login;
    e.name = name;
    e.permission = 1;
    return store(e);
  }
  // An employee with `rights` in its insert, update and delete words (and
  // every screen to open).
  int32_t addStaff(char const* login, int4 rights) {
    Employee e;
    e.id = e.name = login;
    e.password = "PW";
    e.permission = allRights;
    e.insertPermission = e.updatePermission = e.deletePermission = rights;
    return store(e);
  }
  // A message from `from` to `to` (0: everybody) at `when`.
  int32_t addMessage(int32_t from, int32_t to, int32_t when, char const* text) {
    EmpMsg m;
    m.fromEmployee = dbReference<Employee>(oid_t(from));
    m.toEmployee = dbReference<Employee>(oid_t(to));
    m.transDate = dbDateTime(when);
    m.message = text;
    return store(m);
  }
  template <class T>
  void removeRecord(int32_t oid) {
    database.lock();
    dbCursor<T> cursor(dbCursorForUpdate);
    cursor.at(dbReference<T>(oid_t(oid)));
    cursor.removeCurrent();
    database.commit();
  }

  WWWconnection client{WWWconnection::maxReplyLength};
  WWWconnection server;
  // The employee the tests act as, with every right (addStaff).
  int32_t administrator = 0;
  service_test::LoopbackConnection ends;
  int32_t savedPageSize = 25;

 private:
  static std::unique_ptr<halvenor_test::ScopedTimeZone>& suiteZone() {
    static std::unique_ptr<halvenor_test::ScopedTimeZone> zone;
    return zone;
  }
};

}  // namespace command_test
