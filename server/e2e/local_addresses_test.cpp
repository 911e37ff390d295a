// The addresses the server's log offers the workstations: taken from the
// machine's interfaces, loopback only when there is nothing else.
#include "server/program/local_addresses.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "server/e2e/test_client.h"

namespace {

struct AddressCase {
  const char* what;
  std::vector<InterfaceAddress> interfaces;
  std::vector<std::string> expected;
};

TEST(LocalAddressesTest, OnlyAddressesAWorkstationCanUseAreOffered) {
  const InterfaceAddress lo{"127.0.0.1", true, true};
  const InterfaceAddress eth{"192.168.1.20", true, false};
  const InterfaceAddress wlan{"10.0.0.7", true, false};
  const InterfaceAddress down{"172.16.0.3", false, false};
  const AddressCase cases[] = {
      {"loopback left out beside a real interface", {lo, eth}, {"192.168.1.20"}},
      {"every real interface, in order", {eth, lo, wlan}, {"192.168.1.20", "10.0.0.7"}},
      {"an interface that is down left out", {lo, down, eth}, {"192.168.1.20"}},
      {"loopback when there is nothing else", {lo, down}, {"127.0.0.1"}},
      {"an address on two interfaces once", {eth, eth}, {"192.168.1.20"}},
      {"nothing at all", {}, {}},
  };
  for (const AddressCase& c : cases) {
    EXPECT_EQ(reachableAddresses(c.interfaces), c.expected) << c.what;
  }
}

// Every address offered is one of this machine's own: a socket binds to it.
TEST(LocalAddressesTest, TheAddressesOfferedBelongToThisMachine) {
  std::vector<InterfaceAddress> interfaces = interfaceAddresses();
  std::vector<std::string> offered = reachableAddresses(interfaces);
  ASSERT_FALSE(offered.empty()) << "every machine has at least its loopback interface";
  bool hasRealInterface = false;
  for (const InterfaceAddress& a : interfaces) hasRealInterface |= a.up && !a.loopback;
  for (const std::string& address : offered) {
    if (hasRealInterface) {
      EXPECT_NE(address.rfind("127.", 0), 0u) << address;
    }
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in where = {};
    where.sin_family = AF_INET;
    ASSERT_EQ(inet_pton(AF_INET, address.c_str(), &where.sin_addr), 1) << address;
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&where), sizeof where), 0) << address;
    close(fd);
  }
}

class StartLogTest : public e2e::ServerFixture {};

// The log names the machine's addresses and a download address made of
// one of them and the port, never the loopback name alone.
TEST_F(StartLogTest, TheLogNamesAddressesTheWorkstationsCanUse) {
  startServer();
  e2e::Client client(port);
  // Served once start-up is done, so its lines are all written.
  ASSERT_GT(client.login("ADMIN", "TAKOR").size(), 4u);
  std::vector<std::string> offered = reachableAddresses(interfaceAddresses());
  ASSERT_FALSE(offered.empty());
  std::string joined;
  for (const std::string& a : offered) joined += (joined.empty() ? "" : " OR ") + a;
  std::string log = server->output();
  EXPECT_NE(log.find(joined + "\n"), std::string::npos) << log;
  // 客戶端系統可以在 <address>:<port> 下載.
  const std::string downloadLine = "\xe5\xae\xa2\xe6\x88\xb6\xe7\xab\xaf\xe7\xb3\xbb\xe7\xb5\xb1"
                                   "\xe5\x8f\xaf\xe4\xbb\xa5\xe5\x9c\xa8 " +
                                   offered.front() + ":" + std::to_string(port) + " ";
  EXPECT_NE(log.find(downloadLine), std::string::npos) << log;
  EXPECT_EQ(log.find("localhost:"), std::string::npos) << log;
}

}  // namespace
