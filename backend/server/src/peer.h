// Who is on the other end of a connection, for limits that count per client.
#pragma once

#include <string>

#include "http.h"

namespace pelliwig::backend {

// Every local process connects from the same loopback address, so for a loopback peer the key
// is the user id that owns the peer's socket (from the kernel's socket table): one user's
// processes share a budget, another user on the machine has their own. Other peers are keyed
// by address.
std::string client_key_of(const Request& req);

}  // namespace pelliwig::backend
