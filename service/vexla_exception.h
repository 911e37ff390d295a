// VexlaException: the failure log of the command server, one row per
// failed command (when it failed, the command code, the text at the start
// of the request body and the request bytes the handler had read).
//
// The table belongs to the program's global database only; it is
// registered with it by vexla_exception.cpp, which a program links in by
// using the class.
#pragma once

#include "engine286/engine.h"

class VexlaException {
 public:
  dbDateTime transDate;
  int4 command;
  char const* errMsg;
  dbArray<int1> errBuf;

  DB_FIELDS(VexlaException,
            DB_FIELD(transDate),
            DB_FIELD(command),
            DB_FIELD(errBuf),
            DB_FIELD(errMsg));
};
