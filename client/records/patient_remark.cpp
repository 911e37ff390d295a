// The patient's remark, settled against the stored one before a save.
#include "client/records/patient_remark.h"

#include "client/shell/reply_failure.h"
#include "client/shell/reply_readers.h"
#include "client/shell/server_requests.h"
#include "client/shell/stale_record.h"
#include "client/shell/stale_record_form.h"
#include "common/dialogs/cp950_codec.h"
#include "service/protocol.h"
#include "service/schema.h"

namespace {

// A memo shows line breaks as "\n" whatever was stored.
QString asShown(QString text) {
  // Remarks stored with "\r\n" and remarks taken from a memo then compare equal.
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  return text;
}

}  // namespace

QString remarkChangedText() { return QStringLiteral("病人的備註已被其他使用者更改了."); }

PatientRemark::Send PatientRemark::settle(ServerSession* session, int32_t patient, const QString& typed,
                                          QWidget* owner) {
  // Without a session, or with patient 0, nothing can be read, so the typed remark goes as it is.
  if (session == nullptr || patient == 0) return Send::typed;
  ServerReply reply = fetchRecord(*session, QStringLiteral("Patient"), patient);
  // A failed fetch or a status other than OK also leaves the typed remark; the save itself reports
  // the failure.
  if (!reply.wasReceived() || reply.readStatus() != statusOk) return Send::typed;
  Patient stored;
  if (ReplyProblem problem = readRecordFrom(reply, stored)) {
    logBadReply("the fetch of a patient's remark before a save", problem);
    return Send::typed;
  }
  // The exact stored bytes are kept so that Send::stored sends them without encoding them again.
  storedBytes_ = stored.remark;
  storedText_ = fromCp950(storedBytes_);
  const QString shownBefore = asShown(shown_);
  // The user left the remark as it was shown. Whatever is stored now, perhaps newer, is sent and
  // becomes the shown remark.
  if (asShown(typed) == shownBefore) {
    shown_ = storedText_;
    return Send::stored;
  }
  // Nobody else changed it, or both typed the same.
  if (asShown(storedText_) == shownBefore || asShown(storedText_) == asShown(typed)) {
    shown_ = storedText_;
    return Send::typed;
  }
  const QString caption = QStringLiteral("備註");
  switch (askAboutStaleRecord(remarkChangedText() + QStringLiteral("\n") + typedWorkKeptText() +
                                  QStringLiteral("\n") + staleChoiceText(),
                              {{caption, storedText_, storedText_}}, {{caption, typed, typed}}, owner)) {
    // Every outcome except back makes the stored text the one compared against at the next settle.
    // Back keeps the old one.
    case TStaleRecordForm::saveTyped:
      shown_ = storedText_;
      return Send::typed;
    case TStaleRecordForm::loadStored:
      shown_ = storedText_;
      return Send::loaded;
    case TStaleRecordForm::back:
      break;
  }
  // The next save asks again.
  return Send::back;
}
