/*
 * Builds small VOBs for the evtprune tests, seeds them with chosen events, locks and log entries,
 * runs the program on them and works out independently which events should go. make_vob has vobgen
 * create the storage and opens the handle that the other functions use; change and read each wrap
 * a function in one transaction on it. oracle judges the rows that events returns, group by group
 * from the newest event back. run_process starts the program as a child, while run_here calls it
 * in this process, where a fake_clock can set the time.
 */
#include "tests/evtprune/support/evtp_env.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "etc/evtprune/evtp_run.h"
#include "host/vobprune/vob_voblist.h"
#include "include/tbs_uuid.h"
#include "lib/db/api/db1.h"
#include "lib/db/api/db2_event.h"
#include "lib/db/api/db2_event_batch.h"
#include "lib/db/api/db1_util.h"
#include "lib/db/api/db4_trtype.h"
#include "lib/db/api/db5_replica.h"
#include "lib/db/api/db_trans.h"
#include "lib/hubd/client/tests/support/hubd_env.h"
#include "lib/ks/ntregy.h"
#include "lib/vob/handle/map_cache.h"
#include "lib/vob/handle/map_register.h"
#include "lib/vob/handle/map_session.h"
#include "lib/vob/tests/support/vob_env.h"
#include "lib/vob/api/vob_ob.h"
#include "tests/common/run_cmd.h"
#include "tests/common/temp_dir.h"
#include "tests/common/vob_storage.h"
#include "tests/hubd/support/rgy_env.h"
#include "tests/hubd/support/rgy_forget.h"

namespace fs = std::filesystem;

namespace evtp_test {

namespace {

// Numbers the VOBs of this process, so that two made under the same name still get different
// directories and tags.
int g_serial = 0;

tbs_oid_t fresh_oid() {
    tbs_oid_t o;
    tbs_uuid_gen(&o);
    return o;
}

// Gives the object a fresh oid and returns its dbid, or fails the test if the database refuses.
// type is the dbid of the object's type, such as the branch type main, and 0 when it has none.
tbs_dbid_t create(db_handle_t *h, vob_mtype_t mtype, const char *name, tbs_dbid_t type = 0) {
    const tbs_oid_t o = fresh_oid();
    tbs_dbid_t d = 0;
    EXPECT_EQ(db_obj_create(h, &o, mtype, name, type, 0, nullptr, &d), 0) << "mtype " << mtype;
    return d;
}

// An ASSERT inside f returns from f alone, so the transaction is still ended here and the caller
// goes on with what f had collected by then.
void read(const vob &v, const std::function<void(db_handle_t *)> &f) {
    db_handle_t *dbh = nullptr;
    ASSERT_EQ(map_db_start_trans(v.h, 1, 1, &dbh), 0);
    f(dbh);
    ASSERT_EQ(map_db_end_trans(v.h, &dbh), 0);
}

std::string home() { return hubd_env().home; }

}  // namespace

void setup() {
    vob_test::setup();
    // The steps above this run on each call, those below once per process. The hook that forgets
    // VOBs after each test must not be registered twice.
    static bool done = false;
    if (done) return;
    done = true;
    const hubd_test_env &env = hubd_env();
    env.root.make_dirs("hubd");
    env.root.make_dirs("var/log");
    env.root.make_dirs("vobs");
    // The region of the host, which vobgen and evtprune read.
    ntregy_set_param(NTREGY_REGION, "north", nullptr);
    // write_default_params opens its file with an ofstream, which does not create directories.
    fs::create_directories(home() + "/config/vob");
    rgy_forget_vobs_after_each_test(vob_test::broker());
}

// Returns a value, so it can only use EXPECT: gtest's ASSERT macros need a void function. After a
// failure the test runs on, which is why the handle is checked before it is read through.
vob make_vob(const std::string &name, int elements, const std::vector<std::string> &extra) {
    setup();
    vob v;
    const int n = g_serial++;
    v.dir = vob_test::root() + "/vobs/" + name + std::to_string(n);
    v.tag = "/vobs/" + name + std::to_string(n);
    std::vector<std::string> args = {"-elements", std::to_string(elements), "-storage", v.dir, "-tag", v.tag};
    args.insert(args.end(), extra.begin(), extra.end());
    const orvo_test::program_result r = orvo_test::run_program(VOBGEN, "vobgen", args, vob_test::root());
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // Appending keeps the lines of VOBs made earlier. The temporary stream closes at the end of
    // the statement, so the line is in the file before the replica is registered.
    std::ofstream(vob_test::root() + "/hubd/servers.conf", std::ios::app)
        << "390514 3 udp,tcp " << v.dir << " " << POOLD << " " << v.dir << "\n";
    tbs_uuid_t replica{};
    tbs_oid_t oid{};
    EXPECT_EQ(vob_ob_stg_pname_to_replica_uuid(v.dir.c_str(), &replica), 0);
    EXPECT_EQ(vob_ob_stg_pname_to_vob_uuid(v.dir.c_str(), &oid), 0);
    const std::string host = orvo_test::this_host();
    EXPECT_EQ(map_long_register_replica(&replica, &oid, nullptr, v.dir.c_str(), host.c_str(), v.dir.c_str(), 1, 1,
                                        &v.h),
              0);
    if (v.h) {
        read(v, [&](db_handle_t *h) {
            EXPECT_EQ(db_get_wk_obj(h, 1, &v.vob_obj), 0);
            EXPECT_EQ(db_get_wk_obj(h, 21, &v.replica), 0);
        });
    }
    return v;
}

void set_poold_launcher(const vob &v, const std::string &command) {
    orvo_test::set_server_command(vob_test::root() + "/hubd/servers.conf", "390514", v.dir, command);
}

// Replaces the whole file, since an ofstream opened this way truncates it.
void write_params(const vob &v, const std::string &text) { std::ofstream(v.dir + "/evtprune_params") << text; }
void remove_params(const vob &v) { fs::remove(v.dir + "/evtprune_params"); }
std::string default_params_path() { return home() + "/config/vob/evtprune_params"; }
void write_default_params(const std::string &text) {
    // An empty text means no default file at all, not an empty one. Removing a file that is not
    // there is no error.
    if (text.empty()) fs::remove(default_params_path());
    else std::ofstream(default_params_path()) << text;
}

// Runs f in one write transaction on the given area and then drops the handle's caches, so that a
// later read sees the change. f must not call functions that use change themselves, such as event,
// or a second transaction would start inside the first.
void change(const vob &v, const std::function<void(db_handle_t *)> &f, int area) {
    db_handle_t *dbh = nullptr;
    ASSERT_EQ(map_db_start_trans(v.h, area, 3, &dbh), 0);
    f(dbh);
    ASSERT_EQ(map_db_end_trans(v.h, &dbh), 0);
    // What the handle cached of the VOB before the change is gone.
    EXPECT_EQ(map_all_cache_action(v.h, 3, 0), 0);
}

tbs_dbid_t object(const vob &v, vob_mtype_t mtype, const std::string &name) {
    tbs_dbid_t d = 0;
    change(v, [&](db_handle_t *h) { d = create(h, mtype, name.c_str()); });
    // The creation event, with kind 1 and operation 0, which the oracle keeps at any age.
    event(v, d, 0, 1, 0, 1000);
    return d;
}

// Makes an element with a main branch and the given number of versions, all in one transaction.
// The version times rise by one second, 1000, 1001 and so on, in the order of e.versions.
element_t element(const vob &v, int versions) {
    element_t e;
    change(v, [&](db_handle_t *h) {
        tbs_dbid_t main = 0;
        EXPECT_EQ(db_obj_resolve_name(h, 14, "main", &main), 0);
        e.elem = create(h, 5, nullptr);
        e.branch = create(h, 11, nullptr, main);
        EXPECT_EQ(db_elem_sprout_main_branch(h, e.elem, e.branch), 0);
        for (int i = 0; i < versions; ++i) {
            const tbs_dbid_t ver = create(h, 8, nullptr);
            const tbs_timeval_t t{1000 + i, 0};
            EXPECT_EQ(db_branch_add_ver(h, e.branch, ver, &t), 0);
            e.versions.push_back(ver);
        }
    });
    // Each object's creation event, as the dump writer wants one.
    event(v, e.elem, e.elem, 1, 0, 1000);
    event(v, e.branch, e.elem, 1, 0, 1000);
    for (tbs_dbid_t ver : e.versions) event(v, ver, e.elem, 1, 0, 1000);
    return e;
}

// The cast to int32_t keeps the bits of a time from 2^31 on, and events casts them back: 2^31 + 10
// is stored as -2147483638 and read as 2147483658. The result is the new event's dbid, or 0 if the
// creation failed.
tbs_dbid_t event(const vob &v, tbs_dbid_t obj, tbs_dbid_t elem, int32_t kind, vob_op_t op, uint32_t time,
                 tbs_dbid_t related, const std::string &comment) {
    tbs_dbid_t e = 0;
    change(v, [&](db_handle_t *h) {
        std::string c = comment;
        // The record takes non-const char pointers, hence these local arrays and the copy of the
        // comment, which live until the call is over.
        char u[] = "u", g[] = "g", f[] = "f", host[] = "h";
        vob_event_info_t info{nullptr, kind, {static_cast<int32_t>(time), 0}, u, g, f, host, c.data(), related, op};
        EXPECT_EQ(db_event_create(h, obj, elem, &info, &e), 0);
    });
    return e;
}

// Writes all n events in one transaction; calling event n times would cost a transaction and a
// cache flush for each.
void many_events(const vob &v, tbs_dbid_t obj, tbs_dbid_t elem, int32_t kind, vob_op_t op, uint32_t time, int n) {
    change(v, [&](db_handle_t *h) {
        for (int i = 0; i < n; ++i) {
            char u[] = "u", g[] = "g", f[] = "f", host[] = "h", c[] = "";
            vob_event_info_t info{nullptr, kind, {static_cast<int32_t>(time), 0}, u, g, f, host, c, 0, op};
            tbs_dbid_t e = 0;
            EXPECT_EQ(db_event_create(h, obj, elem, &info, &e), 0);
        }
    });
}

// Newer by creation, whatever their time. As creation events with operation 0 on the VOB object
// they stay under any rules, so they push others out of the 1000 most recent ones without adding
// to the deleted.
void newer_events(const vob &v, int n, uint32_t time) { many_events(v, v.vob_obj, 0, 1, 0, time, n); }

// Sets the lock without a lock event. Tests that need one add it with event and choose its time.
void lock_object(const vob &v, tbs_dbid_t obj) {
    change(v, [&](db_handle_t *h) {
        const vob_lock_info_t none{0, nullptr, 0};
        EXPECT_EQ(db_obj_set_lock(h, obj, &none, 0), 0);
    });
}

void remove_object(const vob &v, tbs_dbid_t obj) {
    change(v, [&](db_handle_t *h) { EXPECT_EQ(db_obj_delete(h, obj), 0); });
}

// Writes the lock event first, while the database areas are not yet locked, then locks the VOB
// object and each of the two areas. The second area needs a change of its own, since a transaction
// belongs to one area.
void lock_vob(const vob &v, uint32_t time) {
    event(v, v.vob_obj, 0, 5, 8, time);
    change(v, [&](db_handle_t *h) {
        const vob_lock_info_t none{0, nullptr, 0};
        EXPECT_EQ(db_obj_set_lock(h, v.vob_obj, &none, 0), 0);
        EXPECT_EQ(db_area_lock(h), 0);
    });
    change(v, [&](db_handle_t *h) { EXPECT_EQ(db_area_lock(h), 0); }, 2);
}

// Undoes the locks of lock_vob in both areas but leaves its event and adds none.
void unlock_vob(const vob &v) {
    change(v, [&](db_handle_t *h) {
        EXPECT_EQ(db_obj_delete_lock(h, v.vob_obj), 0);
        EXPECT_EQ(db_area_unlock(h), 0);
    });
    change(v, [&](db_handle_t *h) { EXPECT_EQ(db_area_unlock(h), 0); }, 2);
}

void set_replicated(const vob &v) {
    change(v, [&](db_handle_t *h) {
        vob_object_flags_t flags = 0;
        vob_mtype_t m = 0;
        tbs_dbid_t type = 0;
        tbs_oid_t oid{};
        EXPECT_EQ(db_obj_get_info(h, v.vob_obj, &flags, &m, &type, &oid), 0);
        // Adds the one bit to the flags just read, so the others keep their values.
        EXPECT_EQ(db_obj_set_info(h, v.vob_obj, flags | 0x40), 0);
    });
}

void oplog_entry(const vob &v, uint32_t time) {
    change(v, [&](db_handle_t *h) {
        int32_t ints[1] = {0};
        char data[] = "op";
        // Both time fields get the same value; oplog_times reads back op_time.
        db_oplog_entry_t entry{v.replica, 0, static_cast<time_t>(time), 0, 1, ints, 2, data,
                               static_cast<time_t>(time), 0};
        vob_oplog_order_t order = 0;
        EXPECT_EQ(db_dl_utl_oplog_append_entry(h, &entry, &order), 0);
    });
}

tbs_dbid_t replica(const vob &v, const std::string &name) { return object(v, 24, name); }

void export_row(const vob &v, tbs_dbid_t replica, int64_t time) {
    change(v, [&](db_handle_t *h) {
        vob_epoch_row_entry_t entry{v.replica, 1};
        EXPECT_EQ(db_replica_set_exprt_row(h, replica, static_cast<time_t>(time), 1, &entry), 0);
    });
}

// Reads the events in batches of 100, each starting from the last id seen, until a batch comes
// back short. 250 events take three calls, and 200 take three as well, the last one empty. oracle
// takes the end of this list as the most recent events, so the order must be kept.
std::vector<event_row> events(const vob &v) {
    std::vector<event_row> rows;
    read(v, [&](db_handle_t *h) {
        tbs_dbid_t last = 0;
        for (;;) {
            vob_event_long_info_t batch[100];
            int32_t n = 0;
            ASSERT_EQ(db_next_events(h, db_event_order_key_t{0, last}, 100, batch, &n), 0);
            for (int32_t i = 0; i < n; ++i) {
                event_row r;
                r.id = batch[i].dbid;
                r.kind = batch[i].kind;
                r.op = batch[i].order;
                r.obj = batch[i].dbid2;
                r.related = batch[i].dbid4;
                r.mtype = batch[i].mtype;
                r.time = static_cast<uint32_t>(batch[i].time.tv_sec);
                tbs_dbid_t obj = 0;
                EXPECT_EQ(db_event_get_obj(h, r.id, &obj, &r.elem), 0);
                vob_event_info_t info{};
                EXPECT_EQ(db_event_get_info(h, r.id, &info), 0);
                // A missing comment becomes an empty one, so the oracle's test for empty comments
                // covers both. The text is copied before db_event_free releases the record.
                r.comment = info.str5 ? info.str5 : "";
                db_event_free(h, &info);
                rows.push_back(r);
                last = r.id;
            }
            if (n < 100) break;
        }
    });
    return rows;
}

std::set<uint32_t> event_ids(const vob &v) {
    std::set<uint32_t> ids;
    for (const event_row &r : events(v)) ids.insert(r.id);
    return ids;
}

std::vector<uint32_t> oplog_times(const vob &v) {
    std::vector<uint32_t> times;
    read(v, [&](db_handle_t *h) {
        vob_oplog_order_t start = 0;
        for (;;) {
            db_oplog_entry_t batch[50];
            int32_t n = 0;
            ASSERT_EQ(db_oplog_next_entries(h, 0, start, 50, batch, &n), 0);
            for (int32_t i = 0; i < n; ++i) {
                times.push_back(static_cast<uint32_t>(batch[i].op_time));
                // The order of the last entry is where the next batch starts; the time is copied
                // out before the batch is freed.
                start = batch[i].order;
            }
            db_oplog_free_entries(h, batch, n);
            if (n < 50) break;
        }
    });
    return times;
}

std::vector<int64_t> export_times(const vob &v, tbs_dbid_t replica) {
    std::vector<int64_t> times;
    read(v, [&](db_handle_t *h) {
        int32_t iter = 0;
        for (;;) {
            time_t batch[20];
            int32_t n = 0;
            ASSERT_EQ(db_replica_next_exprt_times(h, replica, &iter, 20, batch, &n), 0);
            for (int32_t i = 0; i < n; ++i) times.push_back(batch[i]);
            // iter carries the position between calls, and a value of 0 after a call ends the loop
            // even when the batch was full.
            if (n < 20 || iter == 0) break;
        }
    });
    return times;
}

bool vob_locked(const vob &v) {
    int inconsistent = 0, locked = 0;
    EXPECT_EQ(vob_ob_is_locked(v.h, 0, &inconsistent, &locked), 0);
    // An inconsistent lock state counts as locked.
    return locked || inconsistent;
}

// ---- the oracle ----

namespace {

// Whether the event step reads the objects of an mtype: the VOB's meta
// types below its count, as a client of its feature level lists them
// (below level 7 the change-management kinds 35 to 42 are listed as 28,
// and 41 as 33).
struct walk_rule {
    int level = 0, count = 0;
    explicit walk_rule(const vob &v) {
        EXPECT_EQ(vob_ob_get_feature_level(v.h, &level), 0);
        EXPECT_EQ(vob_ob_get_num_mtypes(v.h, &count), 0);
    }
    bool walked(vob_mtype_t m) const {
        // Maps the number before the count is checked. Below level 7, mtype 38 is listed as 28 and
        // passes; from level 7 on it stays 38 and passes if the count is above it, while 28 and 33
        // themselves are refused.
        if (level < 7 && m >= 35 && m <= 42) m = m == 41 ? 33 : 28;
        if (m >= count) return false;
        if (level < 7 ? (m >= 35 && m <= 42) : (m == 28 || m == 33)) return false;
        return m == 1 || m == 2 || m == 5 || m == 7 || m == 9 || m == 10 || (m >= 12 && m <= 18) || m == 20 ||
               m == 24 || m == 25 || (m >= 27 && m <= 44);
    }
};

// An event during judging. last marks the newest of its sort; oracle leaves only such events in
// the list that older ones are compared with.
struct seen {
    event_row row;
    bool last = false;
};

// Decides the fate of one event, given the newer ones of its group. in is held by reference and
// must outlive the judge.
struct judge {
    const oracle_in &in;
    std::set<uint32_t> recent;
    std::function<bool(tbs_dbid_t)> locked, exists;

    // The first seen event of e's operation matching it by object (or by
    // related object) is e itself.
    static bool first_of(const std::vector<seen> &list, const seen &e, bool by_object) {
        // The list runs from newest to oldest and e is its last entry, compared by address, so e
        // must be the element in the list and not a copy. An e whose object or related id is 0
        // matches on the operation alone.
        for (const seen &x : list) {
            if (x.row.op != e.row.op) continue;
            const tbs_dbid_t a = by_object ? e.row.obj : e.row.related, b = by_object ? x.row.obj : x.row.related;
            if (a && a != b) continue;
            return &x == &e;
        }
        return false;
    }

    // A cutoff of 0 means no limit. An event exactly at the cutoff stays.
    bool older(uint32_t t, int64_t cutoff) const { return cutoff != 0 && int64_t(t) < cutoff; }
    int64_t cutoff(int32_t days) const {
        // Covers both 0, not given, and -1, forever. A period that reaches back to 1970 or before
        // gives no limit either.
        if (days <= 0) return 0;
        const int64_t p = int64_t(days) * kDay;
        return p < in.now ? in.now - p : 0;
    }

    bool by_rules(std::vector<seen> &list, seen &e, bool keep_related) const {
        auto it = in.rules.find(e.row.op);
        // An operation without a rule is kept.
        if (it == in.rules.end()) return false;
        const rule &r = it->second;
        if (r.keep_last != 0 || in.debug) {
            // Without the related id the newest event is sought per operation, with it per
            // operation and type. The row in the list changes, so older events are compared with
            // the cleared value too.
            if (!keep_related) e.row.related = 0;
            e.last = first_of(list, e, false);
        }
        if (in.debug) return (r.keep_last == 0 && e.last) || r.keep_all == 0;
        // The newest event is judged by keep_last alone: under {10, 365} it stays at 50 days and
        // goes at 400, while an older one goes once it is past 10 days.
        if (r.keep_last != 0 && e.last) return older(e.row.time, cutoff(r.keep_last));
        return r.keep_all != 0 && older(e.row.time, cutoff(r.keep_all));
    }

    // True when the event goes.
    bool goes(std::vector<seen> &list, seen &e) const {
        event_row &r = e.row;
        const bool sync = r.op >= 50 && r.op <= 53;
        // Comes before the test for recent events, so a mkdo event goes even when it is one of
        // them.
        if (r.op == 34) return true;
        if (!in.nkview && recent.count(r.id)) {
            // A recent event stays, but it still has to be marked as the newest for its object.
            // Otherwise an older lock or sync event would take that place and be kept wrongly.
            if (r.kind == 5 && locked(r.obj)) {
                r.op = 8;
                e.last = first_of(list, e, true);
            } else if (r.kind != 5 && sync) {
                e.last = first_of(list, e, true);
            }
            return false;
        }
        if (r.kind == 1 && r.op != 21) return false;
        if (r.kind == 3 || r.kind == 9) return false;
        if (r.kind == 6 && r.op == 47 && r.mtype == 24) return false;
        // Without a comment such an event stays whatever the rules say; with one, the rule for
        // operation 0 decides.
        if (r.op == 0 && (r.kind == 2 || r.kind == 6 || r.kind == 7) && r.comment.empty()) return false;
        if (r.kind == 5) {
            if (locked(r.obj)) {
                // Any lock event of a locked object counts as operation 8, so events stored under
                // different operations compete for the same place and follow the same rule.
                r.op = 8;
                e.last = first_of(list, e, true);
                if (e.last) return false;
            }
            return by_rules(list, e, false);
        }
        if (sync) {
            e.last = first_of(list, e, true);
            // The newest event of each of these operations is kept per object, before any rule is
            // asked.
            if (e.last) return false;
            return by_rules(list, e, false);
        }
        if (r.kind == 6 && (r.op == 7 || r.op == 39)) return false;
        if (r.kind == 7 && r.op >= 19 && r.op <= 26) {
            // Goes at any age once its type is gone, even without a rule for the operation.
            if (r.related == 0 || !exists(r.related)) return true;
            return by_rules(list, e, true);
        }
        return by_rules(list, e, false);
    }
};

// The walked objects' events: an element's are those that name it, any
// other walked object's its own.
std::map<tbs_dbid_t, std::vector<event_row>> groups_of(const vob &v, const std::vector<event_row> &rows) {
    const walk_rule w(v);
    std::map<tbs_dbid_t, std::vector<event_row>> groups;
    for (const event_row &r : rows) {
        // An event can fall into two groups, its element's and that of its own object;
        // walked_event_count then counts it twice, while oracle's set holds it once.
        if (r.elem) groups[r.elem].push_back(r);
        if (w.walked(r.mtype) && r.mtype != 2 && r.mtype != 5) groups[r.obj].push_back(r);
    }
    return groups;
}

}  // namespace

size_t walked_event_count(const vob &v) {
    size_t n = 0;
    for (const auto &[obj, list] : groups_of(v, events(v))) n += list.size();
    return n;
}

std::set<uint32_t> oracle(const vob &v, const oracle_in &in) {
    const std::vector<event_row> rows = events(v);
    judge j{in, {}, {}, {}};
    // Takes the last 1000 rows, so it goes by position and not by time.
    for (auto it = rows.rbegin(); it != rows.rend() && j.recent.size() < 1000; ++it) j.recent.insert(it->id);
    std::map<tbs_dbid_t, bool> locks, exist;
    // The answer is remembered per object, so each is looked up in one transaction at most. A
    // failed lookup counts as not locked.
    j.locked = [&](tbs_dbid_t obj) {
        if (!locks.count(obj))
            read(v, [&](db_handle_t *h) {
                vob_lock_info_t l{};
                int32_t flags = 0;
                const db_status_t r = db_obj_get_lock_info(h, obj, &l, &flags);
                if (r == 0) db_free_lock_info(h, &l);
                locks[obj] = r == 0;
            });
        return locks[obj];
    };
    j.exists = [&](tbs_dbid_t obj) {
        if (!exist.count(obj))
            read(v, [&](db_handle_t *h) {
                vob_mtype_t m = 0;
                exist[obj] = db_obj_get_mtype(h, obj, &m) == 0;
            });
        return exist[obj];
    };
    std::map<tbs_dbid_t, std::vector<event_row>> groups = groups_of(v, rows);
    std::set<uint32_t> gone;
    for (auto &[obj, list] : groups) {
        std::sort(list.begin(), list.end(), [](const event_row &a, const event_row &b) {
            // Newest first, and for equal times the higher id first, because first_of takes the
            // first match as the newest.
            return a.time != b.time ? a.time > b.time : a.id > b.id;
        });
        std::vector<seen> kept;
        kept.reserve(list.size());
        for (const event_row &r : list) {
            kept.push_back(seen{r, false});
            if (j.goes(kept, kept.back())) gone.insert(r.id);
            // An event marked last stays in the list even if it goes. If the newest mklabel of a
            // type is 400 days old and deleted under {10, 365}, one of 401 days is still not the
            // newest and falls to keep_all.
            if (!kept.back().last) kept.pop_back();
        }
    }
    return gone;
}

// ---- running ----

result run_process(const std::vector<std::string> &args, const std::vector<std::string> &env) {
    // Closes the VOBs this process has open before the child works on the same storage.
    vob_ob_close_all();
    const orvo_test::program_result r = orvo_test::run_program(EVTPRUNE, "evtprune", args, vob_test::root(), env);
    return {r.status, r.out, r.err};
}

int run_main(const std::vector<std::string> &args) {
    std::vector<std::string> words = {"evtprune"};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char *> argv;
    // argv points into the strings of words, which must not change from here on. The closing null
    // is not counted in argc, as for any main.
    for (std::string &w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    return evtprune_main(static_cast<int>(words.size()), argv.data());
}

result run_here(const std::vector<std::string> &args) {
    // Flushes what is already buffered so that it does not end up in the capture; the flushes
    // after the run push the program's own output into it.
    std::fflush(stdout);
    std::fflush(stderr);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    result r;
    r.status = run_main(args);
    std::fflush(stdout);
    std::fflush(stderr);
    r.out = testing::internal::GetCapturedStdout();
    r.err = testing::internal::GetCapturedStderr();
    return r;
}

std::string canon_dump(const vob &v) {
    vob_ob_close_all();
    // Holds what dbspill writes until dumpdis has turned it into text. The directory goes at the
    // end of the function, and only the text is returned.
    orvo_test::temp_dir dump("evtp_dump_");
    const orvo_test::program_result s = orvo_test::run_program(DBSPILL, "dbspill", {v.dir + "/db"}, dump.path());
    EXPECT_EQ(s.status, 0) << s.out << s.err;
    const orvo_test::program_result d = orvo_test::run_program(DUMPDIS, "dumpdis", {"--canon", dump.path()}, dump.path());
    EXPECT_EQ(d.status, 0) << d.err;
    return d.out;
}

// Counts repeated lines and ignores their order: with a holding x, x, y and b holding x, the
// result is x, y.
std::vector<std::string> lines_missing(const std::string &a, const std::string &b) {
    std::map<std::string, int> have;
    std::istringstream bs(b);
    for (std::string l; std::getline(bs, l);) have[l]++;
    std::vector<std::string> missing;
    std::istringstream as(a);
    for (std::string l; std::getline(as, l);) {
        if (have[l] > 0) have[l]--;
        else missing.push_back(l);
    }
    return missing;
}

// Counts matches that do not overlap, so "aa" occurs once in "aaa". part must not be empty, or the
// search would never move on.
size_t count_of(const std::string &text, const std::string &part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

// ---- the clock ----

namespace {
int64_t fake_now(void *self) { return static_cast<fake_clock *>(self)->now; }
// Returns at once and moves the time forward instead. on_sleep, if set, runs after the step and
// sees the new time, so a test can act in the middle of a wait.
void fake_sleep(void *self, int64_t seconds) {
    auto *c = static_cast<fake_clock *>(self);
    c->now += seconds;
    c->slept += seconds;
    if (c->on_sleep) c->on_sleep(c->now);
}
}  // namespace

// The clock holds a pointer to this object, so the object must stay in place while it is set.
fake_clock::fake_clock(int64_t t) : now(t) {
    const vob_utl_clock_t c{fake_now, fake_sleep, this};
    vob_utl_set_clock(&c);
}
// Clears the clock and does not bring back an earlier one, so two fake clocks must not be nested.
fake_clock::~fake_clock() { vob_utl_set_clock(nullptr); }

}  // namespace evtp_test
