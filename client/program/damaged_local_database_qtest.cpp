// The client with a damaged local database (HalvenorClient.quor): each
// damage of the engine's table (engine286/data_file_damage.h), applied to
// a local database as the client leaves it (never closed, so dirty), is
// the message "資料庫開啟錯誤." and the end of the main window, from the
// program's own start-up; and the program itself, run in a scratch folder
// on the offscreen platform, logs the refusal (naming the file) and stays
// up showing its message, where it used to crash before any window.
//
// Every test function runs in its own process (halvenor_qt_tests).
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTest>
#include <fstream>
#include <iterator>

#include "client/program/client_test_support.h"
#include "client/shell/col_width.h"
#include "client/shell/local_database.h"
#include "client/shell/main_form.h"
#include "database/vexla_database.h"
#include "engine286/data_file_damage.h"
#include "tests/support/gui_test_support.h"

using halvenor_test::DataFileImage;
using halvenor_test::DialogScript;
using halvenor_test::TempDir;
using halvenor_test::withButton;

namespace {

const QString okCaption = QStringLiteral("確定");

std::vector<byte> readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<byte>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeBytes(const std::string& path, const std::vector<byte>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// A scratch folder as the working directory, given back at the end.
class ScratchFolder {
 public:
  ScratchFolder() : previous(QDir::currentPath()) { QDir::setCurrent(QString::fromStdString(dir.path())); }
  ~ScratchFolder() {
    QDir::setCurrent(previous);
    for (const std::string& name : names) halvenor_test::removeSharedObjects(name);
  }
  std::string file(const std::string& name) const { return dir.file(name); }

  TempDir dir{"/tmp/halvenor_damaged_"};
  std::vector<std::string> names;  // databases opened here

 private:
  QString previous;
};

// The bytes of a local database as the client leaves it: its tables,
// column widths stored, committed, and never closed (so dirty). Made with
// the process's own `database`, which is closed again afterwards.
std::vector<byte> soundLocalDatabase(ScratchFolder& folder) {
  std::string name = "Sound" + std::to_string(getpid());
  folder.names.push_back(name);
  if (openLocalDatabase(name.c_str()) != LocalDatabaseOpen::opened) return {};
  std::vector<int> widths{1, 80, 200};
  loadColWidths(cwPatientList, widths);
  saveColWidths(cwPatientList, widths);
  database.close();
  std::vector<byte> bytes = readBytes(folder.file(name + ".quor"));
  if (!bytes.empty()) DataFileImage(bytes).header().dirty = 1;
  return bytes;
}

}  // namespace

class DamagedLocalDatabaseTest : public QObject {
  Q_OBJECT

 private slots:
  void eachDamageIsTheOpenErrorAndTheWindowCloses() {
    ScratchFolder folder;
    const std::vector<byte> sound = soundLocalDatabase(folder);
    QVERIFY(!sound.empty());
    int applied = 0;
    for (const auto& damage : halvenor_test::dataFileDamages()) {
      std::vector<byte> bytes = sound;
      DataFileImage image(bytes);
      if (!damage.apply(image)) continue;
      applied++;
      std::string name = "Damaged" + std::to_string(getpid()) + "_" + std::to_string(applied);
      folder.names.push_back(name);
      writeBytes(folder.file(name + ".quor"), bytes);

      ClientOptions options;
      options.databaseName = QString::fromStdString(name);
      TMainForm form(options);
      auto script = DialogScript::start({withButton(okCaption)});
      form.show();
      QVERIFY2(QTest::qWaitFor([&] { return script->done() && !form.isVisible(); }, 30000), damage.what);
      QVERIFY2(script->texts == QStringList{QStringLiteral("資料庫開啟錯誤.")}, damage.what);
      QVERIFY2(!database.isOpen(), damage.what);
    }
    // Every damage found its target in the client's file.
    QCOMPARE(applied, int(halvenor_test::dataFileDamages().size()));

    // The sound file opens.
    std::string name = "Again" + std::to_string(getpid());
    folder.names.push_back(name);
    writeBytes(folder.file(name + ".quor"), sound);
    QCOMPARE(openLocalDatabase(name.c_str()), LocalDatabaseOpen::opened);
    database.close();
  }

  // A stored field whose kind the class cannot be converted from (a
  // reference where ColWidth has an int1) fails the engine's internal
  // check inside the open: the same message and end, not an error the
  // window lives on with.
  void aStoredFieldOfAnotherKindIsTheOpenErrorToo() {
    ScratchFolder folder;
    std::vector<byte> bytes = soundLocalDatabase(folder);
    QVERIFY(!bytes.empty());
    DataFileImage image(bytes);
    bool changed = false;
    for (oid_t table : image.tables()) {
      const dbTableRecord& row = image.tableRow(table);
      if (std::string(reinterpret_cast<const char*>(&row) + row.name.offs) != "ColWidth") continue;
      for (int i = 0; i < row.fields.size; i++) {
        dbFieldRecord& field = image.field(table, i);
        if (std::string(reinterpret_cast<const char*>(&field) + field.name.offs) != "type") continue;
        field.type = tpReference;
        field.size = 4;
        changed = true;
      }
    }
    QVERIFY(changed);
    std::string name = "Retyped" + std::to_string(getpid());
    folder.names.push_back(name);
    writeBytes(folder.file(name + ".quor"), bytes);

    ClientOptions options;
    options.databaseName = QString::fromStdString(name);
    TMainForm form(options);
    auto script = DialogScript::start({withButton(okCaption)});
    form.show();
    QVERIFY(QTest::qWaitFor([&] { return script->done() && !form.isVisible(); }, 30000));
    QCOMPARE(script->texts, QStringList{QStringLiteral("資料庫開啟錯誤.")});
    QVERIFY(!database.isOpen());
  }

  void theProgramRefusesADamagedFileWithoutCrashing() {
    ScratchFolder folder;
    const std::vector<byte> sound = soundLocalDatabase(folder);
    QVERIFY(!sound.empty());
    int applied = 0;
    for (const auto& damage : halvenor_test::dataFileDamages()) {
      std::vector<byte> bytes = sound;
      DataFileImage image(bytes);
      if (!damage.apply(image)) continue;
      applied++;
      std::string name = "Program" + std::to_string(getpid()) + "_" + std::to_string(applied);
      folder.names.push_back(name);
      std::string file = folder.file(name + ".quor");
      writeBytes(file, bytes);

      std::string log = folder.file(name + ".log");
      int output = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      QVERIFY(output >= 0);
      pid_t pid = halvenor_test::startProgram(folder.dir.path(), {HALVENOR_CLIENT_BIN, "--database", name},
                                              halvenor_test::environmentWith({"QT_QPA_PLATFORM=offscreen"}),
                                              output, true);
      close(output);
      QVERIFY(pid > 0);
      // The refusal is logged while the program opens its database, before
      // it shows its message; the program then waits for the message to be
      // answered.
      auto logged = [&] {
        QFile text(QString::fromStdString(log));
        return text.open(QIODevice::ReadOnly) &&
               text.readAll().contains(QByteArray("Database file was corrupted: "));
      };
      int status = 0;
      bool ended = false;
      bool refused = QTest::qWaitFor(
          [&] {
            if (waitpid(pid, &status, WNOHANG) == pid) ended = true;
            return ended || logged();
          },
          60000);
      if (!ended) {
        kill(pid, SIGTERM);
        waitpid(pid, &status, 0);
      }
      QFile text(QString::fromStdString(log));
      text.open(QIODevice::ReadOnly);
      QByteArray printed = text.readAll();
      QVERIFY2(refused && logged(), (std::string(damage.what) + ": " + printed.toStdString()).c_str());
      QVERIFY2(printed.contains(QByteArray::fromStdString("(file " + name + ".quor)")), damage.what);
      // Alive until told to end: no crash, no abort.
      QVERIFY2(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM, damage.what);
    }
    QCOMPARE(applied, int(halvenor_test::dataFileDamages().size()));
  }
};

HALVENOR_CLIENT_TEST_MAIN(DamagedLocalDatabaseTest)
#include "damaged_local_database_qtest.moc"
