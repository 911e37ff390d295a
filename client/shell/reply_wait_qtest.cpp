// The main window while its connection awaits a reply: timers go on (the
// poll's own among them) but the poll starts no second request, and F12
// ends the wait as a lost connection. The server is a stand-in on loopback
// that answers only when the test lets it.
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <thread>

#include "client/program/client_test_support.h"
#include "client/shell/fake_reply_server.h"
#include "client/shell/main_form.h"
#include "client/shell/server_requests.h"
#include "service/framing.h"
#include "service/protocol.h"
#include "tests/support/gui_test_support.h"

using shell_test::FakeReplyServer;

namespace {

ClientOptions windowOnly() {
  ClientOptions options;
  options.startSession = false;
  options.readTimeout = 20;
  return options;
}

// Sends the request "Employee", 1 as a get.
ServerReply getEmployee(TMainForm& form) {
  return fetchRecord(form.session(), QStringLiteral("Employee"), 1);
}

}  // namespace

class ReplyWaitTest : public QObject {
  Q_OBJECT

 private slots:
  void pollSkipsItsTurnWhileAReplyIsAwaited() {
    FakeReplyServer server;
    QVERIFY(server.ready());
    std::atomic<bool> release{false};
    std::atomic<bool> secondRequest{false};
    // Takes the request, then holds the reply back until released,
    // watching for any byte of another request meanwhile.
    server.start([&](int fd) {
      if (!FakeReplyServer::readRequest(fd, true)) return;
      for (int waited = 0; !release && waited < 3000; waited++) {
        pollfd ready = {fd, POLLIN, 0};
        if (poll(&ready, 1, 10) == 1) {
          secondRequest = true;
          return;
        }
      }
      FakeReplyServer::writeBytes(fd, FakeReplyServer::int32Bytes(4) + FakeReplyServer::int32Bytes(42));
      // Until the client goes.
      FakeReplyServer::readBytes(fd, 1);
    });

    TMainForm form(windowOnly());
    form.show();
    QVERIFY(form.session().connectTo(server.address(), 1, 0));
    // The poll's timer, quick: its ticks while the reply is awaited let
    // the server answer.
    auto* timer = halvenor_test::child<QTimer>(&form, "Timer1");
    int ticks = 0;
    connect(timer, &QTimer::timeout, &form, [&] {
      if (form.session().awaitingReply() && ++ticks == 3) release = true;
    });
    timer->setInterval(20);
    timer->start();
    ServerReply reply = getEmployee(form);
    timer->stop();

    QCOMPARE(ticks, 3);
    QVERIFY(reply.wasReceived());
    QCOMPARE(reply.readInt32(), 42);
    QVERIFY(!secondRequest);
    QVERIFY(form.session().hasSocket());
    QVERIFY(!form.session().awaitingReply());
    form.session().dropSocket();
    server.join();
  }

  void leaveKeyEndsTheWaitAsALostConnection() {
    FakeReplyServer server;
    QVERIFY(server.ready());
    // Takes the request and never answers; ends when the client goes.
    server.start([](int fd) {
      if (FakeReplyServer::readRequest(fd, true)) FakeReplyServer::readBytes(fd, 1);
    });

    TMainForm form(windowOnly());
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    QVERIFY(form.session().connectTo(server.address(), 1, 0));
    bool waiting = true;
    bool pressed = false;
    QTimer presser;
    connect(&presser, &QTimer::timeout, &form, [&] {
      // Only into the wait: after it, F12 would ask about leaving.
      if (!waiting || !form.session().awaitingReply()) return;
      pressed = true;
      halvenor_test::pressKey(&form, Qt::Key_F12);
    });
    presser.start(20);
    ServerReply reply = getEmployee(form);
    waiting = false;
    presser.stop();

    QVERIFY(pressed);
    QVERIFY(!reply.wasReceived());
    QCOMPARE(reply.readInt32(), -2);
    QCOMPARE(reply.readText(), QStringLiteral("Server disconnected."));
    // The late reply can no longer be taken for another's; the window
    // stays, asking nothing.
    QVERIFY(!form.session().hasSocket());
    QVERIFY(form.isVisible());
    QVERIFY(QApplication::activeModalWidget() == nullptr);
    server.join();
  }

  // A save longer than one chunk waits for the server's acknowledgement of
  // each chunk. A server that stops acknowledging: F12 gives the wait up
  // as a lost connection, and the rest of the request never goes out.
  // Given up before its last chunk went out, the request cannot have been
  // stored (not sent); given up after, the server may hold it whole (sent,
  // no reply).
  void leaveKeyEndsTheWaitForAChunkAcknowledgement_data() {
    QTest::addColumn<int>("acknowledged");
    QTest::addColumn<bool>("writtenWhole");
    QTest::newRow("no chunk acknowledged") << 0 << false;
    QTest::newRow("all but the last acknowledged") << 2 << true;
  }
  void leaveKeyEndsTheWaitForAChunkAcknowledgement() {
    QFETCH(int, acknowledged);
    QFETCH(bool, writtenWhole);
    constexpr int chunks = 3;
    FakeReplyServer server;
    QVERIFY(server.ready());
    std::atomic<bool> silent{false};
    std::atomic<size_t> bytesAfterSilence{0};
    server.start([&](int fd) {
      // The code and the length, then chunk by chunk.
      if (!FakeReplyServer::readBytes(fd, 8)) return;
      for (int chunk = 0; chunk < chunks; chunk++) {
        if (!FakeReplyServer::readBytes(fd, wireChunkSize)) return;
        if (chunk == acknowledged) break;
        if (!FakeReplyServer::writeBytes(fd, std::string(1, char(wireAcknowledgement)))) return;
      }
      silent = true;
      while (FakeReplyServer::readBytes(fd, 1)) bytesAfterSilence++;
    });

    TMainForm form(windowOnly());
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    QVERIFY(form.session().connectTo(server.address(), 1, 0));
    // A staff message whose body is three whole chunks: the table name
    // (7 bytes), the text and its NUL, 13 bytes of numbers.
    const std::string text(chunks * wireChunkSize - 7 - 1 - 13, 'm');
    EmpMsg message;
    message.message = text.c_str();
    bool waiting = true;
    bool pressed = false;
    QTimer presser;
    connect(&presser, &QTimer::timeout, &form, [&] {
      if (!waiting || !form.session().awaitingReply() || !silent) return;
      // The poll stays off the wire meanwhile.
      form.pollNow();
      pressed = true;
      halvenor_test::pressKey(&form, Qt::Key_F12);
    });
    presser.start(20);
    ServerReply reply = storeNewRecord(form.session(), QStringLiteral("EmpMsg"), FilledMessage{message, {}});
    waiting = false;
    presser.stop();

    QVERIFY(pressed);
    QCOMPARE(reply.wasSent(), writtenWhole);
    QVERIFY(!reply.wasReceived());
    QCOMPARE(reply.readInt32(), -2);
    QVERIFY(!form.session().hasSocket());
    QVERIFY(!form.session().awaitingReply());
    QVERIFY(QApplication::activeModalWidget() == nullptr);
    server.join();
    QCOMPARE(bytesAfterSilence.load(), size_t(0));
  }
};

HALVENOR_CLIENT_TEST_MAIN(ReplyWaitTest)
#include "reply_wait_qtest.moc"
