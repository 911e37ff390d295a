// PatientRemark: the patient's remark in the booking and consultation
// editors. Each save of a booking or consultation carries the remark, and
// the server stores it as the patient's, so a remark shown long ago would
// undo what another workstation saved since. The editor notes the remark
// it showed when the patient was taken; just before the save it reads the
// patient again:
//   remark untouched            the remark stored now is sent (and shown);
//   changed, patient's not      the typed remark is sent;
//   both changed                the stored remark is set beside the typed
//                               one (TStaleRecordForm): the typed one is
//                               sent on the user's word, or the stored one
//                               is loaded, or the user goes back.
//
// Thread-safety: GUI thread only.
#pragma once

#include <stdint.h>

#include <QString>
#include <string>

class ServerSession;
class QWidget;

class PatientRemark {
 public:
  // What the save sends for the remark.
  enum class Send {
    typed,   // the memo's text
    stored,  // storedBytes(): the remark stored now (show storedText())
    loaded,  // nothing: the stored remark replaces the typed one (show
             // storedText()) and the editor is shown again
    back,    // nothing: the editor is shown again as it was
  };

  // The remark the editor shows for the patient just taken, as the memo
  // shows it.
  void taken(const QString& shown) { shown_ = shown; }

  // Reads patient `patient` over `session` and settles what to send with
  // the memo's text `typed`; questions go over `owner`. A patient that
  // cannot be read leaves the typed remark (the save reports the failure).
  Send settle(ServerSession* session, int32_t patient, const QString& typed, QWidget* owner);
  const std::string& storedBytes() const { return storedBytes_; }
  const QString& storedText() const { return storedText_; }

 private:
  QString shown_;
  std::string storedBytes_;
  QString storedText_;
};

// "病人的備註已被其他使用者更改了.": the start of the question.
QString remarkChangedText();
