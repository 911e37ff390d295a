// A client's query text read, split and checked (see client_condition.h).
#include "service/client_condition.h"

#include <ctype.h>
#include <string.h>

#include <string_view>

#include "engine286/engine.h"
#include "service/date_conditions.h"
#include "service/schema.h"
#include "service/staff_rights.h"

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

std::string unreadableField(dbCompiledQuery const& query, StaffRights const& rights) {
  std::string found;
  dbForEachQueryField(query, [&](dbFieldDescriptor const& field) {
    if (!found.empty()) return;
    // A structure's component ("messageDate.stamp") or an array's element
    // ("drugs[]") is read with the record field it belongs to.
    std::string_view fullName = field.fullName != nullptr ? field.fullName : field.name;
    std::string recordField(fullName.substr(0, fullName.find_first_of(".[")));
    char const* table = field.defTable->getName();
    if (!mayTestField(rights, table, recordField.c_str())) found = std::string(table) + "." + recordField;
  });
  return found;
}
