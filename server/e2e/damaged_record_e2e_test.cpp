// A data file damaged on the disk, as a flipped bit leaves it, served by
// the real HalvenorServer --headless: the clinic's records are stored over
// the wire, the server is stopped, one stored patient (or booking) is
// damaged in the file, and the server started again on it. The list page
// and the get that read the damaged record are answered as failed, the
// server log names the table, the record and what is wrong, and the same
// session goes on being answered.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "server/e2e/test_records.h"

namespace {

using namespace e2e;

constexpr int32_t cmdList = 9;

// A place in the data file: the record's offset and the stored offset of
// one of its fields.
struct StoredField {
  off_t record = 0;
  int field = 0;
};

// Reads and rewrites one little-endian word of the data file.
int32_t readWord(std::string const& path, off_t at) {
  int fd = open(path.c_str(), O_RDONLY);
  int32_t value = 0;
  EXPECT_EQ(pread(fd, &value, sizeof value, at), ssize_t(sizeof value));
  close(fd);
  return value;
}
void writeWord(std::string const& path, off_t at, int32_t value) {
  int fd = open(path.c_str(), O_WRONLY);
  EXPECT_EQ(pwrite(fd, &value, sizeof value, at), ssize_t(sizeof value));
  close(fd);
}

// What the damage does to the stored record, with the field it names.
enum class Damage {
  stringOffsetBit,   // engName's offset with bit 30 flipped: far outside the file
  arrayLengthBit,    // ills' element count with bit 30 flipped
  stringLength,      // remark's length running 4 KiB past the record's end
  referenceToFreeId  // a booking's patient is an id that is free
};

struct DamageCase {
  char const* name;
  Damage damage;
  char const* field;  // the field the log line names ("" for none)
};

void PrintTo(DamageCase const& c, std::ostream* os) { *os << c.name; }

class DamagedRecordE2ETest : public RecordsOverTheWire, public ::testing::WithParamInterface<DamageCase> {
 protected:
  std::string dataFile() const { return dir.path() + "/" + dbName + ".quor"; }

  // The file offsets of record `oid` and of field `field` of table T, read
  // with the server stopped through the database opened in this process.
  template <class T>
  StoredField whereIs(int32_t oid, char const* field) {
    DirectDatabase direct(dir.path(), dbName);
    StoredField place;
    place.record = off_t(dbInternals(database).getPos(oid_t(oid)) & ~dbFlagsMask);
    place.field = T::dbDescriptor.findFieldByName(field)->storedOffset;
    return place;
  }

  // A list page of the patients (no condition, from the first row): the
  // count, or the failure status.
  int32_t patientPageCount() {
    Bytes body;
    Client::putString(body, "Patient");
    Client::putString(body, "");
    Client::putInt32(body, 0);
    client->send(cmdList, &body);
    Bytes reply;
    EXPECT_TRUE(client->receiveReply(reply)) << "the list is answered";
    ReplyReader r(reply);
    int32_t count = r.int32();
    if (count == statusFailed) {
      EXPECT_EQ(r.string(), "") << "a failed list ends with no rows";
      EXPECT_TRUE(r.atEnd());
    }
    return count;
  }
  // The booking page of March 2026: its rows of 7 cells.
  Rows bookingPage() {
    Bytes body;
    Client::putString(body, "Booking");
    Client::putInt32(body, localStamp(2026, 3, 1, 0, 0));
    Client::putInt32(body, localStamp(2026, 3, 31, 23, 59, 59));
    Client::putString(body, "");
    Client::putInt32(body, 0);
    client->send(cmdList, &body);
    Bytes reply;
    EXPECT_TRUE(client->receiveReply(reply)) << "the list is answered";
    ReplyReader r(reply);
    EXPECT_EQ(r.int32(), 2);
    return readRows(r, 7);
  }
};

TEST_P(DamagedRecordE2ETest, ListAndGetAnswerFailedTheLogNamesTheRecordAndTheSessionGoesOn) {
  DamageCase const& c = GetParam();
  int32_t illness = addIll("flu");
  int32_t first = addPatient("CHAN TAI MAN");
  int32_t victim = addPatient("LEE SIU MING", {illness});
  int32_t last = addPatient("WONG KA YAN");
  int32_t booking = addBooking(victim, localStamp(2026, 3, 5, 10, 0));
  addBooking(last, localStamp(2026, 3, 6, 10, 0));
  // An id that is free once its label is gone.
  Bytes label;
  LabelRecord{0, "twice a day", 0}.write(label);
  int32_t freeId = insert("Label", label);
  ASSERT_GT(freeId, 0);
  ASSERT_EQ(remove("Label", freeId), statusOk);
  server->kill();

  std::string file = dataFile();
  switch (c.damage) {
    case Damage::stringOffsetBit: {
      StoredField at = whereIs<Patient>(victim, "engName");
      off_t offset = at.record + at.field + 4;
      writeWord(file, offset, readWord(file, offset) ^ (1 << 30));
      break;
    }
    case Damage::arrayLengthBit: {
      StoredField at = whereIs<Patient>(victim, "ills");
      off_t count = at.record + at.field;
      writeWord(file, count, readWord(file, count) ^ (1 << 30));
      break;
    }
    case Damage::stringLength: {
      StoredField at = whereIs<Patient>(victim, "remark");
      off_t length = at.record + at.field;
      writeWord(file, length, readWord(file, length) + 4096);
      break;
    }
    case Damage::referenceToFreeId: {
      StoredField at = whereIs<Booking>(booking, "patient");
      writeWord(file, at.record + at.field, freeId);
      break;
    }
  }

  startServer({}, {serverZone});
  client = std::make_unique<Client>(port);
  ASSERT_TRUE(client->connected());
  ASSERT_GT(client->login("ADMIN", "TAKOR").size(), 4u);

  if (c.damage == Damage::referenceToFreeId) {
    // A patient that cannot be found gives empty cells, as a removed one
    // does: the booking is listed and read as it is stored.
    Rows rows = bookingPage();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0][0], text(booking));
    EXPECT_EQ(rows[0][2], "");
    EXPECT_EQ(rows[0][3], "");
    EXPECT_EQ(read<BookingRecord>("Booking", booking).patient, freeId);
    EXPECT_EQ(getStatus("Patient", freeId), statusFailed);
  } else {
    EXPECT_EQ(patientPageCount(), statusFailed);
    EXPECT_EQ(getStatus("Patient", victim), statusFailed);
    std::string named = "Patient record " + text(victim);
    if (*c.field != '\0') named += std::string(", field ") + c.field;
    EXPECT_EQ(server->countLines(named + " is damaged: "), 2) << server->output();
  }

  // The session goes on: the records around the damaged one are read.
  EXPECT_EQ(patient(first).engName, "CHAN TAI MAN");
  EXPECT_EQ(patient(last).engName, "WONG KA YAN");
  EXPECT_EQ(read<IllRecord>("Ill", illness, {nullptr}, 4).name, "flu");
}

const DamageCase damageCases[] = {
    {"StringOffsetBit", Damage::stringOffsetBit, "engName"},
    {"ArrayLengthBit", Damage::arrayLengthBit, "ills"},
    {"StringLengthPastTheEnd", Damage::stringLength, "remark"},
    // A record whose size runs past the file is refused when the file is
    // opened (the open's checks of the object index), not met by a list.
    {"ReferenceToAFreeId", Damage::referenceToFreeId, ""},
};

INSTANTIATE_TEST_SUITE_P(Damages, DamagedRecordE2ETest, ::testing::ValuesIn(damageCases),
                         [](::testing::TestParamInfo<DamageCase> const& info) { return info.param.name; });

}  // namespace
