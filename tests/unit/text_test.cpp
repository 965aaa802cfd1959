#include "core/text.hpp"

#include <gtest/gtest.h>

TEST(DesktopText, DropsNulsAndMendsInvalidUtf8) {
    EXPECT_EQ(shell::desktop_text(std::string("a\0b", 3)), "ab");
    EXPECT_EQ(shell::desktop_text("Vozi says: \xe2\x9c\x93"), "Vozi says: \xe2\x9c\x93");
    // A lone surrogate as a page's JSON writer may encode it (CESU), and a stray byte.
    EXPECT_EQ(shell::desktop_text("x\xed\xa0\x80y"), "x\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbdy");
    EXPECT_EQ(shell::desktop_text("\xff"), "\xef\xbf\xbd");
    EXPECT_EQ(shell::desktop_text(""), "");
}
