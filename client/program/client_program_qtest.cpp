// The client program's start-up wiring as a clinic runs it: an engine
// error that an event handler lets escape is answered with a message, and
// the client goes on instead of ending; Qt's own dialogs speak Traditional
// Chinese, and Chinese characters take their Traditional Chinese forms on
// screen.
#include <QAction>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFontDialog>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "client/printing/font_record.h"
#include "client/printing/print_preview_form.h"
#include "client/program/client_test_support.h"
#include "client/records/drug_form.h"
#include "client/records/list_screens.h"
#include "client/shell/main_form.h"
#include "common/dialogs/cp950_codec.h"
#include "common/dialogs/traditional_chinese.h"
#include "database/vexla_database.h"
#include "tests/support/gui_test_support.h"

using halvenor_test::answerNextDialog;
using halvenor_test::facesDrawing;
using halvenor_test::withKey;

namespace {

// What a file dialog shows: its labels' and buttons' texts.
struct FileDialogTexts {
  QString lookIn, fileName, accept, cancel;
};

// Answers the next dialog, a file dialog, by noting its texts and
// cancelling it.
std::shared_ptr<halvenor_test::DialogAnswer> noteFileDialog(FileDialogTexts& texts) {
  return answerNextDialog([&texts](QWidget* dialog) {
    auto* files = qobject_cast<QFileDialog*>(dialog);
    QVERIFY(files != nullptr);
    texts.lookIn = files->findChild<QLabel*>(QStringLiteral("lookInLabel"))->text();
    texts.fileName = files->findChild<QLabel*>(QStringLiteral("fileNameLabel"))->text();
    auto* buttons = files->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
    QPushButton* accept = buttons->button(QDialogButtonBox::Open) != nullptr ? buttons->button(QDialogButtonBox::Open)
                                                                            : buttons->button(QDialogButtonBox::Save);
    texts.accept = accept->text();
    texts.cancel = buttons->button(QDialogButtonBox::Cancel)->text();
    files->reject();
  });
}

}  // namespace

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
      // The button's clicked signal, sent from the event loop as a click
      // sends it.
      QMetaObject::invokeMethod(halvenor_test::child<QPushButton>(&form, "labelSetupButton"), "clicked",
                                Qt::QueuedConnection);
      QTRY_VERIFY_WITH_TIMEOUT(told->answered, 30000);
      QVERIFY2(told->text.startsWith(QStringLiteral("資料庫錯誤: ")), qPrintable(told->text));
      QVERIFY(form.isVisible());
    }
  }

  // ---- Traditional Chinese ----

  // The standard buttons, and the file dialogs of the list export and of
  // printing to PDF: "尋找於", "檔名", "開啟" / "儲存", "取消".
  void standardDialogsSpeakChinese() {
    QDialogButtonBox buttons(QDialogButtonBox::Open | QDialogButtonBox::Save | QDialogButtonBox::Cancel);
    QCOMPARE(buttons.button(QDialogButtonBox::Open)->text(), QStringLiteral("開啟"));
    QCOMPARE(buttons.button(QDialogButtonBox::Save)->text(), QStringLiteral("儲存"));
    QCOMPARE(buttons.button(QDialogButtonBox::Cancel)->text(), QStringLiteral("取消"));

    TPatientListForm list(nullptr);
    list.showPage(1, {{8001, {"1001", "CHAN TAI MAN", QStringLiteral("陳大文"), "A123456(7)", "2345 6789",
                              QStringLiteral("九龍彌敦道 1 號"), ""}}});
    FileDialogTexts exportDialog;
    auto exported = noteFileDialog(exportDialog);
    halvenor_test::child<QAction>(&list, "exportAction")->trigger();
    QVERIFY(exported->answered);
    QVERIFY2(exportDialog.lookIn.startsWith(QStringLiteral("尋找於")), qPrintable(exportDialog.lookIn));
    QVERIFY2(exportDialog.fileName.startsWith(QStringLiteral("檔名")), qPrintable(exportDialog.fileName));
    QVERIFY2(exportDialog.accept.startsWith(QStringLiteral("儲存")), qPrintable(exportDialog.accept));
    QCOMPARE(exportDialog.cancel, QStringLiteral("取消"));

    TPrintPreviewForm preview;
    if (!preview.printerNames().isEmpty()) QSKIP("a printer is installed here: printing asks for no file");
    FileDialogTexts pdfDialog;
    auto asked = noteFileDialog(pdfDialog);
    halvenor_test::child<QPushButton>(&preview, "printButton")->click();
    QVERIFY(asked->answered);
    QVERIFY2(pdfDialog.lookIn.startsWith(QStringLiteral("尋找於")), qPrintable(pdfDialog.lookIn));
    QVERIFY2(pdfDialog.accept.startsWith(QStringLiteral("儲存")), qPrintable(pdfDialog.accept));
  }

  // Chinese characters take the Traditional Chinese face in the windows
  // (the shapes of 藥, 骨, 說 differ from the Japanese ones), Latin letters
  // keep a Latin face; so do the stored faces of the label layouts, whose
  // names stay as stored. The font dialog still hands back a bold face as
  // bold.
  void chineseTakesTheTraditionalChineseFace() {
    ClientOptions options;
    options.startSession = false;
    TMainForm form(options);
    QCOMPARE(facesDrawing(QStringLiteral("藥骨說"), halvenor_test::child<QLabel>(&form, "regName")->font()), QStringList{chineseSansFace});
    QStringList latin = facesDrawing(QStringLiteral("Halvenor"), halvenor_test::child<QLabel>(&form, "regName")->font());
    QCOMPARE(latin.size(), 1);
    QVERIFY2(!latin.first().contains(QStringLiteral("CJK")), qPrintable(latin.first()));

    const struct {
      QString face;
      QString chineseFace;
      bool latinOfItsOwn;
    } stored[] = {{QStringLiteral("新細明體"), chineseSerifFace, false},
                  {QStringLiteral("Times New Roman"), chineseSerifFace, true},
                  {QStringLiteral("Tahoma"), chineseSansFace, true}};
    for (const auto& s : stored) {
      FontRecord record;
      record.height = -13;
      QVERIFY(toCp950(s.face, record.faceName));
      QFont font = fontFromRecord(record);
      QCOMPARE(font.family(), s.face);
      QCOMPARE(facesDrawing(QStringLiteral("藥骨說"), font), QStringList{s.chineseFace});
      QStringList latinFaces = facesDrawing(QStringLiteral("Paracetamol"), font);
      QCOMPARE(latinFaces.size(), 1);
      QCOMPARE(!latinFaces.first().contains(QStringLiteral("CJK")), s.latinOfItsOwn);
    }

    QFontDialog fonts;
    QFont bold(QStringLiteral("DejaVu Serif"));
    bold.setBold(true);
    fonts.setCurrentFont(bold);
    QCOMPARE(fonts.currentFont().weight(), QFont::Bold);
  }
};

HALVENOR_CLIENT_TEST_MAIN(ClientProgramTest)
#include "client_program_qtest.moc"
