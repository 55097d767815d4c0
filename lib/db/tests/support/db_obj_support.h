// Test support of the object records and the kinds built on them: a new
// database of the test's schema with its string file attached,
// calls run as database calls, objects made by oid serial, and counts of
// records by type.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "lib/db/core/db__obj.h"
#include "lib/db/engine/dbe_record.h"
#include "lib/db/tests/support/db_str_support.h"

template <class S>
class ObjTest : public DbSchemaTest<S> {
protected:
    void SetUp() override {
        DbSchemaTest<S>::SetUp();
        str_.attach(&this->h_);
    }
    void TearDown() override {
        // Tails of strings deleted outside a transaction stay queued.
        run([&] { db__str_file_really_free_80(h(), 1); });
        str_.detach();
        DbSchemaTest<S>::TearDown();
    }
    db_handle_t *h() { return &this->h_; }
    // Runs body as one database call: its result, what it printed on stderr.
    int run(const std::function<void()> &body, std::string *err = nullptr) {
        return str_.run(body, err);
    }
    // A distinct oid per serial.
    static tbs_oid_t oid(uint32_t serial) {
        tbs_oid_t o{};
        o.time_low = serial;
        o.time_mid = 0x11;
        o.node[0] = 0x5a;
        return o;
    }
    // A new object, which must be made.
    tbs_dbid_t make(vob_mtype_t mtype, const char *name, uint32_t serial,
                    const tbs_fstat_db_t *fs = nullptr, tbs_dbid_t type = 0,
                    vob_object_flags_t flags = 0) {
        tbs_dbid_t d = 0;
        tbs_oid_t o = oid(serial);
        EXPECT_EQ(run([&] { d = db__obj_create_obj<S>(h(), &o, mtype, name, type, 0, fs, flags); }), 0)
            << "mtype " << mtype;
        return d;
    }
    int count(int32_t rec) {
        int n = 0;
        for (int32_t st = d_first_of_type(rec, this->task(), -1); st == 0; st = d_next_of_type(this->task(), -1)) ++n;
        return n;
    }
    int strings() { return str_.template count<S>(); }
    // Every result of an iterator next(cursor, max, out, count) run to its
    // end in batches of max; *calls gets the number of calls (at most 200).
    template <class F>
    std::vector<tbs_dbid_t> listing(F &&next, int32_t max = 2, int *calls = nullptr) {
        std::vector<tbs_dbid_t> out;
        db__cursor_t *c = nullptr;
        int n_calls = 0;
        do {
            std::vector<tbs_dbid_t> buf(static_cast<size_t>(max), 0);
            int32_t n = -1;
            EXPECT_EQ(run([&] { next(&c, max, buf.data(), &n); }), 0);
            out.insert(out.end(), buf.begin(), buf.begin() + std::max(n, 0));
        } while (c && ++n_calls < 200);
        if (calls) *calls = n_calls + 1;
        return out;
    }
    db_test::str_file str_;
};
