/*
 * Turns a connection's two endpoints into the key under which its client is counted. Clients on
 * this machine share the loopback address, so they are told apart by the user who owns the peer's
 * socket, which the kernel is asked for over netlink; others are keyed by address. Addresses are
 * first parsed into one binary form, which the loopback test and the kernel query both rely on.
 */
#include "peer.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <optional>

namespace pelliwig::backend {
namespace {

// An address as the kernel's socket table holds it: family and 4 or 16 bytes.
struct Address {
    int family = AF_UNSPEC;
    unsigned char bytes[16] = {};
};

std::optional<Address> parse(const std::string& text) {
    Address a;
    if (::inet_pton(AF_INET, text.c_str(), a.bytes) == 1) {
        a.family = AF_INET;
        return a;
    }
    in6_addr v6{};
    if (::inet_pton(AF_INET6, text.c_str(), &v6) != 1) return std::nullopt;
    // A mapped address is reduced to its last 4 bytes and counted as IPv4, so a loopback client on
    // a dual-stack listener is recognised by its first byte, 127.
    if (IN6_IS_ADDR_V4MAPPED(&v6)) {
        a.family = AF_INET;
        std::memcpy(a.bytes, v6.s6_addr + 12, 4);
    } else {
        a.family = AF_INET6;
        std::memcpy(a.bytes, v6.s6_addr, 16);
    }
    return a;
}

bool is_loopback(const Address& a) {
    // The whole 127 block is loopback in IPv4, but only ::1 in IPv6.
    if (a.family == AF_INET) return a.bytes[0] == 127;
    static const unsigned char one[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    return std::memcmp(a.bytes, one, 16) == 0;
}

// The owner of the socket at `from` connected to `to`, through the kernel's sock_diag
// interface: one exact lookup, whatever the number of open sockets.
std::optional<unsigned> socket_owner(int family, const Address& from, unsigned short from_port,
                                     const Address& to, unsigned short to_port) {
    int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd < 0) return std::nullopt;
    struct {
        nlmsghdr header;
        inet_diag_req_v2 req;
    } msg{};
    msg.header.nlmsg_len = sizeof msg;
    msg.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    msg.header.nlmsg_flags = NLM_F_REQUEST;
    msg.req.sdiag_family = static_cast<unsigned char>(family);
    msg.req.sdiag_protocol = IPPROTO_TCP;
    // A mask with every TCP state set, so the socket is also found when it is no longer in the
    // established state.
    msg.req.idiag_states = ~0u;
    msg.req.id.idiag_sport = htons(from_port);
    msg.req.id.idiag_dport = htons(to_port);
    // Here family is that of the socket looked for, which can differ from the address's own: an
    // IPv4 address is written in mapped form when an IPv6 socket is sought.
    auto put = [family](__be32* slot, const Address& a) {
        if (family == a.family) {
            std::memcpy(slot, a.bytes, a.family == AF_INET ? 4 : 16);
        } else {  // a v4 address as an IPv6 socket holds it: ::ffff:a.b.c.d
            unsigned char mapped[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
            std::memcpy(mapped + 12, a.bytes, 4);
            std::memcpy(slot, mapped, 16);
        }
    };
    put(msg.req.id.idiag_src, from);
    put(msg.req.id.idiag_dst, to);
    // No cookie is known, so the kernel is told to match by addresses and ports alone.
    msg.req.id.idiag_cookie[0] = msg.req.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    std::optional<unsigned> uid;
    if (::sendto(fd, &msg, sizeof msg, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) ==
        static_cast<ssize_t>(sizeof msg)) {
        alignas(nlmsghdr) char buf[8192];
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        auto* h = reinterpret_cast<nlmsghdr*>(buf);
        int left = static_cast<int>(n);
        // A failed or empty receive leaves n at 0 or below, so the buffer is not looked at and uid
        // stays empty.
        for (; n > 0 && NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
            if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY) break;  // an error: no such socket
            if (h->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg))) {
                uid = static_cast<const inet_diag_msg*>(NLMSG_DATA(h))->idiag_uid;
                break;
            }
        }
    }
    ::close(fd);
    return uid;
}

}  // namespace

// Gives "uid:1000" for a local peer owned by user 1000. A local peer whose owner cannot be found
// falls back to its address, as remote ones do.
std::string client_key_of(const Peer& peer) {
    auto remote = parse(peer.address);
    auto local = parse(peer.local_address);
    if (remote && local && is_loopback(*remote)) {
        // The peer's own socket: from its port to ours. A v4 peer may hold an IPv6 socket.
        std::optional<unsigned> uid =
            socket_owner(remote->family, *remote, peer.port, *local, peer.local_port);
        // The first lookup searched IPv4 sockets only; the same addresses are tried again in their
        // mapped form.
        if (!uid && remote->family == AF_INET && local->family == AF_INET)
            uid = socket_owner(AF_INET6, *remote, peer.port, *local, peer.local_port);
        if (uid) return "uid:" + std::to_string(*uid);
    }
    return "address:" + peer.address;
}

}  // namespace pelliwig::backend
