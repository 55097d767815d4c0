// Cursors and dbid lists: nested closes, callbacks, stepping order, and the
// input-dbid list of the error state.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/db/core/db__cursor.h"
#include "lib/db/core/db__dbid_list.h"
#include "lib/db/core/db__err.h"
#include "lib/ks/pfm.h"

namespace {

// Exercises cursors through a close callback that logs each cursor's int state here, and dbid
// lists by draining them into a vector with walk. The log is shared by the whole file and outlives
// a test, so a test that compares it has to clear it first. The list tests compare whole walks,
// closing 0 included, so a lost, extra or reordered entry shows up.
std::vector<int> closed;

void note_close(db_handle_t *, db__cursor_t **c) {
    closed.push_back(*db__cursor_state<int>(*c));
    EXPECT_GE(pfm_inhibit_count(), 1);  // closes run with raises held back
}

TEST(Cursor, NestedCursorsCloseInnermostFirstOnce) {
    closed.clear();
    db__cursor_t *outer = nullptr;
    // Points at the link to fill next: first outer, then the cursor_nested of the cursor just
    // made. Depth 1 is thus the outermost and 3 the innermost, which gives the close order 3, 2,
    // 1.
    db__cursor_t **at = &outer;
    for (int depth = 1; depth <= 3; ++depth) {
        *at = db__cursor_create(nullptr, nullptr);
        *db__cursor_state<int>(*at) = depth;
        (*at)->cursor_close_cb = note_close;
        at = &(*at)->cursor_nested;
    }
    db__cursor_close(nullptr, &outer);
    EXPECT_EQ(outer, nullptr);
    EXPECT_EQ(closed, (std::vector<int>{3, 2, 1}));
    db__cursor_close(nullptr, &outer);  // a null cursor: nothing
    EXPECT_EQ(closed.size(), 3u);
    EXPECT_EQ(pfm_inhibit_count(), 0);
}

TEST(Cursor, CreationSetsOwnerAndClearsLinks) {
    int owner_word = 0;
    db__cursor_t *c = db__cursor_create(nullptr, &owner_word);
    EXPECT_EQ(c->cursor_owner, &owner_word);
    EXPECT_EQ(c->cursor_nested, nullptr);
    EXPECT_EQ(c->cursor_close_cb, nullptr);
    struct state { uint64_t addr; int32_t last; char key[64]; };
    db__cursor_state<state>(c)->last = 9;
    db__cursor_close(nullptr, &c);
    EXPECT_EQ(c, nullptr);
}

std::vector<tbs_dbid_t> walk(db__dbid_list_t *l) {
    std::vector<tbs_dbid_t> out;
    db__dbid_list_t *pos = nullptr;
    // The body runs before the test because an empty list still answers one call, with 0. For 5,
    // 7, 9 added, the calls give 9, 7, 5 and then 0, which is stored too as pos turns null.
    do out.push_back(db__dbid_list_next_dbid(l, &pos));
    while (pos);
    return out;
}

TEST(DbidList, StepsNewestFirstThenZero) {
    struct row { std::vector<tbs_dbid_t> added, stepped; };
    const row rows[] = {{{}, {0}}, {{5}, {5, 0}}, {{5, 7, 9}, {9, 7, 5, 0}}, {{4, 4}, {4, 4, 0}}};
    for (const row &r : rows) {
        db__dbid_list_t *l = db__dbid_list_create_list();
        for (tbs_dbid_t d : r.added) db__dbid_list_add_dbid(l, d);
        EXPECT_EQ(walk(l), r.stepped);
        db__dbid_list_free_list(&l);
        EXPECT_EQ(l, nullptr);
    }
    db__dbid_list_t *none = nullptr;
    db__dbid_list_free_list(&none);
}

TEST(DbidList, InputListIsClearedAtEachCall) {
    db__err_init_call();
    // The 0 among the three inputs is not stored: kept, it would make the walk 7, 0, 5, 0.
    db__err_input_dbids(3, 5u, 0u, 7u);
    EXPECT_EQ(walk(db__err_input_list()), (std::vector<tbs_dbid_t>{7, 5, 0}));
    db__dbid_list_t *kept = db__err_input_list();
    db__err_input_dbids(0);
    db__err_init_call();
    EXPECT_EQ(db__err_input_list(), kept);  // one list, emptied in place
    EXPECT_EQ(walk(db__err_input_list()), (std::vector<tbs_dbid_t>{0}));
    EXPECT_EQ(errno, 0);
}

}  // namespace
