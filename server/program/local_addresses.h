// This host's IPv4 addresses, as the server's log shows them to the staff
// who set up the clients.
//
// The addresses come from the machine's network interfaces, not from its
// host name: a Debian machine maps its own name to a loopback address,
// which no workstation can use.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

// One IPv4 address of an interface, as the interface list reports it.
struct InterfaceAddress {
  std::string dotted;  // the address in dotted form
  bool up = false;     // the interface is up
  bool loopback = false;
};

// The addresses a workstation may connect to, in the interfaces' order:
// those of interfaces that are up and not loopback; the loopback ones only
// when there is no other. Each address once.
std::vector<std::string> reachableAddresses(const std::vector<InterfaceAddress>& interfaces);

// The IPv4 addresses of this machine's interfaces (empty when the list
// cannot be had).
std::vector<InterfaceAddress> interfaceAddresses();

// The addresses a workstation may use to reach this machine
// (reachableAddresses of its interfaces).
std::vector<std::string> localAddresses();
