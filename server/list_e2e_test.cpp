// End-to-end smoke tests of the list and report commands: the real
// HalvenorServer --headless, in a fixed time zone, over a database filled
// before it starts, asked by the test client of test_client.h.
#include <time.h>

#include <string>
#include <vector>

#include "server/test_client.h"

namespace {

using namespace e2e;
using Cells = std::vector<std::string>;

// The stamp of a local time in the zone the server runs in (UTC+8, no
// daylight saving).
const char serverZone[] = "TZ=HKT-8";
int32_t localStamp(int year, int month, int day, int hour, int minute) {
  tm t = {};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  return int32_t(timegm(&t) - 8 * 3600);
}

// Stores `record` with its oid set to its own record id.
template <class T>
int32_t storeWithOid(T& record) {
  dbReference<T> ref = insert(record);
  dbCursor<T> cursor(dbCursorForUpdate);
  cursor.at(ref);
  cursor->oid = int4(ref.getOid());
  cursor.update();
  return int32_t(ref.getOid());
}

class ListE2ETest : public ServerFixture {
 protected:
  // The settings row (25 rows a page), the administrator, 30 drugs, and
  // one patient's consultation of 5 March 2026 09:00 with fees 1200 and 50.
  void SetUp() override {
    {
      DirectDatabase db(dir.path(), dbName);
      ASSERT_TRUE(db.opened());
      ServerSetup setup;
      setup.port = 8001;
      setup.autoStart = true;
      setup.maxCount = 25;
      setup.maxClient = 2;
      insert(setup);
      addEmployee("ADMIN", "TAKOR", 0x1FFFF, 0);
      for (int i = 0; i < 30; i++) {
        Drug drug;
        drug.id = 1001 + i;
        std::string name = (i % 2 == 0 ? "A" : "B") + std::to_string(1001 + i);
        drug.name = name.c_str();
        storeWithOid(drug);
      }
      Patient patient;
      patient.id = 5;
      patient.engName = "CHAN";
      dbReference<Patient> chan(oid_t(storeWithOid(patient)));
      Checking consultation;
      consultation.patient = chan;
      consultation.transDate = dbDateTime(localStamp(2026, 3, 5, 9, 0));
      consultation.history = "cough";
      for (int32_t price : {1200, 50}) {
        IllTake take;
        take.price = price;
        consultation.illTakes.append(insert(take));
      }
      storeWithOid(consultation);
    }
    startServer({}, {serverZone});
    client = std::make_unique<Client>(port);
    Bytes login = client->login("ADMIN", "TAKOR");
    ASSERT_GT(login.size(), 4u);
    adminOid = ReplyReader(login).int32();
  }

  // A request of strings and int32s in order; the reply body.
  struct Field {
    bool isText;
    std::string text;
    int32_t number;
    Field(char const* t) : isText(true), text(t), number(0) {}      // NOLINT
    Field(std::string t) : isText(true), text(std::move(t)), number(0) {}  // NOLINT
    Field(int32_t n) : isText(false), number(n) {}                    // NOLINT
  };
  Bytes ask(int32_t code, std::vector<Field> fields) {
    Bytes body;
    for (Field const& f : fields) {
      if (f.isText) {
        Client::putString(body, f.text);
      } else {
        Client::putInt32(body, f.number);
      }
    }
    client->send(code, &body);
    Bytes reply;
    EXPECT_TRUE(client->receiveReply(reply));
    return reply;
  }

  // A page reply: the count, then the first cell of each row of `width`.
  struct Page {
    int32_t count;
    Cells firstCells;
    Cells lastRow;
    bool ended;
  };
  Page page(Bytes const& reply, size_t width) {
    ReplyReader r(reply);
    Page p{r.int32(), {}, {}, false};
    for (std::string first = r.string(); !first.empty(); first = r.string()) {
      p.firstCells.push_back(first);
      p.lastRow = {first};
      for (size_t i = 1; i < width; i++) p.lastRow.push_back(r.string());
    }
    p.ended = r.atEnd();
    return p;
  }

  std::unique_ptr<Client> client;
  int32_t adminOid = 0;
};

TEST_F(ListE2ETest, DrugPagesConditionsAndUnknownNames) {
  struct Case {
    std::string condition;
    int32_t start;
    int32_t count;
    size_t rows;
    std::string lastName;
  } cases[] = {
      {"order by id", 0, 30, 25, "A1025"},
      {"order by id", 25, 30, 5, "B1030"},
      {"order by id", 30, 30, 0, ""},
      {"name like 'B%' order by id desc", 0, 15, 15, "B1002"},
      {"name like order by", 0, 0, 0, ""},
  };
  for (Case const& c : cases) {
    Page p = page(ask(9, {"Drug", c.condition, c.start}), 7);
    EXPECT_EQ(p.count, c.count) << c.condition << " " << c.start;
    EXPECT_EQ(p.firstCells.size(), c.rows) << c.condition << " " << c.start;
    if (c.rows > 0) EXPECT_EQ(p.lastRow[2], c.lastName) << c.condition;
    EXPECT_TRUE(p.ended);
  }
  Bytes empty = {0};
  EXPECT_EQ(ask(9, {"NoSuchTable"}), empty);
  EXPECT_EQ(ask(10, {"NoSuchReport"}), empty);
}

TEST_F(ListE2ETest, ConsultationsReportsAndStaffMessages) {
  int32_t dayStart = localStamp(2026, 3, 5, 0, 0);
  int32_t dayEnd = localStamp(2026, 3, 5, 23, 59) + 59;
  Page visits = page(ask(9, {"Checking", dayStart, dayEnd, "", 0}), 7);
  EXPECT_EQ(visits.count, 1);
  EXPECT_EQ(visits.lastRow, (Cells{visits.lastRow[0], "2026/3/5 09:00", "5", "CHAN", "", "cough", "1,250"}));

  Bytes dayRows = ask(10, {"Checking", dayStart, dayEnd});
  ReplyReader days(dayRows);
  for (char const* cell : {"5/3", "1", "1,250", ""}) EXPECT_EQ(days.string(), cell);
  EXPECT_TRUE(days.atEnd());

  // A message to everybody, then the administrator's list: the message,
  // the online staff (the administrator), and nothing new afterwards.
  // The insert body: "EmpMsg", message, transDate, from, to (0:
  // everybody), version.
  Bytes body;
  Client::putString(body, "EmpMsg");
  Client::putString(body, "hello\nall");
  Client::putInt32(body, 0);
  Client::putInt32(body, adminOid);
  Client::putInt32(body, 0);
  body.push_back(0);
  client->send(6, &body);
  Bytes inserted;
  ASSERT_TRUE(client->receiveReply(inserted));
  ASSERT_GT(statusOf(inserted), 0);

  Bytes messages = ask(9, {"EmpMsg", adminOid, 0, 0x7FFFFFFF, "", 0});
  ReplyReader list(messages);
  EXPECT_EQ(list.int32(), 1);
  EXPECT_EQ(list.string(), std::to_string(statusOf(inserted)));
  list.int32();  // the stamp
  EXPECT_EQ(list.string(), "ADMIN");
  EXPECT_EQ(list.string(), "\xa9\xd2\xa6\xb3");  // 所有
  EXPECT_EQ(list.string(), "hello\n");
  EXPECT_EQ(list.string(), "");
  EXPECT_EQ(list.string(), std::to_string(adminOid));
  EXPECT_EQ(list.string(), "ADMIN");
  EXPECT_EQ(list.string(), "");
  EXPECT_TRUE(list.atEnd());
  EXPECT_EQ(statusOf(ask(5, {"EmpMsgCheck", adminOid})), 0);
}

}  // namespace
