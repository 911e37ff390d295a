// The client's screens by module.
#include "client/program/screens.h"

#include "client/records/record_editors.h"
#include "client/shell/module_screens.h"

void registerClientScreens() {
  // No module screen is built yet: patients, drugs, illnesses, bookings,
  // consultations, employees, reports and the staff message list register
  // here, e.g.
  //   setScreenOpener(ClientModule::patient, openPatientList);
  registerRecordEditors();
}
