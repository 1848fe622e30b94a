// The run of songs: which row follows under each loop mode and with shuffle, rows that cannot
// play, and what ends a run.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "tests/web/case_name.h"

#include "player/play_order.h"

namespace melkora {
namespace {

// What a case does to the order, one step after the other; `row` is the row a step names or,
// for `ended` and `asked`, the row next_row must give (-1: none).
enum class Op { start, skip, stop, replace, shuffle_on, shuffle_off, ended, asked };

struct Step {
    Op op;
    int row = -1;
};

// Shuffled picks take the lowest row not yet played, so a case can name them.
struct OrderCase {
    const char* name;
    LoopMode mode;
    bool shuffle;
    int rows;
    std::vector<Step> steps;
};

std::string describe(const Step& step, std::size_t at) {
    return "step " + std::to_string(at) + " op " + std::to_string(static_cast<int>(step.op));
}

class PlayOrderSteps : public testing::TestWithParam<OrderCase> {};

TEST_P(PlayOrderSteps, GiveTheNextRowAsTheModeSays) {
    const OrderCase& c = GetParam();
    PlayOrder order([](std::size_t) { return std::size_t(0); });
    order.set_loop_mode(c.mode);
    order.set_shuffle(c.shuffle);
    for (std::size_t k = 0; k < c.steps.size(); ++k) {
        const Step& step = c.steps[k];
        switch (step.op) {
            case Op::start: order.song_started(step.row); break;
            case Op::skip: order.row_skipped(step.row); break;
            case Op::stop: order.end_run(); break;
            case Op::replace: order.list_replaced(); break;
            case Op::shuffle_on: order.set_shuffle(true); break;
            case Op::shuffle_off: order.set_shuffle(false); break;
            case Op::ended:
            case Op::asked: {
                const NextReason reason = step.op == Op::ended ? NextReason::song_ended : NextReason::asked;
                if (reason == NextReason::asked) {
                    EXPECT_EQ(order.can_go_next(c.rows), step.row >= 0) << describe(step, k);
                }
                EXPECT_EQ(order.next_row(reason, c.rows).value_or(-1), step.row) << describe(step, k);
                break;
            }
        }
    }
}

using enum LoopMode;

const OrderCase k_order_cases[] = {
        // None without shuffle is the old player: the end of a song ends everything; Next goes
        // down the list and stops at its end, and with no song yet starts the first row.
        OrderCase{"NoneEndsAtTheSongsEnd", none, false, 3, {{Op::start, 0}, {Op::ended, -1}}},
        OrderCase{"NoneNextGoesDownAndStops", none, false, 3,
                  {{Op::asked, 0}, {Op::start, 1}, {Op::asked, 2}, {Op::start, 2}, {Op::asked, -1}}},
        OrderCase{"PlaylistWrapsAfterTheLastRow", playlist, false, 3,
                  {{Op::start, 0}, {Op::ended, 1}, {Op::start, 1}, {Op::ended, 2}, {Op::start, 2}, {Op::ended, 0}}},
        OrderCase{"PlaylistNextWraps", playlist, false, 2, {{Op::start, 1}, {Op::asked, 0}}},
        OrderCase{"TrackRepeatsTheSong", track, false, 3, {{Op::start, 1}, {Op::ended, 1}, {Op::start, 1}, {Op::ended, 1}}},
        // The user's Next leaves the song repeated until then.
        OrderCase{"TrackNextMovesOn", track, false, 3, {{Op::start, 2}, {Op::asked, 0}}},
        // A row that cannot play is passed over, in Track mode too, and the one after it plays.
        OrderCase{"PlaylistPassesOverAnUnusableRow", playlist, false, 3,
                  {{Op::start, 0}, {Op::skip, 1}, {Op::ended, 2}, {Op::start, 2}, {Op::ended, 0}}},
        OrderCase{"TrackPassesOverAnUnusableRow", track, false, 3, {{Op::start, 1}, {Op::skip, 1}, {Op::ended, 2}}},
        // Nothing plays: one round, then the run ends instead of spinning.
        OrderCase{"ARoundOfUnusableRowsEndsTheRun", playlist, false, 3,
                  {{Op::start, 0}, {Op::skip, 1}, {Op::skip, 2}, {Op::ended, 0}, {Op::skip, 0}, {Op::ended, -1}}},
        OrderCase{"AShuffledRoundOfUnusableRowsEndsTheRun", playlist, true, 2,
                  {{Op::start, 0}, {Op::skip, 1}, {Op::skip, 0}, {Op::ended, -1}, {Op::asked, 1}}},
        // Stop, a new list: the song's end starts nothing; a song started again resumes the run.
        OrderCase{"AStopEndsTheRun", playlist, false, 3, {{Op::start, 0}, {Op::stop}, {Op::ended, -1}, {Op::start, 2}, {Op::ended, 0}}},
        // Next after a stop starts a run: a row it reaches that cannot play is passed over.
        OrderCase{"NextAfterAStopStartsARun", playlist, false, 3, {{Op::start, 0}, {Op::stop}, {Op::asked, 1}, {Op::skip, 1}, {Op::ended, 2}}},
        OrderCase{"ANewListEndsTheRunAndStartsFromTheTop", playlist, false, 3,
                  {{Op::start, 1}, {Op::replace}, {Op::ended, -1}, {Op::asked, 0}}},
        OrderCase{"NoRowsNoNext", playlist, true, 0, {{Op::start, 0}, {Op::ended, -1}, {Op::asked, -1}}},
        // Shuffle: every row once; the first picked is the lowest not yet played here.
        OrderCase{"ShuffleNonePlaysEachRowOnceThenStops", none, true, 3,
                  {{Op::start, 1}, {Op::ended, 0}, {Op::start, 0}, {Op::ended, 2}, {Op::start, 2}, {Op::ended, -1}, {Op::asked, -1}}},
        // A new round starts with a row other than the one that just played.
        OrderCase{"ShufflePlaylistBeginsANewRound", playlist, true, 2,
                  {{Op::start, 0}, {Op::ended, 1}, {Op::start, 1}, {Op::ended, 0}, {Op::start, 0}, {Op::ended, 1}}},
        OrderCase{"ShuffleRoundOfOneRowRepeatsIt", playlist, true, 1, {{Op::start, 0}, {Op::ended, 0}}},
        OrderCase{"ShuffleTrackRepeatsButNextShuffles", track, true, 3, {{Op::start, 0}, {Op::ended, 0}, {Op::asked, 1}}},
        // Switching shuffle on starts a round in which the playing song counts as played; a new
        // list starts one as well.
        OrderCase{"ShuffleSwitchedOnCountsThePlayingSong", none, false, 2,
                  {{Op::start, 0}, {Op::start, 1}, {Op::shuffle_on}, {Op::ended, 0}, {Op::start, 0}, {Op::ended, -1}}},
        OrderCase{"ShuffleSwitchedOffAndOnAgainForgetsTheRound", none, true, 2,
                  {{Op::start, 0}, {Op::start, 1}, {Op::shuffle_off}, {Op::stop}, {Op::shuffle_on}, {Op::start, 1},
                   {Op::ended, 0}}},
        OrderCase{"ANewListStartsANewShuffleRound", none, true, 2,
                  {{Op::start, 0}, {Op::start, 1}, {Op::replace}, {Op::start, 1}, {Op::ended, 0}}},
};

INSTANTIATE_TEST_SUITE_P(Cases, PlayOrderSteps, testing::ValuesIn(k_order_cases), test::CaseName{});

// With real random picks: every round plays each row once, and a round never starts with the
// song that ended the one before.
TEST(PlayOrderShuffle, EveryRowOncePerRoundAtRandom) {
    constexpr int rows = 7;
    for (int trial = 0; trial < 50; ++trial) {
        PlayOrder order;
        order.set_loop_mode(LoopMode::playlist);
        order.set_shuffle(true);
        order.song_started(3);
        std::set<int> round{3};
        int last = 3;
        for (int song = 1; song < rows * 3; ++song) {
            const std::optional<int> next = order.next_row(NextReason::song_ended, rows);
            ASSERT_TRUE(next.has_value());
            ASSERT_GE(*next, 0);
            ASSERT_LT(*next, rows);
            if (song % rows == 0) {
                ASSERT_EQ(round.size(), std::size_t(rows));
                round.clear();
                ASSERT_NE(*next, last);
            }
            ASSERT_TRUE(round.insert(*next).second) << "row " << *next << " twice in a round";
            order.song_started(*next);
            last = *next;
        }
    }
}

}  // namespace
}  // namespace melkora
