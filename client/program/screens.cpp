// The client's screens by module.
#include "client/program/screens.h"

#include "client/printing/report_form.h"
#include "client/records/checking_form.h"
#include "client/records/list_screens.h"
#include "client/records/record_editors.h"
#include "client/shell/module_screens.h"
#include "client/staff/emp_msg_list_form.h"
#include "client/staff/employee_list_form.h"

// Each call below fills one or more of the opener slots kept in client/shell/module_screens; a
// module whose slot is not filled here has no screen to open.
void registerClientScreens() {
  registerRecordEditors();
  registerCheckingEditor();
  registerListScreens();  // patients, drugs, illnesses, bookings, consultations
  setScreenOpener(ClientModule::employee, openEmployeeList);
  setScreenOpener(ClientModule::report, openReportForm);
  // The message list is set through its own setter rather than a ClientModule slot.
  setMessageListOpener(makeMessageList);
}
