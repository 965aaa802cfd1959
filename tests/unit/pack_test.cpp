/*
 * Checks the quoted, base64 SHA-256 text the packer makes for a script.
 */
#include "pack.hpp"

#include <gtest/gtest.h>

namespace {
std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }
}  // namespace

TEST(ScriptHash, IsSha256InBase64AndFollowsEveryByte) {
    // SHA-256 of the empty input, a known value.
    EXPECT_EQ(pack::script_hash({}), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
    auto script = bytes("document.documentElement.dataset.ready = \"1\";\n");
    const auto h = pack::script_hash(script);
    // 32 hash bytes make 44 base64 characters; `sha256-` and the two quotes add 9.
    EXPECT_EQ(h.size(), 53u);
    script[10] ^= 1;
    EXPECT_NE(pack::script_hash(script), h);
}
