// Tests of the interned-name table: canonical pointers, first value wins,
// look-ups that never intern, and concurrent interning.
#include "engine286/symtab.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

TEST(SymbolTable, SameBytesGiveOneCanonicalPointerAndTheFirstValue) {
  std::string a = "symtabSameName";
  std::string b = "symtabSameName";  // equal bytes, other storage
  char const* pa = a.c_str();
  char const* pb = b.c_str();
  EXPECT_EQ(dbSymbolTable::add(pa, 17), 17);
  // The second add finds the entry made just above, so its value 99 is ignored, 17 comes back, and
  // pb is set to that entry's copy.
  EXPECT_EQ(dbSymbolTable::add(pb, 99), 17);
  EXPECT_EQ(pa, pb);
  EXPECT_NE(pa, a.c_str()) << "a copied name must not point at the caller's buffer";
  EXPECT_STREQ(pa, "symtabSameName");
}

TEST(SymbolTable, WithoutCopyTheCallersTextBecomesCanonical) {
  static char const text[] = "symtabStaticName";
  char const* p = text;
  // With allocate false nothing is copied, so the static array itself becomes canonical; a static
  // outlives the process's use of it.
  dbSymbolTable::add(p, 0, false);
  EXPECT_EQ(p, text);
  EXPECT_EQ(dbSymbolTable::find("symtabStaticName", 16), text);
}

TEST(SymbolTable, FindLooksUpWithoutInterning) {
  int value = -1;
  EXPECT_EQ(dbSymbolTable::find("symtabNeverAdded", 16, &value), nullptr);
  EXPECT_EQ(value, 0);
  EXPECT_EQ(dbSymbolTable::find("symtabNeverAdded", 16), nullptr) << "find must not intern";

  char const* p = "symtabFoundLater";
  dbSymbolTable::add(p, 5);
  // The bytes need not be terminated where the name ends.
  char const* longer = "symtabFoundLaterAndMore";
  // find compares exactly 16 bytes and then requires the entry's name to end there, so the longer
  // buffer matches the interned name.
  EXPECT_EQ(dbSymbolTable::find(longer, 16, &value), p);
  EXPECT_EQ(value, 5);
  // Fifteen bytes match as a prefix, but the entry's name has no NUL at index 15, so lookup
  // rejects it.
  EXPECT_EQ(dbSymbolTable::find(longer, 15), nullptr) << "a prefix is another name";
}

TEST(SymbolTable, HashIsTimes31PlusUnsignedByte) {
  EXPECT_EQ(dbSymbolTable::hash("", 0), 0u);
  // With 'a' as 97 and 'b' as 98, h is 97 after the first byte, then 97 * 31 + 98 = 3105.
  EXPECT_EQ(dbSymbolTable::hash("ab", 2), 97u * 31 + 98);
  EXPECT_EQ(dbSymbolTable::hash("\xFF", 1), 255u) << "bytes count as unsigned";
}

TEST(SymbolTable, ConcurrentAddsOfOneNameAgreeOnOneEntry) {
  const int nThreads = 8;
  std::vector<char const*> results(nThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < nThreads; t++) {
    threads.emplace_back([t, &results] {
      for (int i = 0; i < 200; i++) {
        std::string mine = "symtabRace" + std::to_string(i);
        char const* p = mine.c_str();
        // Each thread offers its own value t + 1; whichever add runs first fixes it, and the
        // others get that entry's pointer back.
        dbSymbolTable::add(p, t + 1);
        if (i == 199) results[t] = p;
      }
    });
  }
  for (std::thread& th : threads) th.join();
  // Lookup and insert happen under one mutex in add, so each name gets a single entry and every
  // thread ends with the same pointer.
  for (int t = 1; t < nThreads; t++) EXPECT_EQ(results[t], results[0]);
}

}  // namespace
