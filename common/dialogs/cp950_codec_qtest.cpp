// The code page 950 codec at the widget edge: conversion both ways, bytes
// that do not convert, and widgets that give unedited bytes back unchanged.
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>
#include <thread>
#include <vector>

#include "common/dialogs/cp950_codec.h"
#include "common/dialogs/cp950_line_edit.h"
#include "common/text/cp950.h"
#include "tests/support/gui_test_support.h"

namespace {
const QChar replacement(0xFFFD);
}  // namespace

class Cp950CodecTest : public QObject {
  Q_OBJECT

 private slots:
  void convertsBothWays_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("ascii") << QByteArray("ADMIN 123") << QStringLiteral("ADMIN 123");
    QTest::newRow("chinese") << QByteArray("\xb8\xea\xae\xc6\xaew") << QStringLiteral("資料庫");
    QTest::newRow("mixed") << QByteArray("Port \xad\xc8 8001") << QStringLiteral("Port 值 8001");
    // A trail byte in the ASCII range (0x5C, the backslash) stays part of
    // its character.
    QTest::newRow("trail 5C") << QByteArray("\xa5\\") << QStringLiteral("功");
    QTest::newRow("empty") << QByteArray() << QString();
  }
  void convertsBothWays() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    QCOMPARE(fromCp950(bytes.toStdString()), text);
    std::string back;
    QVERIFY(toCp950(text, back));
    QCOMPARE(QByteArray::fromStdString(back), bytes);
  }

  void marksEachBadByte_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("lone high byte") << QByteArray("A\xff" "B") << QString("A") + replacement + "B";
    QTest::newRow("lead byte cut off") << QByteArray("\xb8\xea\xae") << QString("資") + replacement;
    QTest::newRow("lead byte before newline")
        << QByteArray("\xa4\n\xb8\xea") << QString(replacement) + "\n資";
    QTest::newRow("two bad bytes") << QByteArray("\xff\xff") << QString(2, replacement);
  }
  void marksEachBadByte() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    QCOMPARE(fromCp950(bytes.toStdString()), text);
  }

  // The quick reading by pairs against the converter itself, over every
  // byte above 0x7F followed by every byte, inside a text and at its end,
  // into a fresh string and into one that held a longer text.
  void readsEveryPairAsTheConverterDoes() {
    for (int lead = 0x80; lead <= 0xFF; lead++) {
      for (int trail = 0x00; trail <= 0xFF; trail++) {
        for (const char* after : {"z", ""}) {
          std::string bytes = std::string("a") + char(lead) + char(trail) + after;
          std::string utf8 = cp950ToUtf8(bytes, "\xef\xbf\xbd");
          QString expected = QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
          QString refilled = QStringLiteral("a longer text held before");
          assignFromCp950(refilled, bytes);
          QString fresh = fromCp950(bytes);
          if (fresh != expected || refilled != expected) {
            QFAIL(qPrintable(QStringLiteral("bytes %1 %2%3: %4 and %5, the converter gives %6")
                                 .arg(lead, 2, 16)
                                 .arg(trail, 2, 16)
                                 .arg(QString::fromLatin1(after))
                                 .arg(fresh, refilled, expected)));
          }
        }
      }
    }
  }

  // Threads that meet the same lead bytes for the first time together all
  // read what the converter reads.
  void threadsLearnThePairsTogether() {
    std::string bytes;
    for (int lead = 0xA1; lead <= 0xF9; lead++) {
      for (int trail : {0x40, 0x5C, 0x7E, 0xA1, 0xFE}) bytes += {char(lead), char(trail), ' '};
    }
    std::string utf8 = cp950ToUtf8(bytes, "\xef\xbf\xbd");
    const QString expected = QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
    std::vector<QString> read(4);
    std::vector<std::thread> readers;
    for (QString& text : read) readers.emplace_back([&text, &bytes] { text = fromCp950(bytes); });
    for (std::thread& reader : readers) reader.join();
    for (const QString& text : read) QCOMPARE(text, expected);
  }

  // A refill writes into the string's own buffer, never into one it shares.
  void refillLeavesCopiesAlone() {
    QString cell = QStringLiteral("CHAN PATIENT 1234");
    QString copy = cell;
    assignFromCp950(cell, "\xb3\xaf\xa4j\xa4\xe5");
    QCOMPARE(cell, QStringLiteral("陳大文"));
    QCOMPARE(copy, QStringLiteral("CHAN PATIENT 1234"));
    const QChar* own = cell.constData();
    assignFromCp950(cell, "LEE");
    QCOMPARE(cell, QStringLiteral("LEE"));
    QCOMPARE(cell.constData(), own);
    assignFromCp950(cell, "");
    QVERIFY(cell.isEmpty());
  }

  void refusesCharactersWithoutCp950Form() {
    std::string out;
    QVERIFY(!toCp950(QStringLiteral("caf\u00e9"), out));
    QVERIFY(!toCp950(QString::fromUtf8("\xf0\x9f\x98\x80"), out));  // an emoji
    QVERIFY(!toCp950(QString(replacement), out));
  }

  void countsCp950Bytes() {
    QCOMPARE(cp950Length(QStringLiteral("abc")), 3);
    QCOMPARE(cp950Length(QStringLiteral("資料庫.")), 7);
    // A character without a form counts two, like a Chinese one.
    QCOMPARE(cp950Length(QString::fromUtf8("a\xf0\x9f\x98\x80" "b")), 4);
  }

  void unchangedTextGivesBackItsBytes() {
    const std::string stored("\xb3\xaf\xff\xa4j\xa4\xe5");  // 陳, a bad byte, 大文
    Cp950Text text;
    QString shown = text.load(stored);
    QVERIFY(shown.contains(replacement));
    std::string out;
    QVERIFY(text.store(shown, out));
    QCOMPARE(QByteArray::fromStdString(out), QByteArray::fromStdString(stored));
    // Edited: the new text, converted.
    QVERIFY(text.store(QStringLiteral("陳大文"), out));
    QCOMPARE(QByteArray::fromStdString(out), QByteArray("\xb3\xaf\xa4j\xa4\xe5"));
    // Edited but still holding the mark of the bad byte: refused, not
    // written as something else.
    QVERIFY(!text.store(shown + "x", out));
  }

  void lineEditKeepsBytesUntilEdited() {
    QWidget form;
    auto* layout = new QVBoxLayout(&form);
    auto* edit = new Cp950LineEdit(&form);
    auto* next = new QLineEdit(&form);
    layout->addWidget(edit);
    layout->addWidget(next);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));

    const std::string stored("AB\xff" "C");
    edit->setCp950(stored);
    std::string out;
    QVERIFY(edit->cp950(out));
    QCOMPARE(QByteArray::fromStdString(out), QByteArray::fromStdString(stored));

    halvenor_test::typeInto(edit, QStringLiteral("XY"));
    QVERIFY(edit->cp950(out));
    QCOMPARE(QByteArray::fromStdString(out), QByteArray("XY"));

    // Enter moves on to the next control.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QTRY_VERIFY(next->hasFocus());
  }
};

HALVENOR_GUI_TEST_MAIN(Cp950CodecTest)
#include "cp950_codec_qtest.moc"
