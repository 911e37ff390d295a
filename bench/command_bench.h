// What the benchmarks that run the service's command handlers in-process
// share: the program's database (`database`, with the server's tables) in a
// scratch folder that becomes the working directory, and a client and a
// server connection joined over 127.0.0.1, on which a command runs as a
// worker runs it (the request framed by the client, the handler under the
// exclusive lock, the commit, the reply read back).
//
// The folder is made under $HALVENOR_BENCH_DIR, else $TMPDIR, else /tmp,
// and removed with the databases' files at the end. One per program, used
// from the benchmark thread only.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "database/vexla_database.h"
#include "engine286/typed_cursor.h"
#include "net/tcp_socket.h"
#include "service/command_server.h"
#include "service/framing.h"
#include "service/schema.h"
#include "service/service_context.h"
#include "service/www_connection.h"

namespace bench {

// Ends the benchmark program with `what`: a benchmark that cannot do its
// work must not print figures.
[[noreturn]] inline void fail(char const* program, char const* what) {
  std::fprintf(stderr, "%s: %s\n", program, what);
  std::exit(1);
}

class CommandBench {
 public:
  // `program` names the benchmark in failure messages and in the folder.
  static CommandBench& get(char const* program) {
    static CommandBench bench(program);
    return bench;
  }

  // Opens the database `name` (closing the one open before, which keeps
  // its file until the end). The server's end is logged in, as a login
  // does, as an employee with every right, stored in the database when it
  // first opens: the record commands answer nobody else.
  void use(std::string const& name) {
    if (name == current) return;
    if (!current.empty()) database.close();
    if (!database.open(name.c_str())) fail(program, "cannot open the database");
    files.push_back(dir + "/" + name + ".quor");
    current = name;
    database.lock();
    dbCursor<Employee> staff;
    oid_t staffOid;
    if (staff.selectByCondition("id = 'BENCH'") > 0) {
      staffOid = staff.currentId().getOid();
    } else {
      Employee e;
      e.id = e.name = "BENCH";
      e.permission = e.insertPermission = e.updatePermission = e.deletePermission = 0x1FFFF;
      staffOid = insert(e).getOid();
    }
    database.commit();
    delete server.getSessionEmployee();
    server.setSessionEmployee(new dbReference<Employee>(staffOid), "BENCH");
  }

  // One command as a worker runs it, its body written by write(connection);
  // returns the reply's size. The reply is left to read in client().
  template <class Write>
  size_t call(VexlaCommand code, bool (*handler)(ServiceContext&, WWWconnection&), Write write) {
    client.reset();
    write(client);
    if (!client.sendCommand(code)) fail(program, "cannot send the request");
    server.reset();
    int32_t received = 0;
    if (!server.receiveCommandCode(&received, 5) || received != code) fail(program, "no command code");
    handler(programServiceContext(), server);
    database.commit();
    if (!sendReply()) fail(program, "no reply");
    return client.messageSize();
  }

  WWWconnection& reply() { return client; }

  ~CommandBench() {
    delete server.getSessionEmployee();
    server.setSessionEmployee(nullptr, {});
    if (!current.empty()) database.close();
    for (std::string const& file : files) unlink(file.c_str());
    rmdir(dir.c_str());
  }

  CommandBench(CommandBench const&) = delete;
  CommandBench& operator=(CommandBench const&) = delete;

 private:
  explicit CommandBench(char const* program) : program(program) {
    std::string pattern = bench::scratchPrefix(program) + "XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) fail(program, "cannot make the scratch folder");
    dir = pattern;
    if (chdir(dir.c_str()) != 0) fail(program, "cannot enter the scratch folder");
    registerServerSchema(database);
    listener = std::make_unique<win_socket>("127.0.0.1:0");
    if (!listener->open(5)) fail(program, "cannot listen");
    sockaddr_in address = {};
    socklen_t length = sizeof address;
    getsockname(listener->get_handle(), reinterpret_cast<sockaddr*>(&address), &length);
    std::string peer = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    win_socket* clientEnd = new win_socket(peer.c_str());
    if (!clientEnd->connect(1, 0)) fail(program, "cannot connect");
    client.setSocket(clientEnd);
    server.setSocket(listener->accept());
    client.setReadTimeout(60);
    server.setReadTimeout(60);
  }

  // Sends the server's reply and receives it at the client. A reply
  // longer than one chunk waits for the client's acknowledgement of each
  // chunk, so the client then receives on a thread of its own, as the
  // real client does in its own process; a shorter one needs no thread.
  bool sendReply() {
    if (server.outgoingSize() <= wireChunkSize) return server.flushOutput() && client.receiveMessage();
    bool received = false;
    std::thread receiver([&] { received = client.receiveMessage(); });
    bool sent = server.flushOutput();
    // A failed send drops the connection, so the receive ends too.
    receiver.join();
    return sent && received;
  }

  char const* program;
  std::string dir;
  std::string current;
  std::vector<std::string> files;
  std::unique_ptr<win_socket> listener;
  WWWconnection client;
  WWWconnection server;
};

}  // namespace bench
