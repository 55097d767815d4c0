// vobgen: creates a new VOB database through the access API and fills it
// with the seeded VOB of the round-trip tests: the seeded objects, then the
// process-model records, and on schema 80 at feature level 7 or 8 the
// change-management and security records (on schema 54 the older model's).
//   vobgen [-schema 54|80] [-level 1..8] [-elements N] [-versions N] [-seed S] [-hostile] [-project] db_dir
// -versions N adds a file element with N versions on its main branch and
// prints "vobgen: element E main branch B versions V...".
// -level is schema 80's feature level (8 unless given).  -project makes
// schema 54 a project VOB (the VOB object's flag 0x20000) whose older-model
// activities stand for change-management objects (seeded_vob.h), so that
// its dump loads into schema 80 as well.  vobgen53 is this
// program on the schema-53 build: it makes schema 53 with schema 54's
// records (schema 53 lacks nothing of them) and takes no -schema or -level.  -hostile adds the
// hostile VOB's records (seeded_vob.h): two creation events, a deleted
// one, derived objects in a pool, an activity type in slot 34, arrows of
// hyperlinks held in a second VOB, oplog event 0 and times ffffffff, empty
// well-known slots, references to deleted objects, strings and times at
// the format's limits.
// With -storage DIR in place of db_dir, DIR becomes a whole storage
// directory: the database in DIR/db (its VOB object flagged 0x40000, as
// having a feature level; at level 8 the seeded rolemap is the VOB's
// default, well-known object 81, governing the VOB object, and the ACL
// enforcement is a new VOB's, 1, since the seeded security records name
// none of the accounts the storage directory's tools run as), "vob_oid"
// (the VOB object's oid), "replica_uuid" (fresh), ".hostname" (this
// host), the identity and groups files of the caller, "poold.conf" as
// poold's setup procedure writes it (not by vobgen53), the pools s/sdft,
// c/cdft and d/ddft (pool objects of the database, made last, and
// directories with "pool_id" files naming their oids), and each -container POOL/NAME:SIZE[:MTIME] (a file of
// SIZE bytes under the pool directory, accessed and modified at MTIME
// seconds); with -tag TAG it is registered (vob_object with host, local and
// global path, and vob_tag TAG in the process's default region, with the
// mount options of -mount_options TEXT, empty by default) in the registry of
// the broker of $ORVO_HOST_ROOT, which must run with -r.
// -pool K/NAME[:MAX:RECLAIM:AGE[:ALERT]] (K one of s, d, c) makes another
// pool of that kind, or sets a default pool's limits (KB, KB, hours) and
// alert command.  -do POOL/NAME:SIZE:MTIME:REFS makes a derived object
// whose container is that file of a derived-object pool and whose
// reference count is REFS; POOL/NAME:missing:REFS gives it the container's
// record without the file, none:REFS no container at all, view:REFS one in
// a view's storage whose links that view holds, version:REFS a
// derived-object version (mtype 6) with a source container and a
// configuration record on the element "dolib" (the first one also
// labelled, locked, checked out and the start of a branch, the second the
// end of a hyperlink from the first), bare:REFS one on "dolib" with no
// names, storage or configuration record (as a dump's object record of
// mtype 6 alone makes one).  Derived objects and versions are made by
// mkdo: their creation events name it.  -lostref N
// makes N reference counts of oids that name nothing.  Each derived object
// is printed as "vobgen: do WHERE dbid D oid O", each such oid as "vobgen:
// lostref oid O".
// The open is shared: the warden of $ORVO_HOST_ROOT must run.  Prints the
// count of objects made and their rate (objects a second from the create to
// the close), then per object the engine's forced writes, writes and bytes
// written and the warden round trips (and sends); exit 0, or 1 after the
// failure's message.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>

#include "include/tbs_uuid.h"
#include "lib/hubd/client/rgy.h"
#include "lib/ks/imsg.h"
#include "lib/ks/ks_product.h"
#include "lib/ks/server_id_nt.h"
#include "lib/db/api/db1.h"
#include "lib/db/api/db1_util.h"
#include "lib/db/api/db2_event.h"
#include "lib/db/api/db2_obj.h"
#include "lib/db/api/db3_cr.h"
#include "lib/db/api/db3_do.h"
#include "lib/db/api/db3_attr.h"
#include "lib/db/api/db4.h"
#include "lib/db/api/db6.h"
#include "lib/db/api/db6_perm.h"
#include "lib/db/api/db_open.h"
#include "lib/db/api/db_trans.h"
#include "lib/db/engine/dbe_fileio.h"
#include "lib/db/engine/dbe_lockmgr.h"
#include "lib/db/tests/support/seeded_vob.h"
#include "lib/db/tests/support/vob_builder.h"
#include "lib/tbs/tbs_cr.h"
#if !ORVO_DB_SCHEMA53
#include "lib/kvfs/poold/vobsvr_conf.h"
#include "lib/kvfs/poold/vobsvr_files.h"
#endif

namespace {

#if ORVO_DB_SCHEMA53
constexpr bool kSchema53 = true;
constexpr const char *kProg = "vobgen53";
#else
constexpr bool kSchema53 = false;
constexpr const char *kProg = "vobgen";
#endif

struct container {
    std::string pool, name;  // "s/sdft", "a/b.c"
    long size = 0;
    long mtime = -1;
};

// A pool: "K/NAME", its kind (1 s, 2 d, 3 c), limits and alert command.
struct pool_def {
    std::string path;
    int kind = 0;
    vob_pool_info_t info{};
    std::string alert;
    tbs_oid_t oid{};
};

// A derived object: where it lies (a container of a derived-object pool,
// none, a view's storage, or a derived-object version with a source
// container), whether the container's file is made, and its reference
// count.
enum class do_place { pool, none, view, version, bare };
struct do_def {
    std::string text;
    do_place place = do_place::pool;
    container file;
    bool has_file = false;
    int refs = 0;
};

struct options {
    int schema = kSchema53 ? 54 : 80, level = 8, elements = 10000, versions = 0;
    uint32_t seed = 1;
    bool hostile = false, project = false;
    std::string dir;
    std::string storage, tag, mount_options;
    std::vector<container> containers;
    // With -storage: the pools s/sdft, d/ddft and c/cdft, then the -pool ones.
    std::vector<pool_def> pools = {{"s/sdft", 1, {1, 0, 0, 0, nullptr}, "", {}},
                                    {"d/ddft", 2, {2, 0, 0, 0, nullptr}, "", {}},
                                    {"c/cdft", 3, {3, 0, 0, 0, nullptr}, "", {}}};
    std::vector<do_def> dos;
    int lostrefs = 0;
} g_opt;

tbs_oid_t g_vob_oid{};

constexpr vob_mtype_t kVob = 1, kAttrType = 15, kReplica = 24;
constexpr vob_object_flags_t kProjectVob = 0x20000, kHasFeatureLevel = 0x40000;
constexpr int32_t kDefaultRolemap = 81, kNewVobAclEnforcement = 1;

std::string text_of(const tbs_uuid_t &u) {
    char buf[TBS_UUID_STR_SIZE];
    return tbs_uuid_to_str(&u, buf);
}
std::string text_of(const tbs_oid_t &o) {
    char buf[TBS_UUID_STR_SIZE];
    return tbs_oid_to_str(&o, buf);
}

// A reference count of refs (made with 0) for the oid, links held by the
// view (none: the null uuid), in an update transaction of area 2.
void add_refs(db_handle_t *h, const tbs_oid_t &oid, int refs, const tbs_uuid_t &view = TBS_UUID_NULL) {
    if (h->trans_kind) db_end_trans(h);
    ASSERT_EQ(db_start_trans(h, 2, 2), 0);
    EXPECT_EQ(db_do_lc_create(h, &oid), 0);
    for (int i = 0; i < refs; ++i) EXPECT_EQ(db_do_lc_update(h, &oid, &view, 1), 0);
    EXPECT_EQ(db_end_trans(h), 0);
}

// Operations the events of the derived objects name.
constexpr vob_op_t kOpLock = 8, kOpCheckout = 10, kOpCheckin = 13, kOpMklabel = 19, kOpMkhlink = 21,
                   kOpMkdo = 34;
constexpr vob_mtype_t kDoVersion = 6, kHlink = 10, kHlinkType = 16;

// What the derived objects of -do share: their directory, the view that
// holds those in a view's storage, the element whose versions the
// derived-object versions are, and the made ones.
struct do_scene {
    tbs_dbid_t dir = 0, view = 0, lib = 0, main = 0, label = 0, trace = 0;
    tbs_uuid_t view_uuid{};
    std::vector<tbs_dbid_t> versions;
};

// An event of obj (elem: its element, 0 none) of the kind and operation,
// naming related (0 none).
void op_event(db_handle_t *h, int32_t *when, tbs_dbid_t obj, tbs_dbid_t elem, int32_t kind, vob_op_t op,
              tbs_dbid_t related = 0) {
    char u[] = "u", g[] = "g", f[] = "f", host[] = "h", c[] = "c";
    vob_event_info_t info{nullptr, kind, {++*when, 0}, u, g, f, host, c, related, op};
    tbs_dbid_t e = 0;
    EXPECT_EQ(db_test::update_in(h, [&] { return db_event_create(h, obj, elem, &info, &e); }), 0);
}

// A derived-object version on the scene's element: a version of mtype 6
// with a source container and a configuration record of its own, made by
// mkdo.  The first one is also labelled, locked, checked out (its
// events), linked to the second by a hyperlink and the start of a branch.
// The element "dolib" of the derived-object versions, made at the first.
void do_lib(db_handle_t *h, db_test::vob_builder &b, do_scene &sc, int32_t *when) {
    if (sc.lib) return;
    const db_test::vob_builder::element_t e = b.element(1);
    sc.lib = e.element;
    sc.main = e.main;
    if (h->trans_kind) db_end_trans(h);
    op_event(h, when, sc.lib, 0, 1, 0);
    op_event(h, when, sc.main, sc.lib, 1, 0);
    op_event(h, when, e.versions[0], sc.lib, 1, kOpCheckin);
}

// A derived-object version of mtype 6 and nothing more (no names, storage
// or configuration record), as a dump's object record alone makes one,
// made by mkdo.
tbs_dbid_t make_bare_do_version(db_handle_t *h, db_test::vob_builder &b, do_scene &sc, int32_t *when) {
    do_lib(h, b, sc, when);
    const tbs_dbid_t v = b.append(sc.main, kDoVersion);
    if (h->trans_kind) db_end_trans(h);
    op_event(h, when, v, sc.lib, 1, kOpMkdo);
    return v;
}

tbs_dbid_t make_do_version(db_handle_t *h, db_test::vob_builder &b, do_scene &sc, int32_t *when) {
    do_lib(h, b, sc, when);
    const tbs_dbid_t v = b.append(sc.main, kDoVersion);
    if (h->trans_kind) db_end_trans(h);
    op_event(h, when, v, sc.lib, 1, kOpMkdo);
    const std::string path = "s\\sdft\\dolib\\v" + std::to_string(sc.versions.size() + 1);
    tbs_dbid_t cont = 0, cr = 0;
    EXPECT_EQ(db_test::update_in(h, [&] { return db_container_create(h, path.c_str(), &cont); }), 0);
    EXPECT_EQ(db_test::update_in(h, [&] { return db_ver_set_container(h, v, cont); }), 0);
    tbs_oid_t oid{};
    EXPECT_EQ(db_test::update_in(h, [&] { return db_obj_get_oid(h, v, &oid); }), 0);
    unsigned char bytes[] = {0x00, 0xff, 'v'};
    tbs_cr_compressed_t body{1, 3, bytes};
    EXPECT_EQ(db_test::update_in(h, [&] {
        return db_cr_create(h, 0, &body, &oid, 1, nullptr, 0, 5, 6, nullptr, 0, &cr);
    }), 0);
    const char *leaf = "lib.a";
    EXPECT_EQ(db_test::update_in(h, [&] { return db_do_set_info(h, v, &sc.dir, &leaf, 1, 1, cont, 0, cr); }), 0);
    if (h->trans_kind) db_end_trans(h);
    sc.versions.push_back(v);
    if (sc.versions.size() == 1) {
        sc.label = b.label_type("DOBUILT");
        if (h->trans_kind) db_end_trans(h);
        op_event(h, when, sc.label, 0, 1, 0);
        b.label(sc.label, {v});
        if (h->trans_kind) db_end_trans(h);
        op_event(h, when, v, sc.lib, 7, kOpMklabel, sc.label);
        op_event(h, when, v, sc.lib, 5, kOpLock);
        op_event(h, when, v, sc.lib, 3, kOpCheckout);
        const tbs_dbid_t fix = b.branch_type("dofix");
        if (h->trans_kind) db_end_trans(h);
        op_event(h, when, fix, 0, 1, 0);
        const tbs_dbid_t br = b.sprout(v, fix);
        const tbs_dbid_t on = b.append(br);
        if (h->trans_kind) db_end_trans(h);
        op_event(h, when, br, sc.lib, 1, 0);
        op_event(h, when, on, sc.lib, 1, kOpCheckin);
    } else if (sc.versions.size() == 2) {
        sc.trace = b.hlink_type("dotrace", "from", 1, "to", 2);
        if (h->trans_kind) db_end_trans(h);
        op_event(h, when, sc.trace, 0, 1, 0);
        const tbs_dbid_t link = b.object(kHlink, nullptr, sc.trace);
        tbs_oid_t l{}, f{}, t{};
        tbs_dbid_t arrow = 0;
        EXPECT_EQ(db_test::update_in(h, [&] {
            db_status_t r = db_obj_get_oid(h, link, &l);
            if (!r) r = db_obj_get_oid(h, sc.versions[0], &f);
            if (!r) r = db_obj_get_oid(h, v, &t);
            return r ? r : db_arrow_create(h, sc.trace, &g_vob_oid, &l, &g_vob_oid, &f, &g_vob_oid, &t, &arrow);
        }), 0);
        if (h->trans_kind) db_end_trans(h);
        op_event(h, when, link, 0, 1, kOpMkhlink);
        op_event(h, when, sc.versions[0], sc.lib, 7, kOpMkhlink, link);
    }
    return v;
}

// The derived objects of -do and the reference counts of -lostref; the
// number of objects made.  Derived objects come from mkdo (their
// creation events name it).
int make_dos(db_handle_t *h, db_test::vob_builder &b, const std::vector<tbs_dbid_t> &pools, int32_t *when) {
    if (g_opt.dos.empty() && g_opt.lostrefs == 0) return 0;
    int made = 0;
    do_scene sc;
    sc.dir = b.object(2, "dodir");
    if (h->trans_kind) db_end_trans(h);
    op_event(h, when, sc.dir, 0, 1, 0);
    ++made;
    for (const do_def &d : g_opt.dos) {
        if (d.place == do_place::version || d.place == do_place::bare) {
            const size_t had = sc.versions.size();
            const bool bare = d.place == do_place::bare;
            // dolib's element, branch and version come with the first.
            if (!sc.lib) made += 3;
            const tbs_dbid_t v = bare ? make_bare_do_version(h, b, sc, when) : make_do_version(h, b, sc, when);
            made += bare ? 1 : had == 0 ? 5 : had == 1 ? 3 : 1;
            tbs_oid_t oid{};
            EXPECT_EQ(db_test::update_in(h, [&] { return db_obj_get_oid(h, v, &oid); }), 0);
            if (h->trans_kind) db_end_trans(h);
            add_refs(h, oid, d.refs);
            std::printf("%s: do %s dbid %u oid %s\n", kProg, d.text.c_str(), v, text_of(oid).c_str());
            continue;
        }
        if (d.place == do_place::view && !sc.view) {
            sc.view_uuid.time_low = 0xd0a1;
            sc.view_uuid.node[5] = 0x0d;
            int32_t created = 0;
            EXPECT_EQ(db_test::update_in(h, [&] {
                return db_view_create(h, &sc.view_uuid, "host:/doview", "/views/doview", &sc.view, &created);
            }), 0);
        }
        const tbs_dbid_t obj = b.object(9, nullptr);
        if (h->trans_kind) db_end_trans(h);
        op_event(h, when, obj, 0, 1, kOpMkdo);
        ++made;
        tbs_dbid_t cont = 0, pool = 0;
        if (!d.file.pool.empty()) {
            for (size_t i = 0; i < g_opt.pools.size(); ++i)
                if (g_opt.pools[i].path == d.file.pool) pool = pools[i];
            EXPECT_EQ(db_test::update_in(h, [&] { return db_container_create(h, d.file.name.c_str(), &cont); }), 0);
        }
        const tbs_dbid_t storage = d.place == do_place::view ? sc.view : cont;
        const char *leaf = "out.o";
        EXPECT_EQ(db_test::update_in(h, [&] {
            return db_do_set_info(h, obj, &sc.dir, &leaf, 1, cont ? 1 : 0, storage, pool, 0);
        }), 0);
        tbs_oid_t oid{};
        EXPECT_EQ(db_test::update_in(h, [&] { return db_obj_get_oid(h, obj, &oid); }), 0);
        if (h->trans_kind) db_end_trans(h);
        add_refs(h, oid, d.refs, d.place == do_place::view ? sc.view_uuid : TBS_UUID_NULL);
        std::printf("%s: do %s dbid %u oid %s\n", kProg, d.text.c_str(), obj, text_of(oid).c_str());
    }
    for (int i = 0; i < g_opt.lostrefs; ++i) {
        tbs_oid_t oid{};
        tbs_uuid_gen(reinterpret_cast<tbs_uuid_t *>(&oid));
        add_refs(h, oid, 0);
        std::printf("%s: lostref oid %s\n", kProg, text_of(oid).c_str());
    }
    return made;
}

// The engine's file writes and forced writes while the database is made.
struct io_count {
    long writes = 0, syncs = 0;
    int64_t bytes = 0;
} g_io;

void count_io(dbe_fio_op op, int, int64_t, size_t n) {
    if (op == dbe_fio_op::sync) {
        ++g_io.syncs;
    } else {
        ++g_io.writes;
        g_io.bytes += int64_t(n);
    }
}

void fill() {
    const char *dir = g_opt.dir.c_str();
    dbe_fio_set_observer(count_io);
    const lmc_traffic_t lm0 = lmc_traffic();
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(db_create_db_schema(kProg, dir, 0, kSchema53 ? 53 : g_opt.schema), 0) << "cannot create a database in " << dir;
    db_handle_t *h = nullptr;
    ASSERT_EQ(db_open_db_skip_host_check(kProg, dir, 2, 9, &h), 0) << "cannot open " << dir;
    db_test::vob_builder b(h);
    // Events are stamped from a fixed recent date (2026-01-01 00:00 UTC), one
    // second apart, so that the same seed makes the same database.
    int32_t when = 1767225600;
    auto event = [&](tbs_dbid_t d) { b.event(d, 0, ++when); };
    const tbs_dbid_t replica = b.object(kReplica, "rep1");
    EXPECT_EQ(db_test::update_in(h, [&] { return db_set_wk_obj(h, 21, replica); }), 0);
    event(replica);
    const tbs_dbid_t vob = b.object(kVob, "vob");
    EXPECT_EQ(db_test::update_in(h, [&] { return db_set_wk_obj(h, 1, vob); }), 0);
    EXPECT_EQ(db_test::update_in(h, [&] { return db_obj_get_oid(h, vob, &g_vob_oid); }), 0);
    if (g_opt.project) {
        EXPECT_EQ(db_test::update_in(h, [&] { return db_obj_set_info(h, vob, kProjectVob); }), 0);
    }
    if (!g_opt.storage.empty()) b.flags(vob, kHasFeatureLevel);
    event(vob);
    if (g_opt.schema == 80) {
        const tbs_dbid_t fl = b.object(kAttrType, "FeatureLevel");
        event(fl);
        EXPECT_EQ(db_test::update_in(h, [&] { return db_attr_type_set_info(h, fl, 1, 0); }), 0);
        db_attr_value_t v{};
        v.integer = g_opt.level;
        EXPECT_EQ(db_test::update_in(h, [&] { return db_obj_set_attr(h, vob, fl, &v); }), 0);
    }
    db_test::seeded_vob g(h, b, vob, replica, when);
    g.generate(g_opt.seed, g_opt.elements);
    g.common(g_opt.schema == 80);
    if (g_opt.schema == 54) g.process_model(g_opt.project);
    else if (g_opt.level >= 7) g.cm_and_security();
    if (!g_opt.storage.empty() && g_opt.schema == 80 && g_opt.level >= 8) {
        EXPECT_NE(g.rolemap, 0u);
        EXPECT_EQ(db_test::update_in(h, [&] {
            db_status_t r = db_set_wk_obj(h, kDefaultRolemap, g.rolemap);
            if (!r) r = db_obj_assoc_rolemap(h, vob, g.rolemap);
            return r ? r : db_vob_set_acl_enforcement(h, kNewVobAclEnforcement);
        }), 0);
    }
    if (g_opt.hostile) g.hostile(g_opt.schema == 80);
    if (h->trans_kind) db_end_trans(h);
    if (g_opt.versions > 0) {
        const db_test::vob_builder::element_t e = b.element(g_opt.versions);
        if (h->trans_kind) db_end_trans(h);
        std::printf("%s: element %u main branch %u versions", kProg, e.element, e.main);
        for (tbs_dbid_t v : e.versions) std::printf(" %u", v);
        std::printf("\n");
    }
    int pools = 0;
    if (!g_opt.storage.empty()) {
        std::vector<tbs_dbid_t> dbids;
        for (pool_def &p : g_opt.pools) {
            const tbs_dbid_t pool = b.object(12, p.path.substr(2).c_str());
            ++pools;
            event(pool);
            vob_pool_info_t info = p.info;
            info.name = p.alert.empty() ? nullptr : p.alert.data();
            EXPECT_EQ(db_test::update_in(h, [&] { return db_pool_set_info(h, pool, &info); }), 0);
            EXPECT_EQ(db_test::update_in(h, [&] { return db_obj_get_oid(h, pool, &p.oid); }), 0);
            dbids.push_back(pool);
        }
        if (h->trans_kind) db_end_trans(h);
        pools += make_dos(h, b, dbids, &when);
    }
    EXPECT_EQ(db_close_db(h), 0);
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    dbe_fio_set_observer(nullptr);
    const lmc_traffic_t lm = lmc_traffic();
    if (!::testing::Test::HasFailure()) {
        const int made = g.objects + 3 + pools;
        std::printf("%s: %d objects made in %s (%.0f objects/s)\n", kProg, made, dir, secs > 0 ? made / secs : 0.0);
        const double n = made > 0 ? made : 1;
        std::printf("%s: per object %.2f fsyncs, %.2f writes, %.0f bytes written, %.2f warden round trips "
                    "(%.2f sends)\n",
                    kProg, g_io.syncs / n, g_io.writes / n, double(g_io.bytes) / n,
                    double(lm.replies - lm0.replies) / n, double(lm.sends - lm0.sends) / n);
    }
}


void write_file(const std::string &path, const std::string &text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    ASSERT_TRUE(out.good()) << "cannot write " << path;
}

// The rest of the storage directory around the filled database.
void make_storage() {
    namespace fs = std::filesystem;
    const std::string &dir = g_opt.storage;
    tbs_uuid_t replica;
    tbs_uuid_gen(&replica);
    const std::string rep = text_of(replica), vob = text_of(g_vob_oid);
    write_file(dir + "/vob_oid", vob + "\n");
    write_file(dir + "/replica_uuid", rep + "\n");
    char host[256] = "";
    gethostname(host, sizeof host - 1);
    write_file(dir + "/.hostname", std::string(host) + "\n");
    ASSERT_EQ(server_save_ids(dir.c_str()), 0) << "cannot write the identity of " << dir;
#if !ORVO_DB_SCHEMA53
    // poold.conf as poold's setup procedure writes it for a new VOB, for
    // the identity just written.
    credutl_sid_credentials_t ids{};
    ASSERT_EQ(server_get_ids(dir.c_str(), &ids), 0) << "cannot read the identity of " << dir;
    const int root = open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(root, 0) << "cannot open " << dir;
    vobsvr_files_config_t conf;
    conf.root = root;
    conf.stg_path = dir.c_str();
    conf.ids = &ids;
    vobsvr_files_configure(conf);
    EXPECT_EQ(vobsvr_setup_conf(root), 0) << "cannot write " << dir << "/" << VOBSVR_CONF;
    close(root);
#endif
    for (const pool_def &pool : g_opt.pools) {
        fs::create_directories(dir + "/" + pool.path);
        write_file(dir + "/" + pool.path + "/pool_id", "poolkind=" + pool.path.substr(0, 1) +
                                                           " pool_oid=" + text_of(pool.oid) +
                                                           " replica_uuid=" + rep + " vob_oid=" + vob + "\n");
    }
    std::vector<container> files = g_opt.containers;
    for (const do_def &d : g_opt.dos)
        if (d.has_file) files.push_back(d.file);
    for (const container &c : files) {
        const fs::path p = fs::path(dir) / c.pool / c.name;
        fs::create_directories(p.parent_path());
        std::string bytes(static_cast<size_t>(c.size), '\0');
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>('a' + i % 26);
        write_file(p.string(), bytes);
        if (c.mtime >= 0) {
            const struct timeval t[2] = {{c.mtime, 0}, {c.mtime, 0}};  // accessed, modified
            ASSERT_EQ(utimes(p.c_str(), t), 0) << "cannot set the time of " << p;
        }
    }
    if (!g_opt.tag.empty()) {
        tbs_uuid_t family;
        static_assert(sizeof family == sizeof g_vob_oid);
        std::memcpy(&family, &g_vob_oid, sizeof family);
        // The vob_object entry with its global path, as the tools that
        // start from a storage directory look it up.
        rgy_entry_t *o = nullptr;
        ASSERT_EQ(rgy_create_entry(RGY_DB_VOB_OBJECT, nullptr, &o), 0);
        EXPECT_EQ(rgy_setstring_in_entry(o, RGY_ITEM_HOSTNAME, host), 0);
        EXPECT_EQ(rgy_setstring_in_entry(o, RGY_ITEM_LOCAL_PATH, dir.c_str()), 0);
        EXPECT_EQ(rgy_setstring_in_entry(o, RGY_ITEM_GLOBAL_PATH, dir.c_str()), 0);
        EXPECT_EQ(rgy_setuuid_in_entry(o, RGY_ITEM_VOB_REPLICA, &replica), 0);
        EXPECT_EQ(rgy_setuuid_in_entry(o, RGY_ITEM_VOB_FAMILY, &family), 0);
        EXPECT_EQ(rgy_add_entry(RGY_DB_VOB_OBJECT, o), 0) << "cannot register " << dir;
        rgy_delete_entry(&o);
        char region[256] = "", interop[256] = "";
        size_t rl = 0, il = 0;
        registry_prop_get_region_names_local(sizeof region, sizeof interop, &rl, &il, region, interop);
        rgy_entry_t *e = nullptr;
        ASSERT_EQ(rgy_create_entry(RGY_DB_VOB_TAG, nullptr, &e), 0);
        EXPECT_EQ(rgy_setstring_in_entry(e, RGY_ITEM_TAG, g_opt.tag.c_str()), 0);
        EXPECT_EQ(rgy_setstring_in_entry(e, RGY_ITEM_REGION, region), 0);
        EXPECT_EQ(rgy_setstring_in_entry(e, RGY_ITEM_HOSTNAME, host), 0);
        EXPECT_EQ(rgy_setstring_in_entry(e, RGY_ITEM_GLOBAL_PATH, dir.c_str()), 0);
        EXPECT_EQ(rgy_setuuid_in_entry(e, RGY_ITEM_VOB_REPLICA, &replica), 0);
        // A new tag's mount options: -mount_options, or none (no pool maps).
        EXPECT_EQ(rgy_setstring_in_entry(e, RGY_ITEM_MOUNT_OPTIONS, g_opt.mount_options.c_str()), 0);
        EXPECT_EQ(rgy_add_entry(RGY_DB_VOB_TAG, e), 0) << "cannot register the tag " << g_opt.tag;
        rgy_delete_entry(&e);
    }
    if (!::testing::Test::HasFailure())
        std::printf("%s: storage directory %s, replica %s%s%s\n", kProg, dir.c_str(), rep.c_str(),
                    g_opt.tag.empty() ? "" : ", tag ", g_opt.tag.c_str());
}

// A number of at most max digits' worth (0 to max).
bool number(const std::string &text, long max, long *out) {
    char *end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end || v < 0 || v > max) return false;
    *out = v;
    return true;
}

// The pool that path ("K/NAME/rest") lies in, or null.
const pool_def *pool_of(const std::string &path) {
    for (const pool_def &p : g_opt.pools)
        if (path.size() > p.path.size() + 1 && path.compare(0, p.path.size() + 1, p.path + "/") == 0) return &p;
    return nullptr;
}

// POOL/NAME:SIZE[:MTIME] with POOL one of the pools.
bool parse_container(const std::string &text, container *c) {
    const size_t colon = text.find(':');
    if (colon == std::string::npos) return false;
    const std::string path = text.substr(0, colon);
    const pool_def *pool = pool_of(path);
    if (!pool || path.find("..") != std::string::npos || path.find("//") != std::string::npos) return false;
    c->pool = pool->path;
    c->name = path.substr(pool->path.size() + 1);
    std::string rest = text.substr(colon + 1);
    const size_t second = rest.find(':');
    if (!number(rest.substr(0, second), 1L << 30, &c->size)) return false;
    if (second != std::string::npos && !number(rest.substr(second + 1), 0x7fffffffL, &c->mtime)) return false;
    return true;
}

// K/NAME[:MAX:RECLAIM:AGE[:ALERT]]: a new pool, or new limits of a pool.
bool parse_pool(const std::string &text) {
    const size_t colon = text.find(':');
    const std::string path = text.substr(0, colon);
    if (path.size() < 3 || path[1] != '/' || std::string("sdc").find(path[0]) == std::string::npos ||
        path.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_.-", 2) !=
            std::string::npos || path == std::string(1, path[0]) + "/." || path.substr(2) == "..")
        return false;
    pool_def *p = nullptr;
    for (pool_def &q : g_opt.pools)
        if (q.path.substr(2) == path.substr(2)) p = &q;
    if (p && p->path != path) return false;  // a name names one pool
    if (!p) {
        const int kind = path[0] == 's' ? 1 : path[0] == 'd' ? 2 : 3;
        g_opt.pools.push_back({path, kind, {kind, 0, 0, 0, nullptr}, "", {}});
        p = &g_opt.pools.back();
    }
    if (colon == std::string::npos) return true;
    // MAX:RECLAIM:AGE, then the alert command (colons and all).
    std::string rest = text.substr(colon + 1);
    long v[3] = {};
    for (int i = 0; i < 3; ++i) {
        const size_t c = rest.find(':');
        if (c == std::string::npos && i < 2) return false;
        if (!number(rest.substr(0, c), 0x7fffffffL, &v[i])) return false;
        rest = c == std::string::npos ? "" : rest.substr(c + 1);
    }
    p->alert = rest;
    p->info.int1 = int32_t(v[0]);
    p->info.int2 = int32_t(v[1]);
    p->info.int3 = int32_t(v[2]);
    return true;
}

// POOL/NAME:SIZE:MTIME:REFS, POOL/NAME:missing:REFS, none:REFS, view:REFS,
// version:REFS or bare:REFS, POOL a derived-object pool.
bool parse_do(const std::string &text, do_def *d) {
    const size_t last = text.rfind(':');
    if (last == std::string::npos) return false;
    long refs = 0;
    if (!number(text.substr(last + 1), 1000, &refs)) return false;
    d->text = text.substr(0, last);
    d->refs = int(refs);
    static const struct {
        const char *text;
        do_place place;
    } kPlaces[] = {{"none", do_place::none}, {"view", do_place::view}, {"version", do_place::version},
                   {"bare", do_place::bare}};
    for (const auto &p : kPlaces) {
        if (d->text != p.text) continue;
        d->place = p.place;
        return true;
    }
    const size_t colon = d->text.find(':');
    if (colon == std::string::npos) return false;
    if (d->text.compare(colon, std::string::npos, ":missing") == 0) {
        if (!parse_container(d->text.substr(0, colon) + ":0", &d->file)) return false;
    } else {
        if (!parse_container(d->text, &d->file) || d->file.mtime < 0) return false;
        d->has_file = true;
    }
    return d->file.pool[0] == 'd';
}

class Fill : public ::testing::Test {
    void TestBody() override {
        fill();
        if (!g_opt.storage.empty() && !HasFailure()) make_storage();
    }
};

// The making steps check their results with the test framework's
// assertions; a failure is printed as one line of vobgen's own, and nothing
// else of the framework is shown.
class FailurePrinter : public ::testing::EmptyTestEventListener {
    void OnTestPartResult(const ::testing::TestPartResult &r) override {
        if (!r.failed()) return;
        std::fprintf(stderr, "%s: %s:%d: %s\n", kProg, r.file_name() ? r.file_name() : "?", r.line_number(),
                     r.message());
    }
};

int usage() {
    if (kSchema53)
        std::fprintf(stderr, "vobgen53: Usage: vobgen53 [-elements N] [-versions N] [-seed S] [-hostile] [-project] db_dir\n"
                             "       vobgen53 [options] -storage DIR [-pool K/NAME[:MAX:RECLAIM:AGE[:ALERT]]]...\n"
                             "                [-container POOL/NAME:SIZE[:MTIME]]... [-do WHERE:REFS]... [-lostref N] [-tag TAG [-mount_options TEXT]]\n");
    else
        std::fprintf(stderr, "vobgen: Usage: vobgen [-schema 54|80] [-level 1..8] [-elements N] [-versions N] [-seed S] [-hostile] [-project] db_dir\n"
                             "       vobgen [options] -storage DIR [-pool K/NAME[:MAX:RECLAIM:AGE[:ALERT]]]...\n"
                             "              [-container POOL/NAME:SIZE[:MTIME]]... [-do WHERE:REFS]... [-lostref N]\n"
                             "              [-tag TAG [-mount_options TEXT]]\n");
    return 1;
}

}  // namespace

int main(int argc, char **argv) {
    imsg_set_app_name(kProg);
    std::vector<std::string> container_texts, do_texts;  // read once every pool is known
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        long v = 0;
        const bool fixed = kSchema53 && (a == "-schema" || a == "-level");
        if (fixed) return usage();
        if (i + 1 < argc && (a == "-schema" || a == "-level" || a == "-elements" || a == "-seed" ||
                              a == "-versions")) {
            if (!number(argv[++i], a == "-seed" ? 0xffffffffL : 10000000L, &v)) return usage();
            if (a == "-schema") {
                if (v != 54 && v != 80) return usage();
                g_opt.schema = int(v);
            } else if (a == "-level") {
                if (v < 1 || v > 8) return usage();
                g_opt.level = int(v);
            } else if (a == "-elements") {
                g_opt.elements = int(v);
            } else if (a == "-versions") {
                g_opt.versions = int(v);
            } else {
                g_opt.seed = uint32_t(v);
            }
        } else if (a == "-hostile") {
            g_opt.hostile = true;
        } else if (a == "-project") {
            g_opt.project = true;
        } else if (i + 1 < argc && a == "-storage" && g_opt.storage.empty()) {
            g_opt.storage = std::filesystem::absolute(argv[++i]).string();
        } else if (i + 1 < argc && a == "-tag") {
            g_opt.tag = argv[++i];
        } else if (i + 1 < argc && a == "-mount_options") {
            g_opt.mount_options = argv[++i];
        } else if (i + 1 < argc && a == "-container") {
            container_texts.push_back(argv[++i]);
        } else if (i + 1 < argc && a == "-pool") {
            if (!parse_pool(argv[++i])) return usage();
        } else if (i + 1 < argc && a == "-do") {
            do_texts.push_back(argv[++i]);
        } else if (i + 1 < argc && a == "-lostref") {
            if (!number(argv[++i], 100000, &v)) return usage();
            g_opt.lostrefs = int(v);
        } else if (a[0] != '-' && g_opt.dir.empty()) {
            g_opt.dir = std::filesystem::absolute(a).string();
        } else {
            return usage();
        }
    }
    for (const std::string &t : container_texts) {
        container c;
        if (!parse_container(t, &c)) return usage();
        g_opt.containers.push_back(c);
    }
    for (const std::string &t : do_texts) {
        do_def d;
        if (!parse_do(t, &d)) return usage();
        g_opt.dos.push_back(d);
    }
    if (g_opt.storage.empty() ? g_opt.dir.empty() : !g_opt.dir.empty()) return usage();
    if (g_opt.project && g_opt.schema != 54) return usage();
    const bool storage_only = !g_opt.containers.empty() || !g_opt.tag.empty() || g_opt.pools.size() > 3 ||
                              !g_opt.dos.empty() || g_opt.lostrefs > 0;
    if (storage_only && g_opt.storage.empty()) return usage();
    const std::string &top = g_opt.storage.empty() ? g_opt.dir : g_opt.storage;
    if (std::filesystem::exists(top) && !std::filesystem::is_empty(top)) {
        std::fprintf(stderr, "%s: %s exists and is not empty\n", kProg, top.c_str());
        return 1;
    }
    if (!g_opt.storage.empty()) {
        g_opt.dir = g_opt.storage + "/db";
        ks_system_init();  // the host's accounts, for the identity files
    }
    std::filesystem::create_directories(g_opt.dir);
    if (!std::getenv("DBUSERID")) setenv("DBUSERID", kProg, 1);
    // The making steps run as the one test of a framework run without its
    // printer.
    int gargc = 1;
    char a0[] = "vobgen";
    char *gargv[] = {a0, nullptr};
    ::testing::InitGoogleTest(&gargc, gargv);
    ::testing::TestEventListeners &listeners = ::testing::UnitTest::GetInstance()->listeners();
    delete listeners.Release(listeners.default_result_printer());
    listeners.Append(new FailurePrinter);
    ::testing::RegisterTest("vobgen", "fill", nullptr, nullptr, __FILE__, __LINE__, [] { return new Fill; });
    return RUN_ALL_TESTS() == 0 ? 0 : 1;
}
