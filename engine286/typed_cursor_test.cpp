// The typed layer: dbCursor<T> fetching after each move, its record object
// and its checks, insert<T>, and editing dbArray<T> fields (owned and
// unowned storage, growth, removal).
#include "engine286/typed_cursor.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "engine286/cursor_test_tables.h"
#include "engine286/table_test_support.h"

namespace {

// A table whose database is never opened: its descriptor stays detached.
dbDatabase neverOpened;

// Registered in neverOpened below, so its descriptor is never attached to an open database and
// every insert, select or at on it meets the open error.
class Detached {
 public:
  int4 x;
  DB_FIELDS(Detached, DB_FIELD(x));
};

// A record class with a constructor, as most of the clinic's classes have.
class Dated {
 public:
  // The constructor gives n a value before any fetch; each fetch overwrites it with the stored
  // field.
  Dated() : n(-7) {}
  int4 n;
  dbDateTime when;
  DB_FIELDS(Dated, DB_FIELD(n), DB_FIELD(when));
};

}  // namespace

DB_REGISTER_IN(Detached, neverOpened);
DB_REGISTER_IN(Dated, cursorTestDatabase);

namespace {

class TypedCursorTest : public halvenor_test::LockedTableTest {
 protected:
  TypedCursorTest() : LockedTableTest(cursorTestDatabase) {}
};

// True only when f throws an internal error that carries no message and no argument; false when f
// returns normally. Any other exception type passes through to the test.
bool throwsInternal(auto&& f) {
  try {
    f();
  } catch (dbException const& e) {
    return e.getErrCode() == dbInternalError && e.getMsg() == nullptr && e.getArg() == 0;
  }
  return false;
}

// Runs `f`, which must fail as the open error of a database that is not
// open (an ordinary failure, printed, not an internal check).
bool throwsNotOpen(auto&& f) {
  // The open error is also printed, so stderr is captured here and both the printed text and the
  // thrown error must match.
  testing::internal::CaptureStderr();
  bool thrown = false;
  try {
    f();
  } catch (dbException const& e) {
    thrown = e.getErrCode() == dbOpenError && std::string(e.what()) == "Database is not open";
  }
  return testing::internal::GetCapturedStderr() == "Database is not open\n" && thrown;
}

TEST_F(TypedCursorTest, InsertAndSelectNeedAnOpenDatabase) {
  EXPECT_TRUE(throwsNotOpen([] { insert(Detached{1}); }));
  dbCursor<Detached> detached;
  EXPECT_TRUE(throwsNotOpen([&] { detached.select(); }));
  EXPECT_TRUE(throwsNotOpen([&] { detached.selectByCondition("x = 1"); }));
  // The open error comes before at() could check the reference, so reference 9000 is never looked
  // up.
  EXPECT_TRUE(throwsNotOpen([&] { detached.at(dbReference<Detached>(9000)); }));
  Dated d;
  d.n = 5;
  dbReference<Dated> ref = insert(d);
  EXPECT_NE(ref, dbReference<Dated>());
  dbCursor<Dated> c;
  EXPECT_EQ(c.at(ref)->n, 5);
  EXPECT_EQ(c.currentId(), ref);
}

TEST_F(TypedCursorTest, EachMoveFetchesAndAFailedMoveKeepsTheRecord) {
  for (int i = 0; i < 3; i++) {
    Dated d;
    d.n = i;
    d.when = dbDateTime(int64_t(1000 + i));
    insert(d);
  }
  dbCursor<Dated> c;
  // Before any select there is no current record: get() is null, the id is 0 and operator-> fails
  // the internal check.
  EXPECT_EQ(c.get(), nullptr);
  EXPECT_EQ(c.currentId().getOid(), 0u);
  EXPECT_TRUE(throwsInternal([&] { c.operator->(); }));

  // select returns the count and leaves the first record current and fetched, so c->n reads 0
  // without a move.
  ASSERT_EQ(c.select(), 3);
  EXPECT_EQ(c->n, 0);
  EXPECT_EQ(c.next()->n, 1);
  EXPECT_EQ(c.next()->when.getStamp(), 1002);
  // next() past the last record returns null but leaves the record object holding the last fetched
  // record, n = 2.
  EXPECT_EQ(c.next(), nullptr);
  EXPECT_EQ(c->n, 2) << "a failed move keeps the record";
  EXPECT_EQ(c.prev()->n, 1);
  EXPECT_EQ(c.first()->n, 0);
  EXPECT_EQ(c.last()->n, 2);
}

TEST_F(TypedCursorTest, AnUpdateThroughTheTypedCursorIsStored) {
  Dated d;
  d.n = 1;
  dbReference<Dated> ref = insert(d);
  {
    // A for-update cursor, so update() may write the changed record object back.
    dbCursor<Dated> writer(dbCursorForUpdate);
    writer.at(ref)->n = 9;
    writer.update();
  }
  dbCursor<Dated> reader;
  EXPECT_EQ(reader.selectByCondition("n = 9"), 1);
  EXPECT_EQ(reader.currentId(), ref);
  // The commit ends the transaction; the lock is taken again so the rest of the test runs locked
  // like the others.
  commitAndCheck(cursorTestDatabase);
  ASSERT_TRUE(cursorTestDatabase.lock());
}

// Empties the fetched array `codes` (whose stored elements are `stored`)
// from the front.
void removeFromTheFront(dbArray<int4>& codes, std::vector<int4> const& stored) {
  // Removing from a fetched array changes only the record object, never the stored record.
  ASSERT_EQ(codes.length(), stored.size());
  EXPECT_FALSE(codes.isOwner()) << "a fetched array points into the file";
  // With a single stored element, removal leaves an empty array without allocating, so it stays
  // unowned.
  if (stored.size() == 1) {
    codes.remove(0);  // the last element: nothing is allocated
    EXPECT_FALSE(codes.isOwner());
    EXPECT_EQ(codes.length(), 0u);
    return;
  }
  // With three elements, removing the first copies 20 and 30 into owned storage.
  codes.remove(0);
  EXPECT_TRUE(codes.isOwner()) << "the rest is copied";
  ASSERT_EQ(codes.length(), stored.size() - 1);
  for (size_t i = 0; i < codes.length(); i++) EXPECT_EQ(codes[i], stored[i + 1]);
  while (codes.length() != 0) codes.remove(0);
}

TEST_F(TypedCursorTest, RemovingFromAFetchedArrayCopiesOnlyWhatStays) {
  int4 three[] = {10, 20, 30};
  int4 one[] = {5};
  PlainTwin r{};
  r.name = "a";
  dbArray<int4>::attachStorage(&r.codes, three, 3);
  dbReference<PlainTwin> a = insert(r);
  dbArray<int4>::attachStorage(&r.codes, one, 1);
  dbReference<PlainTwin> b = insert(r);
  // The stored records hold copies of the elements, as the later reads of 30 and length 1 show.
  dbArray<int4>::attachStorage(&r.codes, nullptr, 0);

  dbCursor<PlainTwin> c;
  removeFromTheFront(c.at(a)->codes, {10, 20, 30});
  removeFromTheFront(c.at(b)->codes, {5});
  // The stored records are unchanged: nothing was updated.
  dbCursor<PlainTwin> check;
  EXPECT_EQ(check.at(a)->codes.length(), 3u);
  EXPECT_EQ(check->codes[2], 30);
  EXPECT_EQ(check.at(b)->codes.length(), 1u);
}

// The first append allocates room for 8; the 9th element doubles that to 16.
TEST(ArrayTest, OwnedArraysGrowByDoublingAndCopyOrMoveSafely) {
  typedef dbArray<int4> A;
  A array;
  EXPECT_EQ(array.length(), 0u);
  EXPECT_FALSE(array.isOwner());
  array.append(0);
  void const* storage = array.base();
  for (int i = 1; i < 8; i++) array.append(i);
  EXPECT_EQ(array.base(), storage) << "room for 8 from the first append";
  array.append(8);
  EXPECT_NE(array.base(), storage) << "the 9th doubles";
  storage = array.base();
  for (int i = 9; i < 16; i++) array.append(i);
  EXPECT_EQ(array.base(), storage) << "room for 16";
  // From 0..15: -1 at 0 shifts everything right, 100 at 8 pushes 7 to index 9, and 200 goes at the
  // end, giving 19 elements.
  array.insert(-1, 0);
  array.insert(100, 8);
  array.insert(200, array.length());
  EXPECT_EQ(array.length(), 19u);
  EXPECT_EQ(array[0], -1);
  EXPECT_EQ(array[8], 100);
  EXPECT_EQ(array[9], 7);
  EXPECT_EQ(array[18], 200);
  // The argument refers into the array itself, yet index 1 must receive 200 even though the insert
  // shifts that element.
  array.insert(array[18], 1);  // an element of the array itself
  EXPECT_EQ(array[1], 200);
  // Removing 200 at 1 moves 100 back to index 8, then -1 at 0 goes, leaving 0..15 followed by 200,
  // 17 elements.
  array.remove(1);
  array.remove(8);
  array.remove(0);
  for (int i = 0; i < 16; i++) ASSERT_EQ(array[i], i);
  EXPECT_TRUE(throwsInternal([&] { (void)array[array.length()]; }));
  // size_t(-1) wraps to the largest index, which also fails the bounds check.
  EXPECT_TRUE(throwsInternal([&] { (void)array[static_cast<size_t>(-1)]; }));

  A copy = array;  // deep
  EXPECT_NE(copy.base(), array.base());
  copy.append(99);
  EXPECT_EQ(array.length(), 17u);
  A moved = std::move(copy);
  EXPECT_EQ(moved.length(), 18u);
  // The moved-from array is left empty.
  EXPECT_EQ(copy.length(), 0u);
  copy = moved;
  moved = std::move(copy);
  EXPECT_EQ(moved[17], 99);
  array.clear();
  EXPECT_EQ(array.length(), 0u);
  // clear() frees the storage, so base() is null.
  EXPECT_EQ(array.base(), nullptr);
}

}  // namespace
