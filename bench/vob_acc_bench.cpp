// acc_check_checkout on an unlocked element whose branch this replica
// masters, of a reserved checkout (the mastership test runs) and of an
// unreserved nonmastered one (no mastership test), at feature level 7
// (identity test) and at level 8 with ACL enforcement 2 (the element's ACL
// through the default rolemap's policy), caches on, against the database
// calls the check needs made directly on the same database handle: a read
// transaction and one db_obj_check_locks of the check's own lock set.  Each VOB is made
// here (the test builder through the stand-in warden).  Rounds interleave
// both sides; the median and range of both sides' calls a second print
// beside the ratio of the medians (target >= 0.7).  A counting pass
// prints the database calls one check makes (test builds: the object
// library's call hook).
//
//   vob_acc_bench [rounds] [calls] [check|direct]   (defaults 7 and 20000;
//   by hand, not in CI; pin it, e.g. taskset -c 9).  With a side named only
//   that side runs, for strace -c to count its system calls.
//
// As run by hand (bench/README.md gives the builds and the pinning):
//
// `acc_check_checkout` on an unlocked element whose branch this replica
// masters, for a reserved checkout (the mastership test runs) and for an
// unreserved nonmastered one (no mastership test), at feature level 7
// (identity test) and at level 8 with ACL enforcement 2 (the element's ACL
// through the default rolemap's policy), caches on, against the database
// calls it needs made directly on the same handle: a read transaction and
// one `db_obj_check_locks` of the check's lock set (target >= 0.7).  Each
// side's checks a second, median [range] of the rounds, then the database
// and neighbour calls per check (the call hook of test builds; the bench
// needs the tests' support library, so its Release tree is configured with
// the tests on).  Naming a side runs it alone, for `strace -c`.  Release,
// pinned to one core with its warden:
//
// | | check/s | direct/s | ratio |
// | --- | --- | --- | --- |
// | level 7, before (5 x 5,000) | 33,608 [33,194..33,730] | 72,162 [64,300..72,368] | 0.47 |
// | level 8, before | 33,077 [32,930..33,617] | 71,410 [68,488..71,818] | 0.46 |
// | level 7, after (7 x 20,000) | 58,636 [57,102..59,808] | 69,982 [68,080..71,269] | 0.84 |
// | level 8, after | 59,362 [52,588..60,299] | 69,022 [61,795..72,477] | 0.86 |
//
// Two later runs of both checkout forms (7 x 20,000, every core busy with
// other builds, so the absolute rates are lower):
//
// | | check/s | direct/s | ratio |
// | --- | --- | --- | --- |
// | level 7, reserved | 29,378 [26,081..30,569]; 22,565 [20,427..24,788] | 32,976 [29,247..33,592]; 25,222 [23,513..28,774] | 0.89; 0.89 |
// | level 7, unreserved nonmastered | 30,653 [25,627..31,134]; 21,715 [19,746..23,443] | 32,818 [30,872..34,307]; 24,212 [22,619..24,823] | 0.93; 0.90 |
// | level 8, reserved | 20,755 [18,717..21,336]; 20,619 [20,020..21,626] | 22,594 [21,579..26,561]; 22,756 [22,342..24,702] | 0.92; 0.91 |
// | level 8, unreserved nonmastered | 20,410 [19,595..21,232]; 21,289 [20,699..21,579] | 23,301 [21,453..23,988]; 23,727 [22,658..24,051] | 0.88; 0.90 |
//
// The count: before, each check ended five read transactions of the
// session, two of them real database transactions (the branch's element
// read by the lock set, then the lock test), each a lock-manager round trip
// at its start and end: 4 `sendto` and 4 `recvfrom` per check against the
// direct side's 2 and 2 (strace -c: 89,436 against 49,436 sends over the
// run).  The check now holds one read transaction across its reads: one
// `db_end_trans`, 2 and 2 round-trip calls per check on both sides (45,020
// sends each), no page reads per call on either side (every `pread64` is
// the VOBs' making).  Per check after, in both forms: `db_branch_get_elem`
// 1, `db_obj_check_locks` 1, `db_end_trans` 1, the credentials 1,
// `acc_clear_type_locked` 1, `type_find_gtype` 4 and `type_get_globalness` 1
// (answered from the caches, no database call); the ACL at level 8 comes
// from the caches.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bench/vob_bench_host.h"
#include "include/credutl_sid.h"
#include "include/tbs_uuid.h"
#include "lib/db/api/db1.h"
#include "lib/db/api/db1_util.h"
#include "lib/db/api/db2_obj.h"
#include "lib/db/api/db3_attr.h"
#include "lib/db/api/db4_trtype.h"
#include "lib/db/api/db6.h"
#include "lib/db/api/db_open.h"
#include "lib/db/api/db_trans.h"
#include "lib/db/tests/support/db_sec_support.h"
#include "lib/db/tests/support/vob_builder.h"
#include "lib/ks/ntregy.h"
#include "lib/vob/access/acc_elem.h"
#include "lib/vob/access/acc_frame.h"
#include "lib/vob/access/acc_locks.h"
#include "lib/vob/handle/map_cache.h"
#include "lib/vob/handle/map_session.h"
#include "lib/vob/names/vob_hook.h"
#include "lib/vob/handle/vobinfo.h"
#include "tests/common/vob_storage.h"
#include "tests/common/warden_proc.h"

namespace fs = std::filesystem;

namespace {

using clock_type = std::chrono::steady_clock;
using vob_bench::fail;
using vob_bench::series;

template <class F>
double calls_per_s(long calls, F &&f) {
    auto a = clock_type::now();
    for (long i = 0; i < calls; ++i) f();
    return double(calls) / std::chrono::duration<double>(clock_type::now() - a).count();
}

// One update transaction of its own around f.
template <class F>
void update(db_handle_t *h, F &&f) {
    if (h->trans_kind) CHECK(db_end_trans(h));
    CHECK(db_start_trans(h, 2, 1));
    CHECK(f());
    CHECK(db_end_trans(h));
}

struct fixture {
    vobinfo_t *v = nullptr;
    tbs_dbid_t element = 0, branch = 0;
};

// A VOB at the feature level in dir: its replica (well-known 21) masters
// an element of one version and a branch of type dev sprouted from it; at
// level 8 the default rolemap's policy grants everyone reading and
// checking out elements, and ACLs are enforced (2).
fixture make_vob(const std::string &dir, int level) {
    const std::string db = orvo_test::make_storage_dir(dir, "", "");
    fs::create_directories(db);
    CHECK(db_create_db_schema("vob_acc_bench", db.c_str(), 0, 80));
    db_handle_t *h = nullptr;
    CHECK(db_open_db_skip_host_check("vob_acc_bench", db.c_str(), 2, 9, &h));
    fixture f;
    tbs_oid_t vob_oid{};
    {
        db_test::vob_builder b(h);
        const tbs_dbid_t here = b.object(24, "here");
        const tbs_dbid_t vob = b.object(1, "vob");
        update(h, [&] { return db_set_wk_obj(h, 21, here); });
        update(h, [&] { return db_set_wk_obj(h, 1, vob); });
        update(h, [&] { return db_obj_get_oid(h, vob, &vob_oid); });
        const tbs_dbid_t fl = b.object(15, "FeatureLevel");
        update(h, [&] { return db_attr_type_set_info(h, fl, 1, 0); });
        db_attr_value_t value{};
        value.integer = level;
        update(h, [&] { return db_obj_set_attr(h, vob, fl, &value); });
        const tbs_dbid_t dev = b.branch_type("dev");
        auto e = b.element(1);
        f.element = e.element;
        f.branch = b.sprout(e.versions[0], dev);
        for (tbs_dbid_t o : {e.element, f.branch, dev})
            update(h, [&] { return db_obj_set_master(h, o, here); });
        // The caller owns the element.
        acc_creds creds;
        CHECK(creds.fetch());
        credutl_sid_credentials_t me{};
        credutl_whole_credentials_to_sid(creds.get(), 1, &me);
        tbs_fstat_db_t st{};
        st.words[0] = 1;
        st.words[1] = 0644;
        st.owner = me.user;
        st.group = me.group;
        update(h, [&] { return db_obj_set_fstat_db(h, e.element, &st); });
        if (level >= 8) {
            const tbs_dbid_t policy = b.object(43, "DP"), deflt = b.object(44, "default");
            tbs_sid_acl_id_t everyone{TBS_ACL_ID_KIND_EVERYONE, nullptr, nullptr, CREDUTL_SID_NOBODY};
            db_test::acl_list acls{{1, {{everyone, 0x4000}}}, {5, {{everyone, 0x4000 | 0x1}}}};
            db_mtype_acl_list_t l = acls.list();
            int32_t changed = 0;
            tbs_dbid_t rm = 77;
            update(h, [&] { return db_policy_set_info(h, policy, &l, &changed, &rm); });
            db_test::bindings none{};
            db_rolemap_info_t info{policy, none.map};
            update(h, [&] { return db_rolemap_set_info(h, deflt, &info, &changed); });
            update(h, [&] { return db_set_wk_obj(h, 81, deflt); });
            update(h, [&] { return db_vob_set_acl_enforcement(h, 2); });
        }
    }
    if (h->trans_kind) db_end_trans(h);
    CHECK(db_close_db(h));

    vobinfo_t *v = vob_bench::open_handle(dir, db, vob_oid);
    // The VOB owner, local to this host (no server to ask).
    credutl_sid_credentials_t owner{};
    credutl_str_to_sid("NT:S-1-5-21-10-20-30-1999", &owner.user);
    credutl_str_to_sid("NT:S-1-5-21-10-20-30-513", &owner.group);
    v->owner_sid_creds = owner;
    v->is_local_known = 1;
    v->is_local = 1;
    f.v = v;
    return f;
}

// The database calls of one check by name (test builds only).
std::map<std::string, long> g_calls;

// A checkout form: reserved (mastership tested) or unreserved nonmastered.
struct form {
    const char *name;
    int reserved, nonmastered;
};
constexpr form kForms[] = {{"reserved", 1, 0}, {"unreserved nonmastered", 0, 1}};

void count_calls(const fixture &f, int level, const form &k) {
#ifdef ORVO_VOB_FAILPOINTS
    g_calls.clear();
    const int n = 1000;
    vob_set_hook([](const char *call, int32_t *) {
        ++g_calls[call];
        return false;
    });
    for (int i = 0; i < n; ++i) CHECK(acc_check_checkout(f.v, f.element, f.branch, k.reserved, k.nonmastered));
    vob_set_hook(nullptr);
    std::printf("  level %d, %s: database and neighbour calls per check:", level, k.name);
    for (auto &[name, c] : g_calls) std::printf(" %s %.2f", name.c_str(), double(c) / n);
    std::printf("\n");
#else
    (void)f;
    (void)level;
    (void)k;
#endif
}

}  // namespace

int main(int argc, char **argv) {
    const int rounds = argc > 1 ? std::max(5, std::atoi(argv[1])) : 7;
    const long calls = argc > 2 ? std::max(1000L, std::atol(argv[2])) : 20000;
    const std::string only = argc > 3 ? argv[3] : "";
    const bool run_check = only != "direct", run_direct = only != "check";

    const std::string root = vob_bench::make_host_root("vob_acc_bench", "vobaccbench");
    warden_proc warden;
    if (!warden.start("warden")) fail("the warden did not start", 0);

    std::printf("vob_acc_bench: %d rounds of %ld calls; checks/s, median [min..max]\n", rounds, calls);
    for (int level : {7, 8}) {
        fixture f = make_vob(root + "/vob" + std::to_string(level), level);
        CHECK(map_all_cache_action(nullptr, 5, 1));
        for (const form &k : kForms) {
            auto check = [&] { CHECK(acc_check_checkout(f.v, f.element, f.branch, k.reserved, k.nonmastered)); };
            // Warm the caches; the check must pass.
            for (int i = 0; i < 100; ++i) check();
            int n = 0;
            const tbs_dbid_t *set = acc__lock_set(&n);
            const std::vector<tbs_dbid_t> locks(set, set + n);
            db_handle_t *h = f.v->dbh;
            auto direct = [&] {
                int32_t locked = 0;
                CHECK(db_start_trans(h, 1, 1));
                CHECK(db_obj_check_locks(h, locks.data(), int32_t(locks.size()), &locked));
                CHECK(db_end_trans(h));
                if (locked) fail("locked", 0);
            };
            for (int i = 0; i < 100; ++i) direct();
            series ours, peer;
            for (int r = 0; r < rounds; ++r) {
                if (run_direct) peer.v.push_back(calls_per_s(calls, direct));
                if (run_check) ours.v.push_back(calls_per_s(calls, check));
            }
            const std::string what = std::string(level == 7 ? "level 7 (identity), " : "level 8, enf. 2 (ACL), ") + k.name;
            if (ours.v.empty()) ours.v.push_back(0);
            if (peer.v.empty()) peer.v.push_back(1);
            std::printf("%-45s check %8.0f [%8.0f..%8.0f]  direct %8.0f [%8.0f..%8.0f]  ratio %5.2f  (target >= 0.7; lock set of %zu)\n",
                        what.c_str(), ours.median(), ours.lo(), ours.hi(), peer.median(), peer.lo(), peer.hi(),
                        ours.median() / peer.median(), locks.size());
            count_calls(f, level, k);
        }
        CHECK(map_all_cache_action(nullptr, 7, 1));
        CHECK(map_db_close(f.v));
    }
    warden.stop();
    fs::remove_all(root);
    return 0;
}
