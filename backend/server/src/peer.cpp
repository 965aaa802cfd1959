#include "peer.h"

#include <arpa/inet.h>

#include <fstream>
#include <optional>
#include <sstream>

namespace pelliwig::backend {
namespace {

bool is_loopback(const std::string& address) {
    in_addr v4{};
    if (::inet_pton(AF_INET, address.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (::inet_pton(AF_INET6, address.c_str(), &v6) == 1)
        return IN6_IS_ADDR_LOOPBACK(&v6) || (IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127);
    return false;
}

unsigned port_of(const std::string& hex_address) {
    auto colon = hex_address.rfind(':');
    if (colon == std::string::npos) return 0;
    return static_cast<unsigned>(std::stoul(hex_address.substr(colon + 1), nullptr, 16));
}

// The owner of the socket whose own port is `peer_port` and whose far end is `our_port`.
std::optional<std::string> owner_of(const char* table, unsigned peer_port, unsigned our_port) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // column names
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid;
        if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid))
            continue;
        try {
            if (port_of(local) == peer_port && port_of(remote) == our_port) return uid;
        } catch (const std::exception&) {
        }
    }
    return std::nullopt;
}

}  // namespace

std::string client_key_of(const Request& req) {
    if (is_loopback(req.remote_addr)) {
        for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"})
            if (auto uid = owner_of(table, req.remote_port, req.local_port)) return "uid:" + *uid;
    }
    return "address:" + req.remote_addr;
}

}  // namespace pelliwig::backend
