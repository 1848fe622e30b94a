#include "player/play_order.h"

#include <memory>
#include <random>
#include <utility>

namespace melkora {

namespace {

PlayOrder::Pick random_pick() {
    auto engine = std::make_shared<std::mt19937>(std::random_device{}());
    return [engine](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(*engine); };
}

}  // namespace

PlayOrder::PlayOrder() : pick_(random_pick()) {}

PlayOrder::PlayOrder(Pick pick) : pick_(std::move(pick)) {}

void PlayOrder::set_shuffle(bool on) {
    if (on && !shuffle_) {
        played_.clear();
        if (run_active_ && skipped_in_a_row_ == 0) mark_played(at_);
    }
    shuffle_ = on;
}

void PlayOrder::song_started(int row) {
    run_active_ = true;
    at_ = row;
    skipped_in_a_row_ = 0;
    mark_played(row);
}

void PlayOrder::row_skipped(int row) {
    at_ = row;
    ++skipped_in_a_row_;
    mark_played(row);
}

void PlayOrder::list_replaced() {
    run_active_ = false;
    at_ = -1;
    skipped_in_a_row_ = 0;
    played_.clear();
}

bool PlayOrder::played(int row) const {
    return row >= 0 && static_cast<std::size_t>(row) < played_.size() && played_[static_cast<std::size_t>(row)];
}

void PlayOrder::mark_played(int row) {
    if (row < 0) return;
    if (static_cast<std::size_t>(row) >= played_.size()) played_.resize(static_cast<std::size_t>(row) + 1, false);
    played_[static_cast<std::size_t>(row)] = true;
}

std::optional<int> PlayOrder::next_row(NextReason reason, int row_count) {
    if (row_count <= 0) return std::nullopt;
    if (reason == NextReason::asked) {
        // The user's own Next is a fresh try, however many rows the run passed over.
        skipped_in_a_row_ = 0;
    } else if (!run_active_ || skipped_in_a_row_ >= row_count) {
        return std::nullopt;
    }
    // A song that played starts again; one that could not play is passed over as in a list.
    if (reason == NextReason::song_ended && loop_mode_ == LoopMode::track && skipped_in_a_row_ == 0 && at_ >= 0 &&
        at_ < row_count)
        return at_;
    const std::optional<int> next = shuffle_ ? next_shuffled(row_count) : next_in_order(reason, row_count);
    // The user's Next starts a run even after a stop: the rows after it follow as the mode says.
    if (next && reason == NextReason::asked) run_active_ = true;
    return next;
}

std::optional<int> PlayOrder::next_in_order(NextReason reason, int row_count) const {
    if (loop_mode_ == LoopMode::none && reason == NextReason::song_ended) return std::nullopt;
    const int next = at_ + 1;
    if (next < row_count) return next;
    if (loop_mode_ == LoopMode::none) return std::nullopt;
    return 0;
}

std::optional<int> PlayOrder::next_shuffled(int row_count) {
    std::vector<int> unplayed;
    for (int row = 0; row < row_count; ++row) {
        if (!played(row)) unplayed.push_back(row);
    }
    if (unplayed.empty()) {
        if (loop_mode_ == LoopMode::none) return std::nullopt;
        // A new round; its first song is not the one that just ended, unless it is the only row.
        played_.clear();
        for (int row = 0; row < row_count; ++row) {
            if (row != at_ || row_count == 1) unplayed.push_back(row);
        }
    }
    const std::size_t k = pick_(unplayed.size());
    return unplayed[k < unplayed.size() ? k : unplayed.size() - 1];
}

bool PlayOrder::can_go_next(int row_count) const {
    if (row_count <= 0) return false;
    if (loop_mode_ != LoopMode::none) return true;
    if (!shuffle_) return at_ + 1 < row_count;
    for (int row = 0; row < row_count; ++row) {
        if (!played(row)) return true;
    }
    return false;
}

}  // namespace melkora
