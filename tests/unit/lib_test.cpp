/*
 * Checks when a launch keeps its window hidden: one argument, at any position, must equal
 * `--background` byte for byte. Other case, a missing dash, extra characters or a cut-off word do
 * not count, and neighbours that are not valid UTF-8 do not disturb the search.
 */
#include "lib.hpp"

#include <gtest/gtest.h>

using namespace pelliwig;

TEST(Background, OnlyTheExactArgumentKeepsTheWindowHidden) {
    struct Case {
        std::vector<std::string> args;
        bool hidden;
    } cases[] = {
        {{"/usr/bin/pelliwig"}, false},
        {{"/usr/bin/pelliwig", "--background"}, true},
        {{"/usr/bin/pelliwig", "a", "--background", "b"}, true},
        {{"--background"}, true},  // the program's path counts like any other argument
        {{"/usr/bin/pelliwig", "--Background"}, false},
        {{"/usr/bin/pelliwig", "--BACKGROUND"}, false},
        {{"/usr/bin/pelliwig", "--background=1"}, false},
        {{"/usr/bin/pelliwig", "--background "}, false},
        {{"/usr/bin/pelliwig", "-background"}, false},
        {{"/usr/bin/pelliwig", "background"}, false},
        {{"/usr/bin/pelliwig", "--backgroun"}, false},
        {{"/usr/bin/pelliwig", std::string("--background\0x", 14)}, false},
        {{"/usr/bin/pelliwig", "\xff\xfe", "--background"}, true},
        {{"/usr/bin/pelliwig", "--background", "\xc3("}, true},
        {{"/usr/bin/pelliwig", "\xff--background"}, false},
        {{"/usr/bin/pelliwig", "--background\xff"}, false},
    };
    // The case with 14 bytes has a NUL after the flag, so a comparison that stopped at the NUL
    // would wrongly accept it.
    for (const auto& c : cases) {
        EXPECT_EQ(started_in_background(c.args), c.hidden) << ::testing::PrintToString(c.args);
    }
}
