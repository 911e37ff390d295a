// Reading typed dates and times: each text is read as written, in the
// common forms and the workstation's own, or refused; never another date.
#include "client/shell/typed_dates.h"

#include <gtest/gtest.h>

#include <QLocale>

namespace {

// Runs with `locale` as the workstation's, putting the previous back.
class WorkstationLocale {
 public:
  // The member `previous` is default-constructed before this body runs, so it copies the default
  // locale as it stood then; the destructor puts that one back after the test has set its own.
  explicit WorkstationLocale(const QLocale& locale) { QLocale::setDefault(locale); }
  ~WorkstationLocale() { QLocale::setDefault(previous); }

 private:
  QLocale previous;
};

struct DateCase {
  const char* typed;
  QDate expected;  // invalid: refused
};

void expectDates(const std::vector<DateCase>& cases) {
  for (const DateCase& c : cases) {
    std::optional<QDate> read = readTypedDate(QString::fromUtf8(c.typed));
    if (c.expected.isValid()) {
      // ASSERT_TRUE returns from expectDates on failure and skips the remaining cases, so the
      // `*read` below is never reached on an empty result.
      ASSERT_TRUE(read.has_value()) << c.typed;
      EXPECT_EQ(*read, c.expected) << c.typed;
    } else {
      // gtest evaluates the streamed message only when the expectation fails, which is when a
      // value was read, so `read->` only runs on a filled optional.
      EXPECT_FALSE(read.has_value()) << c.typed << " read as " << read->toString().toStdString();
    }
  }
}

}  // namespace

TEST(TypedDatesTest, CommonFormsAndTheWorkstationsDayMonthYear) {
  // In the British order, day then month, "15/06/1975" is June 15 and "06/15/1975" is refused
  // because it would be month 15.
  WorkstationLocale british(QLocale(QLocale::English, QLocale::UnitedKingdom));  // dd/MM/yyyy
  expectDates({
      {"1975/06/15", QDate(1975, 6, 15)},
      {" 1975/6/5 ", QDate(1975, 6, 5)},
      {"1975-06-15", QDate(1975, 6, 15)},
      {"1975.06.15", QDate(1975, 6, 15)},
      {"19750615", QDate(1975, 6, 15)},
      {"2024/2/29", QDate(2024, 2, 29)},
      {"15/06/1975", QDate(1975, 6, 15)},  // the workstation's form
      {"5-6-1975", QDate(1975, 6, 5)},
      // Refused: no such day, a guessed century, mixed separators, other
      // shapes.
      {"1975/02/30", {}},
      {"2023/2/29", {}},
      {"1975/13/01", {}},
      {"06/15/1975", {}},  // month 15 in the workstation's order
      {"15/06/75", {}},
      {"1975/06-15", {}},
      {"1975615", {}},
      {"197506150", {}},
      {"E567890(1)", {}},
      {"1975/06/15 10:30", {}},
      {"", {}},
  });
}

TEST(TypedDatesTest, MonthFirstWorkstation) {
  // The locale's short form has a two-digit year, yet only a four-digit year is accepted in its
  // month-first order: "6/15/1975" reads, "6/15/75" does not.
  WorkstationLocale american(QLocale(QLocale::English, QLocale::UnitedStates));  // M/d/yy
  expectDates({
      {"6/15/1975", QDate(1975, 6, 15)},
      {"1975/06/15", QDate(1975, 6, 15)},
      {"15/6/1975", {}},
      {"6/15/75", {}},
  });
  // The workstation's month-first order adds "mm/dd/yyyy" to the listed forms.
  EXPECT_EQ(typedDateForms(), QStringLiteral("yyyy/mm/dd, yyyy-mm-dd, yyyymmdd, mm/dd/yyyy"));
}

TEST(TypedDatesTest, SheetDatesMayCarryATime) {
  WorkstationLocale british(QLocale(QLocale::English, QLocale::UnitedKingdom));
  EXPECT_EQ(readTypedDateTime(QStringLiteral("2020/3/4 10:30")), QDateTime(QDate(2020, 3, 4), QTime(10, 30)));
  EXPECT_EQ(readTypedDateTime(QStringLiteral("04/03/2020 7:05:09")), QDateTime(QDate(2020, 3, 4), QTime(7, 5, 9)));
  EXPECT_EQ(readTypedDateTime(QStringLiteral("20200304")), QDateTime(QDate(2020, 3, 4), QTime(0, 0)));
  // Hour 24 is outside 0-23, so the date with that time is refused as a whole rather than read as
  // the date alone.
  EXPECT_FALSE(readTypedDateTime(QStringLiteral("2020/3/4 24:00")));
  EXPECT_FALSE(readTypedDateTime(QStringLiteral("2020/3/4 noon")));
  EXPECT_EQ(typedDateForms(), QStringLiteral("yyyy/mm/dd, yyyy-mm-dd, yyyymmdd, dd/mm/yyyy"));
}

TEST(TypedDatesTest, TimesOfDay) {
  struct Case {
    const char* typed;
    QTime expected;  // invalid: refused
  };
  // "9:5" and "930" are refused because the minutes need two digits and the unseparated form needs
  // four; the "_" of the input mask in "9_:05" is left out.
  const Case cases[] = {
      {"23:30", QTime(23, 30)}, {"2330", QTime(23, 30)}, {"09:05", QTime(9, 5)}, {"9:05", QTime(9, 5)},
      {"9_:05", QTime(9, 5)},   {"00:00", QTime(0, 0)},   {"0959", QTime(9, 59)},
      {"24:00", {}},            {"12:60", {}},           {"23", {}},             {"23:", {}},
      {"93:0", {}},             {"9:5", {}},             {"930", {}},            {"", {}},
  };
  for (const Case& c : cases) {
    std::optional<QTime> read = readTypedTime(QString::fromLatin1(c.typed));
    if (c.expected.isValid()) {
      ASSERT_TRUE(read.has_value()) << c.typed;
      EXPECT_EQ(*read, c.expected) << c.typed;
    } else {
      EXPECT_FALSE(read.has_value()) << c.typed;
    }
  }
}
