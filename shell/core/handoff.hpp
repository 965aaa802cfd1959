// The message a second launch hands to the running instance: kind 1543, then the working
// directory and each argument, each preceded by NUL. On the socket it travels as
// [u32 kind][u32 length][payload], little-endian; the receiver answers one byte.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

constexpr std::uint32_t kHandoffKind = 1543;
// Linux caps a launch's arguments and environment at 6 MiB together, whatever the stack limit;
// with the working directory (at most a page) every launch fits, and nothing larger is read.
constexpr std::size_t kHandoffMaxPayload = (6 << 20) + 4096 + 1;

struct Handoff {
    std::string cwd;
    std::vector<std::string> args;  // raw bytes, as the launch got them
};

std::string encode_handoff_payload(const Handoff& h);
std::optional<Handoff> decode_handoff_payload(const std::string& payload);

std::string encode_handoff_frame(const Handoff& h);
// Reads the 8-byte header; nothing when the kind is wrong or the length too large.
std::optional<std::uint32_t> decode_handoff_header(const unsigned char header[8]);

// One frame read as its bytes arrive: what it holds grows with what was sent, never with the
// length a header claims.
class HandoffReader {
  public:
    enum class State { Reading, Done, Refused };
    // Takes the next bytes; bytes after a whole frame are ignored.
    State feed(std::string_view bytes);
    State state() const { return state_; }
    // The hand-over, once Done.
    const std::optional<Handoff>& handoff() const { return handoff_; }
    std::size_t held() const { return header_.size() + payload_.size(); }

  private:
    State state_ = State::Reading;
    std::string header_;
    std::uint32_t length_ = 0;
    std::string payload_;
    std::optional<Handoff> handoff_;
};

}  // namespace shell
