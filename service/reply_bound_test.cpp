// Tests of the bound on the rows of a reply (reply_bound.h) over an
// oversized store built in-process: every reply whose rows grow with the
// data stays within the bound, holds at least one row, and holds the first
// rows in its own order; the rows of a get hold every entry a save may
// send back, their names cut between two characters.
#include "service/reply_bound.h"

#include <stdint.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "service/command_pair_fixture.h"
#include "service/list_command.h"
#include "service/protocol.h"
#include "service/record_commands.h"
#include "service/report_command.h"

namespace {

using command_test::at;
using Cells = std::vector<std::string>;

// Larger than any one row needs beside its texts.
constexpr size_t rowSlack = 256;
// A stored text as long as the bound on texts allows, less a little.
constexpr size_t longText = 60000;

// "N0007" and `length` bytes more: names in the order of their numbers.
std::string numberedName(int n, size_t length) {
  char head[16];
  snprintf(head, sizeof head, "N%04d", n);
  return head + std::string(length, 'x');
}

class ReplyBoundTest : public command_test::CommandPairTest {
 protected:
  // The reply's strings from the read position on.
  static Cells strings(WWWconnection& reply) { return restOf(reply); }

  // As call(), for replies too large for the sockets' buffers: the client
  // reads (and acknowledges the chunks) on a thread of its own while the
  // server sends.
  WWWconnection& call(VexlaCommand code, VexlaHandler handler, command_test::BodyWriter const& write) {
    runHandler(code, handler, write);
    database.commit();
    bool replied = false;
    std::thread reading([&] { replied = client.receiveMessage(); });
    bool sent = server.flushOutput();
    reading.join();
    EXPECT_TRUE(sent && replied);
    return client;
  }
};

// Each reply without a count (or with one the client reads its rows by)
// over 40 records of 60,000-byte texts: more than the bound.
TEST_F(ReplyBoundTest, RepliesWithoutACountStopAtTheBoundWithTheirFirstRows) {
  const int records = 40;
  std::vector<std::string> names;
  std::vector<int32_t> ills, drugs;
  for (int i = 0; i < records; i++) {
    names.push_back(numberedName(i, longText));
    ills.push_back(addIll(1001 + i, names.back().c_str()));
    drugs.push_back(addDrug(1001 + i, names.back().c_str()));
  }
  std::vector<std::pair<int32_t, int32_t>> allIlls;
  std::vector<std::pair<int32_t, float>> allDrugs;
  for (int i = 0; i < records; i++) {
    allIlls.push_back({ills[i], 100});
    allDrugs.push_back({drugs[i], 1});
  }
  int32_t seenOften = addPatient(1, names[0].c_str());
  addConsultation(seenOften, at(2026, 3, 5, 9, 0), allIlls, allDrugs);
  for (int i = 1; i < records; i++) {
    int32_t patient = addPatient(1 + i, names[i].c_str(), names[i].c_str());
    addConsultation(patient, at(2026, 3, 6, 9, 0), {{ills[i], 50}});
  }
  for (int i = 0; i < records; i++) {
    std::string login = "STAFF" + std::to_string(100 + i);
    addEmployee(login.c_str(), names[i].c_str());
    served->sessions.add({administrator, "2026/3/5 09:00", names[i], "10.0.0.1"});
  }
  const int32_t from = at(2026, 1, 1, 0, 0), to = at(2026, 12, 31, 23, 59);

  // Ids as the reports write them: 1001 on.
  std::vector<std::string> ids;
  for (int i = 0; i < records; i++) ids.push_back(std::to_string(1001 + i));
  auto report = [&](char const* name, std::vector<int32_t> extra = {}) {
    return [=](WWWconnection& c) {
      c.appendString(name);
      c.appendInt32(from);
      c.appendInt32(to);
      for (int32_t value : extra) c.appendInt32(value);
    };
  };
  // The first cell of each row of `width` cells, to the closing empty one.
  auto firstCells = [](size_t width) {
    return [width](WWWconnection& reply) {
      Cells cells = strings(reply);
      EXPECT_EQ(cells.back(), "");
      Cells first;
      for (size_t i = 0; i + width < cells.size(); i += width) first.push_back(cells[i]);
      return first;
    };
  };
  struct Case {
    const char* what;
    VexlaCommand code;
    VexlaHandler handler;
    command_test::BodyWriter request;
    std::function<Cells(WWWconnection&)> rows;  // the first cell of each row sent
    Cells all;                                  // ... of every row there is
  } cases[] = {
      {"illness names", cmdList, handleList, [](WWWconnection& c) { c.appendString("IllName"); },
       firstCells(1), names},
      {"drug report", cmdReport, handleReport, report("Drug"), firstCells(5), ids},
      {"illness report", cmdReport, handleReport, report("Ill"), firstCells(6), ids},
      {"patient report", cmdReport, handleReport, report("Patient"), firstCells(6), {}},
      {"a patient's history", cmdReport, handleReport, report("PatientIll", {seenOften}), firstCells(3), {}},
      {"employee list", cmdList, handleList,
       [](WWWconnection& c) {
         c.appendString("Employee");
         c.appendString("id like 'STAFF%' order by id");
       },
       [](WWWconnection& reply) {
         int32_t count = reply.readInt32();
         Cells logins;
         for (int32_t i = 0; i < count; i++) {
           reply.readInt32();
           logins.push_back(reply.readString());
           reply.readString();
         }
         EXPECT_EQ(std::string(reply.readString()), "") << "the count is that of the rows sent";
         EXPECT_EQ(reply.readPosition(), reply.messageSize());
         return logins;
       },
       {}},
      {"logged-in staff", cmdList, handleList,
       [&](WWWconnection& c) {
         c.appendString("EmpMsg");
         c.appendInt32(administrator);
         c.appendInt32(from);
         c.appendInt32(to);
         c.appendString("");
         c.appendInt32(0);
       },
       [](WWWconnection& reply) {
         reply.readInt32();
         EXPECT_EQ(std::string(reply.readString()), "") << "no messages";
         Cells staff = strings(reply);
         EXPECT_EQ(staff.back(), "");
         Cells names;
         for (size_t i = 1; i < staff.size(); i += 2) names.push_back(staff[i]);
         return names;
       },
       names},
  };
  for (int i = 0; i < records; i++) cases[3].all.push_back(std::to_string(1 + i));
  for (int i = 0; i < records; i++) cases[5].all.push_back("STAFF" + std::to_string(100 + i));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WWWconnection& reply = call(c.code, c.handler, c.request);
    EXPECT_LE(reply.messageSize(), largestReplyRowsBytes + 2 * longText + rowSlack);
    Cells sent = c.rows(reply);
    EXPECT_FALSE(sent.empty()) << "at least one row";
    if (c.all.empty()) continue;
    EXPECT_LT(sent.size(), c.all.size()) << "the rows were cut";
    if (sent.size() <= c.all.size()) {
      EXPECT_EQ(sent, Cells(c.all.begin(), c.all.begin() + sent.size())) << "the first rows, in order";
    }
  }
  served->sessions.clear();
}

// A name shown in a row of a get is cut between two characters: "A" and
// 中 (two bytes each) cut to 511 bytes, before the character that would
// pass 512.
std::string cutName() {
  std::string name = "A";
  for (int i = 0; i < 255; i++) name += "\xa4\xa4";
  return name;
}

TEST_F(ReplyBoundTest, TheRowsOfAGetHoldEveryEntryASaveMaySendBack) {
  std::string longChinese = "A";
  for (int i = 0; i < 2000; i++) longChinese += "\xa4\xa4";  // 中
  const std::string shown = cutName();
  ASSERT_EQ(shown.size(), 511u);

  // A patient with more illnesses than the bound's rows hold: the rows are
  // cut, yet more of them than a save may send back.
  const size_t many = 2200;
  std::vector<int32_t> ills;
  database.lock();
  for (size_t i = 0; i < many; i++) {
    Ill ill;
    ill.id = int32_t(1001 + i);
    ill.name = longChinese.c_str();
    ill.description = ill.remark = "";
    ills.push_back(storeNew(ill));
  }
  database.commit();
  int32_t patient = addPatient(1, "CHAN", "", ills);
  WWWconnection& patientReply = call(cmdGet, handleGet, [&](WWWconnection& c) {
    c.appendString("Patient");
    c.appendInt32(patient);
  });
  ASSERT_EQ(patientReply.readInt32(), statusOk);
  Patient record;
  readRecord(record, patientReply);
  size_t rowsStart = patientReply.readPosition();
  Cells cells = strings(patientReply);
  EXPECT_LE(patientReply.messageSize() - rowsStart, largestReplyRowsBytes + rowSlack);
  ASSERT_EQ(cells.size() % 3, 1u);
  size_t rows = cells.size() / 3;
  EXPECT_LT(rows, many) << "cut at the bound";
  EXPECT_GT(rows, maxRequestEntries) << "a cut list is refused as too long, never saved short";
  for (size_t r = 0; r < rows; r++) {
    ASSERT_EQ(cells[3 * r], std::to_string(ills[r]));
    ASSERT_EQ(cells[3 * r + 2], shown);
  }

  // An illness and a consultation with as many entries as a save may
  // send: every row comes, each name cut.
  std::vector<int32_t> drugs;
  database.lock();
  for (size_t i = 0; i < maxRequestEntries; i++) {
    Drug drug;
    drug.id = int32_t(1001 + i);
    drug.name = longChinese.c_str();
    drug.function = drug.remark = "";
    drug.quantity = 3.0e38f;  // the longest quantity cell
    drugs.push_back(storeNew(drug));
  }
  Ill usual;
  usual.id = 9999;
  usual.name = "FLU";
  usual.description = usual.remark = "";
  for (int32_t drug : drugs) usual.drugs.append(dbReference<Drug>(oid_t(drug)));
  int32_t illness = storeNew(usual);
  database.commit();
  std::vector<std::pair<int32_t, int32_t>> treated;
  std::vector<std::pair<int32_t, float>> given;
  for (size_t i = 0; i < maxRequestEntries; i++) {
    treated.push_back({ills[i], 100});
    given.push_back({drugs[i], 1});
  }
  int32_t consultation = addConsultation(patient, at(2026, 3, 5, 9, 0), treated, given);

  struct Get {
    const char* table;
    int32_t oid;
    std::vector<size_t> widths;  // the cells of a row, per list of rows
  } gets[] = {{"Ill", illness, {4}}, {"Checking", consultation, {4, 5}}};
  for (const Get& get : gets) {
    SCOPED_TRACE(get.table);
    WWWconnection& reply = call(cmdGet, handleGet, [&](WWWconnection& c) {
      c.appendString(get.table);
      c.appendInt32(get.oid);
    });
    ASSERT_EQ(reply.readInt32(), statusOk);
    if (std::string(get.table) == "Ill") {
      Ill r;
      readRecord(r, reply);
    } else {
      Checking r;
      readRecord(r, reply);
    }
    for (size_t width : get.widths) {
      size_t count = 0;
      for (std::string first = reply.readString(); !first.empty(); first = reply.readString(), count++) {
        reply.readString();                  // the id
        EXPECT_EQ(reply.readString(), shown);  // the name
        for (size_t cell = 3; cell < width; cell++) reply.readString();
      }
      EXPECT_EQ(count, maxRequestEntries) << "every entry";
    }
    EXPECT_FALSE(reply.isMalformed());
    EXPECT_EQ(reply.readPosition(), reply.messageSize());
  }
}

}  // namespace
