// What every window test of the client starts from: the program's own
// start-up (client_program.h), so that a test sees the tables, screens and
// settings of the shipped program and nothing the program lacks.
//
//   HALVENOR_CLIENT_TEST_MAIN(TestClass)   the test program's main: the
//       offscreen platform unless QT_QPA_PLATFORM says otherwise, the
//       client's ClientApplication (which wires the program as main()
//       does), then the Qt Test run of TestClass.
//   client_test::LocalDatabase             the local database opened as the
//       main window opens it (openLocalDatabase), under a name of this
//       process in a scratch folder that becomes the working directory;
//       closed, its shared objects removed and the working directory
//       restored at the end. Each Qt test function runs in a process of its
//       own (halvenor_qt_tests), so each starts on an empty database.
#pragma once

#include <unistd.h>

#include <QDir>
#include <QString>
#include <QTest>
#include <string>

#include "client/program/client_program.h"
#include "client/shell/local_database.h"
#include "database/vexla_database.h"
#include "tests/support/gui_test_support.h"
#include "tests/support/wire_client.h"

namespace client_test {

class LocalDatabase {
 public:
  LocalDatabase() : name_("ClientTest" + std::to_string(getpid())) {
    previous_ = QDir::currentPath();
    opened_ = !folder_.path().empty() && QDir::setCurrent(QString::fromStdString(folder_.path())) &&
              openLocalDatabase(name_.c_str()) == LocalDatabaseOpen::opened;
  }
  ~LocalDatabase() {
    if (opened_) database.close();
    halvenor_test::removeSharedObjects(name_);
    QDir::setCurrent(previous_);
  }
  LocalDatabase(const LocalDatabase&) = delete;
  LocalDatabase& operator=(const LocalDatabase&) = delete;

  bool ok() const { return opened_; }
  // The scratch folder (the working directory while the database is open).
  const std::string& folder() const { return folder_.path(); }

 private:
  halvenor_test::TempDir folder_{"/tmp/halvenor_client_"};
  std::string name_;
  QString previous_;
  bool opened_ = false;
};

}  // namespace client_test

#define HALVENOR_CLIENT_TEST_MAIN(TestClass)     \
  int main(int argc, char** argv) {              \
    ::halvenor_test::useOffscreenPlatform();     \
    ClientApplication app(argc, argv);           \
    TestClass test;                              \
    return QTest::qExec(&test, argc, argv);      \
  }
