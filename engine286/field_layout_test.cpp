// The field description of record classes and the stored layout a table
// descriptor computes from it: offsets, sizes, full names, flag masking,
// date components with their query methods, and refusals.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine286/database.h"
#include "engine286/record_class.h"
#include "engine286/symtab.h"

namespace {

// A referenced table, bound to a database that is never opened, so it
// reaches no other test's data file.
dbDatabase targetsDatabase;

// The referenced table: one int4 field, bound to targetsDatabase so that LayMixed's reference and
// array-of-references fields have a table name to report.
class LayTarget {
 public:
  int4 x;
  DB_FIELDS(LayTarget, DB_FIELD(x));
};
DB_REGISTER_IN(LayTarget, targetsDatabase);

// Every kind of field, in an order that needs padding.
class LayMixed {
 public:
  int1 a;
  char const* s;
  bool b;
  real8 d;
  int2 i2;
  dbReference<LayTarget> r;
  dbArray<int1> bytes;
  dbDateTime when;
  vexlaTDateTime birth;
  int4 n;
  int8 big;
  real4 f;
  dbArray<dbReference<LayTarget>> refs;

  DB_FIELDS(LayMixed, DB_FIELD(a), DB_FIELD(s), DB_FIELD(b), DB_FIELD(d), DB_FIELD(i2),
            DB_FIELD(r), DB_FIELD(bytes), DB_KEY(when, dbIndexed), DB_FIELD(birth), DB_KEY(n, dbHashed),
            DB_FIELD(big), DB_FIELD(f), DB_FIELD(refs));
};

// One expected row of the flattened field list. It lists top-level fields, structure components
// and array element entries in the order the firstField/nextField chain yields them.
struct ExpectedField {
  char const* fullName;
  int type;
  int offset;
  size_t size;
  char const* tableName;
};

// Every stored offset follows from stored sizes and alignments alone.
const ExpectedField mixedLayout[] = {
    {"a", tpInt1, 12, 1, ""},
    {"s", tpString, 16, 8, ""},
    {"b", tpBool, 24, 1, ""},
    {"d", tpReal8, 32, 8, ""},
    {"i2", tpInt2, 40, 2, ""},
    {"r", tpReference, 44, 4, "LayTarget"},
    {"bytes", tpArray, 48, 8, ""},
    {"bytes[]", tpInt1, 0, 1, ""},
    {"when", tpStructure, 56, 4, ""},
    {"when.stamp", tpInt4, 56, 4, ""},
    {"birth", tpStructure, 64, 8, ""},
    {"birth.stamp", tpReal8, 64, 8, ""},
    {"n", tpInt4, 72, 4, ""},
    {"big", tpInt8, 80, 8, ""},
    {"f", tpReal4, 88, 4, ""},
    {"refs", tpArray, 92, 8, "LayTarget"},
    {"refs[]", tpReference, 0, 4, "LayTarget"},
};

// Follows the nextField chain from firstField. The chain holds more than top-level columns: each
// component ("when.stamp") and element entry ("bytes[]") comes right after its field.
std::vector<dbFieldDescriptor*> flatList(dbTableDescriptor const& table) {
  std::vector<dbFieldDescriptor*> fields;
  for (dbFieldDescriptor* fd = table.firstField; fd != nullptr; fd = fd->nextField) {
    fields.push_back(fd);
  }
  return fields;
}

// The member pointer picks which chain to follow, so one helper serves both the
// indexedFields/nextIndexedField and the hashedFields/nextHashedField lists.
std::vector<std::string> names(dbFieldDescriptor* list, dbFieldDescriptor* dbFieldDescriptor::*link) {
  std::vector<std::string> result;
  for (dbFieldDescriptor* fd = list; fd != nullptr; fd = fd->*link) result.push_back(fd->fullName);
  return result;
}

TEST(FieldLayout, MixedRecordHasTheStoredOffsetsOfItsStoredSizes) {
  // Built straight from describeFields with the class's size. Constructing it also places it on
  // the process-wide list until it goes out of scope at the end of the test.
  dbTableDescriptor table("LayMixed", &targetsDatabase, sizeof(LayMixed), &LayMixed::describeFields);
  std::vector<dbFieldDescriptor*> fields = flatList(table);
  ASSERT_EQ(fields.size(), std::size(mixedLayout));
  for (size_t i = 0; i < fields.size(); i++) {
    SCOPED_TRACE(mixedLayout[i].fullName);
    EXPECT_STREQ(fields[i]->fullName, mixedLayout[i].fullName);
    EXPECT_EQ(fields[i]->type, mixedLayout[i].type);
    EXPECT_EQ(fields[i]->storedOffset, mixedLayout[i].offset);
    EXPECT_EQ(fields[i]->storedSize, mixedLayout[i].size);
    EXPECT_STREQ(fields[i]->referencedTableName(), mixedLayout[i].tableName);
    // fieldNo is the position in the flat list, components and element entries included, and
    // defTable points back to the owning descriptor.
    EXPECT_EQ(fields[i]->fieldNo, int(i));
    EXPECT_EQ(fields[i]->defTable, &table);
  }
  // 100 is refs at 92 plus its stored size 8. Tracing from the 12-byte record header: a at 12; s
  // rounds 13 up to 16; d rounds 25 up to the 8-alignment 32; r rounds 42 up to 44; birth rounds
  // 60 up to 64; big rounds 76 up to 80.
  EXPECT_EQ(table.fixedSize, 100u);
  // 13 is the number of members named in DB_FIELDS, while nFields is 17 because it also counts two
  // components and two element entries.
  EXPECT_EQ(table.nColumns, 13u);
  EXPECT_EQ(table.nFields, std::size(mixedLayout));
  // Application offsets are the class's own.
  EXPECT_EQ(fields[1]->appOffset, int(offsetof(LayMixed, s)));
  // Index 13 of the flat list is "big": the entries bytes[], when.stamp and birth.stamp before it
  // move every later index up.
  EXPECT_EQ(fields[13]->appOffset, int(offsetof(LayMixed, big)));
}

TEST(FieldLayout, StoredFormsAreFixedWhateverThePointerWidth) {
  // The stored sizes of strings, references and arrays are words of the
  // file, never the size of the process's pointers or array objects.
  static_assert(dbStoredForm<char const*>::size == 8 && dbStoredForm<char const*>::alignment == 4);
  static_assert(dbStoredForm<dbReference<LayTarget>>::size == 4);
  static_assert(dbStoredForm<dbArray<int1>>::size == 8 && dbStoredForm<dbArray<int1>>::alignment == 4);
  static_assert(dbStoredForm<real8>::alignment == 8 && dbStoredForm<int8>::alignment == 8);
  // These sizes match the static_asserts on the file structures, so descriptors and on-disk rows
  // agree on widths.
  static_assert(sizeof(dbVarying) == 8 && sizeof(dbFieldRecord) == 44 && sizeof(dbTableRecord) == 48);

  dbTableDescriptor table("LayMixed", &targetsDatabase, sizeof(LayMixed), &LayMixed::describeFields);
  dbFieldDescriptor* s = table.findFieldByName("s");
  dbFieldDescriptor* refs = table.findFieldByName("refs");
  ASSERT_NE(s, nullptr);
  ASSERT_NE(refs, nullptr);
  EXPECT_EQ(s->storedSize, 8u);
  EXPECT_EQ(s->alignment, 4u);
  // appSize is the in-process width, which may differ from the fixed stored size of 8.
  EXPECT_EQ(s->appSize, sizeof(char const*));
  EXPECT_EQ(refs->storedSize, 8u);
  EXPECT_EQ(refs->appSize, sizeof(dbArray<dbReference<LayTarget>>));
  // A string's character component is not a stored field of its own.
  ASSERT_NE(s->components, nullptr);
  EXPECT_EQ(s->components->type, tpInt1);
  EXPECT_STREQ(s->components->name, "[]");
  // The array of references holds the references in place.
  EXPECT_NE(refs->attr & dbFieldDescriptor::OneToOneMapping, 0);
}

// Every check happens while compiling; the test body does nothing at run time.
TEST(FieldLayout, MembersOutsideTheStoredFormsAreRefusedAtCompileTime) {
  static_assert(dbIsStorable<int4>::value && dbIsStorable<char const*>::value);
  static_assert(dbIsStorable<dbDateTime>::value && dbIsStorable<vexlaTDateTime>::value);
  static_assert(dbIsStorable<dbArray<dbReference<LayTarget>>>::value);
  static_assert(!dbIsStorable<unsigned>::value);
  static_assert(!dbIsStorable<char>::value);  // neither int1 nor a string
  static_assert(!dbIsStorable<long long>::value);
  static_assert(!dbIsStorable<std::string>::value);
  static_assert(!dbIsStorable<int*>::value);
  static_assert(!dbIsStorable<dbArray<unsigned>>::value);
}

TEST(FieldLayout, IndexFlagsOfComponentsAreMaskedByTheirField) {
  dbTableDescriptor table("LayMixed", &targetsDatabase, sizeof(LayMixed), &LayMixed::describeFields);
  // `when` is indexed: its stamp (declared hashed and indexed) gets only
  // the T-tree; `birth` has no flags: its stamp gets no index at all.
  EXPECT_EQ(names(table.indexedFields, &dbFieldDescriptor::nextIndexedField),
            std::vector<std::string>{"when.stamp"});
  EXPECT_EQ(names(table.hashedFields, &dbFieldDescriptor::nextHashedField),
            std::vector<std::string>{"n"});
  // The symbol lookup takes the name and its length, 5 for "stamp". findComponent compares against
  // that symbol.
  dbFieldDescriptor* birthStamp = table.findFieldByName("birth")->findComponent(
      dbSymbolTable::find("stamp", 5));
  ASSERT_NE(birthStamp, nullptr);
  // With no flags on birth, the stamp's own flags are cleared entirely.
  EXPECT_EQ(birthStamp->indexFlags & (dbHashed | dbIndexed), 0u);
}

TEST(FieldLayout, DateMethodsAreUnstoredComponentsReadingTheStamp) {
  dbTableDescriptor table("LayMixed", &targetsDatabase, sizeof(LayMixed), &LayMixed::describeFields);
  dbFieldDescriptor* when = table.findFieldByName("when");
  ASSERT_NE(when, nullptr);
  std::vector<std::string> components;
  dbFieldDescriptor* fd = when->components;
  // Components form a circular list, so the walk stops on returning to the first entry rather than
  // on null.
  do {
    components.push_back(fd->name);
  } while ((fd = fd->next) != when->components);
  EXPECT_EQ(components, (std::vector<std::string>{"stamp", "year", "month", "day", "dayOfYear",
                                                  "dayOfWeek", "hour", "minute", "second"}));

  dbFieldDescriptor* year = when->findComponent(dbSymbolTable::find("year", 4));
  ASSERT_NE(year, nullptr);
  EXPECT_EQ(year->type, tpMethodInt4);
  // A query method stores nothing of its own. It shares the structure's offset and points at the
  // stamp, which is the value it reads.
  EXPECT_EQ(year->storedOffset, when->storedOffset);
  EXPECT_EQ(year->components, when->components);  // the stamp
  EXPECT_TRUE(year->isMethod());
  // A date's stored bytes are its application bytes: the fast form.
  EXPECT_NE((dynamic_cast<dbMethodFastTrampoline<dbDateTime, int>*>(year->method)), nullptr);
  // The stored chain holds no method entries, even though each date has eight of them among its
  // components.
  for (dbFieldDescriptor* f = table.firstField; f != nullptr; f = f->nextField) {
    EXPECT_FALSE(f->isMethod()) << f->fullName;
  }

  // Both the fast and the copying trampoline read the date from a record.
  setenv("TZ", "UTC", 1);
  tzset();
  // 100 bytes is the table's fixedSize, so every stored offset lies inside the buffer.
  byte record[100] = {};
  int32_t stamp = 1709596800;  // 2024-03-05 00:00:00 UTC
  // The stamp goes at when's stored offset (56), which is where year reads from.
  std::memcpy(record + when->storedOffset, &stamp, sizeof stamp);
  int result = 0;
  // invoke writes the method's result through the second pointer.
  year->method->invoke(record, &result);
  EXPECT_EQ(result, 2024);
  // The copying trampoline is built directly for month. It must read the same stamp and give 3.
  dbMethodTrampoline<dbDateTime, int> copying(year, &dbDateTime::month);
  copying.invoke(record, &result);
  EXPECT_EQ(result, 3);
  unsetenv("TZ");
  tzset();
}

// Every member is described, so this class draws no coverage warning.
class LayWithDate {
 public:
  dbDateTime at;
  DB_FIELDS(LayWithDate, DB_FIELD(at));
};

TEST(FieldLayout, DescribingAMethodWithANonScalarResultFailsTheInternalCheck) {
  struct Holder {
    dbDateTime when() const { return dbDateTime(); }
  };
  // Heap-allocated so it can be deleted on both paths, whether describeMethod throws or returns.
  dbFieldDescriptor* fd = new dbFieldDescriptor("when", 0, sizeof(int), 0);
  try {
    // when() returns a structure rather than a scalar, which is expected to raise dbInternalError.
    describeMethod(fd, &Holder::when);
    ADD_FAILURE() << "a structure result was accepted";
  } catch (dbException const& e) {
    EXPECT_EQ(e.getErrCode(), dbInternalError);
  }
  delete fd;
}

TEST(FieldLayout, JoinKeepsTheDeclarationOrder) {
  dbFieldDescriptor* a = new dbFieldDescriptor("ja", 0, 4, 0);
  dbFieldDescriptor* b = new dbFieldDescriptor("jb", 4, 4, 0);
  dbFieldDescriptor* c = new dbFieldDescriptor("jc", 8, 4, 0);
  dbFieldDescriptor* d = new dbFieldDescriptor("jd", 12, 4, 0);
  // Joining two rings splices the second after the first, giving one ring of four in declaration
  // order.
  dbFieldDescriptor* ring = dbFieldDescriptor::join(dbFieldDescriptor::join(a, b),
                                                    dbFieldDescriptor::join(c, d));
  std::string order;
  dbFieldDescriptor* fd = ring;
  do {
    order += fd->name;
    // A "!" marks a node whose prev does not point back to it, so the expected string also proves
    // the back links.
    order += fd->prev->next == fd ? "" : "!";
  } while ((fd = fd->next) != ring);
  EXPECT_EQ(order, "jajbjcjd");
  // The head's prev is the last node joined, d.
  EXPECT_EQ(ring->prev, d);
  // destroyRing frees all four nodes, so none is deleted one by one.
  dbFieldDescriptor::destroyRing(ring);
}

class LayPartial {
 public:
  int4 described;
  int4 forgotten;
  // Only `described` is listed, so the fields account for 4 of the class's 8 bytes.
  DB_FIELDS(LayPartial, DB_FIELD(described));
};

TEST(FieldLayout, WarnsWhenTheFieldsDoNotCoverTheClass) {
  testing::internal::CaptureStderr();
  { dbTableDescriptor table("LayPartial", &targetsDatabase, sizeof(LayPartial), &LayPartial::describeFields); }
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Warning: may be not all fields of the class 'LayPartial' were described\n");
  testing::internal::CaptureStderr();
  { dbTableDescriptor table("LayWithDate", &targetsDatabase, sizeof(LayWithDate), &LayWithDate::describeFields); }
  // A fully described class must write nothing to stderr.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(FieldLayout, RegisteredDescriptorsJoinTheProcessWideListUntilDestroyed) {
  dbTableDescriptor* table = new dbTableDescriptor("LayWithDate", &targetsDatabase, sizeof(LayWithDate),
                                                   &LayWithDate::describeFields);
  // The newest descriptor heads the list.
  EXPECT_EQ(dbTableDescriptor::firstRegistered(), table);
  // Names are interned symbols, so equal pointers mean equal names; 11 is the length of
  // "LayWithDate".
  EXPECT_EQ(table->getName(), dbSymbolTable::find("LayWithDate", 11));
  EXPECT_TRUE(table->fixedDatabase);
  delete table;
  // After the delete the old pointer is only compared, never dereferenced. The check shows the
  // destructor unlinked the descriptor.
  for (dbTableDescriptor* t = dbTableDescriptor::firstRegistered(); t != nullptr; t = t->nextTable) {
    EXPECT_NE(t, table);
  }
}

}  // namespace
