// The client shell's building blocks that need no server: number parsing,
// the settings file, the disk number, the password dialog and the input
// box.
#include <QApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <cstdint>

#include "client/program/client_test_support.h"
#include "client/shell/client_setup_form.h"
#include "client/shell/disk_number.h"
#include "client/shell/employee_login_form.h"
#include "client/shell/input_form.h"
#include "client/shell/login_settings.h"
#include "client/shell/number_parsing.h"
#include "client/shell/password_form.h"
#include "client/shell/session_globals.h"
#include "common/dialogs/form_actions.h"
#include "tests/support/gui_test_support.h"
#include "tests/support/opened_urls.h"
#include "tests/support/run_tool.h"

using halvenor_test::answerNextDialog;
using halvenor_test::child;
using halvenor_test::clickInto;
using halvenor_test::DialogAction;
using halvenor_test::pressButton;
using halvenor_test::pressKey;
using halvenor_test::typeInto;
using halvenor_test::withButton;

// Registers DialogAction with Qt's meta-type system, so a value of it can be held in a QVariant,
// which is how QTest data columns store their cells.
Q_DECLARE_METATYPE(DialogAction)

namespace {

// Caption of the OK button in the client's boxes and dialogs. pressButton and withButton find a
// button by its caption, so every box answered here must carry exactly this text.
const QString okCaption = QStringLiteral("確定");

// QVERIFY on a failed open returns only from this helper, not from the calling test. The failure
// is still recorded, but the caller goes on and reads whatever the file then holds.
void writeFile(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  QVERIFY(file.open(QIODevice::WriteOnly));
  file.write(bytes);
}

// An unreadable file gives a marker instead of empty bytes. A comparison with expected content
// then fails visibly, rather than passing against an expected empty file.
QByteArray readFile(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// The disk number of the filesystem that holds `folder`, learnt from the
// system's own tools: the first 32 bits of the UUID findmnt reports, or,
// where there is none, the filesystem id `stat -f` prints (its two 32-bit
// words folded into one), made non-negative.
int32_t diskNumberByTools(const QString& folder) {
  auto uuid = halvenor_test::runTool("findmnt", {"-n", "-o", "UUID", "--target", folder.toStdString()});
  if (uuid.exitCode != 0) qWarning() << "findmnt failed for" << folder;
  // Dashes are dropped and the first eight hex digits are kept. For example, "1A2B-3C4D" becomes
  // "1A2B3C4D". Empty or shorter output leaves fewer than eight digits, which gives 0 below.
  QByteArray digits = QByteArray::fromStdString(uuid.output).trimmed().replace("-", "").left(8);
  // toUInt in base 16 returns 0 on any non-hex digit. A malformed UUID therefore also falls
  // through to stat.
  uint32_t serial = digits.size() == 8 ? digits.toUInt(nullptr, 16) : 0;
  if (serial == 0) {
    auto fsid = halvenor_test::runTool("stat", {"-f", "-c", "%i", folder.toStdString()});
    if (fsid.exitCode != 0) qWarning() << "stat -f failed for" << folder;
    quint64 id = QByteArray::fromStdString(fsid.output).trimmed().toULongLong(nullptr, 16);
    // Folds the 64-bit id into 32 bits. For example, 0x0000000100000002 becomes 1 ^ 2 = 3.
    serial = uint32_t(id >> 32) ^ uint32_t(id);
  }
  // The serial is read as a signed 32-bit value and widened to 64 bits, so negating INT32_MIN
  // cannot overflow. 0xFFFFFFFB becomes -5 and then 5. 0x80000000 becomes -2147483648, then
  // 2147483648, then is clamped to 2147483647.
  int64_t value = int32_t(serial);
  return int32_t(std::min<int64_t>(value < 0 ? -value : value, INT32_MAX));
}

// Fills the three edits of the open password dialog and presses OK; the
// refusal box that may follow is answered by `next`.
DialogAction typePasswords(QString oldText, QString newText, QString verifyText) {
  // The three strings are captured by value, so the action outlives this call. It can also be run
  // several times on one dialog, as the password test does.
  return [=](QWidget* dialog) {
    child<QLineEdit>(dialog, "oldPassword")->setText(oldText);
    child<QLineEdit>(dialog, "newPassword")->setText(newText);
    child<QLineEdit>(dialog, "verifyPassword")->setText(verifyText);
    // Pressing OK runs the dialog's own checks. A refusal box opens inside this press, so its
    // answer must already be queued with answerNextDialog before the action runs.
    pressButton(dialog, okCaption);
  };
}

}  // namespace

// Each private slot is one QTest case. A slot named X_data adds rows whose columns QFETCH reads in
// X, and X then runs once per row.
class ShellPartsTest : public QObject {
  Q_OBJECT

 private slots:
  // Commas are thousands separators, and decimals are cut toward zero, so "-12.5" gives -12.
  // Leading blanks pass but a trailing blank does not. INT32_MAX is the largest accepted value,
  // and one more is refused. Empty text reads as 0.
  void textToIntReadsTypedNumbers_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<int>("expected");
    QTest::newRow("empty") << "" << true << 0;
    QTest::newRow("plain") << "42" << true << 42;
    QTest::newRow("thousands") << "1,234" << true << 1234;
    QTest::newRow("decimals cut") << "1,234.99" << true << 1234;
    QTest::newRow("negative cut toward zero") << "-12.5" << true << -12;
    QTest::newRow("largest") << "2,147,483,647" << true << 2147483647;
    QTest::newRow("leading blanks") << "  7" << true << 7;
    QTest::newRow("lone comma") << "," << false << 0;
    QTest::newRow("point first") << ".5" << false << 0;
    QTest::newRow("letters") << "12a" << false << 0;
    QTest::newRow("blanks only") << "   " << false << 0;
    QTest::newRow("trailing blank") << "7 " << false << 0;
    QTest::newRow("too large") << "2147483648" << false << 0;
  }
  void textToIntReadsTypedNumbers() {
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(int, expected);
    // A valid row only compares the value. An invalid row must throw ConversionError, and QFAIL is
    // reached only if nothing was thrown.
    if (valid) {
      QCOMPARE(textToInt(text), expected);
      return;
    }
    try {
      textToInt(text);
      QFAIL("no conversion error");
    } catch (const ConversionError& error) {
      // Only the message's ending is checked, because its start quotes the offending text.
      QVERIFY(QString::fromUtf8(error.what()).endsWith(QStringLiteral(" 不是有效的整數.")));
    }
  }

  // Unlike textToInt, a leading point and an exponent are accepted here, while "inf" is refused.
  void textToFloatReadsTypedNumbers_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<double>("expected");
    QTest::newRow("empty") << "" << true << 0.0;
    QTest::newRow("thousands and decimals") << "1,234.5" << true << 1234.5;
    QTest::newRow("point first") << ".5" << true << 0.5;
    QTest::newRow("negative") << "-0.25" << true << -0.25;
    QTest::newRow("exponent") << "1e3" << true << 1000.0;
    QTest::newRow("lone comma") << "," << false << 0.0;
    QTest::newRow("lone point") << "." << false << 0.0;
    QTest::newRow("letters") << "1.2x" << false << 0.0;
    QTest::newRow("blanks only") << "  " << false << 0.0;
    QTest::newRow("infinity") << "inf" << false << 0.0;
  }
  void textToFloatReadsTypedNumbers() {
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(double, expected);
    if (valid) {
      QCOMPARE(textToFloat(text), expected);
      return;
    }
    // The row fails if nothing is thrown or if an exception of another type escapes.
    QVERIFY_THROWS_EXCEPTION(ConversionError, textToFloat(text));
  }

  // The comparison is symmetric. 1.00 and 1.009 differ by 0.009, which counts as the same amount.
  // 1.00 and 1.02 differ by 0.02, which does not.
  void sameAmountIsStrictlyUnderOneCent_data() {
    QTest::addColumn<double>("a");
    QTest::addColumn<double>("b");
    QTest::addColumn<bool>("same");
    QTest::newRow("equal") << 5.0 << 5.0 << true;
    QTest::newRow("under a cent") << 1.00 << 1.009 << true;
    QTest::newRow("under a cent, other way") << 1.009 << 1.00 << true;
    QTest::newRow("two cents") << 1.00 << 1.02 << false;
    QTest::newRow("exactly a cent") << 0.5 << 0.51 << false;
  }
  void sameAmountIsStrictlyUnderOneCent() {
    QFETCH(double, a);
    QFETCH(double, b);
    QFETCH(bool, same);
    QCOMPARE(sameAmount(a, b), same);
  }

  // runHandler catches the ConversionError raised inside the handler and shows its message in a
  // box. It stops the handler there, so the line after textToInt never runs.
  void conversionErrorEndsTheHandlerWithItsMessage() {
    auto seen = answerNextDialog(withButton(okCaption));
    bool finished = false;
    runHandler(nullptr, [&] {
      textToInt(QStringLiteral("abc"));
      finished = true;
    });
    QVERIFY(!finished);
    QVERIFY(seen->answered);
    QCOMPARE(seen->text, QStringLiteral("'abc' 不是有效的整數."));
  }

  // The file holds the address on line one, the domain on line two and the port on line three. A
  // port that is not a number, or is out of range, or is absent falls back to 8001. A
  // 100-character line is kept as its first 79 characters, and the next lines are still read.
  void settingsFileIsReadByWholeLines_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("ip");
    QTest::addColumn<QString>("domain");
    QTest::addColumn<int>("port");
    QTest::newRow("as written") << QByteArray("10.0.0.5\n\n8123\n") << "10.0.0.5" << "" << 8123;
    QTest::newRow("CRLF") << QByteArray("10.0.0.5\r\nserver.local\r\n8123\r\n") << "10.0.0.5"
                          << "server.local" << 8123;
    QTest::newRow("no last line end") << QByteArray("1.2.3.4\n\n9000") << "1.2.3.4" << "" << 9000;
    QTest::newRow("long line cut, next line kept")
        << QByteArray(QByteArray(100, 'a') + "\n\n8123\n") << QString(79, 'a') << "" << 8123;
    QTest::newRow("bad port") << QByteArray("10.0.0.5\n\neighty\n") << "10.0.0.5" << "" << 8001;
    QTest::newRow("port out of range") << QByteArray("10.0.0.5\n\n70000\n") << "10.0.0.5" << "" << 8001;
    QTest::newRow("port line missing") << QByteArray("10.0.0.5\n") << "10.0.0.5" << "" << 8001;
    // A line no settings file has ends the read: it and the lines after it
    // keep their defaults.
    QTest::newRow("overlong first line") << QByteArray(QByteArray(5000, '1') + "\nserver.local\n9000\n")
                                         << "127.0.0.1" << "" << 8001;
    // The port line here is 1<<20 = 1,048,576 digits long, with no line end.
    QTest::newRow("overlong port line") << QByteArray("10.0.0.5\n\n" + QByteArray(1 << 20, '9'))
                                        << "10.0.0.5" << "" << 8001;
  }
  // Each row gets a fresh temporary folder. fromFile is true for every row, even those where every
  // value kept its default.
  void settingsFileIsReadByWholeLines() {
    QFETCH(QByteArray, content);
    QFETCH(QString, ip);
    QFETCH(QString, domain);
    QFETCH(int, port);
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("clientLogin.cfg"));
    writeFile(path, content);
    LoginSettings settings = readLoginSettings(path);
    QVERIFY(settings.fromFile);
    QCOMPARE(settings.ip, ip);
    QCOMPARE(settings.domain, domain);
    QCOMPARE(settings.port, port);
  }

  void settingsFileRoundTripsAndMissingFileGivesDefaults() {
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("clientLogin.cfg"));
    LoginSettings missing = readLoginSettings(path);
    QVERIFY(!missing.fromFile);
    QCOMPARE(missing.ip, QStringLiteral("127.0.0.1"));
    QCOMPARE(missing.domain, QString());
    QCOMPARE(missing.port, 8001);

    LoginSettings written;
    written.ip = QStringLiteral("192.168.0.9");
    written.domain = QStringLiteral("clinic.example");
    written.port = 8100;
    QVERIFY(writeLoginSettings(written, path));
    QCOMPARE(readFile(path), QByteArray("192.168.0.9\nclinic.example\n8100\n"));
    LoginSettings read = readLoginSettings(path);
    QCOMPARE(read.ip, written.ip);
    QCOMPARE(read.domain, written.domain);
    QCOMPARE(read.port, written.port);
  }

  // The empty temporary folder is made the working directory first, so the form finds no settings
  // file. The file it writes afterwards lands there and not in the build tree.
  void loginDialogOnFirstRunOffersTheAdministrator() {
    QTemporaryDir dir;
    QString previous = QDir::currentPath();
    // Restoring the working directory at the end keeps later tests from reading or writing in this
    // temporary folder.
    QVERIFY(QDir::setCurrent(dir.path()));
    captureStartDirectory();
    {
      TEmployeeLoginForm login(nullptr);
      auto* id = child<QLineEdit>(&login, "id");
      QCOMPARE(id->text(), QStringLiteral("ADMIN"));
      QCOMPARE(child<QLineEdit>(&login, "password")->text(), QStringLiteral("TAKOR"));
      QCOMPARE(login.ip(), QStringLiteral("127.0.0.1"));
      QCOMPARE(login.port(), 8001);
      // The form's disk number must match what the system tools report for the folder it started
      // in.
      QCOMPARE(login.diskSerial(), diskNumberByTools(dir.path()));
      QVERIFY(login.diskSerial() >= 0);
      // Typing gives upper case.
      typeInto(id, QStringLiteral("nurse"));
      QCOMPARE(login.idText(), QStringLiteral("NURSE"));
      child<QPushButton>(&login, "login")->click();
      QCOMPARE(login.result(), int(mrOk));
    }
    // The form is destroyed when this scope ends. After that, the settings file holds the defaults
    // it showed.
    QCOMPARE(readFile(QStringLiteral("clientLogin.cfg")), QByteArray("127.0.0.1\n\n8001\n"));
    QVERIFY(QDir::setCurrent(previous));
  }

  // An id of blanks counts as missing, and so does an empty password. Each refusal shows its own
  // box and leaves the dialog's result at mrNone.
  void loginDialogRefusesBlankIdAndPassword() {
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("clientLogin.cfg"));
    QString previous = QDir::currentPath();
    QVERIFY(QDir::setCurrent(dir.path()));
    {
      TEmployeeLoginForm login(nullptr);
      auto seen = answerNextDialog(withButton(okCaption));
      QVERIFY(!login.logInAs(QStringLiteral("  "), QStringLiteral("PW")));
      QCOMPARE(seen->text, QStringLiteral("請輸入編號."));
      seen = answerNextDialog(withButton(okCaption));
      QVERIFY(!login.logInAs(QStringLiteral("ADMIN"), QString()));
      QCOMPARE(seen->text, QStringLiteral("請輸入密碼."));
      QCOMPARE(login.result(), int(mrNone));
    }
    // Nothing was saved: the refused attempts never got that far.
    QVERIFY(!QFile::exists(path));
    QVERIFY(QDir::setCurrent(previous));
  }

  // A help page found neither under the working directory nor beside the
  // program (this test program has no pages beside it) is named in a
  // message box, and nothing is opened.
  void missingHelpPageIsAnnounced() {
    // This precondition makes the empty start directory the only place the page could be found, so
    // the message box is certain to appear.
    QVERIFY(!QFileInfo::exists(QCoreApplication::applicationDirPath() + "/client_help/login.htm"));
    QTemporaryDir empty;
    QVERIFY(empty.isValid());
    startDirectory = empty.path();
    halvenor_test::OpenedUrls opened;
    TClientSetupForm setup(nullptr);
    setup.show();
    QVERIFY(QTest::qWaitForWindowActive(&setup));
    // The click gives the port edit focus, so the F1 key below goes to a widget inside the setup
    // dialog.
    QTest::mouseClick(child<QLineEdit>(&setup, "port"), Qt::LeftButton);
    auto seen = answerNextDialog(withButton(okCaption));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_F1);
    QVERIFY(seen->answered);
    QCOMPARE(seen->text, QStringLiteral("找不到說明檔案 client_help/login.htm."));
    // OpenedUrls records every attempt to open a path. An empty list shows that no browser or
    // viewer was started.
    QVERIFY(opened.paths.isEmpty());
  }

  // A bad port is refused on OK with the invalid-integer box, and the dialog stays open (mrNone).
  // After the text is corrected, the same button accepts and portValue reads 8123.
  void setupDialogKeepsABadPortOpen() {
    TClientSetupForm setup(nullptr);
    auto* port = child<QLineEdit>(&setup, "port");
    port->setText(QStringLiteral("80a1"));
    auto seen = answerNextDialog(withButton(okCaption));
    child<QPushButton>(&setup, "YesButton")->click();
    QVERIFY(seen->answered);
    QCOMPARE(seen->text, QStringLiteral("'80a1' 不是有效的整數."));
    QCOMPARE(setup.result(), int(mrNone));
    port->setText(QStringLiteral("8123"));
    child<QPushButton>(&setup, "YesButton")->click();
    QCOMPARE(setup.result(), int(mrOk));
    QCOMPARE(setup.portValue(), 8123);
  }

  void setupDialogResolvesADomainOnEnter() {
    TClientSetupForm setup(nullptr);
    auto* ip = child<QLineEdit>(&setup, "ip");
    auto* domain = child<QLineEdit>(&setup, "domain");
    ip->setText(QStringLiteral("10.9.8.7"));
    typeInto(domain, QStringLiteral("localhost"), Qt::Key_Return);
    QCOMPARE(setup.ipText(), QStringLiteral("127.0.0.1"));
    // A name that cannot be resolved leaves the address alone.
    ip->setText(QStringLiteral("10.9.8.7"));
    typeInto(domain, QStringLiteral("no-such-host.invalid"), Qt::Key_Return);
    QCOMPARE(setup.ipText(), QStringLiteral("10.9.8.7"));
    // A stored domain is looked up as it is shown.
    setup.showAddress(QStringLiteral("localhost"), QStringLiteral("10.9.8.7"), 8123);
    QCOMPARE(setup.ipText(), QStringLiteral("127.0.0.1"));
  }

  void diskNumberIsTheSerialsAbsoluteValue() {
    // diskNumberOfSerial treats the serial as signed 32-bit and takes its absolute value, clamped
    // at 0x7FFFFFFF. This is the same arithmetic as diskNumberByTools.
    QCOMPARE(diskNumberOfSerial(0x12345678u), 0x12345678);
    QCOMPARE(diskNumberOfSerial(uint32_t(-5)), 5);
    QCOMPARE(diskNumberOfSerial(0x80000000u), 0x7FFFFFFF);
    QCOMPARE(diskNumberOfSerial(0u), 0);
    // Serials that differ only in sign give one number.
    QCOMPARE(diskNumberOfSerial(uint32_t(-123456)), diskNumberOfSerial(123456u));
    // serialOfUuid reads the first eight hex digits and ignores dashes, as both the short and the
    // long UUID forms show. Empty text gives 0.
    QCOMPARE(serialOfUuid(QStringLiteral("1A2B-3C4D")), 0x1A2B3C4Du);
    QCOMPARE(serialOfUuid(QStringLiteral("0f9e8d7c-6b5a-4321-8765-43210fedcba9")), 0x0f9e8d7cu);
    QCOMPARE(serialOfUuid(QString()), 0u);
  }

  // Filesystems with a UUID and without one (tmpfs) give what the system's
  // tools say they are, and never 0, which would tie nobody.
  void diskNumberIsTheFilesystemsSerial_data() {
    QTest::addColumn<QString>("folder");
    QTest::newRow("temporary folder") << QDir::tempPath();
    QTest::newRow("program folder") << QCoreApplication::applicationDirPath();
    // The tmpfs row is added only where /dev/shm exists, because such a filesystem has no UUID and
    // exercises the stat fallback.
    if (QFileInfo(QStringLiteral("/dev/shm")).isDir()) QTest::newRow("tmpfs") << QStringLiteral("/dev/shm");
  }

  void diskNumberIsTheFilesystemsSerial() {
    QFETCH(QString, folder);
    int32_t expected = diskNumberByTools(folder);
    // Checking for a positive value first means a tool failure that yields 0 fails here, rather
    // than matching a diskNumber that also returns 0.
    QVERIFY(expected > 0);
    QCOMPARE(diskNumber(folder), expected);
  }

  void passwordDialogChecksBothNewPasswordsAndTheOldOne() {
    TPasswordForm form(nullptr);
    // setPassword supplies the old password that the dialog checks the first edit against.
    form.setPassword(QStringLiteral("OLD"));
    // Mismatch, then wrong old password, then right: each refusal keeps
    // the dialog open.
    auto refusals = std::make_shared<QStringList>();
    auto answerRefusal = [refusals](QWidget* box) {
      refusals->append(halvenor_test::dialogText(box));
      pressButton(box, okCaption);
    };
    // This handler runs while form.exec shows the dialog. Before each OK press that must be
    // refused, it queues an answer for the box that press opens. The third press passes both
    // checks and closes the dialog with mrOk.
    auto first = answerNextDialog([&, answerRefusal](QWidget* dialog) {
      answerNextDialog(answerRefusal);
      typePasswords("OLD", "NEW1", "NEW2")(dialog);
      answerNextDialog(answerRefusal);
      typePasswords("WRONG", "NEW", "NEW")(dialog);
      typePasswords("OLD", "NEW", "NEW")(dialog);
    });
    QCOMPARE(form.exec(), int(mrOk));
    QVERIFY(first->answered);
    QCOMPARE(*refusals, (QStringList{QStringLiteral("兩個新密碼不相同."), QStringLiteral("舊密碼錯誤.")}));
    QCOMPARE(form.password(), QStringLiteral("NEW"));
  }

  // With no old password set, the old-password row is hidden. An empty new password confirmed by
  // Enter is accepted and stored as empty.
  void passwordDialogWithoutOldPasswordHidesItsRow() {
    TPasswordForm form(nullptr);
    auto seen = answerNextDialog([](QWidget* dialog) {
      QVERIFY(!child<QLineEdit>(dialog, "oldPassword")->isVisible());
      QVERIFY(!child<QLabel>(dialog, "oldLabel")->isVisible());
      // Enter in the confirmation runs OK; an empty pair is accepted.
      typeInto(child<QLineEdit>(dialog, "verifyPassword"), QString(), Qt::Key_Return);
    });
    QCOMPARE(form.exec(), int(mrOk));
    QVERIFY(seen->answered);
    QCOMPARE(form.password(), QString());
  }

  // The incoming text picks the mode. With "Password" and "UpperCase" the entry starts empty and
  // text receives what was entered, upper-cased in the second case. Other text, such as " kept ",
  // is offered as is and returned unchanged by OK.
  void inputBoxModes() {
    QString text = QStringLiteral("Password");
    auto seen = answerNextDialog(withButton(QStringLiteral("取消 Esc")));
    QVERIFY(!inputBox(QStringLiteral("密碼:"), text, nullptr, false));
    QVERIFY(seen->answered);
    // Emptied even though the user cancelled.
    QCOMPARE(text, QString());

    text = QStringLiteral("UpperCase");
    seen = answerNextDialog([](QWidget* dialog) {
      auto* entry = child<QLineEdit>(dialog, "inputText");
      QCOMPARE(entry->text(), QString());
      typeInto(entry, QStringLiteral("ab c"), Qt::Key_Return);
    });
    QVERIFY(inputBox(QStringLiteral("編號:"), text, nullptr, false));
    QCOMPARE(text, QStringLiteral("AB C"));

    text = QStringLiteral(" kept ");
    seen = answerNextDialog(withButton(QStringLiteral("確定 F4")));
    QVERIFY(inputBox(QStringLiteral("名稱:"), text, nullptr, false));
    QCOMPARE(text, QStringLiteral(" kept "));
  }

  // With blanks not allowed, both Enter and OK ignore "  " and the dialog stays visible; "x" is
  // then accepted. With blanks allowed, Enter still ignores an empty entry, but OK returns it.
  void inputBoxBlankText() {
    // Blanks not allowed: Enter and OK do nothing until text is typed.
    QString text;
    auto seen = answerNextDialog([](QWidget* dialog) {
      auto* entry = child<QLineEdit>(dialog, "inputText");
      typeInto(entry, QStringLiteral("  "), Qt::Key_Return);
      child<QPushButton>(dialog, "YesButton")->click();
      QVERIFY(dialog->isVisible());
      entry->setText(QStringLiteral("x"));
      child<QPushButton>(dialog, "YesButton")->click();
    });
    QVERIFY(inputBox(QStringLiteral("?"), text, nullptr, false));
    QCOMPARE(text, QStringLiteral("x"));

    // Blanks allowed: Enter still needs a text, OK takes the empty one.
    text = QStringLiteral("start");
    seen = answerNextDialog([](QWidget* dialog) {
      auto* entry = child<QLineEdit>(dialog, "inputText");
      // Select-all followed by Delete empties the entry through key events. clickInto returns the
      // clicked entry, which now has focus.
      QTest::keyClick(clickInto(entry), Qt::Key_A, Qt::ControlModifier);
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Delete);
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
      QVERIFY(dialog->isVisible());
      child<QPushButton>(dialog, "YesButton")->click();
    });
    QVERIFY(inputBox(QStringLiteral("?"), text, nullptr, true));
    QCOMPARE(text, QString());
  }
};

HALVENOR_CLIENT_TEST_MAIN(ShellPartsTest)
#include "shell_parts_qtest.moc"
