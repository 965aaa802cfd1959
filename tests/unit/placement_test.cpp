#include "core/placement.hpp"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

TEST(MaximisedMemory, MaximisesAgainOnlyWhenSizeAndPlaceComeBack) {
    const shell::Rect maximised{0, 28, 1280, 996};
    struct Case {
        const char* name;
        std::vector<std::pair<char, shell::Rect>> steps;  // 's' size, 'p' position
        bool maximise;
    };
    const std::vector<Case> cases = {
        {"restore puts back both", {{'s', maximised}, {'p', maximised}}, true},
        {"pop-up placements in between",
         {{'s', {0, 0, 372, 400}}, {'p', {908, 16, 0, 0}}, {'s', maximised}, {'p', maximised}},
         true},
        {"place back, other size", {{'s', {0, 0, 1280, 900}}, {'p', maximised}}, false},
        {"size back, other place", {{'s', maximised}, {'p', {5, 28, 0, 0}}}, false},
        {"size back, then another size",
         {{'s', maximised}, {'s', {0, 0, 372, 400}}, {'p', maximised}},
         false},
    };
    for (const auto& c : cases) {
        shell::MaximisedMemory m;
        m.left(maximised);
        bool again = false;
        for (const auto& [kind, r] : c.steps) {
            if (kind == 's')
                m.size_set(r.width, r.height);
            else
                again = m.position_set(r.x, r.y);
        }
        EXPECT_EQ(again, c.maximise) << c.name;
    }
    shell::MaximisedMemory spent;
    spent.left(maximised);
    spent.size_set(1280, 996);
    EXPECT_TRUE(spent.position_set(0, 28));
    spent.size_set(1280, 996);
    EXPECT_FALSE(spent.position_set(0, 28)) << "the memory is spent once used";
    shell::MaximisedMemory forgotten;
    forgotten.left(maximised);
    forgotten.forget();
    forgotten.size_set(1280, 996);
    EXPECT_FALSE(forgotten.position_set(0, 28)) << "the user changed the state since";
}
