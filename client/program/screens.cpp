// The client's screens by module.
#include "client/program/screens.h"

#include "client/printing/report_form.h"
#include "client/shell/emp_msg_list_form.h"
#include "client/shell/employee_list_form.h"
#include "client/shell/module_screens.h"

void registerClientScreens() {
  // Patients, drugs, illnesses, bookings and consultations register here
  // as their screens come, e.g.
  //   setScreenOpener(ClientModule::patient, openPatientList);
  setScreenOpener(ClientModule::employee, openEmployeeList);
  setScreenOpener(ClientModule::report, openReportForm);
  setMessageListOpener(makeMessageList);
}
