// The client's screens by module.
#include "client/program/screens.h"

#include "client/records/list_screens.h"
#include "client/records/record_editors.h"
#include "client/shell/module_screens.h"

void registerClientScreens() {
  // Employees, reports and the staff message list register here too as
  // they come, e.g. setScreenOpener(ClientModule::employee, ...).
  registerRecordEditors();
  registerListScreens();  // patients, drugs, illnesses, bookings, consultations
}
