// A client's query text read, split and checked (see client_condition.h).
#include "service/client_condition.h"

#include <ctype.h>
#include <string.h>

#include "engine286/engine.h"
#include "service/date_conditions.h"
#include "service/schema.h"

std::optional<ClientCondition> readClientCondition(dbTableDescriptor& table, char const* text) {
  dbQueryTextParts parts;
  if (!dbQueryCompiler::forThisThread().split(&table, text, parts)) return std::nullopt;
  return ClientCondition{std::move(parts.condition), std::move(parts.ordering)};
}

char const* withoutLeadingAnd(char const* text) {
  char const* p = text;
  while (isspace(static_cast<unsigned char>(*p))) p++;
  // The keyword is lower case and ends where a name could not go on
  // ("andrew" is a name).
  bool keyword = strncmp(p, "and", 3) == 0 &&
                 !(isalnum(static_cast<unsigned char>(p[3])) || p[3] == '_' || p[3] == '$');
  return keyword ? p + 3 : text;
}

bool addClientCondition(dbQuery& query, ClientCondition const& client) {
  if (client.condition.empty()) return false;
  addText(query, "(");
  addText(query, client.condition.c_str());
  addText(query, ")");
  return true;
}

bool addClientOrdering(dbQuery& query, ClientCondition const& client) {
  if (client.ordering.empty()) return false;
  addText(query, " ");
  addText(query, client.ordering.c_str());
  return true;
}

bool readsSecretField(dbCompiledQuery const& query) {
  static dbFieldDescriptor const* const password = Employee::dbDescriptor.findFieldByName("password");
  dbCheck(password != nullptr);  // the schema's own field
  return dbQueryReadsField(query, *password);
}
