// Refusing texts that code page 950 cannot store.
#include "client/records/storable_text.h"

#include <QWidget>
#include <string>

#include "common/dialogs/cp950_codec.h"
#include "common/dialogs/message_dialogs.h"

// Only whether toCp950 succeeds matters here; the converted bytes are thrown away.
bool isStorableText(const QString& text) {
  std::string bytes;
  return toCp950(text, bytes);
}

QString unstorableTextMessage(const QString& fieldLabel) {
  QString name = fieldLabel;
  // Only a single trailing ASCII colon is removed; a label without one is used as it is.
  if (name.endsWith(QLatin1Char(':'))) name.chop(1);
  return name + QStringLiteral(" 有不能儲存的文字.");
}

void refuseUnstorableText(QWidget* owner, const QString& fieldLabel, QWidget* field) {
  messageBox(unstorableTextMessage(fieldLabel), owner);
  // With a null `field` the message is still shown, but the focus does not move.
  if (field != nullptr) field->setFocus();
}
