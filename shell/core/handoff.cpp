/*
 * Turns a hand-over into a framed message and back. The encoder puts the header before the
 * payload; the reader gathers the header, checks it, then gathers exactly the announced length and
 * decodes it.
 */
#include "core/handoff.hpp"

#include <algorithm>

namespace shell {

std::string encode_handoff_payload(const Handoff& h) {
    std::string out;
    out += '\0';
    out += h.cwd;
    for (const auto& a : h.args) {
        out += '\0';
        out += a;
    }
    return out;
}

std::optional<Handoff> decode_handoff_payload(const std::string& payload) {
    if (payload.empty() || payload[0] != '\0') return std::nullopt;
    std::vector<std::string> parts;
    std::size_t i = 1;
    while (true) {
        std::size_t j = payload.find('\0', i);
        if (j == std::string::npos) {
            parts.push_back(payload.substr(i));
            break;
        }
        parts.push_back(payload.substr(i, j - i));
        i = j + 1;
    }
    Handoff h;
    // The loop stores a part before it ends, so parts[0] exists: a payload of one NUL gives an
    // empty directory and no arguments.
    h.cwd = std::move(parts[0]);
    h.args.assign(parts.begin() + 1, parts.end());
    return h;
}

namespace {
void put_u32(std::string& out, std::uint32_t v) {
    // Low byte first, whatever the machine's own order: 1543 is written as 07 06 00 00.
    for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
}
std::uint32_t get_u32(const unsigned char* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}
}  // namespace

std::string encode_handoff_frame(const Handoff& h) {
    const std::string payload = encode_handoff_payload(h);
    std::string out;
    put_u32(out, kHandoffKind);
    put_u32(out, static_cast<std::uint32_t>(payload.size()));
    return out + payload;
}

std::optional<std::uint32_t> decode_handoff_header(const unsigned char header[8]) {
    if (get_u32(header) != kHandoffKind) return std::nullopt;
    const std::uint32_t len = get_u32(header + 4);
    // Even an empty hand-over has its leading NUL, so a length of 0 is refused.
    if (len == 0 || len > kHandoffMaxPayload) return std::nullopt;
    return len;
}

HandoffReader::State HandoffReader::feed(std::string_view bytes) {
    // Done and Refused are final; later bytes change nothing.
    if (state_ != State::Reading) return state_;
    if (header_.size() < 8) {
        // The header may arrive in pieces: with 5 bytes held, at most 3 more are taken and the
        // rest is left for the payload.
        const std::size_t take = std::min(bytes.size(), 8 - header_.size());
        header_.append(bytes.substr(0, take));
        bytes.remove_prefix(take);
        if (header_.size() < 8) return state_;
        const auto len =
            decode_handoff_header(reinterpret_cast<const unsigned char*>(header_.data()));
        if (!len) return state_ = State::Refused;
        length_ = *len;
    }
    payload_.append(bytes.substr(0, length_ - payload_.size()));
    if (payload_.size() < length_) return state_;
    handoff_ = decode_handoff_payload(payload_);
    // The raw bytes are no longer needed once decoded, so held() falls back to the 8 header bytes.
    payload_ = {};
    return state_ = handoff_ ? State::Done : State::Refused;
}

}  // namespace shell
