// The shared dialogs: the answers of the yes/no, message and warning boxes
// by button, key and closing, where the yes/no box puts its text, and the
// folder picker's choice.
#include <QDir>
#include <QFileSystemModel>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>

#include "common/dialogs/folder_select_form.h"
#include "common/dialogs/form_actions.h"
#include "common/dialogs/message_dialogs.h"
#include "common/dialogs/warning_form.h"
#include "common/dialogs/yes_no_form.h"
#include "tests/support/gui_test_support.h"

using halvenor_test::answerNextDialog;
using halvenor_test::byClosing;
using halvenor_test::child;
using halvenor_test::DialogAction;
using halvenor_test::withButton;
using halvenor_test::withKey;

// Declaring DialogAction a metatype lets QTest data columns carry it, so each row can say how the
// next dialog gets answered.
Q_DECLARE_METATYPE(DialogAction)

namespace {

// The answers a yes/no box may be given, with what each must return.
void addYesNoAnswers() {
  // Each row pairs one way of answering with what yesNoBox must return: the Yes button, F4 and Y
  // give true; No, Esc, N, closing and Enter give false.
  QTest::addColumn<DialogAction>("answer");
  QTest::addColumn<bool>("expected");
  QTest::newRow("Yes button") << withButton(QStringLiteral("是 F4 (&Y)")) << true;
  QTest::newRow("F4") << withKey(Qt::Key_F4) << true;
  QTest::newRow("Y") << withKey(Qt::Key_Y) << true;
  QTest::newRow("No button") << withButton(QStringLiteral("否 Esc (&N)")) << false;
  QTest::newRow("Esc") << withKey(Qt::Key_Escape) << false;
  QTest::newRow("N") << withKey(Qt::Key_N) << false;
  QTest::newRow("closing the window") << byClosing() << false;
  // The focus starts on No: an unthinking Enter does not confirm.
  QTest::newRow("Enter") << withKey(Qt::Key_Return) << false;
}

// The top of the message label of the open yes/no form.
int messageTop(QWidget* dialog) { return child<QLabel>(dialog, "msg")->y(); }

}  // namespace

class DialogsTest : public QObject {
  Q_OBJECT

 private slots:
  void yesNoBoxAnswers_data() { addYesNoAnswers(); }
  void yesNoBoxAnswers() {
    QFETCH(DialogAction, answer);
    QFETCH(bool, expected);
    // The answer is armed before yesNoBox is called; seen then tells whether a box appeared and
    // was answered, and with what title and text.
    auto seen = answerNextDialog(answer);
    bool result = yesNoBox(QStringLiteral("確定刪除嗎?"), nullptr);
    QVERIFY(seen->answered);
    QCOMPARE(seen->title, QStringLiteral("信息"));
    QCOMPARE(seen->text, QStringLiteral("確定刪除嗎?"));
    QCOMPARE(result, expected);
  }

  // With the third argument true, a plain Enter answers yes, the opposite of the Enter row in
  // addYesNoAnswers.
  void yesFirstPutsTheFocusOnYes() {
    auto seen = answerNextDialog(withKey(Qt::Key_Return));
    QVERIFY(yesNoBox(QStringLiteral("斷線了, 是否重新連線?"), nullptr, true));
    QVERIFY(seen->answered);
  }

  // A text shorter than 50 code page 950 bytes moves down to top 40.
  void yesNoBoxPlacesShortTextsLower_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("top");
    QTest::newRow("10 bytes") << QStringLiteral("確定刪除嗎") << 40;
    // 24 characters at two code page 950 bytes each plus the period make 49, just under 50, so the
    // label moves down to 40; 25 characters make 50 and leave it at 24.
    QTest::newRow("49 bytes") << QString(24, QChar(0x8CC7)) + "." << 40;
    QTest::newRow("50 bytes") << QString(25, QChar(0x8CC7)) << 24;
    QTest::newRow("60 bytes") << QString(30, QChar(0x8CC7)) << 24;
    // 49 characters but 98 bytes: bytes count, not characters.
    QTest::newRow("49 chinese characters") << QString(49, QChar(0x8CC7)) << 24;
  }
  void yesNoBoxPlacesShortTextsLower() {
    QFETCH(QString, text);
    QFETCH(int, top);
    int seenTop = -1;
    // The hook only reads where the label sits, then closes the box without a button, since the
    // answer does not matter here.
    answerNextDialog([&seenTop](QWidget* dialog) {
      seenTop = messageTop(dialog);
      dialog->close();
    });
    yesNoBox(text, nullptr);
    QCOMPARE(seenTop, top);
  }

  void messageBoxClosesWithEveryKey_data() {
    QTest::addColumn<DialogAction>("answer");
    QTest::newRow("button") << withButton(QStringLiteral("確定"));
    QTest::newRow("Enter") << withKey(Qt::Key_Return);
    // Rows for F4, Y, Esc and N are named by the key's own text; the message box must close on
    // each of them.
    for (Qt::Key key : {Qt::Key_F4, Qt::Key_Y, Qt::Key_Escape, Qt::Key_N}) {
      QTest::newRow(qPrintable(QKeySequence(key).toString())) << withKey(key);
    }
  }
  void messageBoxClosesWithEveryKey() {
    QFETCH(DialogAction, answer);
    bool oneButton = false;
    int buttonLeft = -1;
    // Before answering, the hook records that only the Yes button shows, captioned 確定, and where
    // it sits; the answer itself is applied last.
    auto seen = answerNextDialog([&](QWidget* dialog) {
      auto* yes = child<QPushButton>(dialog, "YesButton");
      oneButton = yes->isVisible() && !child<QPushButton>(dialog, "NoButton")->isVisible() &&
                  yes->text() == QStringLiteral("確定");
      buttonLeft = yes->x();
      answer(dialog);
    });
    messageBox(QStringLiteral("備份完成."), nullptr);  // returns only once closed
    QVERIFY(seen->answered);
    QCOMPARE(seen->text, QStringLiteral("備份完成."));
    QVERIFY(oneButton);
    QCOMPARE(buttonLeft, 220);
  }

  void warningBoxWithYes_data() {
    QTest::addColumn<DialogAction>("answer");
    QTest::addColumn<bool>("expected");
    QTest::newRow("Yes button") << withButton(QStringLiteral("是, 確認 F4")) << true;
    QTest::newRow("F4") << withKey(Qt::Key_F4) << true;
    QTest::newRow("No button") << withButton(QStringLiteral("不是, 取消 Esc")) << false;
    QTest::newRow("Esc") << withKey(Qt::Key_Escape) << false;
    QTest::newRow("closing the window") << byClosing() << false;
  }
  void warningBoxWithYes() {
    QFETCH(DialogAction, answer);
    QFETCH(bool, expected);
    auto seen = answerNextDialog(answer);
    bool result = warningBox(QStringLiteral("修復會取代現有的資料庫, 確定嗎?"), nullptr, true);
    QVERIFY(seen->answered);
    QCOMPARE(seen->title, QStringLiteral("警告信息"));
    QCOMPARE(result, expected);
  }

  // Without its Yes button a warning can only be closed: F4 does nothing,
  // and the one button reads "關閉 Esc".
  void warningBoxWithoutYesOnlyCloses() {
    QString closeCaption;
    bool stillOpenAfterF4 = false;
    // F4 is pressed first and the box must still be visible afterwards; Esc then closes it, and
    // warningBox must return false.
    auto seen = answerNextDialog([&](QWidget* dialog) {
      closeCaption = child<QPushButton>(dialog, "NoButton")->text();
      halvenor_test::pressKey(dialog, Qt::Key_F4);
      stillOpenAfterF4 = dialog->isVisible();
      halvenor_test::pressKey(dialog, Qt::Key_Escape);
    });
    QVERIFY(!warningBox(QStringLiteral("資料庫不能同時開啟."), nullptr, false));
    QVERIFY(seen->answered);
    QCOMPARE(closeCaption, QStringLiteral("關閉 Esc"));
    QVERIFY(stillOpenAfterF4);
  }

  // Sizes are compared straight after construction, before any show; the folder picker's 800 × 600
  // comes from setFixedClientSize in its constructor.
  void formsHaveTheirSizes() {
    TYesNoForm yesNo(nullptr);
    QCOMPARE(yesNo.size(), QSize(559, 220));
    TWarningForm warning(nullptr);
    QCOMPARE(warning.size(), QSize(653, 485));
    TFolderSelectForm folders(nullptr);
    QCOMPARE(folders.size(), QSize(800, 600));
  }

  void folderPickerGivesTheChosenFolder() {
    QTemporaryDir scratch;
    QVERIFY(scratch.isValid());
    // mkpath creates both levels, because setFolder ignores a path that is not an existing
    // directory.
    QVERIFY(QDir(scratch.path()).mkpath("backups/daily"));
    QString chosen = scratch.path() + "/backups/daily";

    TFolderSelectForm form(nullptr);
    form.setFolder(scratch.path() + "/backups");
    QCOMPARE(form.chosenFolder(), scratch.path() + "/backups");
    // Choosing in the tree changes what `folder` shows.
    auto* folders = child<QTreeView>(&form, "folders");
    auto* model = static_cast<QFileSystemModel*>(folders->model());
    // Setting the tree's current index emits currentChanged, whose handler folderChanged copies
    // the model's path for it into the folder label.
    folders->setCurrentIndex(model->index(chosen));
    QCOMPARE(child<QLabel>(&form, "folder")->text(), chosen);

    // F4 runs the save action, which ends exec with mrOk; chosenFolder then reads the label the
    // tree choice filled.
    auto seen = answerNextDialog(withKey(Qt::Key_F4));
    QCOMPARE(form.exec(), int(mrOk));
    QVERIFY(seen->answered);
    QCOMPARE(form.chosenFolder(), chosen);

    // The same form is run a second time; Esc runs the exit action, which ends it with mrCancel.
    answerNextDialog(withKey(Qt::Key_Escape));
    QCOMPARE(form.exec(), int(mrCancel));
  }
};

HALVENOR_GUI_TEST_MAIN(DialogsTest)
#include "dialogs_qtest.moc"
