// Looking a domain name up.
#include "client/shell/host_lookup.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

// Looks `name` up through getaddrinfo, asking only for IPv4 stream results, and formats the first
// result's address with inet_ntop; a resolver error or an empty result list gives an empty string.
QString resolveHostAddress(const QString& name) {
  addrinfo hints = {};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(name.toUtf8().constData(), nullptr, &hints, &found) != 0 || found == nullptr) {
    return QString();
  }
  char text[INET_ADDRSTRLEN] = "";
  const auto* address = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
  inet_ntop(AF_INET, &address->sin_addr, text, sizeof text);
  freeaddrinfo(found);
  return QString::fromLatin1(text);
}
