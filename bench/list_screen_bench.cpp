// The patient list screen against a server holding 100,000 patients: a
// search from the request to the filled grid (condition text built from
// the search bar, the list request, every cell decoded into the page
// model) against the bare list request of the same condition over the
// same connection (send, receive, reply copied), in one run.
//
// The data file is built directly with the engine in a child process
// before the real HalvenorServer starts on it, so seeding takes seconds
// rather than 100,000 round trips.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QLineEdit>
#include <cstdio>
#include <string>

#include "bench/bench_support.h"
#include "client/records/list_screens.h"
#include "client/shell/server_requests.h"
#include "client/shell/server_session.h"
#include "database/vexla_database.h"
#include "engine286/typed_cursor.h"
#include "service/command_server.h"
#include "service/schema.h"
#include "tests/support/gui_test_support.h"

namespace {

const int patientCount = bench::sized(100000, 1000);
// Databases of one name share their locks machine-wide: a name of this
// run's own lets two runs go side by side.
const std::string databaseName = "ListBench" + std::to_string(getpid());

// Every main record carries its own record id.
template <class T>
void setOid(dbReference<T> ref) {
  dbCursor<T> row(dbCursorForUpdate);
  row.at(ref);
  row->oid = int4(ref.getOid());
  row.update();
}

// Builds the clinic's data file in `folder`: the settings the server would
// make on its first start, the administrator, and the patients.
bool seedDatabase(const std::string& folder) {
  pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) {
    if (chdir(folder.c_str()) != 0) _exit(1);
    registerServerSchema(database);
    if (!database.open(databaseName.c_str())) _exit(1);
    database.lock();
    ServerSetup setup;
    setup.port = 8001;
    setup.autoStart = true;
    setup.maxCount = 25;
    setup.maxClient = 2;
    insert(setup);
    Employee admin;
    admin.id = "ADMIN";
    admin.name = "ADMIN";
    admin.password = "TAKOR";
    admin.permission = admin.insertPermission = admin.updatePermission = admin.deletePermission = 0x1FFFF;
    setOid(insert(admin));
    const char* surnames[] = {"CHAN", "LEE", "WONG", "CHEUNG", "HO", "LAU", "NG", "LAM", "TANG", "YIP"};
    std::string name, hkid, tel;
    for (int i = 0; i < patientCount; i++) {
      name = std::string(surnames[i % 10]) + " PATIENT " + std::to_string(i);
      hkid = "A" + std::to_string(100000 + i);
      tel = std::to_string(20000000 + i * 7 % 9999999);
      Patient p;
      p.id = 1001 + i;
      p.engName = name.c_str();
      p.chiName = "\xb3\xaf\xa4\x6a\xa4\xe5";  // 陳大文
      p.hkid = hkid.c_str();
      p.tel = tel.c_str();
      p.address = "Kowloon";
      p.remark = "";
      setOid(insert(p));
    }
    database.commit();
    database.close();
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

struct Fixture {
  halvenor_test::TempDir folder{bench::scratchPrefix("listbench")};
  std::unique_ptr<halvenor_test::ServerProgram> server;
  ServerSession session;
  std::unique_ptr<TPatientListForm> screen;
};

Fixture* fixture = nullptr;

// The searches: what is typed into the English name edit ("" = none).
const char* const searches[] = {"", "CHAN PATIENT 1234", "PATIENT 9"};

void setSearch(int which) {
  fixture->screen->setSearchText(QStringLiteral("engName"), QString::fromLatin1(searches[which]));
}

// The text the screen sends for the search: the English name is compared
// without regard to case.
QString conditionOf(int which) {
  QString typed = QString::fromLatin1(searches[which]);
  return (typed.isEmpty() ? QString() : QStringLiteral("upper(engName) like '%") + typed + QStringLiteral("%'")) +
         QStringLiteral(" order by id desc");
}

void BM_PatientScreenSearch(benchmark::State& state) {
  setSearch(int(state.range(0)));
  for (auto _ : state) {
    fixture->screen->refreshList();  // the search button: the first page
    benchmark::DoNotOptimize(fixture->screen->page().rowCount());
  }
  state.counters["total"] = fixture->screen->totalCount();
  state.counters["rows"] = fixture->screen->page().rowCount();
}

void BM_BareListRequest(benchmark::State& state) {
  QString condition = conditionOf(int(state.range(0)));
  int32_t total = 0;
  for (auto _ : state) {
    ServerReply reply =
        requestPage(fixture->session, QStringLiteral("Patient"), ListCondition{requestText(condition)}, 0);
    total = reply.readInt32();
    benchmark::DoNotOptimize(total);
  }
  state.counters["total"] = total;
}

// Arg: 0 no condition (first page by number), 1 one name, 2 about 11% of
// the patients match.
BENCHMARK(BM_BareListRequest)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PatientScreenSearch)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  Fixture setUp;
  // Seed before Qt starts any thread: the seeding runs in a forked child.
  if (!seedDatabase(setUp.folder.path())) {
    fprintf(stderr, "cannot build the database\n");
    return 1;
  }
  QApplication app(argc, argv);
  setUp.server = std::make_unique<halvenor_test::ServerProgram>(setUp.folder.path(), databaseName,
                                                                std::vector<std::string>{});
  if (!setUp.server->ready() ||
      !setUp.session.connectTo(QStringLiteral("127.0.0.1:%1").arg(setUp.server->port()), 1, 0)) {
    fprintf(stderr, "cannot start the server\n");
    return 1;
  }
  if (exchangeLogin(setUp.session, LoginRequest{protocolVersion, 0, "ADMIN", "TAKOR"}).readInt32() < statusOk) {
    fprintf(stderr, "cannot log in\n");
    return 1;
  }
  setUp.screen = std::make_unique<TPatientListForm>(nullptr);
  setUp.screen->setConnection(&setUp.session);
  fixture = &setUp;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  setUp.screen.reset();
  return 0;
}
