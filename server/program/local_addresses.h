// This host's IPv4 addresses, as the server's log shows them to the staff
// who set up the clients.
#pragma once

#include <string>

// Each IPv4 address of this host's name in dotted form, joined by " OR ";
// what was gathered so far (possibly "") when the name or its addresses
// cannot be had.
std::string localAddresses();
