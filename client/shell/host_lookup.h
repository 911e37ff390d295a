// The server's address from its domain name.
//
// Thread-safety: safe from any thread (the system's resolver); it blocks
// while the name is looked up.
#pragma once

#include <QString>

// The first IPv4 address of host `name` in dotted form; "" when the name
// cannot be resolved or has no IPv4 address.
QString resolveHostAddress(const QString& name);
