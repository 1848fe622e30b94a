/*
 * Gives the catalogue tests an in-memory SongListView and a gtest fixture. Before each test the
 * fixture starts the sample service and points the hosts at it; after each test it forgets them.
 * MemoryListView keeps cell texts and tick marks in two parallel vectors, which insert_row and
 * delete_all_rows keep the same length.
 */
#pragma once
// What the catalogue's tests share: the sample service on loopback with the three host variables
// pointing at it, and a song list kept in memory.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <array>
#include <string>
#include <vector>

#include "catalogue/song_list_view.h"
#include "extract/text.h"
#include "sampleservice/sample_service.h"
#include "tests/support/sample_hosts.h"

namespace melkora {

class MemoryListView : public SongListView {
public:
    using Row = std::array<Text, k_column_count>;

    int row_count() const override { return static_cast<int>(rows_.size()); }
    // Appends an empty, unticked row and returns its index, which equals the old row count.
    int insert_row() override {
        rows_.emplace_back();
        ticked_.push_back(false);
        return row_count() - 1;
    }
    void delete_all_rows() override {
        rows_.clear();
        ticked_.clear();
    }
    // at() throws std::out_of_range for a bad row or column. A negative int cast to size_t becomes
    // huge, so it throws too.
    Text cell_text(int row, int column) const override { return rows_.at(index(row)).at(index(column)); }
    void set_cell_text(int row, int column, const Text& text) override { rows_.at(index(row)).at(index(column)) = text; }
    bool is_ticked(int row) const override { return ticked_.at(index(row)); }
    void set_ticked(int row, bool ticked) override { ticked_.at(index(row)) = ticked; }
    // Scrolling and focus have nothing to act on in memory, so these do nothing.
    void ensure_visible(int) override {}
    int current_selection() const override { return selection_; }
    void set_current_selection(int row) override { selection_ = row; }
    void set_focus() override {}

    const std::vector<Row>& rows() const { return rows_; }

private:
    static std::size_t index(int value) { return static_cast<std::size_t>(value); }

    std::vector<Row> rows_;
    std::vector<bool> ticked_;
    // -1 means no row is selected. set_current_selection stores any value without checking it.
    int selection_ = -1;
};

class CatalogueFixture : public testing::Test {
protected:
    void SetUp() override {
        // ASSERT_TRUE in SetUp stops the test when the service fails to start, before any host is
        // changed.
        ASSERT_TRUE(service_.start());
        test::point_hosts_at(service_.host_port());
    }
    void TearDown() override { test::forget_hosts(); }

    // Let a test re-point the hosts, for example at a closed port so that requests fail. TearDown
    // still forgets them afterwards.
    static void point_hosts_at(const std::string& host_port) { test::point_hosts_at(host_port); }
    static std::string closed_host_port() { return test::closed_host_port(); }

    // A list that an earlier load left, which failed loads must keep.
    static void fill_with_old_rows(MemoryListView& view) {
        // Fills the name column with "old 0", "old 1" and "old 2".
        for (int k = 0; k < 3; ++k) view.set_cell_text(view.insert_row(), k_column_name, "old " + std::to_string(k));
    }

    sample::SampleService service_;
};

}  // namespace melkora
