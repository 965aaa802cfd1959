// The message a second launch hands to the running instance: kind 1543, then the working
// directory and each argument, each preceded by NUL. On the socket it travels as
// [u32 kind][u32 length][payload], little-endian; the receiver answers one byte.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace shell {

constexpr std::uint32_t kHandoffKind = 1543;
// Linux caps a launch's arguments and environment at 6 MiB together (3/4 of the 8 MiB stack
// limit); with the working directory every launch fits, and nothing larger is read.
constexpr std::size_t kHandoffMaxPayload = 8 << 20;

struct Handoff {
    std::string cwd;
    std::vector<std::string> args;  // raw bytes, as the launch got them
};

std::string encode_handoff_payload(const Handoff& h);
std::optional<Handoff> decode_handoff_payload(const std::string& payload);

std::string encode_handoff_frame(const Handoff& h);
// Reads the 8-byte header; nothing when the kind is wrong or the length too large.
std::optional<std::uint32_t> decode_handoff_header(const unsigned char header[8]);

}  // namespace shell
