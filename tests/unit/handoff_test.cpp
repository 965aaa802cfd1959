#include "core/handoff.hpp"

#include <gtest/gtest.h>

TEST(Handoff, FramesWorkingDirectoryAndArgumentsEachAfterANul) {
    const shell::Handoff h{"/home/me", {"/usr/bin/pelliwig", "--background", "", "a b", "\xff"}};
    const auto payload = shell::encode_handoff_payload(h);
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
    unsigned char wrong_kind[8] = {0x06, 0x06, 0, 0, 4, 0, 0, 0};
    EXPECT_FALSE(shell::decode_handoff_header(wrong_kind));
    unsigned char too_big[8] = {0x07, 0x06, 0, 0, 0xff, 0xff, 0xff, 0x7f};
    EXPECT_FALSE(shell::decode_handoff_header(too_big));
    unsigned char empty[8] = {0x07, 0x06, 0, 0, 0, 0, 0, 0};
    EXPECT_FALSE(shell::decode_handoff_header(empty));
    // A launch at Linux's argument limit (6 MiB) still hands over.
    unsigned char at_arg_limit[8] = {0x07, 0x06, 0, 0, 0, 0, 0x60, 0};
    EXPECT_EQ(shell::decode_handoff_header(at_arg_limit), 6u << 20);
    EXPECT_FALSE(shell::decode_handoff_payload(""));
    EXPECT_FALSE(shell::decode_handoff_payload("no leading nul"));
    const auto only_cwd = shell::decode_handoff_payload(std::string("\0/tmp", 5));
    ASSERT_TRUE(only_cwd);
    EXPECT_TRUE(only_cwd->args.empty());
}
