// TStaleRecordForm ("資料已被其他使用者更改"): what a save meets when
// another workstation changed the record since it was shown. It says so,
// lists the fields where the record stored now and what was typed differ,
// side by side, and lets the user finish:
//   "以你輸入的資料儲存 F8"  (saveTypedButton) the typed fields go over the
//                            stored record (the stored version is adopted)
//   "載入已儲存的資料"      (loadStoredButton) the stored record replaces
//                            what was typed
//   "返回 Esc"              (backButton) back to the editor, typed work kept
// Its grid ("fields") has the columns "欄位", "已儲存的資料", "你輸入的資料".
//
// formFieldTexts() reads what a form shows, field by field, by the
// captions that name its fields (QLabel buddies), so that any editor can
// be set beside another of its kind holding the stored record.
//
// Thread-safety: GUI thread only.
#pragma once

#include <QDialog>
#include <QString>
#include <vector>

class QTableWidget;

// One field of a form: its caption (without the colon), what it shows, and
// its value as compared (a password compares by its text, shows masked).
struct FieldText {
  QString caption;
  QString shown;
  QString value;
};
using FieldTexts = std::vector<FieldText>;

// The fields `form` shows, in the order of their captions, then those
// named with compareAs.
FieldTexts formFieldTexts(const QWidget& form);
// A field without a caption of its own (a grid of the record's rows) that
// is compared under `caption`.
void compareAs(QWidget* field, const QString& caption);
// A captioned field that only helps typing (a look-up entry), not part of
// the record: never compared.
void notCompared(QWidget* field);

class TStaleRecordForm : public QDialog {
  Q_OBJECT

 public:
  enum Choice { back = 0, saveTyped = 1, loadStored = 2 };

  // `text` says what happened; the rows are the fields of `stored` and
  // `typed` (matched by caption) that differ.
  TStaleRecordForm(const QString& text, const FieldTexts& stored, const FieldTexts& typed, QWidget* owner);

  // The number of differing fields listed.
  int differences() const;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  QTableWidget* fields;
};

// Shows the form over `owner` and answers the user's choice.
TStaleRecordForm::Choice askAboutStaleRecord(const QString& text, const FieldTexts& stored, const FieldTexts& typed,
                                             QWidget* owner);
