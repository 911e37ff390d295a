// The label layout designer on a real local database: the first opening,
// the designer's mouse work on its grid, the Edit menu, and what Save,
// Reset and Close leave stored for the next opening.
#include <QAction>
#include <QColorDialog>
#include <QFontDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "client/printing/label_designer.h"
#include "client/printing/label_layout_colors.h"
#include "client/printing/label_layout_store.h"
#include "client/printing/label_layout_test_support.h"
#include "client/printing/label_print_form.h"
#include "client/program/client_test_support.h"
#include "client/shell/input_form.h"
#include "common/dialogs/cp950_codec.h"
#include "common/dialogs/form_actions.h"
#include "tests/support/gui_test_support.h"

using halvenor_test::answerNextDialog;
using halvenor_test::child;
using halvenor_test::withKey;

namespace {

const QStringList labelRows = {"head", "Label6", "Label2", "Label1", "Label3", "Label4", "name",
                               "date", "drugName", "label", "quantity", "LabelPrintForm"};

// What the opener does after the window closes, however it closed.
void openerCommits() { database.commit(); }

// Activates the window and waits, because key presses only reach the window's shortcuts once it is
// active; false if it never becomes active, which callers turn into a test failure with QVERIFY.
bool showForm(TLabelPrintForm& form) {
  form.show();
  form.activateWindow();
  return QTest::qWaitForWindowActive(&form);
}

// The code page 950 bytes of `text`, so an expected caption or memo text can be compared with the
// byte string a saved layout holds.
std::string cp950(const QString& text) {
  std::string bytes;
  toCp950(text, bytes);
  return bytes;
}

// The window's parts, found by their names.
FormDesigner* designerOf(const TLabelPrintForm& form) { return child<FormDesigner>(&form, "FormDesigner1"); }
QLabel* caption(const TLabelPrintForm& form, const char* name) { return child<QLabel>(&form, name); }
QPlainTextEdit* memo(const TLabelPrintForm& form, const char* name) { return child<QPlainTextEdit>(&form, name); }
QAction* action(const TLabelPrintForm& form, const char* name) { return child<QAction>(&form, name); }

// geometry() is in the parent's coordinates; clickOn and drag pass these points straight to the
// designer as the panel coordinates it takes.
QPoint centreOf(QWidget* control) { return control->geometry().center(); }

// A click of the designer on `control`: selects it.
void clickOn(TLabelPrintForm& form, QWidget* control) {
  // The click goes to the designer, not the control, so the designer's own hit test decides which
  // control is under the point.
  QTest::mouseClick(designerOf(form), Qt::LeftButton, {}, centreOf(control));
}

// Drags in the designer from `from` to `to` (panel coordinates).
void drag(TLabelPrintForm& form, QPoint from, QPoint to) {
  QTest::mousePress(designerOf(form), Qt::LeftButton, {}, from);
  // A move halfway gives the designer a mouse move between press and release, as a real drag
  // would.
  QTest::mouseMove(designerOf(form), (from + to) / 2);
  QTest::mouseRelease(designerOf(form), Qt::LeftButton, {}, to);
}

// Changes everything the designer can change on a fresh label window and
// saves it with F4; the layout it saved.
void editAndSave(TLabelPrintForm& form, LabelLayout& saved) {
  QVERIFY(showForm(form));
  // Position mode, so the drag below moves the memo instead of editing it.
  action(form, "SetPosition1")->trigger();

  // Move the drug name 23 right, 14 down: it lands on the grid.
  drag(form, centreOf(memo(form, "drugName")), centreOf(memo(form, "drugName")) + QPoint(23, 14));

  // A bold font for a caption.
  clickOn(form, caption(form, "Label1"));
  // The handler must be registered before the key that opens the modal font dialog, since that
  // call does not return until the dialog closes; the saved layout must later show DejaVu Serif,
  // weight 700, italic 1 and height -20.
  auto font = answerNextDialog([](QWidget* dialog) {
    auto* fonts = qobject_cast<QFontDialog*>(dialog);
    QFont chosen(QStringLiteral("DejaVu Serif"));
    chosen.setBold(true);
    chosen.setItalic(true);
    chosen.setPointSize(15);
    fonts->setCurrentFont(chosen);
    fonts->accept();
  });
  halvenor_test::pressKey(&form, Qt::Key_F, Qt::ControlModifier);
  QVERIFY(font->answered);
  // The closed dialog leaves the window inactive, and the next Ctrl+key would otherwise not reach
  // it.
  QVERIFY(showForm(form));

  // A dark blue font colour for the patient's name.
  clickOn(form, memo(form, "name"));
  auto colour = answerNextDialog([](QWidget* dialog) {
    auto* colours = qobject_cast<QColorDialog*>(dialog);
    // Saved as 0x563412: red lands in the lowest byte and blue in the highest.
    colours->setCurrentColor(QColor(0x12, 0x34, 0x56));
    colours->accept();
  });
  action(form, "Color1")->trigger();
  QVERIFY(colour->answered);
  // Keys reach the window's shortcuts once it is active again (the
  // offscreen platform does not give activation back by itself).
  QVERIFY(showForm(form));

  // A new caption.
  clickOn(form, caption(form, "Label6"));
  // From here on `caption` names this local, which hides the caption() helper for the rest of the
  // function.
  auto caption = answerNextDialog([](QWidget* dialog) {
    QVERIFY(qobject_cast<TInputForm*>(dialog) != nullptr);
    halvenor_test::child<QLineEdit>(dialog, "inputText")->setText(QStringLiteral("病人:"));
    halvenor_test::child<QPushButton>(dialog, "YesButton")->click();
  });
  // Ctrl+T prompts for a new text for the selected caption, Label6.
  halvenor_test::pressKey(&form, Qt::Key_T, Qt::ControlModifier);
  QVERIFY(caption->answered);
  QVERIFY(showForm(form));

  // The quantity hidden.
  clickOn(form, memo(form, "quantity"));
  // Delete hides the selected control rather than removing it; the layout keeps it with visible
  // false.
  halvenor_test::pressKey(&form, Qt::Key_Delete);

  // Typing into a memo in value mode.
  action(form, "SetValue1")->trigger();
  halvenor_test::typeInto(memo(form, "date"), QStringLiteral("01/02/2024"));
  // A character without a code page 950 form is kept as "?", the rest as typed.
  memo(form, "drugName")->setPlainText(QStringLiteral("Aspirin \U0001F600 100mg\n阿士匹靈"));

  // Taken before F4, because F4 saves and closes the window; the saved rows and the next opening
  // are compared with this layout.
  saved = form.currentLayout();
  halvenor_test::pressKey(&form, Qt::Key_F4);
}

// Closes (and records) any modal dialog that opens while it lives.
class DialogGuard {
 public:
  // A timer polls every 10 ms for an active modal widget and closes it, so an action that opens a
  // dialog returns instead of waiting in that dialog's event loop.
  DialogGuard() {
    auto* timer = new QTimer(&owner_);
    QObject::connect(timer, &QTimer::timeout, &owner_, [this] {
      if (QWidget* dialog = QApplication::activeModalWidget()) {
        sawDialog = true;
        dialog->close();
      }
    });
    timer->start(10);
  }
  bool sawDialog = false;

 private:
  // Parent of the timer and context of its connection: destroying the guard stops the polling.
  QObject owner_;
};

}  // namespace

class LabelPrintFormTest : public QObject {
  Q_OBJECT

 private slots:
  void firstOpeningShowsTheBuiltInLabel() {
    client_test::LocalDatabase db;
    QVERIFY(db.ok());
    TLabelPrintForm form;
    // The default printer row is committed by the window itself.
    database.rollback();
    QCOMPARE(label_test::printerSettingRows(), 1);
    // Fields in the order printer index, width in mm, height in mm, matching the three members
    // checked next.
    QCOMPARE(readOrCreatePrinterSetting(), (LabelPrinterSetting{0, 75, 50}));
    QCOMPARE(form.labelWidth, 75.0);
    QCOMPARE(form.labelHeight, 50.0);
    QCOMPARE(form.printerIndex, int8_t(0));
    QVERIFY(form.selectedControl() == nullptr);
    QVERIFY(!hasStoredLayout(labelFormName));

    QCOMPARE(form.objectName(), QStringLiteral("LabelPrintForm"));
    QCOMPARE(form.windowTitle(), QStringLiteral("Design Form"));
    QCOMPARE(form.size(), QSize(391, 440));
    struct Expected {
      QWidget* control;
      QRect geometry;
      QString text;
    } expected[] = {
        {caption(form, "Label6"), {11, 5, 33, 15}, "姓名:"},
        {caption(form, "Label2"), {9, 36, 33, 15}, "日期:"},
        {caption(form, "Label1"), {10, 57, 33, 15}, "藥名:"},
        {caption(form, "Label3"), {10, 88, 33, 15}, "說明:"},
        {caption(form, "Label4"), {228, 37, 18, 15}, "量:"},
        {memo(form, "name"), {48, 6, 281, 32}, "Paient Name"},
        {memo(form, "date"), {48, 37, 177, 20}, "13/12/2013"},
        {memo(form, "drugName"), {48, 56, 280, 33}, "這是藥名 If too long, will change to two \nlines"},
        {memo(form, "label"), {48, 88, 281, 129},
         "每日服 3 次，每次服 1 粒\n1 Tablet 3 Times Daily \n\n餐前/ 後    Before and After meal"},
        {memo(form, "quantity"), {248, 37, 49, 20}, "12"},
    };
    // Each of the ten controls is checked for place, text, font and visibility; the text comes
    // from QLabel or QPlainTextEdit depending on which cast succeeds.
    for (const Expected& e : expected) {
      QCOMPARE(e.control->geometry(), e.geometry);
      QString shown = qobject_cast<QLabel*>(e.control) ? qobject_cast<QLabel*>(e.control)->text()
                                                       : qobject_cast<QPlainTextEdit*>(e.control)->toPlainText();
      QCOMPARE(shown, e.text);
      QCOMPARE(e.control->font().family(), QStringLiteral("Times New Roman"));
      QCOMPARE(e.control->font().pixelSize(), 13);
      QVERIFY(!e.control->isHidden());
    }
    QVERIFY(form.currentLayout() == builtInLabelLayout());
  }

  void saveWritesTwelveRowsThatTheNextOpeningShows() {
    client_test::LocalDatabase db;
    QVERIFY(db.ok());
    LabelLayout saved;
    {
      TLabelPrintForm form;
      editAndSave(form, saved);
      // A QVERIFY inside editAndSave returns only from the helper, so the test must stop here
      // itself.
      if (QTest::currentTestFailed()) return;
      QCOMPARE(form.result(), int(mrOk));
      QVERIFY(!form.isVisible());
    }
    // Mirrors what the opener does; a later test shows the rows survive even without this commit.
    openerCommits();
    QCOMPARE(label_test::storedFieldNames(labelFormName), labelRows);

    // What the edits did.
    const LabelLayout builtIn = builtInLabelLayout();
    QCOMPARE(QRect(saved.find("drugName")->left, saved.find("drugName")->top, 280, 33),
             QRect(70, 70, 280, 33));  // 48+23 -> 70, 56+14 -> 70
    QCOMPARE(saved.find("Label1")->font.faceName, std::string("DejaVu Serif"));
    QCOMPARE(saved.find("Label1")->font.weight, 700);
    QCOMPARE(saved.find("Label1")->font.italic, uint8_t(1));
    // 15 points at 96 dpi is 15 × 96 / 72 = 20 pixels, the pixel size the reopened caption shows
    // below.
    QCOMPARE(saved.find("Label1")->font.height, -20);  // 15 points
    QCOMPARE(saved.find("name")->fontColor, 0x563412);
    QCOMPARE(fromCp950(saved.find("Label6")->text), QStringLiteral("病人:"));
    QVERIFY(!saved.find("quantity")->visible);
    QCOMPARE(saved.find("date")->text, std::string("01/02/2024"));
    // The emoji has no code page 950 form and becomes "?"; the memo's "\n" is stored as "\r\n",
    // and the Chinese text as code page 950 bytes.
    QCOMPARE(saved.find("drugName")->text, std::string("Aspirin ? 100mg\r\n") + cp950("阿士匹靈"));
    QVERIFY(saved != builtIn);

    // The next opening shows exactly that.
    TLabelPrintForm reopened;
    QVERIFY(reopened.currentLayout() == saved);
    QCOMPARE(memo(reopened, "drugName")->geometry(), QRect(70, 70, 280, 33));
    QVERIFY(caption(reopened, "Label1")->font().bold());
    QVERIFY(caption(reopened, "Label1")->font().italic());
    QCOMPARE(caption(reopened, "Label1")->font().pixelSize(), 20);
    QCOMPARE(memo(reopened, "name")->palette().color(QPalette::Text), QColor(0x12, 0x34, 0x56));
    QCOMPARE(caption(reopened, "Label6")->text(), QStringLiteral("病人:"));
    QVERIFY(memo(reopened, "quantity")->isHidden());
    QCOMPARE(memo(reopened, "date")->toPlainText(), QStringLiteral("01/02/2024"));
    // The untouched dosage memo shows the built-in text, with stored "\r\n" turned back into "\n".
    QCOMPARE(memo(reopened, "label")->toPlainText(), fromCp950(builtIn.find("label")->text).replace("\r\n", "\n"));
  }

  void closeLeavesTheStoredLayout() {
    client_test::LocalDatabase db;
    QVERIFY(db.ok());
    LabelLayout saved;
    {
      TLabelPrintForm form;
      editAndSave(form, saved);
      if (QTest::currentTestFailed()) return;
    }
    openerCommits();
    {
      TLabelPrintForm form;
      QVERIFY(showForm(form));
      action(form, "SetPosition1")->trigger();
      drag(form, centreOf(memo(form, "label")), centreOf(memo(form, "label")) + QPoint(40, 40));
      // The drag made an unsaved change; after Escape the reopened window must still show the
      // saved layout, so Close drops unsaved edits.
      QVERIFY(form.currentLayout() != saved);
      halvenor_test::pressKey(&form, Qt::Key_Escape);
      QCOMPARE(form.result(), int(mrCancel));
      QVERIFY(!form.isVisible());
    }
    openerCommits();
    TLabelPrintForm reopened;
    QVERIFY(reopened.currentLayout() == saved);
  }

  void resetLeavesNoRowsAndKeepsThePrinter() {
    client_test::LocalDatabase db;
    QVERIFY(db.ok());
    {
      TLabelPrintForm form;
      // A width and printer set before Save are stored with the layout; the Reset below must keep
      // them.
      form.labelWidth = 62;
      form.printerIndex = 2;
      LabelLayout saved;
      editAndSave(form, saved);
      if (QTest::currentTestFailed()) return;
    }
    openerCommits();
    TLabelPrintForm form;
    QCOMPARE(form.labelWidth, 62.0);
    QVERIFY(form.currentLayout() != builtInLabelLayout());
    QVERIFY(showForm(form));

    // Escape answers No to the confirmation: the window stays and all 12 rows remain.
    auto no = answerNextDialog(withKey(Qt::Key_Escape));
    action(form, "Reset1")->trigger();
    QVERIFY(no->answered);
    QCOMPARE(no->text, QStringLiteral("這功能返回最初系統的預設, 確定嗎?"));
    QVERIFY(form.isVisible());
    QCOMPARE(label_test::storedFieldNames(labelFormName).size(), 12);

    // F4 answers Yes: the rows are deleted and the window closes with mrOk.
    auto yes = answerNextDialog(withKey(Qt::Key_F4));
    action(form, "Reset1")->trigger();
    QVERIFY(yes->answered);
    QCOMPARE(form.result(), int(mrOk));
    QVERIFY(!form.isVisible());
    openerCommits();
    QVERIFY(label_test::storedFieldNames(labelFormName).isEmpty());

    TLabelPrintForm reopened;
    QVERIFY(reopened.currentLayout() == builtInLabelLayout());
    // Reset removed only the layout rows; the printer setting keeps index 2 and width 62, with
    // height still the default 50.
    QCOMPARE(readOrCreatePrinterSetting(), (LabelPrinterSetting{2, 62, 50}));
  }

  // Nobody commits for the designer: what "&Save" and "Reset" stored
  // survives a rollback of the local database right after either.
  void saveAndResetAreDurableAsTheWindowCloses() {
    client_test::LocalDatabase db;
    QVERIFY(db.ok());
    LabelLayout saved;
    {
      TLabelPrintForm form;
      form.labelWidth = 62;
      form.printerIndex = 2;
      editAndSave(form, saved);
      if (QTest::currentTestFailed()) return;
    }
    // No commit before this rollback, so the 12 rows and the setting must already be durable when
    // the window has closed.
    database.rollback();
    QCOMPARE(label_test::storedFieldNames(labelFormName).size(), 12);
    QCOMPARE(readOrCreatePrinterSetting(), (LabelPrinterSetting{2, 62, 50}));

    TLabelPrintForm form;
    QVERIFY(form.currentLayout() == saved);
    QVERIFY(showForm(form));
    auto yes = answerNextDialog(withKey(Qt::Key_F4));
    action(form, "Reset1")->trigger();
    QVERIFY(yes->answered);
    database.rollback();
    QVERIFY(label_test::storedFieldNames(labelFormName).isEmpty());
  }

  void designerMovesAndResizesOnTheGrid() {
    client_test::LocalDatabase db;
    QVERIFY(db.ok());
    TLabelPrintForm form;
    QVERIFY(showForm(form));
    action(form, "SetPosition1")->trigger();
    QVERIFY(designerOf(form)->isVisible());

    // label: 48, 88, 281 x 129; its handles sit on its edges.
    struct Case {
      const char* what;
      QPoint from;  // where the drag starts, relative to the label's top-left
      QPoint by;
      QRect expected;
    } cases[] = {
        {"move", {100, 50}, {6, -4}, {50, 80, 281, 129}},
        {"small move", {100, 50}, {4, 6}, {50, 90, 281, 129}},
        {"right edge", {281, 64}, {13, 0}, {50, 90, 290, 129}},
        {"bottom-right corner", {290, 129}, {-4, 17}, {50, 90, 290, 150}},
        {"left edge", {0, 74}, {-18, 0}, {30, 90, 310, 150}},
        {"top edge", {155, 0}, {0, 7}, {30, 100, 310, 140}},
        {"left edge past the right one", {0, 70}, {400, 0}, {335, 100, 5, 140}},
    };
    // Each case first reselects the memo, then starts from the geometry the previous case left
    // behind. For example, the first move takes 48+6=54 to 50 and 88-4=84 to 80 on the 10-pixel
    // grid. The last case stops the left edge 5 pixels short of the right one: the right edge is
    // at 30+310=340, giving left 335 and width 5.
    for (const Case& c : cases) {
      clickOn(form, memo(form, "label"));
      QVERIFY(form.selectedControl() == memo(form, "label"));
      QPoint from = memo(form, "label")->geometry().topLeft() + c.from;
      drag(form, from, from + c.by);
      QVERIFY2(memo(form, "label")->geometry() == c.expected,
               qPrintable(QStringLiteral("%1: %2,%3 %4x%5").arg(c.what).arg(memo(form, "label")->x()).arg(memo(form, "label")->y())
                              .arg(memo(form, "label")->width()).arg(memo(form, "label")->height())));
    }
    // Rounds to the nearest multiple, with a half going up: -15 gives -10 and 25 gives 30.
    QCOMPARE(snapToGrid(-14, 10), -10);
    QCOMPARE(snapToGrid(-15, 10), -10);
    QCOMPARE(snapToGrid(-16, 10), -20);
    QCOMPARE(snapToGrid(25, 10), 30);

    // A hidden control can still be picked and shown again.
    clickOn(form, memo(form, "quantity"));
    halvenor_test::pressKey(&form, Qt::Key_Delete);
    QVERIFY(memo(form, "quantity")->isHidden());
    clickOn(form, caption(form, "Label6"));
    clickOn(form, memo(form, "quantity"));
    QVERIFY(form.selectedControl() == memo(form, "quantity"));
    halvenor_test::pressKey(&form, Qt::Key_Insert);
    QVERIFY(!memo(form, "quantity")->isHidden());

    // Empty panel selects nothing; value mode hides the overlay and keeps
    // the last selection.
    QTest::mouseClick(designerOf(form), Qt::LeftButton, {}, QPoint(380, 380));
    QVERIFY(form.selectedControl() == nullptr);
    clickOn(form, memo(form, "name"));
    action(form, "SetValue1")->trigger();
    QVERIFY(!designerOf(form)->isVisible());
    QVERIFY(form.selectedControl() == memo(form, "name"));
  }

  void editMenuActsOnlyOnWhatItCan() {
    client_test::LocalDatabase db;
    QVERIFY(db.ok());
    TLabelPrintForm form;
    QVERIFY(showForm(form));
    const LabelLayout before = form.currentLayout();
    // Nothing selected: no dialog, no change.
    {
      DialogGuard guard;
      // The initializer list is evaluated before the loop variable exists, so `action(...)` in it
      // still calls the helper.
      for (QAction* action : {action(form, "Font1"), action(form, "Color1"), action(form, "text"), action(form, "Delete1"), action(form, "Visible1")}) {
        action->trigger();
      }
      QVERIFY(!guard.sawDialog);
    }
    QVERIFY(form.currentLayout() == before);

    // "Text" on a memo only shows it; the caption prompt is not asked.
    action(form, "SetPosition1")->trigger();
    clickOn(form, memo(form, "date"));
    halvenor_test::pressKey(&form, Qt::Key_Delete);
    QVERIFY(memo(form, "date")->isHidden());
    action(form, "text")->trigger();
    QVERIFY(!memo(form, "date")->isHidden());
    QCOMPARE(memo(form, "date")->toPlainText(), QStringLiteral("13/12/2013"));

    // A cancelled font dialog changes nothing.
    clickOn(form, caption(form, "Label2"));
    // Rejecting the dialog must leave the layout equal to the one taken at opening.
    auto cancelled = answerNextDialog([](QWidget* dialog) { qobject_cast<QDialog*>(dialog)->reject(); });
    action(form, "Font1")->trigger();
    QVERIFY(cancelled->answered);
    QVERIFY(form.currentLayout() == before);
  }
};

HALVENOR_CLIENT_TEST_MAIN(LabelPrintFormTest)
#include "label_print_form_qtest.moc"
