// The record editors by table name.
#include "client/records/record_editors.h"

#include "client/records/booking_form.h"
#include "client/records/drug_form.h"
#include "client/records/ill_form.h"
#include "client/records/label_form.h"
#include "client/records/patient_form.h"

namespace {

// Wraps one editor class as a factory: the lambda captures nothing and, on each call, builds a new
// Form with the given owner and hands it to the caller in a unique_ptr.
template <class Form>
RecordEditorFactory factoryOf() {
  return [](QWidget* owner) -> std::unique_ptr<TRecordEditForm> { return std::make_unique<Form>(owner); };
}

}  // namespace

// Each string is the key that recordEditor(table) later finds the factory under, so the spelling
// here must match the table names the callers use.
void registerRecordEditors() {
  setRecordEditor(QStringLiteral("Patient"), factoryOf<TPatientForm>());
  setRecordEditor(QStringLiteral("Booking"), factoryOf<TBookingForm>());
  setRecordEditor(QStringLiteral("Ill"), factoryOf<TIllForm>());
  setRecordEditor(QStringLiteral("Drug"), factoryOf<TDrugForm>());
  setRecordEditor(QStringLiteral("Label"), factoryOf<TLabelForm>());
}
