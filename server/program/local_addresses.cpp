// Lists this machine's IPv4 addresses from its network interfaces.
#include "server/program/local_addresses.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>

std::vector<std::string> reachableAddresses(const std::vector<InterfaceAddress>& interfaces) {
  auto gather = [&](bool loopback) {
    std::vector<std::string> chosen;
    for (const InterfaceAddress& address : interfaces) {
      if (!address.up || address.loopback != loopback) continue;
      // An address already chosen, say one carried by two interfaces, is skipped, so it keeps its
      // first place.
      if (std::find(chosen.begin(), chosen.end(), address.dotted) != chosen.end()) continue;
      chosen.push_back(address.dotted);
    }
    return chosen;
  };
  std::vector<std::string> others = gather(false);
  return others.empty() ? gather(true) : others;
}

std::vector<InterfaceAddress> interfaceAddresses() {
  std::vector<InterfaceAddress> found;
  ifaddrs* list = nullptr;
  // On failure nothing was allocated, so the empty list returns without a free.
  if (getifaddrs(&list) != 0) return found;
  for (ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    // Entries without an address, or not IPv4, are skipped.
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
    char dotted[INET_ADDRSTRLEN];
    const sockaddr_in* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
    if (inet_ntop(AF_INET, &address->sin_addr, dotted, sizeof dotted) == nullptr) continue;
    found.push_back({dotted, (entry->ifa_flags & IFF_UP) != 0, (entry->ifa_flags & IFF_LOOPBACK) != 0});
  }
  // Freed only after every address was copied into a std::string.
  freeifaddrs(list);
  return found;
}

std::vector<std::string> localAddresses() { return reachableAddresses(interfaceAddresses()); }
