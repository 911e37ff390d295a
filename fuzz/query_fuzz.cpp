// Fuzz target for the query language: any text (with parameters spliced
// in) must compile or fail cleanly, and any compiled condition and ORDER BY
// key must finish on every row, failing only with the engine's own
// exceptions. Query texts reach the server from the network, so this is
// the boundary the fuzzer pushes on. Every compiled query's fields can be
// walked, and a text that compiles splits into a condition and an ordering
// that compile again when joined to another condition, as the lists join a
// client's text to the server's clause.
//
// Input bytes are the query text; byte 1 splices in an int4 parameter,
// byte 2 a string parameter and byte 3 a reference parameter, each ending
// the text element before it.
#include <stdint.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "engine286/compiler.h"
#include "engine286/database.h"
#include "engine286/evaluate.h"
#include "engine286/query_fields.h"
#include "engine286/query_test_tables.h"
#include "engine286/record_class.h"

namespace {

// A database that keeps query errors quiet (the fuzzer makes millions) and
// otherwise reports as usual.
class QuietDatabase : public dbDatabase {
 public:
  void reportError(int error, char const* msg, int arg) override {
    if (error == dbQueryError) return;
    throw dbException(error, msg, arg);
  }
};

QuietDatabase fuzzDatabase;

}  // namespace

// The query tests' tables: a row with a field of every kind the query
// language reads, and the drugs it refers to.
DB_REGISTER_IN(QDrug, fuzzDatabase);
DB_REGISTER_IN(QRow, fuzzDatabase);

namespace {

std::string directory;
std::vector<oid_t> rowIds;
dbReference<QRow> referenceParameter;

void removeDirectory() {
  fuzzDatabase.rollback();
  fuzzDatabase.close();
  std::filesystem::remove_all(directory);
}

// Opens a fresh database with three rows and keeps it locked.
bool setUp() {
  char pattern[] = "/tmp/halvenor-fuzz-XXXXXX";
  if (mkdtemp(pattern) == nullptr) abort();
  directory = pattern;
  std::string name = "fuzz" + std::to_string(getpid());
  std::string path = directory + "/" + name + ".fdb";
  if (!fuzzDatabase.open(name.c_str(), path.c_str()) || !fuzzDatabase.lock()) abort();
  atexit(removeDirectory);

  QDrug d{1001, "Aspirin"};
  dbReference<QDrug> drug;
  dbInternals(fuzzDatabase).insertRecord(&QDrug::dbDescriptor, &drug, &d);

  static int4 codes[] = {1, 2, 3, 42};
  static dbReference<QDrug> drugs[] = {drug, drug};
  dbReference<QRow> previous;
  const char* names[] = {"abc", "100%", "\xA4\x61x\xA5\x41Y"};
  for (int i = 0; i < 3; i++) {
    QRow r{};
    r.id = i + 1;
    r.small = static_cast<int1>(-i);
    r.big = int64_t(1) << (20 * i);
    r.price = 12.5 * i;
    r.name = names[i];
    r.flag = i % 2 == 0;
    r.transDate = dbDateTime(2009, 3, 5 + i, 12, 0, 0);
    r.drug = i == 1 ? dbReference<QDrug>() : drug;
    r.parent = previous;
    dbArray<dbReference<QDrug>>::attachStorage(&r.drugs, drugs, i);
    dbArray<int4>::attachStorage(&r.codes, codes, i + 1);
    dbReference<QRow> ref;
    dbInternals(fuzzDatabase).insertRecord(&QRow::dbDescriptor, &ref, &r);
    rowIds.push_back(ref.getOid());
    previous = ref;
  }
  referenceParameter = previous;
  return true;
}

// `text` compiled on its own: its parts, joined to another condition in
// parentheses, compile too, unless the two words added take the text or
// its tree past one of the compiler's bounds.
void checkSplit(std::string const& text) {
  dbQueryCompiler& compiler = dbQueryCompiler::forThisThread();
  dbQueryTextParts parts;
  if (!compiler.split(&QRow::dbDescriptor, text.c_str(), parts)) abort();
  std::string joined = parts.condition.empty()
                           ? parts.ordering
                           : "id <> 0 and (" + parts.condition + ") " + parts.ordering;
  dbQuery query(joined.c_str());
  if (compiler.compile(&QRow::dbDescriptor, query)) return;
  std::string const& error = compiler.lastErrorMessage();
  if (error != "Expression is nested too deeply" && error != "Query is too large to compile" &&
      error != "Query text is too long") {
    abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  static bool ready = setUp();
  (void)ready;
  static int32_t intParameter = 2;
  static char const stringParameter[] = "abc";

  // Split the input into text elements and parameters.
  std::vector<std::string> texts;
  std::vector<int> kinds;  // parameter kind after each text, or -1
  std::string current;
  for (size_t i = 0; i < size; i++) {
    char c = static_cast<char>(data[i]);
    if (c >= 1 && c <= 3) {
      texts.push_back(current);
      kinds.push_back(c == 1 ? dbQueryElement::qVarInt4
                      : c == 2 ? dbQueryElement::qVarString
                               : dbQueryElement::qVarReference);
      current.clear();
    } else if (c != '\0') {
      current += c;
    }
  }
  texts.push_back(current);
  kinds.push_back(-1);

  dbQuery query;
  for (size_t i = 0; i < texts.size(); i++) {
    query.addElement(dbQueryElement::qExpression, texts[i].c_str());
    switch (kinds[i]) {
      case dbQueryElement::qVarInt4:
        query.addElement(kinds[i], &intParameter);
        break;
      case dbQueryElement::qVarString:
        query.addElement(kinds[i], stringParameter);
        break;
      case dbQueryElement::qVarReference:
        query.addElement(kinds[i], &referenceParameter, &QRow::dbDescriptor);
        break;
    }
  }

  if (!dbQueryCompiler::forThisThread().compile(&QRow::dbDescriptor, query)) return 0;
  size_t fields = 0;
  dbForEachQueryField(query, [&](dbFieldDescriptor const&) { fields++; });
  if (texts.size() == 1) checkSplit(texts[0]);
  dbTable* table = static_cast<dbTable*>(dbInternals(fuzzDatabase).getRow(QRow::dbDescriptor.getTableId()));
  for (oid_t oid : rowIds) {
    try {
      dbInternals(fuzzDatabase).evaluate(query.tree, oid, table, nullptr);
    } catch (dbException const&) {
      // Arithmetic, index, null-reference and size errors are expected.
    }
    for (dbOrderByNode* o = query.order; o != nullptr; o = o->next) {
      if (o->expr == nullptr) continue;
      try {
        dbInheritedAttribute iattr;
        iattr.db = dbInternals(&fuzzDatabase);
        iattr.oid = oid;
        iattr.record = reinterpret_cast<byte const*>(dbInternals(fuzzDatabase).getRow(oid));
        iattr.table = table;
        dbExprValue value;
        dbInternals(fuzzDatabase).evaluateNode(o->expr, iattr, value);
      } catch (dbException const&) {
      }
    }
  }
  return 0;
}
