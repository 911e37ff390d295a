// The client program's start-up wiring as a clinic runs it: an engine
// error that an event handler lets escape is answered with a message, and
// the client goes on instead of ending.
#include <QTest>

#include "client/program/client_test_support.h"
#include "client/records/drug_form.h"
#include "engine286/vexla_database.h"
#include "tests/support/gui_test_support.h"

using halvenor_test::answerNextDialog;
using halvenor_test::withKey;

class ClientProgramTest : public QObject {
  Q_OBJECT

 private slots:
  // The label designer needs the local database; with the database closed
  // its construction fails in the engine. "標籤格式" is answered with the
  // engine's message, twice over: the first failure ended nothing.
  void engineErrorInAHandlerIsToldAndTheClientGoesOn() {
    QVERIFY(!database.isOpen());
    TDrugForm form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    for (int attempt = 1; attempt <= 2; ++attempt) {
      auto told = answerNextDialog(withKey(Qt::Key_Enter));
      // The button's handler, run from the event loop as a click runs it.
      QMetaObject::invokeMethod(&form, &TDrugForm::labelSetupButtonClick, Qt::QueuedConnection);
      QTRY_VERIFY_WITH_TIMEOUT(told->answered, 30000);
      QVERIFY2(told->text.startsWith(QStringLiteral("資料庫錯誤: ")), qPrintable(told->text));
      QVERIFY(form.isVisible());
    }
  }
};

HALVENOR_CLIENT_TEST_MAIN(ClientProgramTest)
#include "client_program_qtest.moc"
