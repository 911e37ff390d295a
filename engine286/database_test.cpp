// The database object: error classes and their texts, opening damaged or
// foreign files, access types, failed flushes around the root switch, an
// incompatible schema at open, and the delayed commit.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "engine286/database_hold.h"
#include "engine286/record_class.h"
#include "engine286/storage_test_support.h"
#include "engine286/table_descriptor.h"
#include "platform/fault_env.h"
#include "platform/object_names.h"

namespace {

using storage_test::appendRow;
using storage_test::committedRows;
using storage_test::createTable;
using storage_test::findTable;
using storage_test::FlushRecordingEnv;
using storage_test::readFile;
using storage_test::StorageTest;

// Row texts in the order committedRows gives them; every check of a table's content compares
// against one of these.
typedef std::vector<std::string> Rows;

// Replaces the whole file with the given bytes. Because of trunc, a shorter vector shrinks the
// file, and an empty vector leaves a file of zero length, as the "empty" case needs. Stream errors
// are not checked.
void writeFile(std::string const& path, std::vector<byte> const& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<char const*>(bytes.data()), std::streamsize(bytes.size()));
}

// Overwrites one four-byte word in place in host byte order, the same order peekWord reads. The
// file's length and all its other bytes stay as they were.
void pokeWord(std::string const& path, off_t offset, uint32_t value) {
  int fd = ::open(path.c_str(), O_WRONLY);
  ASSERT_EQ(pwrite(fd, &value, 4, offset), 4);
  ::close(fd);
}

// Uses EXPECT rather than ASSERT because ASSERT cannot be used in a function that returns a value.
// When nothing is read, the result stays 0.
uint32_t peekWord(std::string const& path, off_t offset) {
  int fd = ::open(path.c_str(), O_RDONLY);
  uint32_t value = 0;
  EXPECT_EQ(pread(fd, &value, 4, offset), 4);
  ::close(fd);
  return value;
}

// ---------------------------------------------------------------------------
// Errors

struct Reported {
  // Each field starts at a sentinel, so a case whose handler never ran cannot match its expected
  // values by accident.
  int error = -1;
  std::string msg;
  int arg = -1;
  // Lets a test prove that the handler was not called at all, not just that it was called with
  // other values.
  int calls = 0;
};
// A global, because the handler is a plain function pointer with no user argument that could carry
// state.
Reported reported;

// Records what the database passes in. A null message is stored as "(null)" so that a std::string
// is never built from nullptr.
void recordingHandler(int error, char const* msg, int arg) {
  reported.error = error;
  reported.msg = msg != nullptr ? msg : "(null)";
  reported.arg = arg;
  reported.calls += 1;
  // Marks the moment of the call in the error stream.
  std::fputs("<handler>", stderr);
}

TEST(ErrorClasses, PrintTheirTextsAndThrowOrReturn) {
  // Each case holds the class, message and argument given to reportError, the exact text expected
  // on stderr after the handler's marker, and whether the call throws. For example, dbQueryError
  // with "Unexpected token" and 7 prints "Unexpected token in position 7\n" and returns normally.
  struct {
    int error;
    char const* msg;
    int arg;
    char const* printed;
    bool throws;
  } const cases[] = {
      {dbInternalError, "ignored", 1, "", false},
      {dbQueryError, "Unexpected token", 7, "Unexpected token in position 7\n", false},
      {dbArithmeticError, "Division by zero", 0, "Division by zero\n", true},
      {dbIndexOutOfRange, nullptr, 12, "Index 12 is out of range\n", true},
      {dbOpenError, "Failed to open database monitor", 0, "Failed to open database monitor\n", false},
      {dbFileError, "Failed to extend file", ENOSPC, "Failed to extend file: No space left on device\n", true},
      {dbFileError, "Failed to extend file", 99999, "Failed to extend file: unknown error code 99999\n", true},
      {dbOutOfMemory, nullptr, 100, "Not enough memory: failed to allocate 100 bytes\n", true},
      {dbDeadlock, nullptr, 0, "Deadlock is caused by upgrading shared locks to exclusive", true},
      {dbNullReference, nullptr, 0, "Null object reference is accessed\n", true},
      {dbLockRevoked, nullptr, 0, "Lock is revoked by some other client", true},
      {dbFileSizeLimitReached, nullptr, 5, "", false},
      {dbInconsistentInverseReference, "Failed to locate inverse reference field A.b for field C.d", 0,
       "Failed to locate inverse reference field A.b for field C.d\n", false},
      {dbReadOnlyModification, nullptr, 0, "Attempt to modify readonly database", true},
  };
  // The handler is installed once, and every case runs through this same database object.
  dbDatabase db;
  db.setErrorHandler(recordingHandler);
  for (auto const& c : cases) {
    SCOPED_TRACE(c.error);
    // Reset per case so that values left by the previous case cannot satisfy these checks.
    reported = Reported();
    // Capturing starts before the call, so the handler's marker and the database's own text are
    // caught in the order they were written.
    testing::internal::CaptureStderr();
    bool threw = false;
    try {
      // For a class that does not throw, this returns normally and the loop goes on with the same
      // database.
      db.reportError(c.error, c.msg, c.arg);
    } catch (dbException const& e) {
      threw = true;
      EXPECT_EQ(e.getErrCode(), c.error);
      // Both sides turn null into "(null)", so a case given no message expects an exception that
      // carries none.
      EXPECT_STREQ(e.getMsg() != nullptr ? e.getMsg() : "(null)", c.msg != nullptr ? c.msg : "(null)");
      EXPECT_EQ(e.getArg(), c.arg);
    }
    // The cases marked false show that internal, query, open, file-size-limit and
    // inverse-reference errors only print and return here.
    EXPECT_EQ(threw, c.throws);
    // The handler sees the three values before anything is printed.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string("<handler>") + c.printed);
    EXPECT_EQ(reported.error, c.error);
    EXPECT_EQ(reported.arg, c.arg);
  }
}

// With 0 asked, the expected count is the processor count capped at 64: 16 processors give 16, and
// 128 give 64. Asking for 100 gives 64, so the cap also applies to an explicit count.
TEST(DatabaseSettings, ScanThreadsAreTheProcessorsWhenNotGivenAtMost64) {
  int processors = dbThread::numberOfProcessors();
  struct {
    int asked, expected;
  } const cases[] = {{1, 1}, {8, 8}, {0, processors < 64 ? processors : 64}, {100, 64}};
  for (auto const& c : cases) {
    // Only the fifth argument, the scan thread count, varies; the others are passed at their
    // defaults.
    dbDatabase db(dbDatabase::dbAllAccess, 0, dbDefaultExtensionQuantum, dbDefaultInitIndexSize, c.asked);
    EXPECT_EQ(dbDatabaseTestAccess::scanThreads(db), c.expected) << c.asked;
  }
}

TEST(ErrorClasses, InternalCheckThrowsClassZeroWithoutHandlerOrText) {
  dbDatabase db;
  db.setErrorHandler(recordingHandler);
  reported = Reported();
  testing::internal::CaptureStderr();
  // Holds the line the exception is expected to report.
  int checkLine = 0;
  try {
    // __LINE__ + 1 is the line of the dbCheck call just below.
    checkLine = __LINE__ + 1;
    dbCheck(1 + 1 == 3);
    // Reached only if the false check did not throw.
    ADD_FAILURE();
  } catch (dbException const& e) {
    EXPECT_EQ(e.getErrCode(), dbInternalError);
    EXPECT_EQ(e.getMsg(), nullptr);
    EXPECT_EQ(e.getArg(), 0);
    // Where it failed, for the log; copies keep it.
    dbException copy = e;
    EXPECT_STREQ(copy.getFile(), "engine286/database_test.cpp");
    EXPECT_EQ(copy.getLine(), checkLine);
    // what() joins the file and line into one text.
    EXPECT_EQ(std::string(copy.what()),
              "Internal check failed at engine286/database_test.cpp:" + std::to_string(checkLine));
  }
  // Unlike reportError in the first test, a failed check neither prints anything nor calls the
  // handler.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(reported.calls, 0);
}

TEST(ErrorClasses, ExceptionKeepsItsOwnCopyOfTheMessage) {
  std::string text = "temporary";
  // The message comes from a buffer that the next line reassigns. An exception holding only the
  // pointer could then see "changed" or freed memory.
  dbException e(dbFileError, text.c_str(), 5);
  text = "changed";
  dbException copy = e;
  EXPECT_STREQ(copy.getMsg(), "temporary");
  EXPECT_STREQ(copy.what(), "temporary");
  // With no message, what() gives an empty string rather than null. With no check behind it, the
  // exception carries no file.
  EXPECT_STREQ(dbException(dbDeadlock).what(), "");
  EXPECT_EQ(dbException(dbDeadlock).getFile(), nullptr);
}

// ---------------------------------------------------------------------------
// Opening

class OpenTest : public StorageTest {
 protected:
  // A formatted, committed, cleanly closed file with table "t" = {"row"}.
  std::string formattedFile() {
    // uniqueName gives every call its own database name and file, so cases never share state.
    std::string name = uniqueName("good");
    dbDatabase db;
    EXPECT_TRUE(db.open(name.c_str(), pathOf(name).c_str()));
    db.lock();
    appendRow(db, createTable(db, "t"), "row");
    db.commit();
    // Closing leaves a clean file that the caller may damage or reopen under another name.
    db.close();
    return pathOf(name);
  }
  // A file formatted and closed with nothing committed: every byte a first
  // format writes, and no other.
  std::vector<byte> formatOnly() {
    std::string name = uniqueName("blank");
    dbDatabase db;
    EXPECT_TRUE(db.open(name.c_str(), pathOf(name).c_str()));
    db.close();
    // Read after close, so the bytes are the final ones; only the bytes are needed, so the file is
    // then removed.
    std::vector<byte> bytes = readFile(pathOf(name));
    unlink(pathOf(name).c_str());
    return bytes;
  }
  // Opens `path` as a new database name; returns open's result and what
  // was printed.
  bool tryOpen(std::string const& path, std::string* printed, dbDatabase::dbAccessType type = dbDatabase::dbAllAccess) {
    // The access type applies only to this first open; the retry below always uses the default.
    dbDatabase db(type);
    std::string name = uniqueName("try");
    testing::internal::CaptureStderr();
    // Capturing only around the open makes printed hold just that open's messages.
    bool ok = db.open(name.c_str(), path.c_str());
    *printed = testing::internal::GetCapturedStderr();
    if (ok) db.close();
    // Whatever the failure took was given back: the same name opens at
    // once with a good file.
    dbDatabase again;
    // The retry uses a fresh file, not the damaged one, so it tests only what the name held.
    std::string fresh = pathOf(name + "_retry");
    EXPECT_TRUE(again.open(name.c_str(), fresh.c_str()));
    again.close();
    return ok;
  }
};

TEST_F(OpenTest, DamagedOrForeignFilesAreRefusedAndLeftAlone) {
  struct Case {
    char const* what;
    std::function<void(std::string const&)> damage;
    char const* printed;
  };
  // Byte offset of a word in one of the root records, which start at byte 16 and are 24 bytes
  // apart. The current root's number is the word at offset 4. Root 1, word 4 gives 16 + 24 + 16 =
  // 56.
  auto rootWord = [](int root, int word) { return off_t(16 + 24 * root + 4 * word); };
  Case const cases[] = {
      {"a text file",
       [](std::string const& path) {
         std::vector<byte> text;
         // 400 copies of a 17-byte line make 6800 bytes, so this file is not refused for being
         // tiny as the next case is.
         for (int i = 0; i < 400; i++) {
           char const line[] = "patient;date;fee\n";
           text.insert(text.end(), line, line + sizeof line - 1);
         }
         writeFile(path, text);
       },
       "Database file was corrupted: invalid root index\n"},
      {"a tiny file", [](std::string const& path) { writeFile(path, {1, 2, 3}); },
       "Database file was corrupted: not a database file\n"},
      {"a foreign file with zeros where our root number goes",
       [](std::string const& path) {
         // All zeros except four bytes at offset 12. Unlike the text file, it is expected to be
         // refused as not a database file, not for its root index.
         std::vector<byte> bytes(8192, 0);
         std::memcpy(bytes.data() + 12, "\x7f" "ELF", 4);
         writeFile(path, bytes);
       },
       "Database file was corrupted: not a database file\n"},
      {"curr is 2", [](std::string const& path) { pokeWord(path, 4, 2); },
       "Database file was corrupted: invalid root index\n"},
      {"another version", [](std::string const& path) { pokeWord(path, 64, 3); },
       "Database file was corrupted: unsupported file version\n"},
      {"index outside the file", [&](std::string const& path) { pokeWord(path, rootWord(int(peekWord(path, 4)), 0), 0x7FFFF000); },
       "Database file was corrupted: invalid object index\n"},
      {"more ids used than the index holds",
       [&](std::string const& path) { pokeWord(path, rootWord(int(peekWord(path, 4)), 4), 70000); },
       "Database file was corrupted: invalid object index\n"},
      {"free list beyond the used ids",
       [&](std::string const& path) { pokeWord(path, rootWord(int(peekWord(path, 4)), 5), 60000); },
       "Database file was corrupted: invalid object index\n"},
      {"bitmap page outside the file",
       [&](std::string const& path) {
         // Word 0 of the current root gives the object index's offset in the file. Entry 2 of that
         // index, at index + 8, is then set to 4 MiB with the low bit set, which is past the end
         // of the file.
         uint32_t index = peekWord(path, rootWord(int(peekWord(path, 4)), 0));
         pokeWord(path, off_t(index + 2 * 4), (4u << 20) | 1);
       },
       "Database file was corrupted: invalid object index\n"},
      {"metatable row freed",
       [&](std::string const& path) {
         // Both roots' indexes get entry 1 set to 0x80000000, so whichever root the open uses sees
         // the row freed.
         for (int root = 0; root < 2; root++) pokeWord(path, off_t(peekWord(path, rootWord(root, 0)) + 4), 0x80000000);
       },
       "Database file was corrupted: invalid metatable\n"},
      {"clean file longer than its header says",
       [](std::string const& path) { ASSERT_EQ(truncate(path.c_str(), 1048576 + 4096), 0); },
       "Database file was corrupted: file size in header differs from actual file size\n"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case damages a fresh file of its own.
    std::string path = formattedFile();
    c.damage(path);
    unchecked.push_back(path);
    // The snapshot is taken after the damage, so the comparison at the end shows that the failed
    // open wrote nothing.
    std::vector<byte> before = readFile(path);
    std::string printed;
    EXPECT_FALSE(tryOpen(path, &printed));
    EXPECT_EQ(printed, c.printed);
    EXPECT_TRUE(readFile(path) == before) << "the file was changed";
  }
}

TEST_F(OpenTest, FileLargerThanTwoGigabytesIsRefused) {
  // The file is made just over 2 GiB by its length alone; its content is unchanged.
  std::string path = formattedFile();
  unchecked.push_back(path);
  ASSERT_EQ(truncate(path.c_str(), off_t(0x80000000) + 1048576), 0);  // sparse: costs no disk
  std::string printed;
  EXPECT_FALSE(tryOpen(path, &printed));
  EXPECT_EQ(printed, "Database file was corrupted: file is larger than 2 GiB\n");
}

// memcpy avoids unaligned access into the byte vector; the value is stored in host order.
void setWord(std::vector<byte>& bytes, size_t offset, int32_t value) {
  std::memcpy(bytes.data() + offset, &value, sizeof value);
}

int32_t wordOf(std::vector<byte> const& bytes, size_t offset) {
  int32_t value = 0;
  std::memcpy(&value, bytes.data() + offset, sizeof value);
  return value;
}

// The states a first format leaves when its process ends part-way: it
// writes the header, the reserved index entries and the bitmap, then the
// metatable's row, flushes, and sets `initialized` last.
TEST_F(OpenTest, EmptyOrHalfFormattedFilesAreFormatted) {
  // The bytes of a first format alone. Word 12 is the initialized mark and word 8 the dirty word,
  // as cutShort and the read-only test use them.
  std::vector<byte> formatted = formatOnly();
  ASSERT_EQ(wordOf(formatted, 12), 1) << "initialized";
  // Keeps the first keptBytes bytes, zeros the rest, sets the dirty word and clears the mark,
  // giving the file a format would leave if its process ended at that point.
  auto cutShort = [&](size_t keptBytes, int32_t dirty) {
    std::vector<byte> bytes = formatted;
    std::fill(bytes.begin() + std::ptrdiff_t(keptBytes), bytes.end(), byte(0));
    setWord(bytes, 8, dirty);
    setWord(bytes, 12, 0);
    return bytes;
  };
  // The header's used-size word at offset 72 is taken as where the bitmap starts; everything
  // before it is the header and the index entries.
  size_t bitmapStart = size_t(wordOf(formatted, 72));  // usedSize
  struct {
    char const* what;
    std::vector<byte> content;
  } const cases[] = {
      {"empty", {}},
      {"zeros", std::vector<byte>(1048576, 0)},
      {"only the header written", cutShort(sizeof(dbHeader), 0)},
      {"header and index entries written", cutShort(bitmapStart, 0)},
      {"everything but the last flag written", cutShort(formatted.size(), 1)},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.what);
    std::string name = uniqueName("half");
    writeFile(pathOf(name), c.content);
    dbDatabase db;
    // Each state must open and format as if the file were new.
    ASSERT_TRUE(db.open(name.c_str(), pathOf(name).c_str()));
    db.lock();
    appendRow(db, createTable(db, "t"), "x");
    db.commit();
    db.close();
    // Reopening proves that the format and the commit both reached the file.
    ASSERT_TRUE(db.open(name.c_str(), pathOf(name).c_str()));
    EXPECT_EQ(committedRows(db, "t"), Rows{"x"});
    db.close();
  }
}

// A file without its `initialized` mark is formatted only when nothing was
// ever committed to it: a data file whose header was damaged is refused,
// byte for byte as it was, and says where it holds more than a format.
TEST_F(OpenTest, ADataFileThatLostItsFormattedMarkIsRefusedAndLeftAlone) {
  // The header of a first format with its mark cleared: what a fresh format's header holds before
  // its last step.
  std::vector<byte> formatHeader(formatOnly());
  formatHeader.resize(sizeof(dbHeader));
  setWord(formatHeader, 12, 0);
  struct {
    char const* what;
    std::function<void(std::vector<byte>&)> damage;
    char const* where;
  } const cases[] = {
      {"initialized zeroed", [](std::vector<byte>& b) { setWord(b, 12, 0); }, "(header field "},
      {"first 16 bytes zeroed", [](std::vector<byte>& b) { std::fill(b.begin(), b.begin() + 16, byte(0)); },
       "(header field "},
      {"header page zeroed", [](std::vector<byte>& b) { std::fill(b.begin(), b.begin() + 4096, byte(0)); },
       "object index "},
      {"a first format's header over the data",
       [&](std::vector<byte>& b) { std::copy(formatHeader.begin(), formatHeader.end(), b.begin()); },
       "object index "},
      {"a first format's header, the rest other bytes",
       [&](std::vector<byte>& b) {
         // 0xA5 everywhere after the header means nothing past the header looks like a first
         // format. The message is expected to point at offset 76.
         std::fill(b.begin(), b.end(), byte(0xA5));
         std::copy(formatHeader.begin(), formatHeader.end(), b.begin());
       },
       "(offset 76, header page is not 0)"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.what);
    std::string path = formattedFile();
    unchecked.push_back(path);
    std::vector<byte> before = readFile(path);
    // The damage is applied to the bytes in memory and then written out, so before holds the exact
    // damaged content.
    c.damage(before);
    writeFile(path, before);
    std::string printed;
    EXPECT_FALSE(tryOpen(path, &printed));
    // rfind at position 0 returning 0 means printed begins with this text.
    EXPECT_EQ(printed.rfind("Database file was corrupted: not marked as formatted, but it holds what no "
                            "first format writes (", 0),
              0u)
        << printed;
    // Damage within the header is reported as a header field. When the whole header page is
    // replaced, the report names the object index instead.
    EXPECT_NE(printed.find(c.where), std::string::npos) << printed;
    EXPECT_TRUE(readFile(path) == before) << "the file was changed";
  }

  // Nothing was lost: with the mark back, the rows are there.
  std::string path = formattedFile();
  // Clearing only the mark makes the open refuse; putting it back shows that the refusal left the
  // data intact.
  pokeWord(path, 12, 0);
  std::string printed;
  EXPECT_FALSE(tryOpen(path, &printed));
  pokeWord(path, 12, 1);
  dbDatabase db;
  ASSERT_TRUE(db.open(uniqueName("back").c_str(), path.c_str()));
  EXPECT_EQ(committedRows(db, "t"), Rows{"row"});
  db.close();
}

// A hold is had only while nobody has the database open, and an open of
// the name waits until the hold ends.
TEST_F(OpenTest, AHoldKeepsEveryOpenWaitingAndIsRefusedWhileTheDatabaseIsOpen) {
  std::string name = uniqueName("hold");
  std::string path = formattedFile();
  {
    dbDatabase open;
    ASSERT_TRUE(open.open(name.c_str(), path.c_str()));
    // Acquiring the hold fails while the database is open, and the hold object reports that it
    // holds nothing.
    dbDatabaseHold refused;
    EXPECT_FALSE(refused.acquire(name.c_str()));
    EXPECT_FALSE(refused.held());
    EXPECT_EQ(committedRows(open, "t"), Rows{"row"}) << "the open database goes on";
    open.close();
  }

  dbDatabaseHold hold;
  // Once the database is closed, the same name can be held.
  ASSERT_TRUE(hold.acquire(name.c_str()));
  std::atomic<bool> opened{false};
  dbDatabase waiting;
  // The opener thread blocks inside open for as long as the hold lasts.
  std::thread opener([&] {
    opened = waiting.open(name.c_str(), path.c_str());
    waiting.close();
  });
  // 200 ms gives the opener time to reach open. Not seeing it opened by then is evidence of
  // waiting, not proof.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(opened) << "opened while held";
  // Releasing lets the waiting open finish; the join comes before the check so that the result is
  // final.
  hold.release();
  opener.join();
  EXPECT_TRUE(opened);
}

// The shm folder is writable by every user: a file planted there under
// the name of one of a database's objects refuses the open, and the
// message names that file and why; once it is removed the database opens.
// As root the file is given to another user; otherwise it is one that
// every user may write, refused the same way.
TEST_F(OpenTest, ANamedObjectFileThatIsNotOursRefusesTheOpenNamingIt) {
  struct Case {
    const char* object;
    const char* role;
  } const cases[] = {
      {".in", "init-guard"}, {".in", "init-users"}, {".dm", "memory"}, {".dm", "memory-guard"},
      {".ws", "semaphore"},  {".bce", "event"},     {".cs", "mutex"},
  };
  // Only root can give the file to another user; other users instead make the file writable by
  // everyone.
  bool const root = geteuid() == 0;
  std::string const cause = root ? " belongs to user 65534" : " is open to other users (mode 0666)";
  for (Case const& c : cases) {
    SCOPED_TRACE(std::string(c.object) + "#" + c.role);
    std::string name = uniqueName("planted");
    // The shm name for this object and role. The expected message joins it directly after
    // "/dev/shm", so it begins with a slash.
    std::string file = platform::objectFileName((name + c.object).c_str(), c.role);
    // O_EXCL makes the test fail rather than reuse a file that is already there.
    int planted = shm_open(file.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(planted, 0);
    ASSERT_EQ(root ? fchown(planted, 65534, 65534) : fchmod(planted, 0666), 0);
    close(planted);

    dbDatabase db;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(db.open(name.c_str(), pathOf(name).c_str()));
    std::string printed = testing::internal::GetCapturedStderr();
    // The message must carry both the full path of the planted file and the reason it was refused.
    EXPECT_NE(printed.find("/dev/shm" + file + cause), std::string::npos) << printed;

    // With the planted file gone, the same name and file open normally.
    shm_unlink(file.c_str());
    EXPECT_TRUE(db.open(name.c_str(), pathOf(name).c_str()));
    db.close();
  }
}

TEST_F(OpenTest, MissingFileIsCreatedWithTheDefaultEnding) {
  std::string name = dir + "/" + uniqueName("default");
  dbDatabase db;
  ASSERT_TRUE(db.open(name.c_str()));  // the name is a path here: "<name>.fdb"
  EXPECT_STREQ(db.getFileName(), (name + ".fdb").c_str());
  db.close();
  // The file stays on disk after close.
  EXPECT_EQ(access((name + ".fdb").c_str(), F_OK), 0);
}

TEST_F(OpenTest, ReadOnlyAccessRefusesDirtyOrUninitializedFilesAndChanges) {
  std::string dirty = formattedFile();
  // A nonzero dirty word makes the file look as if it was not closed cleanly.
  pokeWord(dirty, 8, 1);
  std::string printed;
  EXPECT_FALSE(tryOpen(dirty, &printed, dbDatabase::dbReadOnly));
  EXPECT_EQ(printed, "Can not open dirty file in read only moode\n");

  std::string zeros = pathOf(uniqueName("zeros"));
  // An all-zero file is uninitialized, and a read-only open cannot format it.
  writeFile(zeros, std::vector<byte>(1048576, 0));
  unchecked.push_back(zeros);
  EXPECT_FALSE(tryOpen(zeros, &printed, dbDatabase::dbReadOnly));
  EXPECT_EQ(printed, "Can not open uninitialized file in read only mode\n");

  std::string good = formattedFile();
  std::string name = uniqueName("ro");
  dbDatabase db(dbDatabase::dbReadOnly);
  ASSERT_TRUE(db.open(name.c_str(), good.c_str()));
  EXPECT_EQ(committedRows(db, "t"), Rows{"row"});
  db.beginTransaction(dbDatabase::dbSharedLock);
  testing::internal::CaptureStderr();
  EXPECT_THROW(
      try { dbInternals(db).allocate(16); } catch (dbException const& e) {
        EXPECT_EQ(e.getErrCode(), dbReadOnlyModification);
        throw;
      },
      dbException);
  // This message is printed without a trailing newline.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Attempt to modify readonly database");
  db.commit();
  // lock asks for the exclusive lock, which read-only access refuses.
  EXPECT_THROW(db.lock(), dbException) << "no exclusive lock in a read-only database";
  db.close();
  // A dirty file opened for writing is recovered.
  dbDatabase writer;
  // Opened with write access, the file left dirty above opens and keeps its row.
  ASSERT_TRUE(writer.open(uniqueName("rw").c_str(), dirty.c_str()));
  EXPECT_EQ(committedRows(writer, "t"), Rows{"row"});
  writer.close();
}

TEST_F(OpenTest, ConcurrentAccessTypesWork) {
  std::string path = formattedFile();
  {
    // Appends through concurrent-update access; the reader below must then see both rows.
    dbDatabase db(dbDatabase::dbConcurrentUpdate);
    ASSERT_TRUE(db.open(uniqueName("cu").c_str(), path.c_str()));
    db.lock();
    appendRow(db, findTable(db, "t"), "mutator");
    db.commit();
    db.close();
  }
  dbDatabase reader(dbDatabase::dbConcurrentRead);
  ASSERT_TRUE(reader.open(uniqueName("cr").c_str(), path.c_str()));
  EXPECT_EQ(committedRows(reader, "t"), (Rows{"row", "mutator"}));
  reader.close();
}

// A class whose table "t" has a field; the stored "t" has none.
class WithAField {
 public:
  int4 value;
  // Gives the class a describeFields listing value, which the descriptor below is built from.
  DB_FIELDS(WithAField, DB_FIELD(value));
};

TEST_F(OpenTest, IncompatibleSchemaMakesOpenReturnFalse) {
  std::string path = formattedFile();
  std::string name = uniqueName("schema");
  {
    // A read-only process may not change the stored table.
    dbDatabase db(dbDatabase::dbReadOnly);
    // Passing &db registers the descriptor with this database before open, so open compares it
    // with the stored "t".
    dbTableDescriptor table("t", &db, sizeof(WithAField), &WithAField::describeFields);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(db.open(name.c_str(), path.c_str()));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Incompatible class definition in application\n");
  }
  // Once that descriptor's scope has ended, another database object opens the same file and finds
  // the stored table unchanged.
  dbDatabase db;
  ASSERT_TRUE(db.open(name.c_str(), path.c_str()));
  EXPECT_EQ(committedRows(db, "t"), Rows{"row"});
  db.close();
}

TEST_F(OpenTest, CloseIsHarmlessWhenNotOpenAndCountsUsers) {
  dbDatabase db;
  // Closing before any open does nothing, and the user count stays 0.
  db.close();
  EXPECT_EQ(db.getUserCount(), 0);
  std::string name = uniqueName("users");
  ASSERT_TRUE(db.open(name.c_str(), pathOf(name).c_str()));
  EXPECT_EQ(db.getUserCount(), 1);
  EXPECT_TRUE(db.isOpen());
  db.close();
  // A second close is harmless.
  db.close();
  EXPECT_FALSE(db.isOpen());
}

// Writes the whole file again through the cache, as a copy or a restore
// does: its pages are then changed in the cache and not yet on disk.
void rewriteThroughTheCache(std::string const& path) {
  // The same bytes are written back, so the content does not change but the cache now holds the
  // pages as changed.
  std::vector<byte> bytes = readFile(path);
  int fd = ::open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), 0), ssize_t(bytes.size()));
  ::close(fd);
}

// The pages of `path` the cache holds changed or being written; -1 when
// the kernel cannot tell (before 6.5).
long long unwrittenPages(std::string const& path) {
  int fd = ::open(path.c_str(), O_RDONLY);
  platform::CacheStat stat;
  // Offset 0 with length 0 asks cachestat for the whole file.
  int rc = platform::posixEnv().cachestat(fd, 0, 0, &stat);
  ::close(fd);
  // Pages waiting to be written and pages being written both count as not yet on disk.
  return rc == 0 ? (long long)(stat.dirty + stat.writeback) : -1;
}

TEST_F(OpenTest, AFileWrittenJustBeforeIsOnDiskOnceOpen) {
  std::string path = formattedFile();
  rewriteThroughTheCache(path);
  if (unwrittenPages(path) < 0) GTEST_SKIP() << "the kernel does not count the cache's pages";
  dbDatabase db;
  ASSERT_TRUE(db.open(uniqueName("copied").c_str(), path.c_str()));
  // Zero after the open means the open wrote out the pages changed just before it.
  EXPECT_EQ(unwrittenPages(path), 0);
  EXPECT_EQ(committedRows(db, "t"), Rows{"row"});
  db.close();
}

// The cache holds written pages of the file, and writing them out fails.
class FailingWriteOutEnv : public platform::EnvWrapper {
 public:
  FailingWriteOutEnv() : EnvWrapper(platform::posixEnv()) {}
  // Always reports one cached, changed page, so the open finds something to write out.
  int cachestat(int, uint64_t, uint64_t, platform::CacheStat* stat) override {
    *stat = platform::CacheStat{};
    stat->cached = stat->dirty = 1;
    return 0;
  }
  // Every flush fails with EIO.
  int msync(void*, size_t, int) override {
    errno = EIO;
    return -1;
  }
};

TEST_F(OpenTest, AFailureToWriteOutWhatWasWrittenJustBeforeFailsTheOpen) {
  std::string path = formattedFile();
  std::vector<byte> before = readFile(path);
  std::string name = uniqueName("failing");
  dbDatabase db;
  {
    FailingWriteOutEnv failing;
    // The failing environment is in force only inside this block.
    platform::ScopedEnv installed(failing);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(db.open(name.c_str(), path.c_str()));
    std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_NE(printed.find("Input/output error"), std::string::npos) << printed;
  }
  // The failed open left the file byte for byte as it was.
  EXPECT_EQ(readFile(path), before);
  // Nothing of the failed open stays behind.
  ASSERT_TRUE(db.open(name.c_str(), path.c_str()));
  EXPECT_EQ(committedRows(db, "t"), Rows{"row"});
  db.close();
}

// ---------------------------------------------------------------------------
// Failed flushes around the root switch

class FlushFailureTest : public StorageTest {
 protected:
  // Each test starts with a table "t" holding the committed row "a".
  void SetUp() override {
    StorageTest::SetUp();
    name = uniqueName("flush");
    path = pathOf(name);
    ASSERT_TRUE(db.open(name.c_str(), path.c_str()));
    db.lock();
    appendRow(db, createTable(db, "t"), "a");
    db.commit();
  }
  // A commit flushes the file twice: before the root switch (1) and after
  // it (2). Commits "b" with flush `n` failing; returns the exception.
  dbException failedCommit(int n) {
    db.lock();
    appendRow(db, findTable(db, "t"), "b");
    int flushes = 0;
    // Counts flushes only: the short-circuit increments flushes just for msync calls. With n = 2,
    // the first flush counts 1 and succeeds, and the second counts 2 and gets EIO.
    platform::FaultInjectingEnv failing([&](platform::EnvCall call, uint64_t) {
      return call == platform::EnvCall::msync && ++flushes == n ? EIO : 0;
    });
    testing::internal::CaptureStderr();
    // A placeholder code, replaced by the exception the commit throws.
    dbException caught(-1);
    {
      platform::ScopedEnv installed(failing);
      try {
        db.commit();
        ADD_FAILURE() << "the commit reported success";
      } catch (dbException const& e) {
        caught = e;
      }
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Failed to flush database file: Input/output error\n");
    // Exactly one fault was injected.
    EXPECT_EQ(failing.failures().size(), 1u);
    return caught;
  }

  std::string name, path;
  dbDatabase db;
};

TEST_F(FlushFailureTest, BeforeTheRootSwitchTheCommitFailsAndNothingChanges) {
  dbException e = failedCommit(1);
  EXPECT_EQ(e.getErrCode(), dbFileError);
  EXPECT_EQ(e.getArg(), EIO);
  // "b" was never committed, and the state before the commit stands.
  EXPECT_EQ(committedRows(db, "t"), Rows{"a"});
  // The database goes on working.
  db.lock();
  appendRow(db, findTable(db, "t"), "c");
  db.commit();
  db.close();
  ASSERT_TRUE(db.open(name.c_str(), path.c_str()));
  EXPECT_EQ(committedRows(db, "t"), (Rows{"a", "c"}));
  db.close();
}

TEST_F(FlushFailureTest, AfterTheRootSwitchTheDatabaseRefusesWorkUntilReopened) {
  dbException e = failedCommit(2);
  EXPECT_EQ(e.getErrCode(), dbFileError);
  testing::internal::CaptureStderr();
  try {
    // After a failed second flush, even taking a lock is refused.
    db.lock();
    ADD_FAILURE() << "work after a failed flush";
  } catch (dbException const& refused) {
    EXPECT_EQ(refused.getErrCode(), dbFileError);
    EXPECT_STREQ(refused.getMsg(), "Database must be reopened after a failed flush");
  }
  // The captured text is only discarded here.
  testing::internal::GetCapturedStderr();
  db.close();
  // The dirty word stays 1 after close.
  EXPECT_EQ(peekWord(path, 8), 1u) << "not marked clean: the next open checks the file";
  ASSERT_TRUE(db.open(name.c_str(), path.c_str()));
  // The root switch reached the file, so "b" is committed once the file is reopened.
  EXPECT_EQ(committedRows(db, "t"), (Rows{"a", "b"}));
  db.close();
}

// Before the root switch every page of the new state must be on disk, and
// the switch writes the header; the header's page holds nothing else.
TEST_F(FlushFailureTest, TheFirstFlushTakesEveryPageButTheHeadersAndTheSecondTheHeader) {
  struct Case {
    char const* what;
    size_t rowBytes;
  };
  // The second row is 3 MiB, enough to make the file grow during the commit.
  for (Case const& c : {Case{"a short row", 10}, Case{"a row that grows the file", 3 << 20}}) {
    SCOPED_TRACE(c.what);
    db.lock();
    appendRow(db, findTable(db, "t"), std::string(c.rowBytes, 'r'));
    // The header is read through the mapping, so after the commit it shows the new size.
    dbHeader const* header = reinterpret_cast<dbHeader const*>(dbInternals(db).baseAddress());
    FlushRecordingEnv recording(dbInternals(db).baseAddress());
    {
      platform::ScopedEnv installed(recording);
      db.commit();
    }
    size_t fileSize = size_t(uint32_t(header->size));
    ASSERT_EQ(recording.flushes.size(), 2u);
    // The first flush starts at the second page and runs up to the file's size, so it leaves out
    // the header's page.
    EXPECT_EQ(recording.flushes[0].first, dbPageSize);
    EXPECT_EQ(recording.flushes[0].second, fileSize);
    // The second flush starts at 0 and spans at least the header and at most one page.
    EXPECT_EQ(recording.flushes[1].first, 0u);
    EXPECT_GE(recording.flushes[1].second, sizeof(dbHeader));
    EXPECT_LE(recording.flushes[1].second, dbPageSize);
  }
  // (The check of the file at the end finds any object in the header's page.)
  db.close();
  ASSERT_TRUE(db.open(name.c_str(), path.c_str()));
  EXPECT_EQ(committedRows(db, "t").size(), 3u);
  db.close();
}

// ---------------------------------------------------------------------------
// Delayed commit

TEST_F(OpenTest, DelayedCommitHappensBeforeOtherLocksAndAtClose) {
  std::string name = uniqueName("delay");
  dbDatabase db;
  // The third argument is the open timeout and the fourth the commit delay, here 60 s.
  ASSERT_TRUE(db.open(name.c_str(), pathOf(name).c_str(), INFINITE_TIMEOUT, 60));
  db.lock();
  oid_t table = createTable(db, "t");
  appendRow(db, table, "first");
  db.commit();  // handed to the delayed-commit thread
  // The commit only marks this thread's context and returns.
  EXPECT_TRUE(dbInternals(db).getThreadContext()->commitDelayed);
  // The same thread takes its transaction back and goes on.
  db.lock();
  // Locking again from the same thread clears the mark.
  EXPECT_FALSE(dbInternals(db).getThreadContext()->commitDelayed);
  appendRow(db, table, "second");
  db.commit();
  // Another thread's lock request makes the delayed commit happen now,
  // long before the 60 s delay.
  Rows seen;
  std::thread other([&] {
    // Another thread must attach before it may use the database and detach when it is done.
    db.attachThread();
    seen = committedRows(db, "t");
    db.detachThread();
  });
  other.join();
  // Both rows are visible to the other thread, so its lock request committed them first.
  EXPECT_EQ(seen, (Rows{"first", "second"}));
  db.lock();
  appendRow(db, table, "third");
  db.commit();
  db.close();  // commits what is still waiting
  ASSERT_TRUE(db.open(name.c_str(), pathOf(name).c_str()));
  EXPECT_EQ(committedRows(db, "t"), (Rows{"first", "second", "third"}));
  db.close();
}

}  // namespace
