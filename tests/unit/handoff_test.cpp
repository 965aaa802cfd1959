/*
 * Checks the message by which one launch passes its working directory and arguments to another. A
 * frame is an 8-byte header, holding a kind and a payload length, followed by a payload with a NUL
 * before each string. The encoders and decoders are tried first on whole messages, then
 * `HandoffReader` is fed the same frames in pieces and must end up reading, done or refused.
 */
#include "core/handoff.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(Handoff, FramesWorkingDirectoryAndArgumentsEachAfterANul) {
    // The empty argument, the one with a space and the byte that is not UTF-8 must all come back
    // unchanged.
    const shell::Handoff h{"/home/me", {"/usr/bin/pelliwig", "--background", "", "a b", "\xff"}};
    const auto payload = shell::encode_handoff_payload(h);
    // The length is given because the literal holds NULs: 1 + 8 for the directory, then 18, 13, 1,
    // 4 and 2 for the arguments with their NULs, 47 in all.
    EXPECT_EQ(payload, std::string("\0/home/me\0/usr/bin/pelliwig\0--background\0\0a b\0\xff", 47));
    const auto back = shell::decode_handoff_payload(payload);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->cwd, h.cwd);
    EXPECT_EQ(back->args, h.args);

    const auto frame = shell::encode_handoff_frame(h);
    const auto* header = reinterpret_cast<const unsigned char*>(frame.data());
    EXPECT_EQ(shell::decode_handoff_header(header), payload.size());
    EXPECT_EQ(frame.substr(8), payload);
}

TEST(Handoff, RefusesForeignOrOversizedMessages) {
    // Only the first byte is wrong here; the length of 4 would be acceptable.
    unsigned char wrong_kind[8] = {0x06, 0x06, 0, 0, 4, 0, 0, 0};
    EXPECT_FALSE(shell::decode_handoff_header(wrong_kind));
    // The length is little-endian, so this claims 0x7fffffff bytes.
    unsigned char too_big[8] = {0x07, 0x06, 0, 0, 0xff, 0xff, 0xff, 0x7f};
    EXPECT_FALSE(shell::decode_handoff_header(too_big));
    unsigned char empty[8] = {0x07, 0x06, 0, 0, 0, 0, 0, 0};
    EXPECT_FALSE(shell::decode_handoff_header(empty));
    // A launch at Linux's argument limit (6 MiB) still hands over.
    unsigned char at_arg_limit[8] = {0x07, 0x06, 0, 0, 0, 0, 0x60, 0};
    EXPECT_EQ(shell::decode_handoff_header(at_arg_limit), 6u << 20);
    // 0x602000 is 6 MiB plus 8 KiB, just beyond what the limit leaves room for.
    unsigned char past_arg_limit[8] = {0x07, 0x06, 0, 0, 0, 0x20, 0x60, 0};
    EXPECT_FALSE(shell::decode_handoff_header(past_arg_limit));
    EXPECT_FALSE(shell::decode_handoff_payload(""));
    EXPECT_FALSE(shell::decode_handoff_payload("no leading nul"));
    const auto only_cwd = shell::decode_handoff_payload(std::string("\0/tmp", 5));
    ASSERT_TRUE(only_cwd);
    EXPECT_TRUE(only_cwd->args.empty());
}

TEST(HandoffReader, TakesAFrameAsItsBytesArrive) {
    using State = shell::HandoffReader::State;
    const std::string frame = shell::encode_handoff_frame({"/home/me", {"pelliwig", "--x"}});
    struct Case {
        const char* name;
        std::vector<std::string> parts;
        State end;
    };
    std::string claims_max(8, '\0');
    claims_max[0] = 0x07, claims_max[1] = 0x06;
    const std::uint32_t max = shell::kHandoffMaxPayload;
    // Writes the length low byte first, as the header holds it.
    for (int i = 0; i < 4; ++i) claims_max[4 + i] = static_cast<char>((max >> (8 * i)) & 0xff);
    std::string over_max = claims_max;
    // Adds one without a carry, so it exceeds the maximum only while that maximum's low byte is
    // not 0xff.
    over_max[4] = static_cast<char>(over_max[4] + 1);
    const std::vector<Case> cases = {
        {"all at once", {frame}, State::Done},
        {"a byte at a time", {}, State::Done},
        {"split inside the header", {frame.substr(0, 3), frame.substr(3)}, State::Done},
        {"bytes after the frame", {frame + "junk"}, State::Done},
        {"cut short", {frame.substr(0, frame.size() - 1)}, State::Reading},
        {"foreign kind", {std::string("\x08\x06\0\0\x01\0\0\0\0", 9)}, State::Refused},
        {"longer than a command line can be", {over_max}, State::Refused},
        {"no NUL before the working directory",
         {std::string("\x07\x06\0\0\x01\0\0\0x", 9)},
         State::Refused},
        // Only what arrived is held, whatever length the header claims.
        {"a header claiming the most, then little",
         {claims_max, std::string(100, '\0')},
         State::Reading},
    };
    for (auto c : cases) {
        // An empty list of parts stands for the whole frame cut into single bytes.
        if (c.parts.empty()) {
            for (char ch : frame) c.parts.emplace_back(1, ch);
        }
        shell::HandoffReader r;
        for (const auto& part : c.parts) r.feed(part);
        EXPECT_EQ(r.state(), c.end) << c.name;
        if (c.end == State::Done) {
            ASSERT_TRUE(r.handoff()) << c.name;
            EXPECT_EQ(r.handoff()->cwd, "/home/me") << c.name;
            EXPECT_EQ(r.handoff()->args, (std::vector<std::string>{"pelliwig", "--x"})) << c.name;
        }
        if (c.end == State::Reading) {
            // 108 is the 8 header bytes plus the 100 that follow in the largest unfinished case.
            EXPECT_LE(r.held(), 108u) << c.name;
        }
    }
}
