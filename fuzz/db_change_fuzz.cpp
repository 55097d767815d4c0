// Users, identities, streams and timeline lists over damaged stored data:
// records of a schema-80 database that the record layer wrote (a user with
// two identities in one domain, a stream tree root > child > grandchild, a
// timeline of the root with its entry list), patched by the input, are
// read, looked up, walked and deleted inside one transaction that is then
// abandoned.  Damage gives refusals: no array is sized by anything but a
// set's member count or a string's own length, no walk goes round, and no
// call ends the process.
//
// Input: the record (a byte, modulo their count), a count byte, that many
// patches {offset (modulo the record's length), length byte, bytes}.
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "fuzz/support/fuzz_db.h"
#include "lib/db/core/db__ctrl_sd.h"
#include "lib/db/cm/db__domain.h"
#include "lib/db/core/db__obj.h"
#include "lib/db/core/db__str.h"
#include "lib/db/cm/db__stream.h"
#include "lib/db/cm/db__user.h"
#include "lib/db/engine/dbe_key.h"
#include "lib/db/engine/dbe_record.h"
#include "lib/db/engine/dbe_set.h"
#include "lib/db/engine/dbe_trx.h"

namespace {

using planted = fuzz_db_record;

struct state {
    db_handle_t h{};
    std::string dir, error_log;
    tbs_dbid_t domain = 0, user = 0, root = 0, child = 0, grandchild = 0;
    std::vector<planted> records;
};

tbs_dbid_t make(db_handle_t *h, vob_mtype_t m, const char *name, uint32_t serial) {
    tbs_oid_t oid{};
    oid.time_low = serial;
    oid.node[0] = 0x5a;
    return db__obj_create_obj_80(h, &oid, m, name, 0, 0, nullptr, 0);
}

template <class R>
void keep(state &s, int32_t key, tbs_dbid_t dbid) {
    db_handle_t &h = s.h;
    planted p{0, std::vector<uint8_t>(sizeof(R))};
    if (d_lookup_key(key, &dbid, &h.task, -1) || d_get_current_address(&p.at, &h.task, -1) ||
        d_read_record(p.image.data(), &h.task, -1))
        fuzz_fault("cannot read a record");
    s.records.push_back(p);
}

void keep_at(state &s, db_address a, size_t len) {
    planted p{a, std::vector<uint8_t>(len)};
    if (d_set_current_address(&a, &s.h.task, -1) || d_read_record(p.image.data(), &s.h.task, -1))
        fuzz_fault("cannot read a record");
    s.records.push_back(p);
}

state &db() {
    static state s;
    if (!s.dir.empty()) return s;
    fuzz_db_open(s.h, &s.dir, &s.error_log);
    db_handle_t *h = &s.h;
    S80::TQX_TIMELINE_t tl{0x20000100, {}, 0};
    int r = fuzz_db_call([&] {
        fuzz_db_begin_new_80(h);
        s.domain = make(h, 34, "corp", 1);
        s.user = make(h, 32, "ann", 2);
        std::string l1 = "ann", i1 = "S-1", l2 = "a", i2 = "S-2", t1 = "Ann", t2 = "room";
        vob_dbid_name_pair_t pairs[2] = {{s.domain, l1.data(), i1.data()}, {s.domain, l2.data(), i2.data()}};
        vob_user_info_t info{t1.data(), t2.data(), 2, pairs};
        db__user_set_info_80(h, s.user, &info);
        s.root = make(h, 39, "root", 3);
        s.child = make(h, 39, "child", 4);
        s.grandchild = make(h, 39, "grandchild", 5);
        S80::TQX_PROJECT_t p{0x1000, 0};
        if (d_create_record(S80::TQX_PROJECT, &p, &h->task, -1)) fuzz_fault("cannot make a project");
        std::string name = "s";
        vob_tqx_stream_info_t si{name.data(), p.dbid, 0, 0};
        db__tqx_stream_set_info_80(h, s.root, &si);
        si.dbid = s.root;
        db__tqx_stream_set_info_80(h, s.child, &si);
        si.dbid = s.child;
        db__tqx_stream_set_info_80(h, s.grandchild, &si);
        char entries[32] = {};
        entries[8] = 1;
        entries[24] = 2;
        tl.list = db__str_store_str_80(h, entries, int32_t(sizeof entries));
        if (d_create_record(S80::TQX_TIMELINE, &tl, &h->task, -1)) fuzz_fault("cannot make a timeline");
        tbs_dbid_t root = s.root;
        if (d_lookup_key(S80::TQX_STREAM_F::dbid, &root, &h->task, -1) ||
            d_current_to_owner(S80::SET_STREAM_TIMELINES, &h->task, -1) ||
            d_lookup_key(S80::TQX_TIMELINE_F::dbid, &tl.dbid, &h->task, -1) ||
            d_connect_member(S80::SET_STREAM_TIMELINES, &h->task, -1))
            fuzz_fault("cannot link the timeline");
        db__str_file_really_free_80(h, 0);
        if (d_commit_trans(&h->task)) fuzz_fault("cannot commit");
    });
    if (r != 0) fuzz_fault("cannot store the records");
    keep<S80::USER_INFO_t>(s, S80::USER_INFO_F::dbid, s.user);
    keep<S80::DOMAIN_t>(s, S80::DOMAIN_F::dbid, s.domain);
    for (tbs_dbid_t d : {s.root, s.child, s.grandchild}) keep<S80::TQX_STREAM_t>(s, S80::TQX_STREAM_F::dbid, d);
    keep_at(s, db_address(tl.list), sizeof(S80::STRING_t));
    // The identities, members of the user's set.
    tbs_dbid_t u = s.user;
    if (d_lookup_key(S80::USER_INFO_F::dbid, &u, &h->task, -1) ||
        d_current_to_owner(S80::SET_USER_IDENTITIES, &h->task, -1))
        fuzz_fault("cannot find the user");
    for (int32_t st = d_first_member(S80::SET_USER_IDENTITIES, &h->task, -1); st == 0;
         st = d_next_member(S80::SET_USER_IDENTITIES, &h->task, -1)) {
        db_address a = 0;
        if (d_get_current_address(&a, &h->task, -1)) fuzz_fault("no address");
        keep_at(s, a, sizeof(S80::USER_INFO_2_t));
    }
    return s;
}

}  // namespace

std::vector<fuzz_bytes> fuzz_seeds() {
    db();
    // Nothing changed; a negative count; a list length of 17; a stream's
    // dbid changed; an identity naming another domain.
    return {{0, 0},
            {0, 1, 36, 4, 0xff, 0xff, 0xff, 0xff},
            {5, 1, 0, 4, 17, 0, 0, 0},
            {3, 1, 0, 4, 0x77, 0, 0, 0},
            {6, 1, 0, 4, 0x99, 0, 0, 0}};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    state &s = db();
    db_handle_t *h = &s.h;
    if (!fuzz_db_patch(s.h, s.records, data, size)) return 0;

    vob_user_info_t info{};
    if (fuzz_db_call([&] { db__user_get_info_80(h, s.user, &info); }) == 0) {
        FUZZ_CHECK(info.n_pairs >= 0 && (info.n_pairs == 0) == (info.pairs == nullptr));
        for (int32_t i = 0; i < info.n_pairs; ++i) FUZZ_CHECK(info.pairs[i].str1 && info.pairs[i].str2);
    }
    db__user_free_info_80(&info);
    fuzz_db_call([&] { db__user_lookup_login_name_80(h, s.domain, "ann"); });
    fuzz_db_call([&] { db__user_lookup_identity_80(h, s.domain, "S-2"); });
    vob_domain_info_t di{};
    fuzz_db_call([&] { db__domain_get_info_80(h, s.domain, &di); });
    db__domain_free_info_80(&di);
    tbs_dbid_t out[4];
    int32_t n = 0;
    for (auto walk : {db__tqx_stream_get_child_streams_rec_80, db__tqx_stream_get_child_activities_rec_80,
                      db__tqx_stream_get_child_timelines_80}) {
        db__cursor_t *cur = nullptr;
        for (int i = 0; i < 8; ++i) {
            if (fuzz_db_call([&] { walk(h, s.root, &cur, 1, out, &n); }) != 0) break;
            FUZZ_CHECK(n >= 0 && n <= 1);
            if (!cur) break;
        }
        db__cursor_close(h, &cur);
    }
    int32_t yes = 0;
    fuzz_db_call([&] { db__tqx_stream_has_child_baselines_80(h, s.root, &yes); });
    tbs_dbid_t proj = 0;
    fuzz_db_call([&] { db__tqx_stream_get_project_80(h, s.grandchild, &proj); });
    vob_tqx_stream_info_t si{};
    if (fuzz_db_call([&] { db__tqx_stream_get_info_80(h, s.child, &si); }) == 0) db__tqx_stream_free_info_80(&si);
    fuzz_db_call([&] { db__user_delete_obj_80(h, s.user); });
    if (d_abort_trans(&h->task) != 0) fuzz_fault("cannot abort");
    fuzz_db_call([&] { db__str_file_really_free_80(h, 1); });
    h->trans_failed = 0;
    unlink(s.error_log.c_str());
    return 0;
}
