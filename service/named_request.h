// The common opening of the commands whose request starts with a name (a
// table or a report) that picks one entry of a fixed dispatch table: the
// get/insert/update/delete, list and report commands.
#pragma once

#include <stddef.h>
#include <string>

#include "database/vexla_database.h"
#include "service/protocol.h"
#include "service/www_connection.h"

// Receives the request, reads the name it starts with and takes the
// exclusive transaction the command runs in. A failed receive leaves a
// name that matches no entry, so the command answers as for an unknown one.
inline std::string receiveNamedRequest(WWWconnection& con) {
  con.receiveMessage();
  TableName request;
  decode(request, con);
  database.lock();
  return request.name;
}

// The entry of `entries` (each with a `char const* name`) whose name is
// `name`; nullptr when none is.
template <class Entry, size_t N>
Entry const* findNamed(Entry const (&entries)[N], std::string const& name) {
  for (Entry const& entry : entries) {
    if (name == entry.name) return &entry;
  }
  return nullptr;
}
