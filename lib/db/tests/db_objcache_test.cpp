// The object cache over both schemas, shared through the warden: whatever
// changed an object (this handle's committed or undone changes, or another
// process's commit), the getters give what its record holds, and they are
// served from the cache between changes.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "lib/db/api/db1.h"
#include "lib/db/api/db_trans.h"
#include "lib/db/core/db__obj.h"
#include "lib/db/core/db__objcache.h"
#include "lib/db/engine/dbe_key.h"
#include "lib/db/engine/dbe_lockmgr.h"
#include "lib/db/engine/dbe_record.h"
#include "lib/db/tests/support/db_api_support.h"

namespace {

tbs_oid_t oid_of(uint32_t serial) { return {serial, 0x77, 0, 0, 0, {0x3c, 0, 0, 0, 0, 0}}; }

// What a getter gives of an object, or what its record holds.
struct seen {
    int32_t status = -1;  // 0 found, 1 not (refused); the rest only when 0
    vob_object_flags_t flags = 0;
    vob_mtype_t mtype = 0;
    tbs_dbid_t type = 0;
    tbs_oid_t oid{};
    uint64_t name = 0;
    bool operator==(const seen &o) const {
        return status == o.status &&
               (status != 0 || (flags == o.flags && mtype == o.mtype && type == o.type && name == o.name &&
                                std::memcmp(&oid, &o.oid, sizeof oid) == 0));
    }
};
std::ostream &operator<<(std::ostream &os, const seen &s) {
    return os << "{status " << s.status << ", flags " << s.flags << ", mtype " << s.mtype << ", type " << s.type
              << ", oid " << s.oid.time_low << ", name " << s.name << "}";
}

template <class S>
class ObjCache : public DbApiTest<S> {
protected:
    tbs_dbid_t create(uint32_t serial, const char *name) {
        tbs_dbid_t d = 0;
        const tbs_oid_t o = oid_of(serial);
        EXPECT_EQ(this->update([&] { return db_obj_create(this->h(), &o, 13, name, 0, 0, nullptr, &d); }), 0);
        return d;
    }
    // Through the getter, in a read transaction of its own.
    seen get(tbs_dbid_t d) {
        seen s;
        db_handle_t *h = this->h();
        EXPECT_EQ(db_start_trans(h, 1, 1), 0);
        std::string err;
        s.status = db_test::run_err(
            [&] { return db_test::call([&] { db__obj_get_obj<S>(h, d, &s.oid, &s.mtype, &s.name, &s.type, &s.flags); }); },
            &err) != 0;
        EXPECT_EQ(db_end_trans(h), 0);
        return s;
    }
    // The record itself, read through the engine.
    seen stored(tbs_dbid_t d) {
        seen s;
        db_handle_t *h = this->h();
        EXPECT_EQ(db_start_trans(h, 1, 1), 0);
        typename S::OBJECT_t r{};
        int32_t st = d_lookup_key(S::OBJECT_F::dbid, &d, &h->task, -1);
        if (st == 0) st = d_read_record(&r, &h->task, -1);
        s.status = st != 0;
        if (st == 0) {
            s.flags = r.flags;
            s.mtype = r.mtype;
            s.type = r.type_dbid;
            std::memcpy(&s.oid, r.oid, sizeof s.oid);
            s.name = r.name;
        }
        EXPECT_EQ(db_end_trans(h), 0);
        return s;
    }
    static int64_t hits() { return db__objcache_stats().hits; }
};
TYPED_TEST_SUITE(ObjCache, DbSchemas);

// Each change, committed or undone, is seen by the next get of the changed
// object, and a get between changes is a hit.  A created object's entry is
// made by its creation (the first get is a hit); one created and then undone
// is gone.
TYPED_TEST(ObjCache, AGetAfterEveryChangeOfTheHandleGivesTheRecord) {
    db_handle_t *h = this->h();
    const tbs_dbid_t a = this->create(1, "a"), t = this->create(2, "t");
    ASSERT_NE(a, 0u);
    ASSERT_NE(t, 0u);
    const tbs_oid_t other = oid_of(99);
    struct row {
        const char *what;
        std::function<db_status_t()> change;
        bool commit;
    } rows[] = {
        {"flags", [&] { return db_obj_set_info(h, a, 0x40); }, true},
        {"type", [&] { return db_obj_set_type(h, a, t); }, true},
        {"oid", [&] { return db_obj_set_oid(h, a, &other); }, true},
        {"name", [&] { return db_obj_set_name(h, a, "renamed"); }, true},
        {"flags, undone", [&] { return db_obj_set_info(h, a, 0x80); }, false},
        {"delete, undone", [&] { return db_obj_delete(h, a); }, false},
        {"delete", [&] { return db_obj_delete(h, a); }, true},
    };
    int64_t before = this->hits();
    EXPECT_EQ(this->get(a), this->stored(a));
    EXPECT_GT(this->hits(), before) << "the creation made the entry";
    for (const row &w : rows) {
        SCOPED_TRACE(w.what);
        before = this->hits();
        const seen was = this->get(a);
        EXPECT_EQ(was.status, 0);
        EXPECT_EQ(this->hits(), before + 1);
        ASSERT_EQ(db_start_trans(h, 2, 1), 0);
        ASSERT_EQ(w.change(), 0);
        // Inside the transaction the change is seen too.
        seen inside;
        std::string err;
        inside.status = db_test::run_err([&] {
            return db_test::call([&] {
                db__obj_get_obj<TypeParam>(h, a, &inside.oid, &inside.mtype, &inside.name, &inside.type, &inside.flags);
            });
        }, &err) != 0;
        ASSERT_EQ(w.commit ? db_end_trans(h) : db_abort_trans(h), 0);
        const seen now = this->get(a), record = this->stored(a);
        EXPECT_EQ(now, record);
        if (!w.commit) EXPECT_EQ(now, was);
        else EXPECT_FALSE(now == was);
        if (w.commit && inside.status == 0) EXPECT_EQ(inside, now);
    }
    EXPECT_NE(this->get(a).status, 0);

    // Created, got (a hit) and undone: gone.
    ASSERT_EQ(db_start_trans(h, 2, 1), 0);
    tbs_dbid_t c = 0;
    const tbs_oid_t co = oid_of(3);
    ASSERT_EQ(db_obj_create(h, &co, 13, "c", 0, 0, nullptr, &c), 0);
    before = this->hits();
    vob_object_flags_t f = 0;
    EXPECT_EQ(db_test::call([&] { db__obj_get_obj<TypeParam>(h, c, nullptr, nullptr, nullptr, nullptr, &f); }), 0);
    EXPECT_EQ(this->hits(), before + 1);
    ASSERT_EQ(db_abort_trans(h), 0);
    EXPECT_NE(this->get(c).status, 0);
    EXPECT_EQ(this->get(c), this->stored(c));
}

// ---- another process ----

struct changer_args {
    std::string dir;
    int schema;
    tbs_dbid_t changed, deleted;
};

int changer(void *arg) {
    auto *c = static_cast<changer_args *>(arg);
    db_handle_t h2{};
    if (!db_test::open_second(&h2, c->dir, c->schema, "changer")) return 20;
    if (db_start_trans(&h2, 2, 1) != 0) return 21;
    if (db_obj_set_info(&h2, c->changed, 0x1234) != 0) return 22;
    if (db_obj_delete(&h2, c->deleted) != 0) return 23;
    if (db_end_trans(&h2) != 0) return 24;
    return 0;
}

// Another process changes one object and deletes another while this one
// holds both in its cache: the next gets give the changed record and
// refuse the deleted one; a get outside any transaction is refused, as the
// engine refuses its read, not answered from the cache.
TYPED_TEST(ObjCache, AnotherProcessesCommitIsSeenByTheNextGet) {
    db_handle_t *h = this->h();
    const tbs_dbid_t x = this->create(11, "x"), y = this->create(12, "y");
    const int64_t before = this->hits();
    const seen x0 = this->get(x), y0 = this->get(y);
    ASSERT_EQ(x0.status, 0);
    ASSERT_EQ(y0.status, 0);
    ASSERT_EQ(this->hits(), before + 2);

    changer_args c{this->dir_, TypeParam::schema, x, y};
    pid_t p = run_child(changer, &c);
    ASSERT_EQ(wait_child(p, 30000), 0);

    std::string err;
    const int outside = db_test::run_err([&] {
        vob_object_flags_t f = 0;
        return db_test::call([&] { db__obj_get_obj<TypeParam>(h, x, nullptr, nullptr, nullptr, nullptr, &f); });
    }, &err);
    EXPECT_NE(outside, 0) << "served without the lock";
    const seen x1 = this->get(x), y1 = this->get(y);
    EXPECT_EQ(x1, this->stored(x));
    EXPECT_EQ(x1.status, 0);
    EXPECT_EQ(x1.flags, 0x1234u);
    EXPECT_NE(y1.status, 0);
    EXPECT_EQ(y1, this->stored(y));
    // Read again, x is a hit once more.
    const int64_t again = this->hits();
    EXPECT_EQ(this->get(x), x1);
    EXPECT_EQ(this->hits(), again + 1);
}

// The lock manager killed and started again while this handle holds both
// objects in its cache, and another process changes them before the
// handle's next transaction: the start that finds the connection broken
// fails, the next opens the database again, and its gets give the records
// as they are now, never the entries of before.
TYPED_TEST(ObjCache, ACommitMadeWhileTheLockManagerWasAwayIsSeenAfterTheReopen) {
    db_handle_t *h = this->h();
    lmc_set_timing(10, 1);
    const tbs_dbid_t x = this->create(21, "x"), y = this->create(22, "y");
    ASSERT_EQ(this->get(x).status, 0);
    ASSERT_EQ(this->get(y).status, 0);
    warden_proc &w = db_test::warden();
    ASSERT_EQ(kill(w.pid(), SIGKILL), 0);
    w.stop();
    db_test::warden();
    changer_args c{this->dir_, TypeParam::schema, x, y};
    pid_t p = run_child(changer, &c);
    ASSERT_EQ(wait_child(p, 30000), 0);

    std::string err;
    EXPECT_EQ(db_test::run_err([&] { return db_start_trans(h, 1, 1); }, &err), 1);
    const seen x1 = this->get(x), y1 = this->get(y);
    EXPECT_EQ(h->engine_closed, 0);
    EXPECT_EQ(x1.status, 0);
    EXPECT_EQ(x1.flags, 0x1234u);
    EXPECT_EQ(x1, this->stored(x));
    EXPECT_NE(y1.status, 0);
    lmc_set_timing(1000, 10);
}

}  // namespace
