#include <gtest/gtest.h>

#include "services/services.hpp"

TEST(Autostart, ExecLineQuotesTheProgramPath) {
    EXPECT_EQ(shell::desktop_exec_quote("/opt/pelliwig/bin/pelliwig"),
              "\"/opt/pelliwig/bin/pelliwig\"");
    EXPECT_EQ(shell::desktop_exec_quote("/home/a b/$x`\"\\"), "\"/home/a b/\\$x\\`\\\"\\\\\"");
    EXPECT_EQ(shell::desktop_exec_quote("/home/100%/pelliwig"), "\"/home/100%%/pelliwig\"");
}
