// halvenor_list_screens: the screenshot tool of the six list screens
// (scripts/screenshot.sh). Each opens with a sample page and no server.
#include <QApplication>
#include <QDate>
#include <QTableView>

#include "client/records/list_screens.h"
#include "client/shell/oid_rows.h"
#include "common/dialogs/screenshot_hook.h"

namespace {

// Decodes a UTF-8 literal; the sample texts hold non-ASCII characters.
QString u(const char* text) { return QString::fromUtf8(text); }

// A screen of `table` showing `rows` (each the record id, then the cells,
// as a reply has them) as the first page of `total`, its second row
// selected.
ScreenFactory sample(const char* table, int total, std::vector<QStringList> rows) {
  // Copies table, total and rows into the factory, so it can build a screen after sample returns;
  // each call makes a new unowned screen filled by showPage, with no connection set.
  return [=]() -> std::unique_ptr<QWidget> {
    std::unique_ptr<TListScreen> screen = makeListScreen(QString::fromLatin1(table), nullptr);
    screen->showPage(total, oidRows(rows));
    screen->findChild<QTableView*>(QStringLiteral("grid"))->selectRow(1);
    return screen;
  };
}

// Record ids count down from 8300, one per name row, so the seven rows get 8300 to 8294; remarks
// is read in step with names through i, so both arrays must keep the same length.
std::vector<QStringList> patients() {
  const char* names[][6] = {
      {"1208", "CHAN TAI MAN", "陳大文", "A123456(7)", "2345 6789", "九龍彌敦道 300 號"},
      {"1207", "LEE SIU MING", "李小明", "B765432(1)", "2890 1234", "香港灣仔道 18 號"},
      {"1206", "WONG MEI LING", "黃美玲", "C246810(3)", "9123 4567", "新界沙田正街 5 號"},
      {"1205", "CHEUNG KA YAN", "張嘉欣", "D135790(2)", "6789 0123", "九龍旺角道 66 號"},
      {"1204", "HO WING KEI", "何詠琪", "E112233(4)", "2567 8901", "香港北角英皇道 1 號"},
      {"1203", "LAU CHI KEUNG", "劉志強", "G556677(8)", "9876 5432", "新界荃灣大河道 9 號"},
      {"1202", "NG SUK FAN", "吳淑芬", "K998877(0)", "2233 4455", "九龍紅磡蕪湖街 20 號"},
  };
  const char* remarks[] = {"對盤尼西林敏感", "", "高血壓", "", "每月覆診", "", "糖尿病"};
  std::vector<QStringList> rows;
  int oid = 8300;
  int i = 0;
  for (auto& n : names) {
    // Each row is the id, six name columns and one remark: eight cells.
    rows.push_back({QString::number(oid--), u(n[0]), u(n[1]), u(n[2]), u(n[3]), u(n[4]), u(n[5]), u(remarks[i++])});
  }
  return rows;
}

// Five rows dated today with ids 9100 to 9104; the hour is 9 + i and odd i adds 30 minutes, so i =
// 0 gives 09:00, i = 1 gives 10:30 and i = 4 gives 13:00. Consultation rows end with history and
// fee, booking rows with phone and remark.
std::vector<QStringList> datedRows(bool consultations) {
  QDate today = QDate::currentDate();
  const char* who[][4] = {{"1208", "CHAN TAI MAN", "陳大文", "2345 6789"},
                          {"1190", "LEE SIU MING", "李小明", "2890 1234"},
                          {"1175", "WONG MEI LING", "黃美玲", "9123 4567"},
                          {"1164", "CHEUNG KA YAN", "張嘉欣", "6789 0123"},
                          {"1152", "HO WING KEI", "何詠琪", "2567 8901"}};
  const char* history[] = {"傷風, 喉嚨痛, 輕微發燒", "腸胃炎, 肚痛兩日", "覆診: 血壓正常", "皮膚敏感", "咳嗽一星期"};
  const char* fees[] = {"250.00", "1,250.00", "180.00", "320.00", "200.00"};
  const char* remarks[] = {"對盤尼西林敏感", "", "高血壓", "", "每月覆診"};
  std::vector<QStringList> rows;
  // The bound of 5 matches every array above; rows have seven cells either way.
  for (int i = 0; i < 5; i++) {
    QString when = today.toString(QStringLiteral("yyyy/MM/dd")) + QStringLiteral(" %1:%2").arg(9 + i, 2, 10, QLatin1Char('0')).arg(i % 2 ? 30 : 0, 2, 10, QLatin1Char('0'));
    QStringList row{QString::number(9100 + i), when, u(who[i][0]), u(who[i][1]), u(who[i][2])};
    if (consultations) row << u(history[i]) << u(fees[i]);
    else row << u(who[i][3]) << u(remarks[i]);
    rows.push_back(row);
  }
  return rows;
}

// Each row starts with the record id, as oidRows expects; the remaining cells are shown as given.
std::vector<QStringList> ills() {
  return {{"8801", "1001", u("傷風"), u("流鼻水, 喉嚨痛"), "", "150"},
          {"8802", "1002", u("腸胃炎"), u("肚痛, 肚瀉"), u("多飲水"), "200"},
          {"8803", "1003", u("高血壓"), u("頭暈"), u("每月覆診"), "1,200"},
          {"8804", "1004", u("皮膚敏感"), u("紅疹, 痕癢"), "", "180"},
          {"8805", "1005", u("咳嗽"), u("乾咳"), "", "150"}};
}

std::vector<QStringList> drugs() {
  return {{"8901", "1003", u("止咳水"), u("止咳"), u("飯後服"), "120.00", "10.00"},
          {"8902", "1001", u("必理痛"), u("退燒止痛"), "", "500.00", "2.00"},
          {"8903", "1005", u("胃藥"), u("胃痛"), u("飯前服"), "80.00", "1.00"},
          {"8904", "1002", u("抗生素"), u("消炎"), u("必須服完"), "60.00", "3.00"},
          {"8905", "1004", u("藥膏"), u("止痕"), u("外用"), "25.00", "1.00"}};
}

std::vector<QStringList> labels() {
  return {{"8701", "1001", u("每日三次, 每次一粒, 飯後服")},
          {"8702", "1002", u("每日兩次, 每次兩粒")},
          {"8703", "1003", u("有需要時服用, 每四小時最多一次")},
          {"8704", "1004", u("外用, 每日塗兩次")},
          {"8705", "1005", u("必須服完")}};
}

}  // namespace

// Registers the six screens under their names before handing argc and argv to runScreenshotTool,
// whose return becomes the exit code.
int main(int argc, char** argv) {
  QApplication app(argc, argv);
  // A total of 208 against seven rows makes the patient screen show the first page of a longer
  // list; the other five have totals equal to their five rows.
  registerScreen(QStringLiteral("patient-list"), sample("Patient", 208, patients()));
  registerScreen(QStringLiteral("booking-list"), sample("Booking", 5, datedRows(false)));
  registerScreen(QStringLiteral("checking-list"), sample("Checking", 5, datedRows(true)));
  registerScreen(QStringLiteral("ill-list"), sample("Ill", 5, ills()));
  registerScreen(QStringLiteral("drug-list"), sample("Drug", 5, drugs()));
  registerScreen(QStringLiteral("label-list"), sample("Label", 5, labels()));
  return runScreenshotTool(argc, argv);
}
