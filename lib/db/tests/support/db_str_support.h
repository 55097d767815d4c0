// Test support of the string table: the string file of a test database
// (opened when the database did not open it, with the free piece a new
// database starts with), transactions that end the way the database calls
// end them, and direct looks at STRING and STRING_FREE records.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "lib/db/core/db__str.h"
#include "lib/db/engine/dbe_key.h"
#include "lib/db/engine/dbe_record.h"
#include "lib/db/engine/dbe_trx.h"
#include "lib/db/tests/support/db_fixture.h"

namespace db_test {

struct str_piece {
    int64_t length, offset;
    bool operator==(const str_piece &) const = default;
};
inline void PrintTo(const str_piece &p, std::ostream *os) {
    *os << "{" << p.length << " at " << p.offset << "}";
}

// Two different texts of the prefix's length + 2 with the same
// db__misc_hash, differing only in their last two bytes.
std::pair<std::string, std::string> colliding_pair(const std::string &prefix);

class str_file {
public:
    // Gives a database without STRING_FREE records the piece {all, 0} and
    // opens its string file unless h has it open.
    void attach(db_handle_t *h);
    // Closes the string file (the descriptor becomes -1).
    void detach();

    // A transaction, and its end: before a commit the queued tails go back
    // to the free space and the file is synced; an abandoned one drops them.
    void begin();
    void commit(bool ok);
    // Runs body as one database call; its result and what it printed on
    // standard error.
    int run(const std::function<void()> &body, std::string *err = nullptr);
    // Runs body as a call in a transaction of its own and commits it (an
    // abandoned one when body fails).
    int committed(const std::function<void()> &body) {
        begin();
        int r = run(body);
        commit(r == 0);
        return r;
    }

    int64_t file_size() const;
    bool is_string(db__str_id_t id);

    template <class S>
    typename S::STRING_t record(db__str_id_t id) {
        typename S::STRING_t r{};
        db_address a = id;
        EXPECT_EQ(d_set_current_address(&a, task(), -1), 0);
        EXPECT_EQ(d_read_record(&r, task(), -1), 0);
        return r;
    }
    template <class S>
    int count() {
        int n = 0;
        for (int32_t st = d_first_of_type(S::STRING, task(), -1); st == 0; st = d_next_of_type(task(), -1)) ++n;
        return n;
    }
    // Every STRING_FREE record by offset.
    template <class S>
    std::vector<str_piece> free_space() {
        std::vector<str_piece> out;
        for (int32_t st = d_first_of_type(S::STRING_FREE, task(), -1); st == 0;
             st = d_next_of_type(task(), -1)) {
            typename S::STRING_FREE_t p{};
            EXPECT_EQ(d_read_record(&p, task(), -1), 0);
            out.push_back({p.length, p.offset});
        }
        std::sort(out.begin(), out.end(), [](auto &a, auto &b) { return a.offset < b.offset; });
        return out;
    }
    // Replaces every STRING_FREE record by ps, committed.
    template <class S>
    void set_free_space(const std::vector<str_piece> &ps) {
        ASSERT_EQ(d_begin_trans("str-test", task()), 0);
        while (d_first_of_type(S::STRING_FREE, task(), -1) == 0) ASSERT_EQ(d_delete_record(task(), -1), 0);
        for (const str_piece &p : ps) {
            using piece_t = decltype(typename S::STRING_FREE_t{}.length);
            typename S::STRING_FREE_t r{piece_t(p.length), piece_t(p.offset)};
            ASSERT_EQ(d_create_record(S::STRING_FREE, &r, task(), -1), 0);
        }
        ASSERT_EQ(d_commit_trans(task()), 0);
    }
    template <class S>
    db__str_id_t first_piece_address() {
        db_address a = 0;
        EXPECT_EQ(d_first_of_type(S::STRING_FREE, task(), -1), 0);
        EXPECT_EQ(d_get_current_address(&a, task(), -1), 0);
        return a;
    }
    // Stored damage: a STRING record's length and tail offset rewritten.
    template <class S>
    void rewrite(db__str_id_t id, int32_t length, int64_t tail_offset) {
        typename S::STRING_t r = record<S>(id);
        r.length = length;
        r.tail_offset = tail_offset;
        write<S>(id, r);
    }
    template <class S>
    void set_use_count(db__str_id_t id, int32_t n) {
        typename S::STRING_t r = record<S>(id);
        r.use_count = n;
        write<S>(id, r);
    }

private:
    template <class S>
    void write(db__str_id_t id, const typename S::STRING_t &r) {
        ASSERT_EQ(d_begin_trans("str-test", task()), 0);
        db_address a = id;
        ASSERT_EQ(d_set_current_address(&a, task(), -1), 0);
        ASSERT_EQ(d_write_record(&r, task(), -1), 0);
        ASSERT_EQ(d_commit_trans(task()), 0);
    }
    dbe_task **task() const { return &h_->task; }
    db_handle_t *h_ = nullptr;
};

// Opens the database of dir again into h's task (mode "o").
void str_reopen(db_handle_t *h, const std::string &dir);
// The writer of the crash test, run in a child process: opens the database
// of dir, begins a transaction, stores n different strings of length bytes,
// writes one byte to ready and waits to be killed.  Returns only on a
// failure (the exit code).
int str_child_store(const std::string &dir, int schema, int n, int length, int ready);

}  // namespace db_test
