#include "core/placement.hpp"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

TEST(PlacementMemory, SpentOnlyWhenSizeAndPlaceComeBack) {
    const shell::Rect maximised{0, 28, 1280, 996};
    struct Case {
        const char* name;
        std::vector<std::pair<char, shell::Rect>> steps;  // 's' size, 'p' position
        bool spent;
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
    for (const bool was_maximised : {true, false}) {
        for (const auto& c : cases) {
            shell::PlacementMemory m;
            m.changing({maximised, was_maximised});
            std::optional<shell::Placement> back;
            for (const auto& [kind, r] : c.steps) {
                if (kind == 's')
                    m.size_set(r.width, r.height);
                else
                    back = m.position_set(r.x, r.y);
            }
            EXPECT_EQ(back.has_value(), c.spent) << c.name;
            if (back) {
                EXPECT_EQ(*back, (shell::Placement{maximised, was_maximised})) << c.name;
            }
            EXPECT_EQ(m.holds(), !c.spent) << c.name;
        }
    }
    shell::PlacementMemory spent;
    spent.changing({maximised, true});
    spent.size_set(1280, 996);
    EXPECT_TRUE(spent.position_set(0, 28));
    spent.size_set(1280, 996);
    EXPECT_FALSE(spent.position_set(0, 28)) << "the memory is spent once used";
    shell::PlacementMemory forgotten;
    forgotten.changing({maximised, true});
    forgotten.forget();
    forgotten.size_set(1280, 996);
    EXPECT_FALSE(forgotten.position_set(0, 28)) << "the user changed the state since";
}

TEST(PlacementMemory, KeepsTheFirstPlaceOfASeriesForAReplacedPage) {
    shell::PlacementMemory m;
    const shell::Placement before{{300, 120, 460, 780}, false};
    m.changing(before);
    m.size_set(372, 400);
    // The next card's pop-up, and its placements, while the first is still remembered.
    m.changing({{908, 16, 372, 400}, false});
    EXPECT_FALSE(m.position_set(908, 16));
    EXPECT_EQ(m.take(), before);
    EXPECT_EQ(m.take(), std::nullopt) << "put back once";
}

TEST(PlacementMemory, RemembersAWindowHiddenBeforeTheFirstChangeOfASeries) {
    const shell::Placement before{{300, 120, 460, 780}, false};
    shell::PlacementMemory m;
    EXPECT_FALSE(m.was_hidden()) << "nothing remembered";
    m.changing(before, true);
    // The next card's pop-up finds the window shown: the first reading stands.
    m.changing({{908, 16, 372, 400}, false}, false);
    EXPECT_TRUE(m.was_hidden());
    EXPECT_EQ(m.take(), before);
    EXPECT_FALSE(m.was_hidden()) << "spent with the place";

    m.changing(before, false);
    EXPECT_FALSE(m.was_hidden());
    m.size_set(460, 780);
    EXPECT_TRUE(m.position_set(300, 120)) << "the page's own restore";
    m.changing(before);
    EXPECT_FALSE(m.was_hidden()) << "a new series starts shown unless told";
}

TEST(PendingPlacement, AnswersWhatWasAskedUntilTheWindowShowsItOrItIsForgotten) {
    const shell::Rect popup{892, 16, 372, 528};
    const std::int64_t t0 = 1'000'000;
    shell::PendingPlacement pending;
    EXPECT_EQ(pending.over(popup, t0), popup) << "nothing asked";

    // The restore asks for the old size and place; GTK still reports the pop-up's.
    pending.size_asked(460, 780, t0);
    pending.position_asked(410, 122, t0);
    EXPECT_EQ(pending.over(popup, t0 + 1), (shell::Rect{410, 122, 460, 780}));
    // The window manager moved it first: the size is still on its way.
    pending.position_seen(410, 122);
    EXPECT_FALSE(pending.position_pending());
    EXPECT_EQ(pending.over({410, 122, 372, 528}, t0 + 2), (shell::Rect{410, 122, 460, 780}));
    pending.size_seen(372, 528);  // an earlier configure: not what was asked
    EXPECT_EQ(pending.over({410, 122, 372, 528}, t0 + 3), (shell::Rect{410, 122, 460, 780}));
    pending.size_seen(460, 780);
    // Spent: a later change of the person's own shows as GTK reports it.
    EXPECT_EQ(pending.over({410, 122, 500, 700}, t0 + 4), (shell::Rect{410, 122, 500, 700}));

    // A window manager that refuses an ask: after a while GTK's report stands again.
    pending.size_asked(460, 9000, t0);
    EXPECT_EQ(pending.over(popup, t0 + shell::PendingPlacement::kForgetAfterUs - 1).height, 9000);
    EXPECT_EQ(pending.over(popup, t0 + shell::PendingPlacement::kForgetAfterUs), popup);

    pending.size_asked(1, 1, t0);
    pending.position_asked(0, 0, t0);
    pending.clear();
    EXPECT_EQ(pending.over(popup, t0), popup);
}
