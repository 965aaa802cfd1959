// Who is on the other end of a connection, for limits that count per client.
#pragma once

#include <string>

namespace pelliwig::backend {

// Both ends of a TCP connection as the server sees it.
struct Peer {
    std::string address;
    unsigned short port = 0;
    std::string local_address;
    unsigned short local_port = 0;
};

// Every local process connects from the same loopback address, so for a loopback peer the key
// is the user id that owns the peer's socket (asked of the kernel's socket table): one user's
// processes share a budget, another user on the machine has their own. Other peers are keyed
// by address.
std::string client_key_of(const Peer& peer);

}  // namespace pelliwig::backend
