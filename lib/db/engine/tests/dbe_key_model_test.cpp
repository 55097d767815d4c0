// Model test of the B-tree: random creates, rewrites and deletes of records
// with three keys in one key file, checked against an ordered model after
// every batch, and again after the files are closed and reopened.
//
// ORVO_KEY_MODEL_OPS sets the number of operations per capacity (default
// 100,000; 20,000 in sanitizer builds).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "lib/db/engine/dbe_cache.h"
#include "lib/db/engine/dbe_filelayout.h"
#include "lib/db/engine/dbe_key.h"
#include "lib/db/engine/dbe_slots.h"
#include "lib/db/engine/dbe_status.h"
#include "lib/db/engine/tests/support/dbe_fixture.h"
#include "lib/db/engine/tests/support/dbe_keycheck.h"

namespace {

// check_field takes the number modulo 1000 as an index into the fields table, so 1004 reads entry
// 4.
constexpr int32_t F_ID = 1000, F_NAME = 1001, F_CT = 1004;
constexpr int KEY_FILE = 1;

// A fifth of the changes under AddressSanitizer (g++ and clang name it apart).
#if defined(__SANITIZE_ADDRESS__)
#define KEY_MODEL_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KEY_MODEL_ASAN 1
#endif
#endif
#ifdef KEY_MODEL_ASAN
constexpr long kDefaultOps = 20000;
#else
constexpr long kDefaultOps = 100000;
#endif

// strtol gives 0 for text that does not begin with a number, so an unset, unreadable, zero or
// negative setting falls back to the default.
long model_ops() {
    const char *e = std::getenv("ORVO_KEY_MODEL_OPS");
    long n = e ? std::strtol(e, nullptr, 10) : 0;
    return n > 0 ? n : kDefaultOps;
}

// (code ascending, tag descending as C strings), then address.
struct ct_less {
    // The order has to be the one the tree keeps, since walks are compared with it position by
    // position. For code 1 the tags run "b", "a", "": the reversed strcmp puts the empty tag last.
    // The address keeps records with equal code and tag apart, as the set would otherwise drop the
    // second one.
    bool operator()(const std::tuple<int16_t, std::string, db_address> &a,
                    const std::tuple<int16_t, std::string, db_address> &b) const {
        if (std::get<0>(a) != std::get<0>(b)) return std::get<0>(a) < std::get<0>(b);
        int c = std::strcmp(std::get<1>(a).c_str(), std::get<1>(b).c_str());
        if (c) return c > 0;
        return std::get<2>(a) < std::get<2>(b);
    }
};

// The three sets hold the expected walk order of each key, and live holds the records for random
// picking. add and remove change only the sets, so a caller must update live in the same step;
// drop does both.
struct model {
    std::vector<kt_record> live;
    std::set<std::pair<int32_t, db_address>> ids;
    std::set<std::pair<std::string, db_address>> names;
    std::set<std::tuple<int16_t, std::string, db_address>, ct_less> cts;

    void add(const kt_record &r) {
        ids.insert({r.id, r.addr});
        names.insert({r.name, r.addr});
        cts.insert({r.code, r.tag, r.addr});
    }
    void remove(const kt_record &r) {
        ids.erase({r.id, r.addr});
        names.erase({r.name, r.addr});
        cts.erase({r.code, r.tag, r.addr});
    }
    // Deletes live record k from the file and the model; its record.
    kt_record drop(size_t k) {
        // This must be a copy, because the slot in live is overwritten below while the caller
        // still needs the record.
        kt_record old = live[k];
        // EXPECT is used because ASSERT can only return from a void function.
        EXPECT_EQ(kt_delete(old), 0);
        remove(old);
        // Moving the last record into the gap avoids shifting the vector, so live has no
        // meaningful order. When k is the last index the record is assigned to itself and then
        // popped.
        live[k] = live.back();
        live.pop_back();
        return old;
    }
    bool has_id(int32_t id) const {
        // Entries sort by id and then address, so address 0 finds the first entry with this id, or
        // the next larger id, which the comparison then rejects.
        auto it = ids.lower_bound({id, 0});
        return it != ids.end() && it->first == id;
    }
};

class KeyModelTest : public DbeTest, public ::testing::WithParamInterface<int> {
protected:
    void SetUp() override {
        DbeTest::SetUp();
        btree_reset_for_tests();
        int c = GetParam();
        write_dict("m", btree_test_schema(c, c == 4 ? 26 : 32).c_str());
        ASSERT_EQ(open("m"), 0);
        ASSERT_EQ(d_init_database(nullptr, 0), 0);
        ASSERT_EQ(btree_alloc_paths(), 0);
    }

    void reopen() {
        // The flush must come first: the steps after it close the files and let go of the cache
        // and the loaded tables, so the next check has to work from what was written. Unlike
        // SetUp, nothing is initialised again, as the stored content is what gets checked.
        ASSERT_EQ(dio_flush(), 0);
        btree_free_paths(-1);
        for (size_t f = 0; f < dbe_cur().files.size(); ++f) ASSERT_EQ(dio_close(int(f)), 0);
        dio_release_cache();
        dio_forget_file_headers();
        dbe_cur().headers.clear();
        ASSERT_EQ(dict_release_tables(-1), 0);
        ASSERT_EQ(open("m"), 0);
        ASSERT_EQ(btree_alloc_paths(), 0);
    }

    // Walks one field both ways and compares with the model's order; the
    // forward walk also reads every key value back.
    template <class Set, class Value>
    void check_field(int32_t field, const Set &want, Value value_of, const char *what) {
        SCOPED_TRACE(what);
        std::vector<db_address> fwd, back, expect;
        std::vector<std::vector<uint8_t>> values;
        // The address is the last element of both the pairs and the tuple, so one expression
        // serves all three sets.
        for (const auto &e : want) expect.push_back(std::get<std::tuple_size_v<std::decay_t<decltype(e)>> - 1>(e));
        int len = dbe_cur().fields[size_t(field % 1000)].length;
        size_t i = 0;
        // Only DBE_NOT_FOUND ends the walk; any other nonzero status enters the body and fails
        // there instead of passing for a normal end.
        for (int32_t st = d_first_key(field, nullptr, 0); st != DBE_NOT_FOUND; st = d_next_key(field, nullptr, 0)) {
            ASSERT_EQ(st, 0);
            fwd.push_back(dbe_cur().current_record);
            // Both buffers start zeroed and are compared over the whole key length, so the padding
            // after a short string counts too.
            std::vector<uint8_t> got(static_cast<size_t>(len)), exp(static_cast<size_t>(len));
            ASSERT_EQ(d_read_key(got.data(), nullptr), 0);
            // A tree with too many entries would run past the expected values; the size check at
            // the end of the loop reports that case.
            if (i < expect.size()) {
                value_of(i, exp.data());
                ASSERT_EQ(got, exp) << "entry " << i;
            }
            ++i;
            // This bounds the walk: if the links between entries formed a loop, it would stop one
            // entry past the expected count.
            ASSERT_LE(fwd.size(), want.size());
        }
        for (int32_t st = d_last_key(field, nullptr, 0); st != DBE_NOT_FOUND; st = d_prev_key(field, nullptr, 0)) {
            ASSERT_EQ(st, 0);
            back.push_back(dbe_cur().current_record);
            ASSERT_LE(back.size(), want.size());
        }
        // A walk that ended too early passes every check in the loops and is caught here.
        ASSERT_EQ(fwd, expect);
        std::reverse(back.begin(), back.end());
        ASSERT_EQ(back, expect);
    }

    void check_all(const model &m, const char *when) {
        SCOPED_TRACE(when);
        btree_shape s;
        ASSERT_EQ(btree_check_file(KEY_FILE, &s), "");
        // Each live record has one entry in each of the three keys, so 1500 records make 4500
        // entries.
        ASSERT_EQ(s.entries, long(3 * m.live.size()));
        // The sets cannot be indexed, so they are copied in order; entry i then matches step i of
        // the forward walk.
        std::vector<std::pair<int32_t, db_address>> ids(m.ids.begin(), m.ids.end());
        std::vector<std::pair<std::string, db_address>> names(m.names.begin(), m.names.end());
        std::vector<std::tuple<int16_t, std::string, db_address>> cts(m.cts.begin(), m.cts.end());
        check_field(F_ID, m.ids, [&](size_t i, uint8_t *out) { std::memcpy(out, &ids[i].first, 4); }, "id");
        check_field(F_NAME, m.names, [&](size_t i, uint8_t *out) {
            std::strncpy(reinterpret_cast<char *>(out), names[i].first.c_str(), 8);
        }, "name");
        check_field(F_CT, m.cts, [&](size_t i, uint8_t *out) {
            // The compound value is the two code bytes followed by six tag bytes.
            std::memcpy(out, &std::get<0>(cts[i]), 2);
            std::strncpy(reinterpret_cast<char *>(out + 2), std::get<1>(cts[i]).c_str(), 6);
        }, "ct");
        max_height = std::max(max_height, s.height);
    }

    int max_height = 0;
};

TEST_P(KeyModelTest, RandomChangesMatchTheModel) {
    const long ops = model_ops();
    const long batch = 2000;
    const size_t cap = 1500;
    // The seed depends only on the capacity, so a failing run can be repeated with the same number
    // of operations.
    std::mt19937 rng(20240611u + unsigned(GetParam()));
    auto pick = [&](unsigned n) { return unsigned(rng() % n); };
    auto name = [&] { return "n" + std::to_string(pick(60)); };     // many duplicates
    auto tag = [&] { return std::string(pick(6), char('a' + pick(3))); };  // 0..5 chars
    // Codes run from -3 to 3, so the key must order negative numbers as signed.
    auto code = [&] { return int16_t(int(pick(7)) - 3); };
    model m;
    std::vector<int64_t> free_slots;
    int64_t next_slot = 1;
    long creates = 0, refused = 0, rewrites = 0, deletes = 0;

    // The inner loop advances done. Refused operations count as well, since continue still runs
    // its increments.
    for (long done = 0; done < ops;) {
        for (long b = 0; b < batch && done < ops; ++b, ++done) {
            unsigned r = pick(100);
            // The share of creates steers the size. Below 750 records it is 70, leaving 15 each
            // for rewrites and deletes; above 1500 it is 30, with 35 for each, so deletes
            // outnumber creates. An empty model must create, because pick(0) would divide by zero.
            unsigned create_pct = m.live.size() < cap / 2 ? 70 : m.live.size() > cap ? 30 : 50;
            if (m.live.empty() || r < create_pct) {
                kt_record rec{int32_t(pick(unsigned(cap) * 4)), name(), code(), tag(), 0};
                int32_t st = d_lookup_key(F_ID, &rec.id, nullptr, 0);
                ASSERT_EQ(st == 0, m.has_id(rec.id)) << rec.id;
                if (st == 0) { ++refused; continue; }  // a unique value exists
                ASSERT_EQ(st, DBE_NOT_FOUND);
                int64_t slot;
                // Reusing freed slots about half the time lets a new record get a lower address
                // than older ones, so duplicates are also inserted in the middle of their value's
                // entries.
                if (!free_slots.empty() && pick(2)) {
                    size_t k = pick(unsigned(free_slots.size()));
                    slot = free_slots[k];
                    free_slots.erase(free_slots.begin() + long(k));
                } else {
                    slot = next_slot++;
                }
                rec.addr = dbe_make_addr(0, slot);
                ASSERT_EQ(kt_insert(rec), 0);
                m.add(rec);
                m.live.push_back(rec);
                ++creates;
            } else if (r < create_pct + (100 - create_pct) / 2) {
                size_t k = pick(unsigned(m.live.size()));
                kt_record old = m.live[k], now = old;
                // The value 1 to 7 is a bit set of the keys to redraw, so 5 redraws the id and the
                // compound key. A redrawn value may equal the old one, hence the comparisons
                // further down.
                unsigned what = 1 + pick(7);
                if (what & 1) now.id = int32_t(pick(unsigned(cap) * 4));
                if (what & 2) now.name = name();
                if (what & 4) { now.code = code(); now.tag = tag(); }
                // An unchanged id is not looked up, as the search would find the record's own
                // entry and refuse the rewrite.
                if (now.id != old.id) {
                    int32_t st = d_lookup_key(F_ID, &now.id, nullptr, 0);
                    ASSERT_EQ(st == 0, m.has_id(now.id));
                    if (st == 0) { ++refused; continue; }
                }
                m.remove(old);
                for (int fi : {KT_ID, KT_NAME, KT_CT}) {
                    bool changed = fi == KT_ID ? now.id != old.id
                                 : fi == KT_NAME ? now.name != old.name
                                                 : now.code != old.code || now.tag != old.tag;
                    if (!changed) continue;
                    ASSERT_EQ(kt_delete_key(fi, old), 0);
                    ASSERT_EQ(kt_insert_key(fi, now), 0);
                }
                m.add(now);
                m.live[k] = now;
                ++rewrites;
            } else {
                const kt_record old = m.drop(pick(unsigned(m.live.size())));
                free_slots.push_back(int64_t(dbe_addr_slot(old.addr)));
                ++deletes;
            }
        }
        check_all(m, "batch");
        // A failed ASSERT inside a helper returns only from that helper, so the test has to stop
        // itself.
        if (HasFatalFailure()) return;
        // done is looked at only between batches, so the halfway reopen happens when half the
        // operations is a multiple of 2000, as with 100,000.
        if (done == ops / 2 || done == ops) {
            reopen();
            check_all(m, "after reopen");
            if (HasFatalFailure()) return;
        }
    }
    // Empty the file completely: the tree collapses to an empty root.
    for (const kt_record &r : m.live) ASSERT_EQ(kt_delete(r), 0);
    m = model{};
    check_all(m, "emptied");
    btree_shape s;
    ASSERT_EQ(btree_check_file(KEY_FILE, &s), "");
    EXPECT_EQ(s.height, 1);
    EXPECT_EQ(s.root_count, 0);
    // Guards the test itself: the run must have built trees with inner levels below the root.
    EXPECT_GT(max_height, 2);
    RecordProperty("operations", int(ops));
    std::printf("capacity %d: %ld ops, %ld creates (%ld refused), %ld rewrites, %ld deletes, height up to %d\n",
                GetParam(), ops, creates, refused, rewrites, deletes, max_height);
}

// Searches that follow each other closely (ascending creates, lookups of
// the values just made and of their neighbours, present and missing, on
// the unique key and on the key with duplicates) mostly land in the leaf
// the one before ended in; interleaved deletes and rewrites split and merge
// nodes under them.  Every answer must be the model's: found or not, and on
// the duplicate key the first entry of its value.
TEST_P(KeyModelTest, SearchesInRunsMatchTheModel) {
    const long ops = model_ops() / 4;
    std::mt19937 rng(7700u + unsigned(GetParam()));
    auto pick = [&](unsigned n) { return unsigned(rng() % n); };
    model m;
    int64_t next_slot = 1;
    // Ids only grow, so a create never meets a used one and needs no lookup first.
    int32_t next_id = 0;
    // Five neighbouring ids share a name and the names repeat after 200 ids: 12 and 212 both give
    // "n2".
    auto name_of = [](int32_t id) { return "n" + std::to_string(id / 5 % 40); };
    auto lookup_id = [&](int32_t id) {
        int32_t st = d_lookup_key(F_ID, &id, nullptr, 0);
        auto it = m.ids.lower_bound({id, 0});
        const bool has = it != m.ids.end() && it->first == id;
        ASSERT_EQ(st, has ? 0 : DBE_NOT_FOUND) << "id " << id;
        if (has) ASSERT_EQ(dbe_cur().current_record, it->second) << "id " << id;
    };
    auto lookup_name = [&](const std::string &name) {
        char v[8] = {};
        std::strncpy(v, name.c_str(), sizeof v);
        int32_t st = d_lookup_key(F_NAME, v, nullptr, 0);
        auto it = m.names.lower_bound({name, 0});
        const bool has = it != m.names.end() && it->first == name;
        ASSERT_EQ(st, has ? 0 : DBE_NOT_FOUND) << name;
        if (has) ASSERT_EQ(dbe_cur().current_record, it->second) << name;
    };
    for (long done = 0; done < ops; ++done) {
        const unsigned r = pick(100);
        if (m.live.empty() || r < 45) {
            // Steps of 1 to 3 leave gaps, which gives the lookups missing ids right beside present
            // ones.
            next_id += 1 + int32_t(pick(3));
            kt_record rec{next_id, name_of(next_id), int16_t(pick(3)), "t", dbe_make_addr(0, next_slot++)};
            ASSERT_EQ(kt_insert(rec), 0);
            m.add(rec);
            m.live.push_back(rec);
        } else if (r < 80) {
            // Stays within 11 of the newest id. Early on this can fall below 1, where the lookups
            // simply have to miss.
            const int32_t near = next_id - int32_t(pick(12));
            for (int32_t id : {near, near + 1, near - 1}) {
                lookup_id(id);
                if (HasFatalFailure()) return;
            }
            lookup_name(name_of(near));
            lookup_name("n" + std::to_string(40 + pick(3)));  // never made
        } else if (r < 92) {
            m.drop(pick(unsigned(m.live.size())));
        } else {
            size_t k = pick(unsigned(m.live.size()));
            kt_record old = m.live[k], now = old;
            // 200 ids cover all 40 names. Drawing the old name again deletes and reinserts the
            // same entry.
            now.name = name_of(int32_t(pick(200)));
            m.remove(old);
            ASSERT_EQ(kt_delete_key(KT_NAME, old), 0);
            ASSERT_EQ(kt_insert_key(KT_NAME, now), 0);
            m.add(now);
            m.live[k] = now;
        }
        if (HasFatalFailure()) return;
        if (done % 4000 == 3999) {
            check_all(m, "run");
            if (HasFatalFailure()) return;
        }
    }
    check_all(m, "end");
}

INSTANTIATE_TEST_SUITE_P(Capacities, KeyModelTest, ::testing::Values(4, 5, 8));

}  // namespace
