// The protocol's parts (protocol.h): each part read back as it was
// written, the bytes of a few requests as the client has always sent them,
// and the reader's stops (another login version, a list past its bound).
#include "service/protocol.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "service/www_connection.h"

namespace {

// The body that `parts` make, one after another.
template <class... Parts>
std::string bytesOf(Parts const&... parts) {
  WWWconnection con;
  (encode(parts, con), ...);
  return std::string(con.outgoingData(), con.outgoingSize());
}

// `bytes` as a received message.
struct Received {
  explicit Received(std::string const& bytes) { con.loadMessage(bytes.data(), bytes.size()); }
  WWWconnection con;
};

// Decodes what `part` encodes to and encodes the result again: every field
// must come back (a default left in place of a sent value changes the
// bytes), the whole message must be read, and nothing past its end.
template <class Part>
void expectRoundTrip(Part const& part) {
  std::string sent = bytesOf(part);
  Received message(sent);
  Part read;
  EXPECT_TRUE(decode(read, message.con));
  EXPECT_FALSE(message.con.isMalformed());
  EXPECT_EQ(sent.size(), message.con.readPosition());
  EXPECT_EQ(sent, bytesOf(read));
}

// A literal's bytes, NULs inside it included.
template <size_t N>
std::string literal(char const (&bytes)[N]) {
  return std::string(bytes, N - 1);
}

std::string le32(uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; }

TEST(ProtocolTest, EveryPartReadsBackAsWritten) {
  Employee employee;
  employee.id = "ADMIN";
  employee.name = "\xa4\xfd";  // code page 950 bytes pass as they are
  employee.password = "PW";
  employee.permission = 0x7f;
  employee.hdsn = -5;
  employee.version = -128;
  std::vector<std::function<void()>> cases = {
      [] { expectRoundTrip(LoginRequest{protocolVersion, -123456, "ADMIN", "TAKOR"}); },
      [] { expectRoundTrip(TableName{"Checking"}); },
      [] { expectRoundTrip(RecordKey{0x7fffffff}); },
      [] { expectRoundTrip(AskingEmployee{3}); },
      [] { expectRoundTrip(BookingExtras{"\xb3\xc6\xb5\xf9"}); },
      [] { expectRoundTrip(OidListExtras{{5, -2, 7}}); },
      [] { expectRoundTrip(OidListExtras{}); },
      [] {
        expectRoundTrip(ConsultationExtras{"remark",
                                           {{9, 1500, ""}, {illnessByNameOid, 300, "headache"}},
                                           {{4, 2.5f, "3 times a day"}, {6, -0.25f, ""}}});
      },
      [] { expectRoundTrip(ListCondition{"id=5 order by name"}); },
      [] { expectRoundTrip(ListDateRange{1000, 2000, ""}); },
      [] { expectRoundTrip(ListMessages{-4, 1000, 2000, " and message like 'x%'"}); },
      [] { expectRoundTrip(PageStart{-1}); },
      [] { expectRoundTrip(ReportRange{-1, 86399}); },
      [] { expectRoundTrip(HistoryRange{1, 2, 33}); },
      [&] { expectRoundTrip(LoginResult{42, employee, "Clinic"}); },
      [] { expectRoundTrip(LoginResult{statusVersionMismatch, {}, {}}); },
      [] { expectRoundTrip(Status{statusNotFound}); },
      [] { expectRoundTrip(PageCount{12345}); },
      [] { expectRoundTrip(EmployeeListEntry{8, "ID", "Name"}); },
      [] { expectRoundTrip(MessageListEntry{1700000000, "from", "to", "text\n"}); },
      [] { expectRoundTrip(DownloadHead{8192, "HalvenorClient"}); },
  };
  for (size_t i = 0; i < cases.size(); i++) {
    SCOPED_TRACE("case " + std::to_string(i));
    cases[i]();
  }
}

// The layouts the client and server kept before the parts had one
// definition, byte for byte: whole request bodies as the request layer
// puts their parts together.
TEST(ProtocolTest, RequestsKeepTheirBytes) {
  std::string login = bytesOf(LoginRequest{13, 0x01020304, "ADMIN", "PW"});
  EXPECT_EQ(literal("\x0d\x00\x00\x00" "\x04\x03\x02\x01" "ADMIN\0" "PW\0"), login);

  std::string messages = bytesOf(TableName{"EmpMsg"}, ListMessages{-7, 256, 0x10000, " and a"}, PageStart{25});
  EXPECT_EQ(literal("EmpMsg\0" "\xf9\xff\xff\xff" "\x00\x01\x00\x00" "\x00\x00\x01\x00" " and a\0"
                    "\x19\x00\x00\x00"),
            messages);

  std::string removal = bytesOf(TableName{"EmpMsg"}, RecordKey{300}, AskingEmployee{2});
  EXPECT_EQ(literal("EmpMsg\0" "\x2c\x01\x00\x00" "\x02\x00\x00\x00"), removal);

  // Remark, the illnesses (one given by name, with its name), an int32 0,
  // the drugs (oid, float32 quantity, label), an int32 0.
  std::string consultation =
      bytesOf(ConsultationExtras{"r", {{9, 1500, "unused"}, {-1, 300, "ache"}}, {{4, 1.5f, "L"}}});
  EXPECT_EQ(literal("r\0"
                    "\x09\x00\x00\x00" "\xdc\x05\x00\x00"
                    "\xff\xff\xff\xff" "\x2c\x01\x00\x00" "ache\0"
                    "\x00\x00\x00\x00"
                    "\x04\x00\x00\x00" "\x00\x00\xc0\x3f" "L\0"
                    "\x00\x00\x00\x00"),
            consultation);
}

// A login of another version is read no further than its version: the
// rest of its body may be laid out otherwise, and it is answered -3.
TEST(ProtocolTest, LoginOfAnotherVersionReadsOnlyTheVersion) {
  Received message(le32(12) + "x");
  LoginRequest read;
  read.id = "kept";
  EXPECT_TRUE(decode(read, message.con));
  EXPECT_EQ(12, read.version);
  EXPECT_EQ("kept", read.id);
  EXPECT_EQ(4u, message.con.readPosition());
  EXPECT_FALSE(message.con.isMalformed());
}

// The id a login's body carries, peeked at before the request is received:
// found in the first bytes of a body that has not all arrived, refused for
// another version or a body that ends before the id does.
TEST(ProtocolTest, ALoginsIdIsPeekedFromItsBody) {
  std::string whole = bytesOf(LoginRequest{protocolVersion, 7, "ann", "pw"});
  size_t idEnd = 4 + 4 + 4;  // version, machine, "ann" and its NUL
  struct Case {
    std::string body;
    bool found;
  };
  Case const cases[] = {
      {whole, true},
      {whole.substr(0, idEnd), true},  // the password not yet arrived
      {whole.substr(0, idEnd - 1), false},
      {whole.substr(0, 8), false},
      {whole.substr(0, 3), false},
      {"", false},
      {bytesOf(LoginRequest{protocolVersion + 1, 7, "ann", "pw"}), false},
  };
  for (Case const& c : cases) {
    std::string id = "kept";
    EXPECT_EQ(c.found, peekLoginId(c.body.data(), c.body.size(), id)) << c.body.size();
    EXPECT_EQ(c.found ? "ann" : "kept", id) << c.body.size();
  }
}

// A list longer than its bound stops the reader at the entry past the
// bound: the rest of the request is not read, and decode says so.
TEST(ProtocolTest, AListPastItsBoundStopsTheReader) {
  std::string bytes = "remark";
  bytes += '\0';
  for (size_t i = 0; i <= maxConsultationEntries; i++) bytes += le32(7) + le32(100);  // ill, fee
  size_t stop = bytes.size();
  bytes += le32(0) + le32(4) + le32(0) + "L" + '\0' + le32(0);
  Received message(bytes);
  ConsultationExtras read;
  EXPECT_FALSE(decode(read, message.con));
  EXPECT_EQ(maxConsultationEntries + 1, read.illnesses.size());
  EXPECT_TRUE(read.drugs.empty());
  EXPECT_EQ(stop, message.con.readPosition());
  EXPECT_FALSE(message.con.isMalformed());

  // At the bound the list is whole.
  OidListExtras atBound;
  atBound.oids.assign(maxRequestEntries, 3);
  expectRoundTrip(atBound);
}

// A cut message reads as the connection reads past its end: the list ends,
// and the request is marked malformed for the server to end the session.
TEST(ProtocolTest, ACutRequestIsMalformed) {
  std::string whole = bytesOf(ListDateRange{1, 2, "cond"}, PageStart{3});
  Received message(whole.substr(0, whole.size() - 2));
  ListDateRange read;
  decode(read, message.con);
  EXPECT_FALSE(message.con.isMalformed());
  PageStart page;
  decode(page, message.con);
  EXPECT_TRUE(message.con.isMalformed());
  EXPECT_EQ("cond", read.condition);
}

}  // namespace
