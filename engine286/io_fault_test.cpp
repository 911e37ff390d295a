// Failing system calls: one run of open -> insert -> grow -> commit ->
// close for every call it makes, with that one call failing. Each failure
// must be reported with its error class (an open error at open, a file
// error later), nothing acknowledged may be lost, nothing of the database
// may stay behind in shared memory, and the data file must reopen and be
// sound.
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <set>
#include <utility>
#include <string>
#include <vector>

#include "engine286/record_class.h"
#include "engine286/storage_test_support.h"
#include "engine286/table_descriptor.h"
#include "engine286/table_test_support.h"
#include "platform/fault_env.h"

namespace {

using platform::EnvCall;
using platform::FaultInjectingEnv;
using halvenor_test::fetchRecord;
using halvenor_test::insertRecord;
using halvenor_test::rowIds;
using storage_test::StorageTest;

typedef std::vector<std::string> Rows;

// The rows stored: an indexed key and a text.
class Note {
 public:
  int4 id;
  char const* text;
  DB_FIELDS(Note, DB_KEY(id, dbIndexed), DB_FIELD(text));
};

// The database object with the table of notes bound to it.
struct NoteDatabase {
  dbDatabase db;
  dbTableDescriptor notes{"Note", &db, sizeof(Note), &Note::describeFields};
};

// Larger than the free space of a new file: storing it grows the file.
const std::string bigText(3 * 1024 * 1024, 'g');
// How the rows show it.
const std::string bigRow = "<" + std::to_string(bigText.size()) + " bytes>";

// The texts of the committed notes in row order, long ones by their length.
Rows committedNotes(NoteDatabase& d) {
  Rows rows;
  d.db.beginTransaction(dbDatabase::dbSharedLock);
  for (oid_t oid : rowIds(d.db, d.notes)) {
    std::string text = fetchRecord<Note>(d.db, d.notes, oid).text;
    rows.push_back(text.size() > 20 ? "<" + std::to_string(text.size()) + " bytes>" : text);
  }
  d.db.commit();
  return rows;
}

// The error classes reported to the handler of the database under test.
std::vector<int> reported;
void recordError(int error, char const*, int) { reported.push_back(error); }

enum Step { stepOpen, stepInsert, stepGrow, stepCommit, stepClose, stepDone };
char const* const stepNames[] = {"open", "insert", "grow", "commit", "close", "done"};

// Calls whose failure must never pass unnoticed before the commit is
// acknowledged: they make, map, reserve or flush the data and its monitor.
bool mustBeReported(EnvCall call) {
  switch (call) {
    case EnvCall::open:
    case EnvCall::shmOpen:
    case EnvCall::mmap:
    case EnvCall::msync:
    case EnvCall::posixFallocate:
    case EnvCall::ftruncate:
      return true;
    default:
      return false;
  }
}

// What one run did.
struct Outcome {
  Step stoppedIn = stepDone; // the step that reported a failure (stepDone: none did)
  int thrownClass = -1;      // the class of the exception that step threw, if any
  bool acknowledged = false; // the commit returned normally
};

class IoFaultTest : public StorageTest {
 protected:
  // Runs the whole sequence on database `name` (file `path`) with
  // `failing` installed, keeping `step` up to date.
  Outcome run(FaultInjectingEnv& failing, Step& step) {
    Outcome outcome;
    reported.clear();
    NoteDatabase notes;
    dbDatabase& db = notes.db;
    db.setErrorHandler(recordError);
    {
      platform::ScopedEnv installed(failing);
      step = stepOpen;
      bool opened = false;
      try {
        opened = db.open(name.c_str(), path.c_str());
      } catch (dbException const& e) {
        outcome.thrownClass = e.getErrCode();  // open must not throw: caught below
      }
      if (!opened) {
        outcome.stoppedIn = stepOpen;
      } else {
        try {
          step = stepInsert;
          if (!db.lock()) throw dbException(-1);
          insertRecord(db, notes.notes, Note{2, "b"});
          step = stepGrow;
          insertRecord(db, notes.notes, Note{3, bigText.c_str()});
          step = stepCommit;
          db.commit();
          outcome.acknowledged = true;
          step = stepClose;
          db.close();
        } catch (dbException const& e) {
          outcome.stoppedIn = step;
          outcome.thrownClass = e.getErrCode();
        }
      }
      step = stepDone;
    }
    // Whatever state the failure left this object in, let it go.
    if (db.isOpen()) {
      try {
        db.rollback();
      } catch (dbException const&) {
      }
      try {
        db.close();
      } catch (dbException const&) {
      }
    }
    return outcome;
  }

  // The database's named objects still in shared memory.
  std::vector<std::string> leftObjects() const {
    std::vector<std::string> found;
    std::string prefix = "halvenor." + std::to_string(geteuid()) + "." + name + ".";
    if (DIR* d = opendir("/dev/shm")) {
      while (dirent* e = readdir(d)) {
        if (std::string(e->d_name).rfind(prefix, 0) == 0) found.push_back(e->d_name);
      }
      closedir(d);
    }
    return found;
  }

  // Sweeps every call of the sequence; `fresh` starts from no file.
  void sweep(bool fresh) {
    Rows before = fresh ? Rows{} : Rows{"a"};
    Rows after = before;
    after.push_back("b");
    after.push_back(bigRow);
    for (uint64_t n = 1;; n++) {
      name = uniqueName(fresh ? "new" : "old");
      path = pathOf(name);
      if (!fresh) {
        NoteDatabase d;
        ASSERT_TRUE(d.db.open(name.c_str(), path.c_str()));
        d.db.lock();
        insertRecord(d.db, d.notes, Note{1, "a"});
        d.db.commit();
        d.db.close();
      }
      Step step = stepDone;
      Step failedIn = stepDone;
      std::set<std::pair<Step, EnvCall>> made;
      FaultInjectingEnv failing([&](EnvCall call, uint64_t number) {
        made.emplace(step, call);
        if (number != n) return 0;
        failedIn = step;
        return platform::typicalError(call);
      });
      Outcome outcome = run(failing, step);
      if (HasFatalFailure()) return;
      bool failedACall = !failing.failures().empty();
      std::string what = failedACall ? std::string("call ") + std::to_string(n) + " (" +
                                           platform::envCallName(failing.failures()[0].second) +
                                           ") failing in step " + stepNames[failedIn]
                                     : "no call failing";
      SCOPED_TRACE(what);

      // The failure's class.
      if (outcome.stoppedIn == stepOpen) {
        // An open error last, after the file error that caused it, if any.
        EXPECT_EQ(outcome.thrownClass, -1) << "open threw";
        ASSERT_FALSE(reported.empty());
        EXPECT_EQ(reported.back(), dbOpenError);
        for (size_t i = 0; i + 1 < reported.size(); i++) EXPECT_EQ(reported[i], dbFileError);
      } else if (outcome.stoppedIn != stepDone) {
        EXPECT_EQ(outcome.thrownClass, dbFileError);
        EXPECT_EQ(std::set<int>(reported.begin(), reported.end()), std::set<int>{dbFileError});
      } else {
        EXPECT_TRUE(reported.empty()) << "a failure reported, yet every step went through";
      }
      if (failedACall) {
        EXPECT_TRUE(outcome.stoppedIn == stepDone || outcome.stoppedIn == failedIn)
            << "the failure surfaced in step " << stepNames[outcome.stoppedIn];
        if (outcome.stoppedIn == stepDone && failedIn != stepClose) {
          EXPECT_FALSE(mustBeReported(failing.failures()[0].second)) << "the failure went unnoticed";
        }
      }

      // Nothing acknowledged is lost; the file reopens, sound, and nothing
      // of the database stays in shared memory.
      {
        NoteDatabase d;
        ASSERT_TRUE(d.db.open(name.c_str(), path.c_str()));
        Rows rows = committedNotes(d);
        if (outcome.acknowledged) {
          EXPECT_EQ(rows, after);
        } else if (outcome.stoppedIn == stepCommit) {
          EXPECT_TRUE(rows == before || rows == after) << rows.size() << " rows";
        } else {
          EXPECT_EQ(rows, before);
        }
        d.db.close();
      }
      halvenor_test::expectSoundDataFile(path);
      EXPECT_EQ(leftObjects(), std::vector<std::string>{});
      unlink(path.c_str());

      if (!failedACall) {
        // Past the last call: the sequence ran through, growing the file
        // and flushing it on the way.
        EXPECT_TRUE(outcome.acknowledged);
        EXPECT_TRUE(made.count({stepGrow, EnvCall::posixFallocate}));
        EXPECT_TRUE(made.count({stepCommit, EnvCall::msync}));
        return;
      }
      if (::testing::Test::HasFailure()) return;  // one broken case is enough to read
    }
  }

  std::string name, path;
};

TEST_F(IoFaultTest, EveryFailingCallOfANewDatabaseIsReportedAndLosesNothing) { sweep(true); }

TEST_F(IoFaultTest, EveryFailingCallOfAnExistingDatabaseIsReportedAndLosesNothing) { sweep(false); }

// The first change after a clean open marks the file dirty on disk before
// anything else is written; when that flush fails, the change is refused
// and the next one marks the file again.
TEST_F(IoFaultTest, AFailedDirtyMarkIsWrittenAgainBeforeTheNextChange) {
  name = uniqueName("mark");
  path = pathOf(name);
  NoteDatabase d;
  ASSERT_TRUE(d.db.open(name.c_str(), path.c_str()));
  d.db.close();  // clean
  ASSERT_TRUE(d.db.open(name.c_str(), path.c_str()));
  int flushes = 0;
  FaultInjectingEnv failing([&](EnvCall call, uint64_t) {
    return call == EnvCall::msync && ++flushes == 1 ? EIO : 0;
  });
  {
    platform::ScopedEnv installed(failing);
    ASSERT_TRUE(d.db.lock());
    testing::internal::CaptureStderr();
    try {
      insertRecord(d.db, d.notes, Note{1, "refused"});
      ADD_FAILURE() << "the change went ahead";
    } catch (dbException const& e) {
      EXPECT_EQ(e.getErrCode(), dbFileError);
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Failed to flush database file: Input/output error\n");
    d.db.rollback();
    ASSERT_TRUE(d.db.lock());
    insertRecord(d.db, d.notes, Note{2, "stored"});
    EXPECT_EQ(flushes, 2) << "the second change did not mark the file first";
    d.db.commit();
  }
  EXPECT_EQ(committedNotes(d), Rows{"stored"});
  d.db.close();
}

// Making pages writable ahead of a large transaction is only a hint: any
// failure is passed over and the rows are stored all the same; a kernel
// that does not know the call (EINVAL) is not asked again.
TEST_F(IoFaultTest, ARefusedPrefaultIsPassedOverAndAnUnknownOneNotAskedAgain) {
  struct Case {
    int error;
    bool askedAgain;
  };
  for (Case const& c : {Case{EINVAL, false}, Case{EIO, true}, Case{ENOMEM, true}}) {
    SCOPED_TRACE(c.error);
    name = uniqueName("prefault");
    path = pathOf(name);
    reported.clear();
    NoteDatabase d;
    d.db.setErrorHandler(recordError);
    ASSERT_TRUE(d.db.open(name.c_str(), path.c_str()));
    storage_test::PrefaultRecordingEnv refusing(dbInternals(d.db).baseAddress(), c.error);
    {
      platform::ScopedEnv installed(refusing);
      for (int4 id = 1; id <= 2; id++) {
        ASSERT_TRUE(d.db.lock());
        insertRecord(d.db, d.notes, Note{id, bigText.c_str()});
        d.db.commit();
      }
    }
    EXPECT_EQ(reported, std::vector<int>{});
    ASSERT_FALSE(refusing.prefaults.empty());
    EXPECT_EQ(refusing.prefaults.size() > 1, c.askedAgain);
    EXPECT_EQ(committedNotes(d), (Rows{bigRow, bigRow}));
    d.db.close();
  }
}

}  // namespace
