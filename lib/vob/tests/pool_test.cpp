// Pools on a real database and real pool directories: lookup, pathnames,
// the in-use check (which cursors it reads), the container walk against
// the file system and `find`, hashed placement against an independent
// Python computation of the oid hash, container ACLs from a real policy,
// the protection refusals inside a transaction, and the problem-oid log.
#include "lib/vob/pools/pool.h"

#include <gtest/gtest.h>

#include <linux/capability.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "include/credutl_sid.h"
#include "include/tbs_uuid.h"
#include "lib/db/api/db1.h"
#include "lib/db/api/db1_util.h"
#include "lib/db/api/db2_obj.h"
#include "lib/db/api/db3_do.h"
#include "lib/db/api/db4.h"
#include "lib/db/api/db4_trtype.h"
#include "lib/db/api/db6.h"
#include "lib/db/api/db6_policy.h"
#include "lib/db/api/db_trans.h"
#include "lib/db/tests/support/db_sec_support.h"
#include "lib/ks/tests/support/storage_env.h"
#include "lib/tbs/tbs_acl.h"
#include "lib/vob/handle/map_getters.h"
#include "lib/vob/handle/map_session.h"
#include "lib/vob/pools/pool_protect.h"
#include "lib/vob/tests/support/vob_env.h"
#include "lib/vob/tests/support/vob_objects.h"
#include "lib/vob/handle/vobinfo.h"
#include "tests/common/peer.h"
#include "tests/common/run_cmd.h"

using namespace vob_test;
namespace fs = std::filesystem;

namespace {

// Serves both as owner and group of the stored file record and as the one user in the policy's
// ACL, so the protection test can compare the returned credentials with fstat_.owner.
constexpr const char *kRootSid = "NT:S-1-5-21-1-2-3-500";

// Creates the missing parent directories first, so a path such as a/b needs no separate step for
// a; an existing file is replaced, because ofstream truncates on opening.
void spit(const std::string &p, const std::string &text = "x") {
    fs::create_directories(fs::path(p).parent_path());
    std::ofstream(p) << text;
}

// The kind decides where a pool lives and how it is checked: the tests expect kind 1 under s/,
// kind 3 under c/, and a read of derived objects for kind 2 alone.
void set_kind(db_handle_t *h, tbs_dbid_t pool, int kind) {
    vob_pool_info_t info{kind, 0, 0, 0, nullptr};
    db_test::store_in_update(h, [&] { return db_pool_set_info(h, pool, &info); });
}

// Holds one database with a pool for each case the tests need: src_ and cl_ are referred to by an
// element, do_ holds a derived object's container, cl2_ is referred to by nothing, and old_ is
// unreferenced and obsolete. Changing which object refers to which pool changes the expected rows
// of the in-use test.
class PoolModule : public vob_fixture {
protected:
    void SetUp() override {
        // Filled before open, because the callback passed to open stores this record in the
        // database.
        fstat_.words[0] = 1;
        fstat_.words[1] = 0664;
        credutl_str_to_sid(kRootSid, &fstat_.owner);
        fstat_.group = fstat_.owner;
        open("pool", [&](db_handle_t *h, db_test::vob_builder &b) {
            src_ = b.object(12, "sdft");
            do_ = b.object(12, "ddft");
            cl_ = b.object(12, "cdft");
            old_ = b.object(12, "old");
            cl2_ = b.object(12, "c2");
            set_kind(h, src_, 1);
            set_kind(h, do_, 2);
            set_kind(h, cl_, 3);
            set_kind(h, old_, 1);
            set_kind(h, cl2_, 3);
            elem_ = b.element(1);
            dir_ = b.directory(1);
            dobj_ = b.object(9);
            policy_ = b.object(43, "DP");
            deflt_ = b.object(44, "default");
            // The SID starts as the nobody value and is replaced on the next line; the ACL list
            // copies root afterwards, so the conversion has to stay ahead of it.
            tbs_sid_acl_id_t root{TBS_ACL_ID_KIND_USER, nullptr, nullptr, CREDUTL_SID_NOBODY};
            credutl_str_to_sid(kRootSid, &root.sid);
            // The ACL test relies on these numbers: it expects mtype 5 and permissions of exactly
            // 0x4000, so the 0x1 bit does not appear there.
            db_test::acl_list acls{{5, {{root, 0x4000 | 0x1}}}};
            db_test::set_policy(h, policy_, acls);
            db_test::bindings none{};
            db_test::set_rolemap(h, deflt_, policy_, none);
            db_test::store_in_update(h, [&] {
                // These references are what make src_ and cl_ count as used; cl2_ is left out on
                // purpose of the same kind as cl_, so that the two differ only in being referred
                // to.
                tbs_dbid_t words[] = {0, src_, cl_};
                db_status_t r = db_elem_set_info(h, elem_.element, words, 3);
                tbs_dbid_t c = 0;
                // Each step runs only while r is still zero, so the first failure is the status
                // handed back to store_in_update. The order matters too: the container id c must
                // be filled in before the derived object can refer to it.
                if (!r) r = db_container_create(h, "do/c1", &c);
                const char *names[] = {"a.o"};
                tbs_dbid_t dirs[] = {dir_.element};
                if (!r) r = db_do_set_info(h, dobj_, dirs, names, 1, 1, c, do_, 0);
                // Ties the policy to the database: well-known object 81 names deflt_, whose role
                // map was given policy_ with no bindings.
                if (!r) r = db_set_wk_obj(h, 81, deflt_);
                vob_lock_info_t l{0, nullptr, 0};
                if (!r) r = db_obj_set_fstat_db(h, elem_.versions[0], &fstat_);
                return r ? r : db_obj_set_lock(h, old_, &l, 0x2);  // obsolete
            });
        });
        db_handle_t *h = nullptr;
        ASSERT_EQ(map_db_start_trans(v_, 1, 1, &h), 0);
        ASSERT_EQ(map_db_end_trans(v_, &h), 0);
        // This has to match the directory the pool has in storage, s/ plus the pool's name, since
        // the walk tests plant files here and expect the pool code to find them.
        root_ = s_.dir + "/s/sdft";
        fs::create_directories(root_);
    }
    void TearDown() override {
        if (!root_.empty()) {
            // A test may have left this directory with mode 0, which would keep an ordinary user
            // from emptying it, so the mode is restored before the base class cleans up. In tests
            // that made no such directory chmod just fails, and its result is ignored.
            chmod((root_ + "/locked").c_str(), 0755);
        }
        vob_fixture::TearDown();
    }
    // Every container of the pool in batches of max: the relative names.
    std::multiset<std::string> walk(tbs_dbid_t pool, int max, int *calls = nullptr) {
        // A multiset rather than a set, so that a container delivered twice shows up as a
        // difference.
        std::multiset<std::string> out;
        pool_cursor_t *c = nullptr;
        std::vector<vob_pool_container_t> e(static_cast<size_t>(max));
        int n = 0, rounds = 0;
        // A null cursor means both "not started" and "finished", so the test for it has to come
        // after the call; a plain while loop would stop before the first batch.
        do {
            EXPECT_EQ(pool_next_containers(v_, pool, &c, max, e.data(), &n), 0);
            for (int i = 0; i < n; ++i) {
                out.insert(e[size_t(i)].pname);
                // The caller owns each returned name, so it is released once its text has been
                // copied into out.
                stg_free(e[size_t(i)].pname);
            }
            // The cap on rounds turns a cursor that is not cleared into a failed comparison
            // instead of an endless loop.
            ++rounds;
        } while (c && rounds < 100000);
        if (calls) *calls = rounds;
        return out;
    }

public:
    // Public because the test tables form pointers such as &PoolModule::src_; a derived test class
    // may not form those to protected members through the base's name.
    tbs_dbid_t src_ = 0, do_ = 0, cl_ = 0, cl2_ = 0, old_ = 0, dobj_ = 0, policy_ = 0, deflt_ = 0;
    db_test::vob_builder::element_t elem_, dir_;
    tbs_fstat_db_t fstat_{};
    std::string root_;
};

TEST_F(PoolModule, LookupKindsRecordsAndPathnames) {
    struct {
        const char *name;
        int check;
        tbs_status_t want;
        // A pointer to member lets the row choose its pool from the fixture; null means the lookup
        // must leave 0 in the result.
        tbs_dbid_t PoolModule::*pool;
        const char *message;
    } rows[] = {
        {"sdft", 1, 0, &PoolModule::src_, nullptr},
        {"nope", 1, 1002, nullptr, nullptr},
        {"old", 0, 0, &PoolModule::old_, nullptr},
        {"old", 1, 1001, nullptr, "Pool is obsolete: \"old\"."},
    };
    for (auto &r : rows) {
        SCOPED_TRACE(std::string(r.name) + " " + std::to_string(r.check));
        // A value no row expects, so a failed lookup passes only if it really sets the result to
        // 0.
        tbs_dbid_t got = 77;
        std::string err = stderr_of([&] { EXPECT_EQ(pool_lookup(v_, r.name, r.check, &got), r.want); });
        EXPECT_EQ(got, r.pool ? this->*r.pool : 0u);
        EXPECT_EQ(map_db_trans_in_progress(v_), 0);
        if (r.message) EXPECT_NE(err.find(r.message), std::string::npos) << err;
        else EXPECT_EQ(err, "");
    }
    int kind = 0;
    EXPECT_EQ(pool_get_poolkind(v_, do_, &kind), 0);
    EXPECT_EQ(kind, 2);
    char buf[1024];
    ASSERT_EQ(pool_get_pname(v_, src_, 1, sizeof buf, buf), 0);
    EXPECT_STREQ(buf, "s/sdft");
    ASSERT_EQ(pool_get_pname(v_, cl_, 0, sizeof buf, buf), 0);
    EXPECT_EQ(std::string(buf), s_.dir + "/c/cdft");
    // "s/sdft" has 6 characters and needs 7 bytes with its terminator: a size of 6 is refused with
    // 1084, and 7 is just enough.
    EXPECT_EQ(pool_get_pname(v_, src_, 1, 6, buf), 1084);
    EXPECT_EQ(pool_get_pname(v_, src_, 1, 7, buf), 0);
    EXPECT_EQ(map_db_trans_in_progress(v_), 0);
    // The record: on the heap the database's text, in an area a copy.
    vob_pool_info_t info{};
    ASSERT_EQ(pool_get_info(v_, do_, STG_AREA_HEAP, &info), 0);
    EXPECT_EQ(info.kind, 2);
    // The heap record is released by its own call, while the one read into the area further down
    // goes away with the area.
    EXPECT_EQ(pool_free_info(v_, &info), 0);
    stg_area_t *area = stg_create_area(256);
    ASSERT_EQ(pool_get_info(v_, cl_, area, &info), 0);
    EXPECT_EQ(info.kind, 3);
    stg_delete_area(&area);
}

// With quiet 0 a used pool gives 1001 and a message; with quiet 1 the status is 0 and nothing is
// printed, so the used flag is the only answer. Callers in quiet mode must therefore look at the
// flag and not at the status.
TEST_F(PoolModule, InUseReadsDerivedObjectsOnlyOfDerivedObjectPools) {
    struct {
        tbs_dbid_t PoolModule::*pool;
        int quiet;
        tbs_status_t want;
        int used, dos_calls;
        const char *message;
    } rows[] = {
        {&PoolModule::cl_, 0, 1001, 1, 0, "There are elements using pool \"cdft\"."},
        {&PoolModule::src_, 1, 0, 1, 0, nullptr},
        {&PoolModule::old_, 0, 0, 0, 0, nullptr},
        {&PoolModule::cl2_, 0, 0, 0, 0, nullptr},
        {&PoolModule::do_, 0, 1001, 1, 1, "There are derived objects stored in pool \"ddft\"."},
        {&PoolModule::do_, 1, 0, 1, 1, nullptr},
    };
    for (auto &r : rows) {
        SCOPED_TRACE(this->*r.pool);
        call_hook hook;
        // Starts at 9 so that the flag is seen to be written in each case, including the rows that
        // return 1001.
        int used = 9;
        std::string err = stderr_of([&] { EXPECT_EQ(pool_check_used(v_, this->*r.pool, r.quiet, &used), r.want); });
        EXPECT_EQ(used, r.used);
        // Elements are looked up for each kind of pool, even do_, whereas the expected count for
        // derived objects is exact: one call for do_ and none for the others.
        EXPECT_GE(hook.count("db_pool_next_elems"), 1);
        EXPECT_EQ(hook.count("db_pool_next_dos"), r.dos_calls);
        EXPECT_EQ(map_db_trans_in_progress(v_), 0);
        // Leaving early on the first user found must still close the cursor, as must the refusals.
        EXPECT_EQ(v_->open_cursors, 0);
        if (r.message) EXPECT_NE(err.find(r.message), std::string::npos) << err;
        else EXPECT_EQ(err, "");
    }
}

TEST_F(PoolModule, TheWalkYieldsContainersAndLinksButNotIdentityFilesOrLostAndFound) {
    spit(root_ + "/pool_id");
    spit(root_ + "/pool_id.tmp");
    spit(root_ + "/lost+found/x");
    spit(root_ + "/a/b", "12345");
    fs::create_directories(root_ + "/empty");
    // The link points at a directory, so this also shows that the walk reports the link itself as
    // a/l and does not descend into it.
    ASSERT_EQ(symlink("/etc", (root_ + "/a/l").c_str()), 0);
    for (int max : {1, 2, 3, 50}) {
        SCOPED_TRACE(max);
        int calls = 0;
        EXPECT_EQ(walk(src_, max, &calls), (std::multiset<std::string>{"a/b", "a/l"}));
        // Batches of max; a short batch marks the end for the next call,
        // an end with nothing left clears the cell at once.
        EXPECT_EQ(calls, max == 1 ? 3 : 2);
    }
    // Exactly max, then the end: the next call gives nothing and clears the cell.
    {
        pool_cursor_t *c = nullptr;
        vob_pool_container_t e[2];
        int n = 0;
        ASSERT_EQ(pool_next_containers(v_, src_, &c, 2, e, &n), 0);
        ASSERT_EQ(n, 2);
        ASSERT_NE(c, nullptr);
        for (auto &x : e) stg_free(x.pname);
        // Set to a wrong count beforehand, so the check shows that the final call writes 0.
        n = 5;
        ASSERT_EQ(pool_next_containers(v_, src_, &c, 2, e, &n), 0);
        EXPECT_EQ(n, 0);
        EXPECT_EQ(c, nullptr);
    }
    // Size and time of an entry.
    pool_cursor_t *c = nullptr;
    vob_pool_container_t e[4];
    int n = 0;
    ASSERT_EQ(pool_next_containers(v_, src_, &c, 4, e, &n), 0);
    ASSERT_EQ(n, 2);
    for (int i = 0; i < n; ++i) {
        struct stat sb;
        // lstat, because a/l must be measured as a link; stat would give the size and time of /etc
        // instead.
        ASSERT_EQ(lstat((root_ + "/" + e[i].pname).c_str(), &sb), 0);
        EXPECT_EQ(e[i].size, sb.st_size);
        EXPECT_EQ(e[i].mtime, sb.st_mtime);
        stg_free(e[i].pname);
    }
    // Two entries out of four is a short batch, yet the cursor is still held; the extra call is
    // what releases it.
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(pool_next_containers(v_, src_, &c, 4, e, &n), 0);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(c, nullptr);
}

// Two files with a batch of one leave the walk unfinished, so there is a live cursor to carry into
// the transaction.
TEST_F(PoolModule, TheWalkIsRefusedInsideATransactionAndFreedEarly) {
    spit(root_ + "/a/b");
    spit(root_ + "/a/c");
    pool_cursor_t *c = nullptr;
    vob_pool_container_t e[1];
    int n = 0;
    ASSERT_EQ(pool_next_containers(v_, src_, &c, 1, e, &n), 0);
    ASSERT_NE(c, nullptr);
    stg_free(e[0].pname);
    // Kept for comparison: a refused call must leave the caller's cursor untouched, since it is
    // still needed to free the walk after the transaction ends.
    pool_cursor_t *held = c;
    db_handle_t *h = nullptr;
    ASSERT_EQ(map_db_start_trans(v_, 1, 1, &h), 0);
    n = 7;
    EXPECT_EQ(pool_next_containers(v_, src_, &c, 1, e, &n), 1001);
    EXPECT_EQ(c, held);
    EXPECT_EQ(pool_cursor_free(v_, &c), 1001);
    EXPECT_EQ(c, held);
    // Starting a new walk is refused as well, and no cursor is handed out that would need freeing.
    pool_cursor_t *none = nullptr;
    EXPECT_EQ(pool_next_containers(v_, src_, &none, 1, e, &n), 1001);
    EXPECT_EQ(none, nullptr);
    ASSERT_EQ(map_db_end_trans(v_, &h), 0);
    EXPECT_NE(take_error_log().find("while transaction in progress"), std::string::npos);
    EXPECT_EQ(pool_cursor_free(v_, &c), 0);
    EXPECT_EQ(c, nullptr);
    // Freeing a cursor that is already null succeeds, so cleanup code need not test for it.
    EXPECT_EQ(pool_cursor_free(v_, &c), 0);
}

TEST_F(PoolModule, AnUnreadableDirectoryEndsTheWalkWithItsErrno) {
    spit(root_ + "/locked/x");
    chmod((root_ + "/locked").c_str(), 0);
    // Root without the capabilities that pass over modes.
    storage_test::child_out out = storage_test::run_as(storage_test::as::unprivileged_root, 0, [&] {
        // Without this, root would read the directory in spite of its mode 0 and no error would
        // arise. The capabilities are dropped in the child, so the test process keeps its own.
        storage_test::set_caps(~((1ull << CAP_DAC_OVERRIDE) | (1ull << CAP_DAC_READ_SEARCH)));
        pool_cursor_t *c = nullptr;
        vob_pool_container_t e[8];
        int n = 0;
        tbs_status_t st = 0;
        // The loop has two exits, an error status or a cleared cursor; the line after it tells
        // whether the error also cleared the cursor.
        while ((st = pool_next_containers(v_, src_, &c, 8, e, &n)) == 0 && c) {
        }
        // An exit code carries only 8 bits, so the status is cut to its low byte here and in the
        // parent's comparison; 255 reports a cursor that was still set.
        return c == nullptr ? int(st & 0xff) : 255;
    });
    EXPECT_EQ(out.code, int(tbs_errno2status(EACCES) & 0xff)) << out.err;
    EXPECT_NE(out.err.find("Problem scanning pool \"" + root_ + "\": " + tbs_strerror(tbs_errno2status(EACCES))),
              std::string::npos)
        << out.err;
}

TEST_F(PoolModule, TenThousandFilesAsFindCountsThem) {
    for (int d = 0; d < 100; ++d) {
        std::string dir = root_ + "/" + std::to_string(d);
        fs::create_directories(dir);
        for (int f = 0; f < 100; ++f) std::ofstream(dir + "/" + std::to_string(f));
    }
    // 10000 names in batches of 256 make 39 full batches, 9984 names, and a short one of 16, so
    // the cursor is carried across many directory changes.
    std::multiset<std::string> got = walk(src_, 256);
    int found = std::atoi(orvo_test::run_cmd("find " + root_ + " -type f | wc -l").c_str());
    EXPECT_EQ(found, 10000);
    EXPECT_EQ(int(got.size()), found);
    // The right total could still hide one name given twice and another missed; equal sizes of set
    // and multiset rule out the duplicates.
    EXPECT_EQ(std::set<std::string>(got.begin(), got.end()).size(), got.size());
}

// The oid hash and its placement as an independent script computes them.
const char kPlacementScript[] = R"(
import sys
for line in sys.stdin:
    tl, tm, th, rest = line.split()
    tl, tm, th, b = int(tl, 16), int(tm, 16), int(th, 16), bytes.fromhex(rest)
    s = b[1] + b[2] + tm + th
    t = (((((b[0] * 64 + b[7]) * 16 + b[6]) * 16 + b[5]) * 16 + b[4]) * 16 + b[3])
    h = (s * 0x1FFFFFFD - 48 * t + (tl >> 22) + (tl >> 2)) % 2**32
    print('%x %x/%x' % (h, h % 67, (h >> 6) % 67))
)";

// Writes the oid as the four blank-separated hex fields the script splits; the last holds the 8
// remaining bytes in order, so b[0] and b[1] there are the clock bytes and b[2] to b[7] the node.
// The longest line is 35 characters.
std::string fields(const tbs_oid_t &o) {
    tbs_uuid_t u;
    std::memcpy(&u, &o, sizeof u);
    char b[80];
    std::snprintf(b, sizeof b, "%08x %04x %04x %02x%02x%02x%02x%02x%02x%02x%02x", u.time_low, u.time_mid,
                  u.time_hi_and_version, u.clock_seq_hi_and_reserved, u.clock_seq_low, u.node[0],
                  u.node[1], u.node[2], u.node[3], u.node[4], u.node[5]);
    return b;
}

// With the other fields zero the script's formula shrinks to tm * 0x1FFFFFFD + (tl >> 22) + (tl >>
// 2), modulo 2^32, which can be worked out by hand.
tbs_oid_t oid_of(uint32_t tl, uint16_t tm) {
    tbs_uuid_t u{tl, tm, 0, 0, 0, {0, 0, 0, 0, 0, 0}};
    tbs_oid_t o;
    std::memcpy(&o, &u, sizeof o);
    return o;
}

TEST_F(PoolModule, HashedPlacementAgreesWithTheScript) {
    ORVO_REQUIRE_PEER(access("/usr/bin/python3", X_OK) == 0, "python3");
    // For 264 the hash is 264 >> 2 = 66, or 0x42; 66 % 67 is 0x42 and 66 >> 6 is 1, giving 42/1.
    // For 0x7FFFF854 with 7 the terms are 0xDFFFFFEB, 0x1FF and 0x1FFFFE15, which add up to
    // 0xffffffff, the largest hash.
    std::vector<tbs_oid_t> oids = {oid_of(0, 0), oid_of(264, 0), oid_of(0x7FFFF854, 7)};
    for (int i = 0; i < 20; ++i) oids.push_back(fresh_oid());
    std::string input;
    for (const tbs_oid_t &o : oids) input += fields(o) + "\n";
    // The stream is a temporary, closed at the end of the statement, so the script and its input
    // are fully on disk before Python is started.
    std::ofstream(s_.dir + "/place.py") << kPlacementScript;
    std::ofstream(s_.dir + "/oids") << input;
    std::istringstream script(orvo_test::run_cmd("python3 " + s_.dir + "/place.py < " + s_.dir + "/oids"));
    std::vector<std::string> want;
    for (std::string l; std::getline(script, l);) want.push_back(l);
    // Must stop the test on a mismatch, because the lines below index want by position.
    ASSERT_EQ(want.size(), oids.size());
    EXPECT_EQ(want[0], "0 0/0");
    EXPECT_EQ(want[1], "42 42/1");
    EXPECT_EQ(want[2], "ffffffff 20/37");
    for (size_t i = 0; i < oids.size(); ++i) {
        SCOPED_TRACE(want[i]);
        char hash[16];
        std::snprintf(hash, sizeof hash, "%x", tbs_oid_to_hash32(&oids[i]));
        char buf[1024];
        ASSERT_EQ(pool_gen_pname_in_pool(v_, src_, &oids[i], "leaf", 0, sizeof buf, buf), 0);
        // A script line reads "hash dir/dir", so appending /leaf to it gives the hash and the
        // whole generated name in one comparison. With the argument 0 the name comes without the
        // pool's own path.
        EXPECT_EQ(std::string(hash) + " " + buf, want[i] + "/leaf");
        char dir[1024];
        ASSERT_EQ(pool_get_related_source_container_dir(v_, src_, &oids[i], sizeof dir, dir), 0);
        EXPECT_EQ(std::string(dir), want[i].substr(want[i].find(' ') + 1));
    }
    // Cleartext leaves: 32 digits, with ".c" 34.
    char buf[1024];
    ASSERT_EQ(pool_gen_cltxt_container_pname(v_, cl_, &oids[3], "c", sizeof buf, buf), 0);
    EXPECT_EQ(std::strlen(std::strrchr(buf, '/') + 1), 34u);
    for (const char *ext : {"", static_cast<const char *>(nullptr)}) {
        ASSERT_EQ(pool_gen_cltxt_container_pname(v_, cl_, &oids[3], ext, sizeof buf, buf), 0);
        EXPECT_EQ(std::strlen(std::strrchr(buf, '/') + 1), 32u);
    }
    // A caller's buffer one byte short.
    ASSERT_EQ(pool_gen_pname_in_pool(v_, src_, &oids[0], "leaf", 0, sizeof buf, buf), 0);
    // The name is "0/0/leaf", 8 characters; its length is passed as the size, which leaves no room
    // for the terminator.
    EXPECT_EQ(pool_gen_pname_in_pool(v_, src_, &oids[0], "leaf", 0, std::strlen(buf), buf), 1084);
}

// Backslashes are accepted as separators and come out as slashes. Parent, current and empty
// components, absolute names, a drive prefix, a host prefix and the empty name all give 1072, so
// no caller's name can lead out of the pool's directory by these forms.
TEST_F(PoolModule, CallersNamesAreCheckedBeforeTheyAreJoined) {
    struct {
        const char *name;
        tbs_status_t want;
        const char *joined;
    } rows[] = {
        {"ab/c1", 0, "s/sdft/ab/c1"},   {"ab\\c1", 0, "s/sdft/ab/c1"},
        {"../x", 1072, nullptr},        {"/etc/passwd", 1072, nullptr},
        {"ab//c", 1072, nullptr},       {"ab/./c", 1072, nullptr},
        {"c:x", 1072, nullptr},         {"", 1072, nullptr},
        {"ab/..", 1072, nullptr},       {"\\\\host\\share", 1072, nullptr},
    };
    for (auto &r : rows) {
        SCOPED_TRACE(r.name);
        char buf[1024] = "";
        EXPECT_EQ(pool_storage_pname(v_, src_, r.name, sizeof buf, buf), r.want);
        if (r.joined) EXPECT_STREQ(buf, r.joined);
        // Refused before the server is asked.
        if (r.want) {
            call_hook hook;
            EXPECT_EQ(pool_fsync_container(v_, r.name, src_), r.want);
            // Both counts are added because neither the server handle nor the request itself may
            // be asked for when the name is refused.
            EXPECT_EQ(hook.count("vobsvr_get_handle") + hook.count("vobsvr_fsync_container"), 0);
        }
    }
    // 1020 characters would fit in 1024 alone, but "s/sdft/" adds 7 and the terminator 1, making
    // 1028.
    EXPECT_EQ(pool_storage_pname(v_, src_, std::string(1020, 'x').c_str(), 1024, nullptr), 1084);
}

TEST_F(PoolModule, AVersionCarriesItsElementsAclAndADerivedObjectNone) {
    // Both settings are needed for ACLs to be computed; the loop at the end lowers them one at a
    // time.
    v_->feature_level = 8;
    v_->acl_enforcement = 2;
    vob_eacl_obj_mappable_t of_elem{}, of_version{}, of_do{};
    ASSERT_EQ(pool_eacl_from_obj(v_, nullptr, elem_.element, 0, &of_elem), 0);
    ASSERT_EQ(pool_eacl_from_obj(v_, nullptr, elem_.versions[0], 0, &of_version), 0);
    tbs_oid_t doid{};
    ASSERT_EQ(map_obj_get_oid(v_, dobj_, &doid), 0);
    // The object may be named by oid with a zero database id, or by database id with a null oid as
    // in the calls above.
    ASSERT_EQ(pool_eacl_from_obj(v_, &doid, 0, 0, &of_do), 0);
    ASSERT_NE(of_elem.acl, nullptr);
    EXPECT_EQ(of_elem.mtype, 5);
    EXPECT_EQ(of_elem.permissions, 0x4000u);
    EXPECT_EQ(of_version.mtype, 5);
    // This comparison gives 1 for equal ACLs, unlike memcmp, where equality is 0.
    EXPECT_EQ(tbs_sid_acl_cmp_acl(&of_elem.acl, &of_version.acl), 1);
    EXPECT_TRUE(vob_eacl_obj_mappable_is_null(&of_do));
    EXPECT_EQ(map_db_trans_in_progress(v_), 0);
    // Its protection: the element's owner and mode, the computed ACL.
    credutl_sid_credentials_t creds{};
    int flevel = 0, enforced = 0;
    tbs_fstat_db_t fstat{};
    vob_eacl_obj_mappable_t acl{};
    ASSERT_EQ(pool_get_container_protection(v_, elem_.versions[0], "x", &creds, &flevel, &enforced,
                                            &fstat, &acl),
              0);
    EXPECT_EQ(flevel, 8);
    EXPECT_EQ(enforced, 1);
    EXPECT_EQ(tbs_sid_acl_cmp_acl(&acl.acl, &of_elem.acl), 1);
    EXPECT_TRUE(credutl_sid_eq(&creds.user, &fstat_.owner));
    EXPECT_EQ(fstat.words[1], 0664u);
    // Each returned ACL belongs to the caller and is freed separately, even though the three
    // compare equal. It must happen before acl is reused below.
    for (auto *a : {&of_elem, &of_version, &acl})
        if (a->acl) tbs_sid_acl_free(&a->acl);
    // Below feature level 8 no ACL; at 8 with enforcement 1 none either.
    for (auto [level, enforcement] : {std::pair{7, 2}, std::pair{8, 1}}) {
        v_->feature_level = level;
        v_->acl_enforcement = enforcement;
        ASSERT_EQ(pool_get_container_protection(v_, elem_.versions[0], "x", &creds, &flevel,
                                                &enforced, &fstat, &acl),
                  0);
        EXPECT_EQ(enforced, 0);
        EXPECT_TRUE(vob_eacl_obj_mappable_is_null(&acl));
    }
}

TEST_F(PoolModule, ProtectingIsRefusedInsideATransactionAndAnEmptyArrayIsBad) {
    db_handle_t *h = nullptr;
    ASSERT_EQ(map_db_start_trans(v_, 1, 1, &h), 0);
    stg_area_t *area = stg_create_area(1024);
    credutl_sid_credentials_t creds{};
    char name[] = "a";
    char *names[] = {name};
    EXPECT_EQ(pool_fix_container_protection_array(&creds, nullptr, v_, area, 1, &src_, 0444, 0, 7, names), 1001);
    uint32_t flags = 0;
    char *report = nullptr;
    EXPECT_EQ(pool_check_container_protections(v_, src_, "a", elem_.versions[0], &flags, &report), 1001);
    // The transaction has to end before the empty array is tried; otherwise the refusal with 1001
    // would come in place of 1072.
    ASSERT_EQ(map_db_end_trans(v_, &h), 0);
    EXPECT_EQ(pool_fix_container_protection_array(&creds, nullptr, v_, area, 0, &src_, 0444, 0, 7, names), 1072);
    stg_delete_area(&area);
    std::string log = take_error_log();
    EXPECT_NE(log.find("Can't perform operation \"pool_fix_container_protection_array\" while transaction in progress"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("pool_check_container_protections"), std::string::npos) << log;
}

TEST(PoolProblemLog, OidsOfContainerNamesAppendWithoutFollowingLinks) {
    // A process of its own: the log is emptied the first time only.
    storage_test::child_out out = storage_test::run_as(storage_test::as::unprivileged_root, 0, [] {
        const std::string oid(32, 'a');
        // The oid is the 32-character part between the dashes; the parent looks for it in the log
        // without the mgr prefix and the x1 suffix.
        if (pool_log_problem_cont_pname(("mgr-" + oid + "-x1").c_str())) return 1;
        std::string path = pool_problem_log_pname();
        struct stat sb;
        if (path.empty() || stat(fs::path(path).parent_path().c_str(), &sb) || (sb.st_mode & 0777) != 0700)
            return 2;
        // A name without an oid in it is not an error: the call returns 0, and the parent checks
        // that nothing was written for it.
        if (pool_log_problem_elem_oid("second") || pool_log_problem_cont_pname("nodash")) return 3;
        std::ifstream in(path);
        std::string text((std::istreambuf_iterator<char>(in)), {});
        // The log's text is passed to the parent through standard output, since the parent checks
        // it after the child has ended.
        std::fprintf(stdout, "%s", text.c_str());
        // A link planted in its place is not followed.
        std::string target = path + ".target";
        unlink(path.c_str());
        // The link's target does not exist, so following the link would create it. The call must
        // report failure, and the target must still be absent afterwards; the two are told apart
        // by codes 5 and 6.
        if (symlink(target.c_str(), path.c_str())) return 4;
        if (pool_log_problem_elem_oid("third") == 0) return 5;
        return access(target.c_str(), F_OK) == 0 ? 6 : 0;
    });
    EXPECT_EQ(out.code, 0) << out.err;
    const std::string oid(32, 'a');
    EXPECT_NE(out.out.find("Problematic element oid: " + oid), std::string::npos) << out.out;
    EXPECT_NE(out.out.find("Problematic element oid: second"), std::string::npos) << out.out;
    EXPECT_EQ(out.out.find("nodash"), std::string::npos) << out.out;
    // The first entry still stands ahead of the second, which shows that later writes append and
    // do not empty the log again.
    EXPECT_LT(out.out.find(oid), out.out.find("second"));
}

}  // namespace
