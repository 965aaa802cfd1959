/*
 * Runs pattern and text pairs through the glob matcher: the whole text must match, case counts,
 * `*` takes any run of characters, even an empty one, and `?` takes exactly one.
 */
#include "core/glob.hpp"

#include <gtest/gtest.h>

TEST(Glob, MatchesWindowLabels) {
    struct Case {
        const char* pattern;
        const char* text;
        bool match;
    } cases[] = {{"main", "main", true},    {"main", "Main", false}, {"main", "main2", false},
                 {"m*", "main", true},      {"*", "", true},         {"ma?n", "main", true},
                 {"ma?n", "man", false},    {"*in", "main", true},   {"a*b*c", "axxbyc", true},
                 {"a*b*c", "axxbyd", false}};
    for (const auto& c : cases) {
        EXPECT_EQ(shell::Glob::compile(c.pattern)->matches(c.text), c.match)
            << c.pattern << " ~ " << c.text;
    }
}
