// The stored label layouts on a real local database: what each kind of
// control stores and loads, short font records, other windows' rows, the
// printer setting, and pictures coded as JPEG.
#include <QImage>
#include <QTest>

#include "client/printing/label_layout.h"
#include "client/printing/label_layout_colors.h"
#include "client/printing/label_layout_jpeg.h"
#include "client/printing/label_layout_store.h"
#include "client/printing/label_layout_test_support.h"
#include "client/program/client_test_support.h"
#include "tests/support/gui_test_support.h"

namespace {

// Every control starts from the same geometry, font, colours and text "design", so a value that
// differs after loading can only have come from a stored row.
LayoutControl control(const char* name, LayoutKind kind) {
  LayoutControl c;
  c.name = name;
  c.kind = kind;
  c.left = 1;
  c.top = 2;
  c.width = 30;
  c.height = 15;
  c.font.height = -13;
  c.font.faceName = "Times New Roman";
  c.fontColor = colorWindowText;
  c.color = colorButtonFace;
  c.text = "design";
  return c;
}

// A window of every kind of control, as it is designed.
LabelLayout designedWindow() {
  LabelLayout layout;
  // The key of this window's stored rows; windowsKeepTheirOwnRows stores a copy under "OtherForm"
  // to show that the two keys do not mix.
  layout.formName = "SampleForm";
  layout.width = 300;
  layout.height = 200;
  // One control of each kind, in the order that storedFieldNames expects back, followed by one row
  // named after the window.
  for (auto [name, kind] : {std::pair{"panel1", LayoutKind::panel}, {"caption1", LayoutKind::caption},
                            {"edit1", LayoutKind::edit}, {"memo1", LayoutKind::memo},
                            {"shape1", LayoutKind::shape}, {"image1", LayoutKind::image}}) {
    layout.controls.push_back(control(name, kind));
  }
  return layout;
}

// The same window after the user changed everything that can change.
LabelLayout editedWindow(const std::string& picture) {
  LabelLayout layout = designedWindow();
  layout.width = 420;
  layout.height = 310;
  // n counts from 1, so each control gets its own values: the third, edit1, gets left 30, top 60,
  // width 43, height 28, font height -23 and colour 0x00FF03.
  int n = 0;
  for (LayoutControl& c : layout.controls) {
    ++n;
    c.left = 10 * n;
    c.top = 20 * n;
    c.width = 40 + n;
    c.height = 25 + n;
    c.font.height = -20 - n;
    c.font.weight = 700;
    c.font.italic = 1;
    c.font.faceName = "\xb2\xd3\xa9\xfa\xc5\xe9";
    c.fontColor = 0x0000FF;
    c.color = 0x00FF00 + n;
    c.text = "line one\r\n\xa4\xe9\xb4\xc1";  // ..., 日期
    // False differs from the default true, so a loaded false shows that the visibility was
    // applied.
    c.visible = false;
  }
  // Only the image control carries the picture; every other kind is expected to load an empty one.
  layout.find("image1")->picture = picture;
  return layout;
}

std::string samplePicture() {
  QImage image(40, 20, QImage::Format_RGB32);
  // The left half is red and the right half blue, so picturesAreCodedAsJpeg can check that each
  // half keeps its colour through lossy coding.
  image.fill(QColor(200, 30, 30));
  for (int y = 0; y < 20; ++y) {
    for (int x = 20; x < 40; ++x) image.setPixelColor(x, y, QColor(30, 30, 200));
  }
  std::string jpeg, error;
  // On failure it warns and returns an empty string, which the callers check before using the
  // picture.
  if (!encodeJpeg(image, jpeg, error)) qWarning("%s", error.c_str());
  return jpeg;
}

void commit() { database.commit(); }

}  // namespace

class LabelLayoutTest : public QObject {
  Q_OBJECT

 private slots:
  void eachKindLoadsWhatItStores() {
    client_test::LocalDatabase db;
    QVERIFY(db.ok());
    std::string picture = samplePicture();
    QVERIFY(!picture.empty());
    LabelLayout edited = editedWindow(picture);
    storeLayout(edited);
    commit();
    // Seven rows: the six controls in component order, then the row that holds the window's own
    // size.
    QCOMPARE(label_test::storedFieldNames("SampleForm"),
             QStringList({"panel1", "caption1", "edit1", "memo1", "shape1", "image1", "SampleForm"}));

    // The stored layout is applied to a fresh design, not to the edited one, so any field that is
    // not loaded keeps its design value, compared here through before.
    LabelLayout loaded = designedWindow();
    QVERIFY(applyStoredLayout(loaded));
    QCOMPARE(loaded.width, 420);
    QCOMPARE(loaded.height, 310);
    const LabelLayout designed = designedWindow();
    for (const LayoutControl& want : edited.controls) {
      const LayoutControl& got = *loaded.find(want.name);
      const LayoutControl& before = *designed.find(want.name);
      QCOMPARE(QRect(got.left, got.top, got.width, got.height),
               QRect(want.left, want.top, want.width, want.height));
      bool textual = want.kind == LayoutKind::caption || want.kind == LayoutKind::edit ||
                     want.kind == LayoutKind::memo;
      // Fonts, font colours and texts belong to the text controls only.
      QVERIFY(got.font == (textual ? want.font : before.font));
      QCOMPARE(got.fontColor, textual ? want.fontColor : before.fontColor);
      QCOMPARE(got.text, textual ? want.text : before.text);
      // Pictures keep no colour; everything else its background or fill.
      QCOMPARE(got.color, want.kind == LayoutKind::image ? before.color : want.color);
      // An edit's visibility is stored but not loaded.
      QCOMPARE(got.visible, want.kind == LayoutKind::edit ? before.visible : want.visible);
      QCOMPARE(got.picture, want.kind == LayoutKind::image ? picture : std::string());
    }
  }

  void shortFontRecordIsIgnored() {
    client_test::LocalDatabase db;
    QVERIFY(db.ok());
    LabelLayout edited = editedWindow(std::string());
    storeLayout(edited);
    // Cut the memo's font record to 59 bytes.
    {
      // Opens memo1's stored row for update, to cut its font bytes down.
      dbCursor<FieldRecord> rows(dbCursorForUpdate);
      dbQuery query;
      query.addString("fieldName=").addString("memo1");
      QCOMPARE(rows.selectByQuery(query), 1);
      std::string font(reinterpret_cast<const char*>(rows->Font.get()), rows->Font.length());
      // A full font record is 60 bytes. Cut to 59, the memo keeps its design font, while its text,
      // position and other controls' fonts still load.
      QCOMPARE(font.size(), size_t(60));
      font.resize(59);
      dbArray<int1>::attachStorage(&rows->Font, font.data(), font.size());
      rows.update();
    }
    commit();

    LabelLayout loaded = designedWindow();
    QVERIFY(applyStoredLayout(loaded));
    const LayoutControl& memo = *loaded.find("memo1");
    QVERIFY(memo.font == designedWindow().find("memo1")->font);
    // The rest of the row still applies.
    QCOMPARE(memo.text, edited.find("memo1")->text);
    QCOMPARE(memo.left, edited.find("memo1")->left);
    QVERIFY(loaded.find("caption1")->font == edited.find("caption1")->font);
  }

  void windowsKeepTheirOwnRows() {
    client_test::LocalDatabase db;
    QVERIFY(db.ok());
    LabelLayout other = editedWindow(std::string());
    other.formName = "OtherForm";
    storeLayout(other);
    LabelLayout nothingStored = designedWindow();
    QVERIFY(!hasStoredLayout("SampleForm"));
    // Only OtherForm has rows, so SampleForm has none: the apply returns false and leaves the
    // design untouched.
    QVERIFY(!applyStoredLayout(nothingStored));
    QVERIFY(nothingStored == designedWindow());

    // A stored row without a control, and a control without a row.
    LabelLayout sample = editedWindow(std::string());
    sample.controls.push_back(control("gone", LayoutKind::memo));
    storeLayout(sample);
    LabelLayout loaded = designedWindow();
    loaded.controls.push_back(control("added", LayoutKind::caption));
    QVERIFY(applyStoredLayout(loaded));
    // added has no stored row and stays exactly as designed; the row for gone has no control and
    // is skipped.
    QVERIFY(*loaded.find("added") == control("added", LayoutKind::caption));
    QCOMPARE(loaded.find("memo1")->left, sample.find("memo1")->left);

    // Eight rows: the six controls, gone, and the window's row. OtherForm's seven rows remain.
    QCOMPARE(removeStoredLayout("SampleForm"), 8);
    QVERIFY(!hasStoredLayout("SampleForm"));
    QCOMPARE(label_test::storedFieldNames("OtherForm").size(), 7);
  }

  void printerSettingIsCreatedOnceAndUpdated() {
    client_test::LocalDatabase db;
    QVERIFY(db.ok());
    // With no row yet, the update fails and creates none.
    QVERIFY(!updatePrinterSetting(LabelPrinterSetting{1, 50, 30}));
    QCOMPARE(label_test::printerSettingRows(), 0);
    // The first read creates the row with {0, 75, 50}; the second read returns the same values
    // without adding a row.
    QCOMPARE(readOrCreatePrinterSetting(), (LabelPrinterSetting{0, 75, 50}));
    QCOMPARE(readOrCreatePrinterSetting(), (LabelPrinterSetting{0, 75, 50}));
    QCOMPARE(label_test::printerSettingRows(), 1);
    QVERIFY(updatePrinterSetting(LabelPrinterSetting{3, 62.5, 29}));
    commit();
    QCOMPARE(readOrCreatePrinterSetting(), (LabelPrinterSetting{3, 62.5, 29}));
    QCOMPARE(label_test::printerSettingRows(), 1);
  }

  void labelPrintingReadsTheStoredLabel() {
    client_test::LocalDatabase db;
    QVERIFY(db.ok());
    // On an empty database the printed label equals the built-in one.
    QVERIFY(loadLabelLayout() == builtInLabelLayout());
    LabelLayout label = builtInLabelLayout();
    label.find(labelQuantity)->visible = false;
    label.find(labelDosage)->top = 120;
    storeLayout(label);
    commit();
    LabelLayout printed = loadLabelLayout();
    QVERIFY(!printed.find(labelQuantity)->visible);
    QCOMPARE(printed.find(labelDosage)->top, 120);
  }

  void picturesAreCodedAsJpeg() {
    std::string jpeg = samplePicture();
    QVERIFY(jpeg.size() > 4);
    QCOMPARE(jpeg.substr(0, 3), std::string("\xff\xd8\xff"));  // a JPEG file's start
    QImage back;
    std::string error;
    QVERIFY2(decodeJpeg(jpeg, back, error), error.c_str());
    QCOMPARE(back.size(), QSize(40, 20));
    // Lossy, but the two halves keep their colours.
    QColor left = back.pixelColor(5, 10), right = back.pixelColor(35, 10);
    QVERIFY(left.red() > 150 && left.blue() < 80);
    QVERIFY(right.blue() > 150 && right.red() < 80);
  }

  void undecodablePicturesAreRefused() {
    std::string jpeg = samplePicture();
    struct Case {
      const char* what;
      std::string bytes;
    } cases[] = {{"empty", ""}, {"not a JPEG", "GIF89a not a jpeg at all"}, {"cut short", jpeg.substr(0, 40)}};
    for (const Case& c : cases) {
      QImage image;
      std::string error;
      QVERIFY2(!decodeJpeg(c.bytes, image, error), c.what);
      QVERIFY2(!error.empty(), c.what);
    }
    std::string out, error;
    // A null QImage is refused before libjpeg is called.
    QVERIFY(!encodeJpeg(QImage(), out, error));
    QVERIFY(!error.empty());
  }
};

HALVENOR_CLIENT_TEST_MAIN(LabelLayoutTest)
#include "label_layout_qtest.moc"
