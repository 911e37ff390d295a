// Looks up this host's IPv4 addresses by its name.
#include "server/program/local_addresses.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <unistd.h>

std::string localAddresses() {
  char host[81] = {};
  if (gethostname(host, sizeof host - 1) != 0) return "";
  addrinfo hints = {};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  if (getaddrinfo(host, nullptr, &hints, &list) != 0) return "";
  std::string text;
  for (addrinfo* a = list; a != nullptr; a = a->ai_next) {
    char dotted[INET_ADDRSTRLEN];
    const sockaddr_in* address = reinterpret_cast<const sockaddr_in*>(a->ai_addr);
    if (inet_ntop(AF_INET, &address->sin_addr, dotted, sizeof dotted) == nullptr) continue;
    if (!text.empty()) text += " OR ";
    text += dotted;
  }
  freeaddrinfo(list);
  return text;
}
