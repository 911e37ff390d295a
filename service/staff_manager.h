// Who can manage the staff accounts, the one permission test of an
// employee record that both programs make: the server keeps such an
// employee (table_rules.h refuses to lose the last one), the client's
// employee list explains that refusal.
#pragma once

#include "service/permission_bits.h"
#include "service/schema.h"

// Whether `employee` can manage the staff accounts: log in (the patient
// screen's bit of `permission`, which every login needs), open the employee
// screen (its bit of `permission`) and change employees (its bit of
// `updatePermission`), which is enough to give any right back to anyone.
// The clinic must always keep one such employee, else nobody could ever
// manage the staff again: an update that takes these rights from the last
// one, or a delete of the last one, is refused (-2).
inline bool managesStaff(Employee const& employee) {
  return hasPermission(employee.permission, pbPatient) && hasPermission(employee.permission, pbEmployee) &&
         hasPermission(employee.updatePermission, pbEmployee);
}
