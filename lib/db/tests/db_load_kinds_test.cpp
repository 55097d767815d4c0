// The record readers of the loader, kind by kind: each hand-written dump
// of lib/db/tests/load (dumpasm's notation) is loaded into a new database
// of each schema, and the exported calls read back what the records set.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "lib/db/api/db1.h"
#include "lib/db/api/db1_util.h"
#include "lib/db/api/db2_event.h"
#include "lib/db/api/db2_obj.h"
#include "lib/db/api/db2_ns.h"
#include "lib/db/api/db3_do.h"
#include "lib/db/api/db5_replica.h"
#include "lib/db/api/db2_ver.h"
#include "lib/db/api/db3_attr.h"
#include "lib/db/api/db3_cr.h"
#include "lib/db/api/db3_slink.h"
#include "lib/db/api/db4.h"
#include "lib/db/api/db4_trtype.h"
#include "lib/db/api/db5_activity.h"
#include "lib/db/api/db5_info.h"
#include "lib/db/api/db5_user.h"
#include "lib/db/api/db3_label.h"
#include "lib/db/dump/db__dump_fmt.h"
#include "lib/db/api/db5_proc.h"
#include "lib/db/api/db6.h"
#include "lib/db/api/db6_cm_activity.h"
#include "lib/db/api/db6_folder.h"
#include "lib/db/api/db6_perm.h"
#include "lib/db/api/db6_policy.h"
#include "lib/db/api/db6_stream.h"
#include "lib/db/api/db6_task.h"
#include "lib/db/api/db6_timeline.h"
#include "lib/db/dump/db__load.h"
#include "lib/db/api/db_open.h"
#include "lib/db/api/db_trans.h"
#include "lib/db/tests/support/db_fixture.h"
#include "lib/ks/hash.h"
#include "lib/ks/imsg.h"
#include "include/credutl_sid.h"
#include "tests/tools/dump_notation.h"

namespace {

using db_test::call;

// The start of every pass 1: this replica in slot 21, the VOB object in
// slot 1 (its flags given).
std::string common_start(const std::string &vob_flags) {
    // Fields in the dump notation are hexadecimal, so slot 15 here is 21. The order matters: the
    // replica object and its slot come before the VOB object, because the loader refuses an object
    // that arrives before slot 21 is set. The replica's own object is the one let through first.
    // vob_flags is pasted in as text, so "20000000" stands for 0x20000000.
    return "[ object 1 @rep 18 \"rep\" 0 ]\n[ wk_obj 15 @rep ]\n[ object 2 @vob 1 \"vob\" " + vob_flags +
           " ]\n[ wk_obj 1 @vob ]\n";
}

// Gives each test its own empty database and dump directory. A test turns a fixture into dump
// files with assemble, runs the loader over them with load, and then reads the result back through
// h_ or looks into the session s_. The session stays open after a load so that its maps and
// counters can still be inspected; TearDown closes it.
template <class S>
class LoadKinds : public ::testing::Test {
protected:
    // Runs once before each test and again from reset, so it has to work repeatedly within one
    // test. It leaves the handle open without a transaction, ready for db__load_open.
    void SetUp() override {
        // The counter is a static of a member of a class template, so each schema has its own,
        // starting at 0. The schema number in the path keeps the two apart, the process id
        // separates test processes running at once, and the serial separates tests and resets
        // within one process.
        static int serial = 0;
        base_ = db_test::host_root() + "/kinds" + std::to_string(S::schema) + "_" + std::to_string(getpid()) + "_" +
                std::to_string(serial++);
        std::filesystem::create_directories(base_ + "/db");
        std::filesystem::create_directories(base_ + "/dump");
        // The database has to exist in the schema under test before it can be opened. Both steps
        // are ASSERTs, so a failed creation leaves h_ as it was and the open is not tried.
        ASSERT_EQ(db_create_db_schema(nullptr, (base_ + "/db").c_str(), 0, S::schema), 0);
        ASSERT_EQ(db_open_db_no_trans(nullptr, (base_ + "/db").c_str(), 2, 512, 0, &h_), 0);
    }
    // Closes the load session first, because that call needs the handle, and the handle second.
    // Both are tested for null, so a test whose SetUp stopped early, or one that opened no load,
    // still passes through here. The directories under base_ stay on disk.
    void TearDown() override {
        if (s_) {
            EXPECT_EQ(call([&] { db__load_close(h_, &s_); }), 0);
        }
        if (h_) {
            // Reading calls can leave a transaction on the handle, as the label tests show with
            // trans_kind 1 after a lookup, and these tests do not end theirs. The kind is cleared
            // by hand so that the handle is closed as one without a transaction.
            h_->trans_kind = 0;
            EXPECT_EQ(db_close_db(h_), 0);
        }
    }
    // Returns the whole text of one fixture. A file that cannot be opened gives an empty text,
    // which is reported here under the fixture's name; the check is not fatal, so the caller goes
    // on with the empty string.
    static std::string fixture(const std::string &name) {
        std::ifstream in(std::string(DB_LOAD_FIXTURE_DIR) + "/" + name + ".dumpsrc");
        std::stringstream text;
        text << in.rdbuf();
        EXPECT_FALSE(text.str().empty()) << name;
        return text.str();
    }
    // The fixture's sections between the header (format, schema in hex),
    // the common start and the end records; start false leaves the start
    // out.
    void assemble(const std::string &name, const std::string &header, bool start = true,
                  const std::string &vob_flags = "0") {
        // The pointer at selects the section that receives the current line. It starts as null, so
        // whatever stands before the first section name, such as leading remarks, is dropped. A
        // section name must be the whole line to count; with a trailing blank it would be appended
        // as data.
        std::string p1, p2, p3, *at = nullptr;
        std::istringstream in(fixture(name));
        for (std::string line; std::getline(in, line);) {
            if (line == "pass1_dump_file") at = &p1;
            else if (line == "pass2_dump_file") at = &p2;
            else if (line == "pass3_dump_file") at = &p3;
            else if (at) *at += line + "\n";
        }
        // Format 39 (hex 27) has a third pass file.
        const bool pass3 = header.rfind("27 ", 0) == 0;
        // Each pass file is closed by its own "[ 2 ]" record, and the header record stands in pass
        // 1 alone. The header is hexadecimal: "23 36" is format 35 of schema 54, "27 50" is format
        // 39 of schema 80. For any format but 39 the third section of a fixture is left out.
        const std::string src = "pass1_dump_file\n[ 1 " + header + " ]\n" + (start ? common_start(vob_flags) : "") +
                                p1 + "[ 2 ]\npass2_dump_file\n" + p2 + "[ 2 ]\n" +
                                (pass3 ? "pass3_dump_file\n" + p3 + "[ 2 ]\n" : "");
        std::string err;
        // An ASSERT in a helper returns from the helper and not from the test, so after a notation
        // error the test runs on and fails again in the load. The message printed here is the one
        // to look at first.
        ASSERT_TRUE(dump_notation::assemble(src, base_ + "/dump", &err)) << err;
        // A format without a third pass must not have its file in the dump directory. The removal
        // does no harm when the file is not there, since std::filesystem::remove then just returns
        // false.
        if (!pass3) std::filesystem::remove(base_ + "/dump/pass3_dump_file");
    }
    // Loads the dump: the result of the first failing call (0 when all
    // went), stderr in *err.
    int load(std::string *err = nullptr) {
        // Opens the session and then calls db__load_more slice by slice until it reports done or a
        // call fails. A failed open leaves r nonzero, so the loop is not entered. The limit of 100
        // slices keeps a loader that does not report done from hanging the test. Everything runs
        // inside stderr_of, so messages of the open and of all slices end up in one text.
        int r = 0;
        const std::string text = db_test::stderr_of([&] {
            int32_t dumped = 0;
            r = call([&] { s_ = db__load_open(h_, (base_ + "/dump").c_str(), S::schema, &dumped); });
            for (int32_t done = 0, n = 0; r == 0 && !done && n < 100; ++n) {
                char buf[1024];
                r = call([&] { db__load_more(h_, s_, sizeof buf, buf, &done); });
            }
        });
        if (err) *err = text;
        return r;
    }
    // Assembles and loads a fixture in format 35 of schema 54 (into 80 it
    // is a dump of an older schema).
    void load_ok(const std::string &name, const std::string &vob_flags = "0") {
        // The ASSERT below ends this helper and not the calling test, so after a failed load the
        // reads that follow fail too; the first failure reported, with the loader's stderr, is the
        // cause.
        assemble(name, "23 36", true, vob_flags);
        std::string err;
        ASSERT_EQ(load(&err), 0) << err;
    }
    // Loads a fixture that must fail: 1, stderr in *err.
    void load_fails(const std::string &name, std::string *err) {
        // err must not be null here, unlike in load, because its text is printed when the result
        // is not 1.
        assemble(name, "23 36");
        EXPECT_EQ(load(err), 1) << *err;
    }
    // Swaps the database for a new one in the middle of a test. The old handle and session are
    // closed, so a local copy of h_, a dbid or a structure not yet freed must not be used
    // afterwards; tests that keep a local h assign it again. Object names stay usable, as dbid
    // looks them up in the current database.
    void reset() {
        TearDown();
        SetUp();
    }
    // A fresh database; loading the fixture fails with a decode error of
    // record #record of file.
    void expect_decode_error(const std::string &name, int record, const std::string &file) {
        // Starting with a reset makes this callable after other loads in the same test, but it
        // also closes the database those loads filled. The tests therefore call it last, when
        // their reads are finished.
        reset();
        std::string err;
        load_fails(name, &err);
        EXPECT_NE(err.find("Cannot read/decode dump record #" + std::to_string(record) + " in \"" + file + "\""),
                  std::string::npos)
            << err;
    }
    // Turns an object's name in the notation, such as "elem" for @elem, into its dbid in the
    // current database. The name gives the same oid that the assembler wrote into the dump, and
    // the oid is then looked up. A failure is reported with the name but does not stop the test.
    tbs_dbid_t dbid(const char *name) {
        tbs_oid_t oid;
        EXPECT_TRUE(dump_notation::symbolic_oid(name, &oid));
        tbs_dbid_t d = 0;
        EXPECT_EQ(db_obj_oid_to_dbid(h_, &oid, &d), 0) << name;
        return d;
    }
    // Null until SetUp has opened the database, which TearDown relies on. It is replaced by each
    // reset.
    db_handle_t *h_ = nullptr;
    // Set by load, or directly by tests that drive the slices themselves. Null means that there is
    // no session to close.
    db__load_t *s_ = nullptr;
    // Holds db, the database, and dump, the assembled pass files and strings. It changes with each
    // reset, so paths must be built from it at the time of use.
    std::string base_;
};
// Each test below runs once for every schema in DbSchemas, with TypeParam::schema giving the
// number. Tests for features of a single schema skip the other at their start.
TYPED_TEST_SUITE(LoadKinds, DbSchemas);

// Kinds 3 and 80: the word-5 event is in the map, the legacy time
// ffffffff is -1, the 80 keeps its microseconds and operation object.
TYPED_TEST(LoadKinds, Events) {
    this->load_ok("event");
    ASSERT_NE(this->s_->event_map, nullptr);
    void *data = nullptr;
    ASSERT_EQ(hash_int_lookup(this->s_->event_map, 5, nullptr, &data), 1);
    // The map yields a pointer to the stored dbid. It is copied out at once because data is reused
    // as the output of the next lookup.
    tbs_dbid_t ev = *static_cast<tbs_dbid_t *>(data);
    // Word 0 must have no entry. The operation log relies on this meaning: its event 0 stays 0
    // instead of being translated through the map.
    EXPECT_EQ(hash_int_lookup(this->s_->event_map, 0, nullptr, &data), 0);
    vob_event_legacy_info_t e{};
    ASSERT_EQ(db_event_legacy_get_info(this->h_, ev, &e), 0);
    EXPECT_EQ(e.kind, 0x2a);
    // The cast to 64 bits tells a sign-extended -1 from 4294967295, which the same 32 bits would
    // give if they were widened unsigned.
    EXPECT_EQ(int64_t(e.time), -1);
    EXPECT_STREQ(e.str1, "korvel");
    EXPECT_STREQ(e.str5, "legacy comment");
    EXPECT_EQ(e.dbid, 0u);
    EXPECT_EQ(e.order, 7);
    db_event_legacy_free(this->h_, &e);
    // The session's last event time is 1600000000 seconds, so the legacy event's time of -1 is not
    // what it ends up with.
    EXPECT_EQ(this->s_->last_event_time, 0x5f5e1000);
}

// Kind 4: the flags are set; the VOB object's flag 0x20000000 is cached
// on the handle as its masked value.
TYPED_TEST(LoadKinds, Objects) {
    // The second argument goes into the VOB object's record in the common start, not into the
    // fixture, so the flag under test is loaded before the fixture's first record.
    this->load_ok("object", "20000000");
    vob_object_flags_t flags = 0;
    vob_mtype_t mtype = 0;
    tbs_dbid_t type = 0;
    tbs_oid_t oid;
    ASSERT_EQ(db_obj_get_info(this->h_, this->dbid("elem"), &flags, &mtype, &type, &oid), 0);
    EXPECT_EQ(flags, 0x44u);
    EXPECT_EQ(mtype, 2);
    char name[64] = "";
    EXPECT_EQ(db_obj_get_name(this->h_, this->dbid("slink"), sizeof name, name), 0);
    EXPECT_STREQ(name, "sl");
    EXPECT_EQ(this->h_->vob_flag_20000000, 0x20000000);
    // The session learns both dbids from the well-known slots of the common start: slot 1 gives
    // the VOB object, slot 21 this replica.
    EXPECT_EQ(this->s_->vob_dbid, this->dbid("vob"));
    EXPECT_EQ(this->s_->replica_dbid, this->dbid("rep"));
}

// An object before this replica's slot 21 is an internal error.
TYPED_TEST(LoadKinds, AnObjectBeforeThisReplica) {
    // With start false the two objects and slots of the common start are missing, so the fixture's
    // own records follow directly on the header.
    this->assemble("object_before_replica", "23 36", false);
    std::string err;
    EXPECT_EQ(this->load(&err), 1);
    EXPECT_NE(err.find("Internal error in \"lib/db/db__load\""), std::string::npos) << err;
}

// Kind 5 in both layouts.
TYPED_TEST(LoadKinds, FileAttributes) {
    // One row per layout of the record. The fields are what the database must return, so values
    // that the older layout lacks are given as the defaults the loader fills in.
    struct row {
        const char *fixture, *header;
        uint32_t word4;
        uint64_t size;
        credutl_sid_t owner, group;
        tbs_timeval_t t1;
    };
    // The expected SIDs are built from text with the credential library rather than written as
    // bytes, and are compared with credutl_sid_eq.
    credutl_sid_t user, group;
    ASSERT_EQ(credutl_str_to_sid("UNIX:UID-1000", &user), 0);
    ASSERT_EQ(credutl_str_to_sid("UNIX:GID-20", &group), 0);
    // The first row is format 35: its owner and group come from SID strings, and its size
    // 0x123456789a needs more than 32 bits. The second is format 34 of schema 53: there the fourth
    // word reads as 0, and the owner and group are those made from uid 0 and gid 0.
    const row rows[] = {
        {"fstat", "23 36", 4, 0x123456789aull, user, group, {0x10, 0x11}},
        {"fstat34", "22 35", 0, 0x1234, credutl_uid_to_sid(0), credutl_gid_to_sid(0), {0x30, 0x31}},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.fixture);
        // Each row loads into a database of its own, since both fixtures make an object of the
        // same name and the session of the row before has to be closed.
        this->reset();
        this->assemble(r.fixture, r.header);
        std::string err;
        ASSERT_EQ(this->load(&err), 0) << err;
        tbs_fstat_db_t f{};
        ASSERT_EQ(db_obj_get_fstat_db(this->h_, this->dbid("elem"), &f), 0);
        EXPECT_EQ(f.words[0], 1u);
        EXPECT_EQ(f.words[1], 2u);
        EXPECT_EQ(f.words[2], 3u);
        EXPECT_EQ(f.words[3], r.word4);
        EXPECT_EQ(credutl_sid_eq(&f.owner, &r.owner), 1);
        EXPECT_EQ(credutl_sid_eq(&f.group, &r.group), 1);
        EXPECT_EQ(f.size, r.size);
        EXPECT_EQ(f.word, 0u);
        EXPECT_EQ(f.times[0].tv_sec, r.t1.tv_sec);
        EXPECT_EQ(f.times[0].tv_usec, r.t1.tv_usec);
        EXPECT_EQ(f.times[1].tv_sec, 0);
        EXPECT_EQ(f.times[1].tv_usec, 0);
        EXPECT_EQ(f.times[2].tv_sec, 0x30);
        EXPECT_EQ(f.times[3].tv_sec, 0x40);
        EXPECT_EQ(f.times[3].tv_usec, 0x41);
    }
    // An owner that is no SID stops the load at its own record in pass 1. The message that names
    // the damaged string itself is checked in StringsTheirFieldsCannotTake.
    this->expect_decode_error("fstat_bad_sid", 7, "pass1_dump_file");
}

// Kinds 6, 7 and 8: the container "a/b" is "a\b" in the database, made
// once; the checked-out version is neither on the branch nor numbered
// by its record, its checkout record makes the checkout.
TYPED_TEST(LoadKinds, BranchesVersionsAndCheckouts) {
    this->load_ok("version");
    db_handle_t *h = this->h_;
    const tbs_dbid_t v0 = this->dbid("v0"), v1 = this->dbid("v1"), main = this->dbid("main");
    tbs_dbid_t c0 = 0, c1 = 0, found = 0;
    ASSERT_EQ(db_ver_get_container(h, v0, &c0), 0);
    ASSERT_EQ(db_ver_get_container(h, v1, &c1), 0);
    // Both versions name the same container in the dump. Equal dbids show that the second record
    // found the container made for the first instead of making another.
    EXPECT_EQ(c0, c1);
    char path[64] = "";
    ASSERT_EQ(db_container_get_pname(h, c0, sizeof path, path), 0);
    EXPECT_STREQ(path, "a\\b");
    EXPECT_EQ(db_container_lookup(h, "a\\b", &found), 0);
    EXPECT_EQ(found, c0);
    tbs_dbid_t br = 0;
    EXPECT_EQ(db_elem_get_main_branch(h, this->dbid("elem"), &br), 0);
    EXPECT_EQ(br, main);
    vob_ver_num_t num = 99;
    EXPECT_EQ(db_ver_get_ver_num(h, v0, &num), 0);
    EXPECT_EQ(num, 0u);
    tbs_timeval_t created{};
    EXPECT_EQ(db_dl_utl_get_ver_ctime(h, v0, &created), 0);
    EXPECT_EQ(created.tv_sec, 0x100);
    EXPECT_EQ(created.tv_usec, 5);
    tbs_dbid_t latest = 0;
    int32_t unchanged = 0;
    // The latest version must be v0. If the loader had put the checked-out v1 on the branch like
    // an ordinary version, v1 would be returned here.
    EXPECT_EQ(db_branch_get_latest_ver(h, main, nullptr, &latest, &unchanged), 0);
    EXPECT_EQ(latest, v0);
    tbs_dbid_t co = 0;
    // The two results tell the cases apart: 0 for the version that the checkout record made a
    // checkout of, 2 for an ordinary version without one.
    EXPECT_EQ(db_ver_get_ckout(h, v1, &co), 0);
    EXPECT_EQ(db_ver_get_ckout(h, v0, &co), 2);
    tbs_dbid_t co_branch = 0, view = 0, pred = 0, master = 0;
    int32_t reserved = 0, info = 0;
    vob_ver_num_t pred_num = 0;
    tbs_uuid_t uuid{};
    char t1[64] = "", t2[64] = "";
    // Reads the checkout back by its version. The branch, the reserved flag and the two view texts
    // come from the checkout record and show that all of it was applied, not just the link to the
    // version.
    ASSERT_EQ(db_ckout_get_info(h, v1, &co, &co_branch, &view, &reserved, &info, &pred, &pred_num, &master, &uuid,
                                sizeof t1, t1, sizeof t2, t2),
              0);
    EXPECT_EQ(co_branch, main);
    EXPECT_EQ(reserved, 1);
    EXPECT_EQ(info, 3);
    EXPECT_STREQ(t1, "view1");
    EXPECT_STREQ(t2, "/views/view1");
}

// Kinds 10, 11, 35, 40 and 64: what each stores reads back.
TYPED_TEST(LoadKinds, TextsTypesPoolsAndViews) {
    this->load_ok("slink_text");
    char text[64] = "";
    EXPECT_EQ(db_slink_get_text(this->h_, this->dbid("sl"), sizeof text, text), 0);
    EXPECT_STREQ(text, "../target");

    // Each part of this test loads another fixture, so the database is renewed in between. The
    // calls use this->h_ directly, because a copy of the handle taken at the top would be stale
    // after the first reset.
    this->reset();
    this->load_ok("type");
    vob_occurs_t occurs = 0;
    vob_mtype_t mtype = 0;
    EXPECT_EQ(db_type_get_info(this->h_, this->dbid("eltype"), &occurs, &mtype, sizeof text, text), 0);
    EXPECT_EQ(occurs, 1);
    EXPECT_EQ(mtype, 2);
    EXPECT_STREQ(text, "element type text");

    this->reset();
    this->load_ok("hlink_type");
    int32_t flags = 0;
    vob_occurs_t o1 = 0, o2 = 0;
    char text2[64] = "";
    EXPECT_EQ(db_hlink_type_get_info(this->h_, this->dbid("hltype"), &flags, sizeof text, text, &o1, sizeof text2,
                                     text2, &o2),
              0);
    EXPECT_EQ(flags, 3);
    EXPECT_STREQ(text, "from text");
    EXPECT_EQ(o1, 1);
    EXPECT_STREQ(text2, "to text");
    EXPECT_EQ(o2, 2);

    this->reset();
    this->load_ok("pool");
    vob_pool_info_t pool{};
    ASSERT_EQ(db_pool_get_info(this->h_, this->dbid("pool"), &pool), 0);
    EXPECT_EQ(pool.kind, 1);
    EXPECT_EQ(pool.int3, 4);
    EXPECT_STREQ(pool.name, "s/sdft");
    // The pool's strings are given back on the handle they came from, so this has to happen before
    // the reset below closes that handle.
    db_pool_free_info(this->h_, &pool);

    this->reset();
    this->load_ok("view_db");
    EXPECT_EQ(db_view_db_get_info(this->h_, this->dbid("view"), sizeof text, text, sizeof text2, text2), 0);
    EXPECT_STREQ(text, "view1");
    EXPECT_STREQ(text2, "/views/view1");
}

// Kind 14 for a slot already set changes nothing, in the database or the
// session; an empty slot is set.
TYPED_TEST(LoadKinds, WellKnownSlots) {
    this->load_ok("wk_obj");
    tbs_dbid_t held = 0;
    EXPECT_EQ(db_get_wk_obj(this->h_, 1, &held), 0);
    // The common start has already put the VOB object in slot 1. It must still be there after the
    // fixture's own record for that slot, and the session's copy checked next must not have moved
    // either.
    EXPECT_EQ(held, this->dbid("vob"));
    EXPECT_EQ(this->s_->vob_dbid, this->dbid("vob"));
    EXPECT_EQ(db_get_wk_obj(this->h_, 0x2e, &held), 0);
    EXPECT_EQ(held, this->dbid("other"));
}

// Kind 15: generation 7 leaves 8, and the counters are restored.
TYPED_TEST(LoadKinds, SequenceState) {
    this->load_ok("seq_state");
    int32_t gen = 0;
    EXPECT_EQ(db_get_db_gen_num(this->h_, &gen), 0);
    EXPECT_EQ(gen, 8);
    int32_t ids[4], values[4], total = 0;
    ASSERT_EQ(db_dl_utl_get_seq_state(this->h_, 4, ids, values, &total), 0);
    // Room was given for four counters and two were restored, so just the first two places of
    // values may be read.
    ASSERT_EQ(total, 2);
    EXPECT_EQ(values[0], 0x40);
    EXPECT_EQ(values[1], 0x50);
}

// Kind 19: the data record whose checksum is the hash of bytes 0x80 and
// above taken unsigned, and one in a view resting on it; a wrong
// checksum is a decode error.
TYPED_TEST(LoadKinds, ConfigurationRecords) {
    this->load_ok("config_rec");
    tbs_oid_t do1, do2;
    // The lookup by derived object takes an oid, not a dbid, so the names are turned into oids and
    // the database is not asked for the objects themselves.
    ASSERT_TRUE(dump_notation::symbolic_oid("do1", &do1));
    ASSERT_TRUE(dump_notation::symbolic_oid("do2", &do2));
    tbs_dbid_t cr1 = 0, cr2 = 0;
    ASSERT_EQ(db_cr_lookup_by_do(this->h_, &do1, &cr1), 0);
    ASSERT_EQ(db_cr_lookup_by_do(this->h_, &do2, &cr2), 0);
    tbs_dbid_t view = 0, *subs = nullptr;
    tbs_cr_compressed_t *body = nullptr;
    tbs_oid_t *dos = nullptr;
    db__cr_item_t *items = nullptr;
    int32_t do_count = 0, sub_count = 0, shop1 = 0, shop2 = 0, item_count = 0;
    ASSERT_EQ(db_cr_get(this->h_, cr1, &view, &body, &dos, &do_count, &subs, &sub_count, &shop1, &shop2, &items,
                        &item_count),
              0);
    // View 0 means that the record rests in no view; the second record below must have one.
    EXPECT_EQ(view, 0u);
    ASSERT_NE(body, nullptr);
    // The body must come back byte for byte. All three bytes are 0x80 or above, where a signed
    // char is negative, so this also covers the data over which the checksum was formed.
    ASSERT_EQ(body->length, 3u);
    EXPECT_EQ(body->data[0], 0x80);
    EXPECT_EQ(body->data[1], 0xff);
    EXPECT_EQ(body->data[2], 0x81);
    EXPECT_EQ(shop1, 5);
    EXPECT_EQ(shop2, 6);
    ASSERT_EQ(item_count, 1);
    EXPECT_EQ(items[0].hash1, 0x11u);
    EXPECT_EQ(items[0].hash2, 0x12u);
    // Everything db_cr_get returned goes back in one call. It has to come before the second get,
    // which writes into the same variables and would lose the first set of pointers.
    db_cr_free(this->h_, body, dos, do_count, subs, sub_count, items, item_count);
    ASSERT_EQ(db_cr_get(this->h_, cr2, &view, &body, &dos, &do_count, &subs, &sub_count, &shop1, &shop2, &items,
                        &item_count),
              0);
    EXPECT_NE(view, 0u);
    ASSERT_EQ(sub_count, 1);
    // The dump refers to the first record by other means than a dbid; in the database the
    // reference must have become the dbid that the first record got on loading.
    EXPECT_EQ(subs[0], cr1);
    db_cr_free(this->h_, body, dos, do_count, subs, sub_count, items, item_count);
    EXPECT_EQ(this->s_->config_recs, 2);

    this->expect_decode_error("config_rec_bad_sum", 6, "pass1_dump_file");
}

// Kinds 30 to 32: default, bounds and enumeration read back.
TYPED_TEST(LoadKinds, AttributeTypes) {
    this->load_ok("atype");
    db_handle_t *h = this->h_;
    int32_t vtype = 0, restriction = 0, has_default = 0, flags = 0;
    ASSERT_EQ(db_attr_type_get_info(h, this->dbid("atint"), &vtype, &restriction, &has_default, &flags), 0);
    EXPECT_EQ(vtype, 1);
    EXPECT_EQ(restriction, DB_ATTR_BOUNDED);
    EXPECT_EQ(has_default, 1);
    EXPECT_EQ(flags, 3);
    db_attr_value_t v{};
    ASSERT_EQ(db_attr_type_get_default(h, this->dbid("atint"), &v), 0);
    EXPECT_EQ(v.integer, 42);
    int32_t lo_kind = 0, hi_kind = 0;
    db_attr_value_t lo{}, hi{};
    ASSERT_EQ(db_attr_type_get_bounds(h, this->dbid("atint"), &lo_kind, &lo, &hi_kind, &hi), 0);
    // Each bound has a kind beside its value, so both are checked: the lower is -5 and the upper
    // 100. The signed value shows that a negative bound survives the hexadecimal notation.
    EXPECT_EQ(lo_kind, 2);
    EXPECT_EQ(lo.integer, -5);
    EXPECT_EQ(hi_kind, 3);
    EXPECT_EQ(hi.integer, 100);
    ASSERT_EQ(db_attr_type_get_info(h, this->dbid("atstr"), &vtype, &restriction, &has_default, &flags), 0);
    EXPECT_EQ(restriction, DB_ATTR_ENUMERATED);
    EXPECT_EQ(has_default, 0);
    int32_t it = 0, n = 0;
    db_attr_value_t values[4] = {};
    ASSERT_EQ(db_attr_type_next_enums(h, this->dbid("atstr"), &it, 4, values, &n), 0);
    EXPECT_EQ(n, 2);
    // Each enumeration value of a string type holds its bytes through its own holder and is freed
    // one by one. Just the first n places were filled, so the loop stops there.
    for (int32_t i = 0; i < n; ++i) db_attr_free_value(h, db_attr_bytes_h_t(values[i].holder));
}

// Kinds 43 and 45: the lock with its exempt names; the area lock of
// area 2 leaves the pseudo-transaction in area 1.
TYPED_TEST(LoadKinds, Locks) {
    this->load_ok("obj_lock");
    vob_lock_info_t info{};
    int32_t flags = 0;
    ASSERT_EQ(db_obj_get_lock_info(this->h_, this->dbid("elem"), &info, &flags), 0);
    EXPECT_EQ(flags, 1);
    ASSERT_EQ(info.n_users, 2);
    EXPECT_STREQ(info.users[0], "korvel");
    EXPECT_STREQ(info.users[1], "ana");
    // The names belong to the lock information, so they are compared before this call and freed
    // before the reset closes the handle.
    db_free_lock_info(this->h_, &info);

    this->reset();
    this->assemble("area_lock", "23 36");
    int32_t dumped = 0;
    // The session is opened by hand instead of through load, because the check needs the moment
    // between the passes, which load runs straight past.
    ASSERT_EQ(call([&] { this->s_ = db__load_open(this->h_, (this->base_ + "/dump").c_str(), TypeParam::schema,
                                                  &dumped); }),
              0);
    char buf[256];
    int32_t done = 0;
    // Steps slice by slice until the session turns to pass 2. At that point the area lock of pass
    // 1 has been applied but no pass 2 record has moved the pseudo-transaction, so the area seen
    // next is the one pass 1 left behind.
    while (this->s_->state != DB__LOAD_PASS2)
        ASSERT_EQ(call([&] { db__load_more(this->h_, this->s_, sizeof buf, buf, &done); }), 0);
    // The handle and the session each keep the area, and they have to agree. A reader that went to
    // area 2 to set the lock must have come back to area 1 in both.
    EXPECT_EQ(this->h_->trans_area, 1);
    EXPECT_EQ(this->s_->trans_area, 1);
    while (!done) ASSERT_EQ(call([&] { db__load_more(this->h_, this->s_, sizeof buf, buf, &done); }), 0);
    int32_t locked = 0;
    EXPECT_EQ(db_area_get_lock(this->h_, 2, &locked), 0);
    EXPECT_EQ(locked, 1);
}

// Kind 50: skipped for a master that is this replica (but for this
// replica itself), 0 for a null master.
TYPED_TEST(LoadKinds, Mastership) {
    this->load_ok("master");
    // The starting value 99 makes the null master of e2 meaningful: a 0 must have been written,
    // not left over.
    tbs_dbid_t m = 99;
    EXPECT_EQ(db_obj_get_master(this->h_, this->dbid("e1"), &m), 0);
    EXPECT_EQ(m, this->dbid("rep2"));
    EXPECT_EQ(db_obj_get_master(this->h_, this->dbid("e2"), &m), 0);
    EXPECT_EQ(m, 0u);
    EXPECT_EQ(db_obj_get_master(this->h_, this->dbid("rep"), &m), 0);
    EXPECT_EQ(m, this->dbid("rep"));
}

// Kind 33: "FeatureLevel" on the VOB object becomes the family level of
// the handle and of the session; on another object only the attribute.
TYPED_TEST(LoadKinds, FeatureLevelOfTheVob) {
    // Taken from the new database before the load, so the comparison does not depend on which
    // level a new database starts with.
    const vob_feature_level_t before = this->h_->family_fl;
    this->load_ok("feature_level");
    // The attribute sits on another object here and has the value 5, which must reach neither
    // level: the handle keeps its old one and the session stays at 1. Just the attribute itself is
    // stored.
    EXPECT_EQ(this->h_->family_fl, before);
    EXPECT_EQ(this->s_->feature_level, 1);
    db_attr_value_t v{};
    ASSERT_EQ(db_obj_get_attr(this->h_, this->dbid("other"), this->dbid("fl"), &v), 0);
    EXPECT_EQ(v.integer, 5);
    // A new handle and session are needed, so that the level 8 checked below can come from this
    // load alone.
    this->reset();
    this->load_ok("feature_level_vob");
    EXPECT_EQ(this->h_->family_fl, 8);
    EXPECT_EQ(this->s_->feature_level, 8);
}

// Kind 33 with a value of every type read back from the object; an
// opaque text of an odd number of digits cannot be decoded.
TYPED_TEST(LoadKinds, AttributeValuesOfEveryType) {
    this->load_ok("attr_values");
    db_handle_t *h = this->h_;
    const tbs_dbid_t other = this->dbid("other");
    db_attr_value_t v{};
    ASSERT_EQ(db_obj_get_attr(h, other, this->dbid("atint"), &v), 0);
    EXPECT_EQ(v.integer, -7);
    // Cleared before each read, so that a member left by the previous type cannot pass for the new
    // value.
    v = {};
    ASSERT_EQ(db_obj_get_attr(h, other, this->dbid("atreal"), &v), 0);
    EXPECT_EQ(v.real, 2.5);
    v = {};
    ASSERT_EQ(db_obj_get_attr(h, other, this->dbid("attime"), &v), 0);
    // 0x7fffffff is 2147483647, the largest signed 32-bit second, and it must come back unchanged;
    // 0x7b is 123 microseconds.
    EXPECT_EQ(v.time.tv_sec, 0x7fffffff);
    EXPECT_EQ(v.time.tv_usec, 0x7b);
    // Reads a string or opaque value in three steps: the attribute gives a holder, the holder
    // gives the size, and db_attr_next_bytes copies that many bytes from offset 0. The result is
    // cut to the count actually copied. The holder is freed before returning, so the caller has a
    // plain copy.
    auto bytes_of = [&](const char *type) {
        db_attr_value_t b{};
        EXPECT_EQ(db_obj_get_attr(h, other, this->dbid(type), &b), 0) << type;
        int32_t size = 0;
        EXPECT_EQ(db_attr_get_value_size(h, db_attr_bytes_h_t(b.holder), &size), 0) << type;
        std::string out(size_t(size), '?');
        int32_t count = 0;
        // An empty value has nothing to copy. The call is left out and count stays 0, so the
        // result is an empty string.
        if (size > 0)
            EXPECT_EQ(db_attr_next_bytes(h, db_attr_bytes_h_t(b.holder), 0, size, out.data(), &count), 0) << type;
        out.resize(size_t(count));
        db_attr_free_value(h, db_attr_bytes_h_t(b.holder));
        return out;
    };
    // The string's closing zero is part of the stored value: "blue" comes back as 5 bytes. Both
    // expected texts give their length, since a std::string built from the bare literal would end
    // at the first zero and the opaque value would be empty.
    EXPECT_EQ(bytes_of("atstr"), std::string("blue\0", 5));
    EXPECT_EQ(bytes_of("atopq"), std::string("\x00\xff\x7f", 3));

    this->expect_decode_error("attr_value_bad", 1, "pass2_dump_file");
}

// Kinds 38, 28 and 29.
TYPED_TEST(LoadKinds, ElementInfoSupertypesAndAttributeTypes) {
    this->load_ok("links");
    db_handle_t *h = this->h_;
    // Filled with 9 so that the 0 expected in info[0] is known to have been written by the call.
    tbs_dbid_t crde = 0, crde2 = 0, info[4] = {9, 9, 9, 9};
    int32_t n = 0;
    ASSERT_EQ(db_elem_get_crde(h, this->dbid("elem"), &crde, &crde2), 0);
    EXPECT_EQ(crde, this->dbid("crde"));
    ASSERT_EQ(db_elem_get_info(h, this->dbid("elem"), 4, info, &n), 0);
    ASSERT_EQ(n, 1);
    EXPECT_EQ(info[0], 0u);
    // An iterator of 0 starts an iteration. It is set back before each of the following ones,
    // because the call before may have changed it.
    int32_t it = 0;
    tbs_dbid_t b[4];
    ASSERT_EQ(db_type_next_supertypes(h, this->dbid("t1"), &it, 4, b, &n), 0);
    EXPECT_EQ(n, 0);  // the empty list replaced the first
    it = 0;
    ASSERT_EQ(db_type_next_supertypes(h, this->dbid("t2"), &it, 4, b, &n), 0);
    ASSERT_EQ(n, 1);
    EXPECT_EQ(b[0], this->dbid("t1"));
    it = 0;
    ASSERT_EQ(db_type_next_attr_types(h, this->dbid("t1"), &it, 4, b, &n), 0);
    ASSERT_EQ(n, 1);
    EXPECT_EQ(b[0], this->dbid("at"));
    it = 0;
    ASSERT_EQ(db_type_next_attr_types(h, this->dbid("t2"), &it, 4, b, &n), 0);
    EXPECT_EQ(n, 0);
}

// Kinds 44 and 27: a count of 3 is three links of +1 in area 2, which
// the pass-2 loop moved to before the first of them.
TYPED_TEST(LoadKinds, LinkCounts) {
    this->load_ok("link_count");
    tbs_oid_t dobj;
    ASSERT_TRUE(dump_notation::symbolic_oid("do1", &dobj));
    int32_t it = 0, m = 0, counts[4] = {};
    tbs_uuid_t views[4];
    ASSERT_EQ(db_do_lc_next_views(this->h_, &dobj, &it, 4, views, counts, &m), 0);
    // The three links add up in a single entry for their view; three entries of 1 would mean that
    // each link was taken for another view.
    ASSERT_EQ(m, 1);
    EXPECT_EQ(counts[0], 3);
}

// Kind 49: the events {0, 5} become {0, the new dbid of 5}, the time
// ffffffff -1; an event the map lacks, or data of another size, fails.
TYPED_TEST(LoadKinds, OperationLog) {
    this->load_ok("oplog");
    void *data = nullptr;
    ASSERT_EQ(hash_int_lookup(this->s_->event_map, 5, nullptr, &data), 1);
    // The dbid that event 5 got in this database. The entry's second integer is compared with it
    // below, as the number in the dump has no meaning here.
    const tbs_dbid_t ev = *static_cast<tbs_dbid_t *>(data);
    db_oplog_entry_t e[2] = {};
    int32_t n = 0;
    // Two entries are asked for although one is expected, so an entry too many would show in n.
    ASSERT_EQ(db_oplog_next_entries(this->h_, 0, 0, 2, e, &n), 0);
    ASSERT_EQ(n, 1);
    EXPECT_EQ(e[0].replica_dbid, this->dbid("rep"));
    EXPECT_EQ(e[0].oplog_id, 7u);
    // The entry keeps the 32 bits of the time -1.
    EXPECT_EQ(uint32_t(e[0].second_time), 0xffffffffu);
    EXPECT_EQ(int64_t(e[0].op_time), 0x10);
    EXPECT_EQ(e[0].config_rec, 0u);
    ASSERT_EQ(e[0].op_size, 3u);
    EXPECT_EQ(std::string(e[0].op_data, 3), "abc");
    ASSERT_EQ(e[0].int_count, 2);
    EXPECT_EQ(e[0].int_list[0], 0);
    // The list holds signed 32-bit integers, so the dbid is cast to the same type before
    // comparing.
    EXPECT_EQ(e[0].int_list[1], int32_t(ev));
    db_oplog_free_entries(this->h_, e, n);

    // Two ways of refusing: a broken relation between records, such as an event that the map
    // lacks, is an internal error of the loader, while a record whose own content does not fit is
    // a decode error that names its number. Pass 2 records are counted from 1 in their own file.
    struct row {
        const char *fixture, *message;
    } rows[] = {
        {"oplog_unmapped", "Internal error in \"lib/db/db__load\""},
        {"oplog_size", "Cannot read/decode dump record #1 in \"pass2_dump_file\""},
        {"replica_type_kind", "Cannot read/decode dump record #1 in \"pass2_dump_file\""},
        {"timeline_kind", "Internal error in \"lib/db/db__load\""},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.fixture);
        this->reset();
        std::string err;
        this->load_fails(r.fixture, &err);
        EXPECT_NE(err.find(r.message), std::string::npos) << err;
    }
}

// Kind 48 without epoch-row entries sets the name and time only.
TYPED_TEST(LoadKinds, Replicas) {
    this->load_ok("replica");
    vob_replica_info_t info{};
    ASSERT_EQ(db_replica_get_info(this->h_, this->dbid("rep2"), &info), 0);
    EXPECT_STREQ(info.name, "rep2name");
    EXPECT_EQ(uint32_t(info.time), 0xffffffffu);
    db_replica_free_info(this->h_, &info);
    vob_epoch_row_entry_t *row = nullptr;
    // Starts at 9, so the 0 entries expected for both replicas must have been written by the call.
    int32_t n = 9;
    for (const char *r : {"rep2", "rep3"}) {
        ASSERT_EQ(db_replica_get_epoch_row(this->h_, this->dbid(r), &row, &n), 0);
        EXPECT_EQ(n, 0) << r;
        db_replica_free_epoch_row(this->h_, row, n);
    }
}

// A view named with other texts warns once, takes the later texts and
// stays one view, and the load goes on; a
// reference to an object not made yet is a failed lookup (33 with
// status 2, then 34).
TYPED_TEST(LoadKinds, ViewsAndUnknownObjects) {
    this->assemble("view_anomaly", "23 36");
    std::string err;
    ASSERT_EQ(this->load(&err), 0) << err;
    const std::string warning = "View entity anomaly: Is \"view1\", \"/views/view1\", should be \"view1\", \"/elsewhere\"";
    const size_t at = err.find(warning);
    EXPECT_NE(at, std::string::npos) << err;
    // Searches again one character past the first hit. Finding nothing shows that the warning came
    // once, although both checkouts are read from the same view entity.
    EXPECT_EQ(err.find(warning, at + 1), std::string::npos) << err;
    // One view for the uuid, both checkouts in it, with the later texts.
    tbs_dbid_t views[2] = {}, co = 0, co_branch = 0, pred = 0, master = 0;
    for (int i = 0; i < 2; ++i) {
        int32_t reserved = 0, info = 0;
        vob_ver_num_t pred_num = 0;
        tbs_uuid_t uuid{};
        char t1[64] = "", t2[64] = "";
        const tbs_dbid_t v = this->dbid(i == 0 ? "v1" : "v2");
        ASSERT_EQ(db_ckout_get_info(this->h_, v, &co, &co_branch, &views[i], &reserved, &info, &pred, &pred_num,
                                    &master, &uuid, sizeof t1, t1, sizeof t2, t2),
                  0);
        EXPECT_STREQ(t1, "view1") << i;
        EXPECT_STREQ(t2, "/elsewhere") << i;
    }
    // Equal dbids alone would also hold if neither checkout had a view, so the first is checked
    // against 0 before the two are compared.
    EXPECT_NE(views[0], 0u);
    EXPECT_EQ(views[0], views[1]);
    this->reset();
    this->load_fails("unknown_ref", &err);
    // The failed lookup gives two messages: first the library's status 2 with the loader's module,
    // then the dump record being processed. Both are looked for, because the second is what leads
    // to the place in the dump.
    EXPECT_NE(err.find("Unexpected error from database library (2) in \"lib/db/db__load\""), std::string::npos)
        << err;
    EXPECT_NE(err.find("Error while processing dump record #6 in \"pass1_dump_file\""), std::string::npos) << err;
}

// A project VOB of format 35 loaded into schema 80.
TYPED_TEST(LoadKinds, OlderKindsOfAProjectVob) {
    if (TypeParam::schema != 80) GTEST_SKIP() << "schema 80 only";
    // Format 35 with schema 80 (hex 50). The common start is left out; the fixture brings its own
    // beginning, VOB object included.
    this->assemble("pvob", "23 50", false);
    std::string err;
    ASSERT_EQ(this->load(&err), 0) << err;
    db_handle_t *h = this->h_;
    h->client_fl = h->family_fl = 8;  // read the kinds as stored
    vob_mtype_t mtype = 0;
    EXPECT_EQ(db_obj_get_mtype(h, this->dbid("stream"), &mtype), 0);
    EXPECT_EQ(mtype, 39);
    EXPECT_EQ(db_obj_get_mtype(h, this->dbid("bl"), &mtype), 0);
    EXPECT_EQ(mtype, 41);
    tbs_dbid_t type = 0;
    EXPECT_EQ(db_obj_get_type(h, this->dbid("stream"), &type), 0);
    EXPECT_EQ(type, this->dbid("sttype"));
    vob_trtype_info_t info{};
    ASSERT_EQ(db_trtype_get_info(h, this->dbid("tt"), &info), 0);
    // The pairs of the trigger type must follow the converted objects: kind 39 goes with the
    // stream and 41 with the baseline, the same kinds that the objects themselves report above.
    ASSERT_EQ(info.n_mtype_dbids, 2u);
    EXPECT_EQ(info.mtype_dbids[0].mtype, 39);
    EXPECT_EQ(info.mtype_dbids[0].dbid, this->dbid("stream"));
    EXPECT_EQ(info.mtype_dbids[1].mtype, 41);
    EXPECT_EQ(info.mtype_dbids[1].dbid, this->dbid("bl"));
    db_trtype_free_info(h, &info);

    this->reset();
    this->assemble("not_pvob", "23 50", false);
    // The same kind of record in a VOB that is not a project VOB has nothing to be converted to.
    // The load stops there and says so, instead of storing an object of the old kind.
    EXPECT_EQ(this->load(&err), 1);
    EXPECT_NE(err.find("Dump record #6 in \"pass1_dump_file\": older-model activity in a non-project VOB cannot "
                       "be converted"),
              std::string::npos)
        << err;
}

// The older rule of trigger-type pairs: a pair's dbid of 34 is taken as
// well-known index 34 (kind 38), traced at libdb level 1.
TYPED_TEST(LoadKinds, TheOlderRuleOfTriggerTypePairs) {
    if (TypeParam::schema != 80) GTEST_SKIP() << "schema 80 only";
    this->assemble("pvob_legacy_rule", "23 50", false);
    // The trace settings belong to the process, as the calls take no handle. They are put back
    // right after the load and before the first ASSERT, which could otherwise leave the test with
    // tracing on for those that follow.
    const int was = imsg_set_trace_verbosity(1);
    imsg_set_trace_subsys("libdb");
    std::string err;
    // load captures stderr itself and stdout_of wraps around it. The trace line is then looked for
    // in both texts together, so the test does not depend on which stream tracing uses.
    std::string out = db_test::stdout_of([&] { EXPECT_EQ(this->load(&err), 0) << err; });
    imsg_set_trace_verbosity(was);
    imsg_set_trace_subsys("");
    // The case exists only if some object really has dbid 34, since the rule decides between a
    // dbid and a slot index. A change to the fixture that adds or removes objects before x shifts
    // the number and shows up here.
    ASSERT_EQ(this->dbid("x"), 34u);
    EXPECT_NE((out + err).find("trigger type pair dbid 34 taken as well-known index 34"), std::string::npos)
        << out << err;
    this->h_->client_fl = this->h_->family_fl = 8;
    vob_trtype_info_t info{};
    ASSERT_EQ(db_trtype_get_info(this->h_, this->dbid("tt"), &info), 0);
    ASSERT_EQ(info.n_mtype_dbids, 1u);
    EXPECT_EQ(info.mtype_dbids[0].mtype, 38);
    db_trtype_free_info(this->h_, &info);
}

// Strings of string_dump_file that their fields cannot take: each refused
// with the string's offset and why, then the record's message (34, or 15
// for a text that does not decode), never as an internal error.
TYPED_TEST(LoadKinds, StringsTheirFieldsCannotTake) {
    const struct {
        const char *fixture, *text, *why, *record;
    } rows[] = {
        {"name_taken", "colour", "another object of the same kind has that name",
         "Error while processing dump record #7 in \"pass1_dump_file\""},
        {"nsdir_entry_twice", "file.c", "the directory already holds an entry of that name",
         "Error while processing dump record #2 in \"pass2_dump_file\""},
        {"nsdir_entry_dot", "..", "it is not a directory entry's name",
         "Error while processing dump record #1 in \"pass2_dump_file\""},
        {"fstat_bad_sid", "nobody at all", "it does not decode as its field",
         "Cannot read/decode dump record #7 in \"pass1_dump_file\" at line "},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.fixture);
        this->reset();
        std::string err;
        this->load_fails(r.fixture, &err);
        // The offset in the message depends on how the assembler laid out the strings, so it is
        // worked out from the file and not written into the rows. The file is opened as binary, as
        // it contains zero bytes.
        std::ifstream in(this->base_ + "/dump/string_dump_file", std::ios::binary);
        const std::string strings((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Strings in the file are enclosed by zero bytes. Searching with a zero on both sides
        // finds the whole string, where ".." or "file.c" alone could match inside a longer one.
        // The hit is the zero before the string, hence at + 1: a zero at 10 means offset 11.
        const size_t at = strings.find(std::string(1, '\0') + r.text + std::string(1, '\0'));
        ASSERT_NE(at, std::string::npos);
        const std::string line = "Damaged string at offset " + std::to_string(at + 1) +
                                 " of \"string_dump_file\": " + r.why + "\n";
        const size_t found = err.find(line);
        ASSERT_NE(found, std::string::npos) << err;
        // The line searched for includes its newline, so next is the first character of the line
        // after it. The piece up to the following newline is exactly one line, which proves that
        // the record's message comes directly after the string's. With no further newline substr
        // takes the rest of the text.
        const size_t next = found + line.size();
        EXPECT_NE(err.substr(next, err.find('\n', next) - next).find(r.record), std::string::npos) << err;
        EXPECT_EQ(err.find("Internal error"), std::string::npos) << err;
    }
}

// Kinds 9, 17, 26, 36, 42, 46 and 78.
TYPED_TEST(LoadKinds, NamesLabelsArrowsAndTriggers) {
    this->load_ok("pass2_links");
    db_handle_t *h = this->h_;
    tbs_dbid_t found = 0;
    EXPECT_EQ(db_nsdir_ver_lookup_entry(h, this->dbid("dv"), "file.c", &found), 0);
    EXPECT_EQ(found, this->dbid("elem"));
    int32_t it = 0, n = 0;
    tbs_dbid_t b[4] = {};
    ASSERT_EQ(db_ver_next_labels(h, this->dbid("v0"), &it, 4, b, &n), 0);
    ASSERT_EQ(n, 1);
    EXPECT_EQ(b[0], this->dbid("rel"));
    tbs_oid_t hl;
    ASSERT_TRUE(dump_notation::symbolic_oid("hl", &hl));
    tbs_dbid_t arrow = 0, type = 0;
    // The arrow has no name in the notation, so it is found through the oid of its hyperlink.
    ASSERT_EQ(db_hlink_find_arrow(h, &hl, &arrow), 0);
    tbs_oid_t o[6];
    ASSERT_EQ(db_arrow_get(h, arrow, &type, &o[0], &o[1], &o[2], &o[3], &o[4], &o[5]), 0);
    tbs_oid_t elem, dir, vob2;
    ASSERT_TRUE(dump_notation::symbolic_oid("elem", &elem));
    ASSERT_TRUE(dump_notation::symbolic_oid("dir", &dir));
    EXPECT_TRUE(tbs_oid_eq(&o[1], &hl));
    EXPECT_TRUE(tbs_oid_eq(&o[3], &elem));
    EXPECT_TRUE(tbs_oid_eq(&o[5], &dir));
    // The other VOB's oid is parsed from its text form, because it names something outside this
    // database and a lookup through dbid would fail.
    ASSERT_TRUE(db__dump_oid_from_text("2.0.0.00000000000000bb", &vob2));
    EXPECT_TRUE(tbs_oid_eq(&o[4], &vob2));
    vob_trtype_info_t info{};
    ASSERT_EQ(db_trtype_get_info(h, this->dbid("tt"), &info), 0);
    EXPECT_EQ(info.kind2, 3);
    EXPECT_EQ(info.opvec.words[3], 4u);
    ASSERT_EQ(info.n_strs, 1u);
    EXPECT_STREQ(info.strs[0], "script");
    // The counts are ASSERTs because the entries behind them are read next; with a count of 0
    // those reads would go outside the arrays.
    ASSERT_EQ(info.n_mtype_dbids, 1u);
    EXPECT_EQ(info.mtype_dbids[0].mtype, 2);
    EXPECT_EQ(info.mtype_dbids[0].dbid, this->dbid("elem"));
    ASSERT_EQ(info.n_kind_strs, 1u);
    EXPECT_EQ(info.kind_strs[0].kind, 7);
    EXPECT_STREQ(info.kind_strs[0].str, "kind text");
    db_trtype_free_info(h, &info);
    it = 0;
    ASSERT_EQ(db_obj_next_trtypes(h, this->dbid("elem"), 1, &it, 4, b, &n), 0);
    ASSERT_EQ(n, 1);
    EXPECT_EQ(b[0], this->dbid("tt"));
    uint32_t next = 0;
    EXPECT_EQ(db_branch_get_next_ver_num(h, this->dbid("main"), &next), 0);
    EXPECT_EQ(next, 5u);
}

// Kind 18: the container is made with '\' and the name turned alike; a
// derived object without storage.
TYPED_TEST(LoadKinds, DerivedObjects) {
    this->load_ok("do");
    db_handle_t *h = this->h_;
    tbs_dbid_t *dirs = nullptr, storage = 0, listing = 0, cr = 0, want_cr = 0;
    char **names = nullptr;
    int32_t count = 0, in_container = 0;
    ASSERT_EQ(db_do_get_info(h, this->dbid("do1"), &dirs, &names, &count, &in_container, &storage, &listing, &cr), 0);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(dirs[0], this->dbid("dir"));
    // The name's '/' was turned to '\' like the container's path. If just one of them were turned,
    // the name could not be matched with its container.
    EXPECT_STREQ(names[0], "obj\\x.o");
    EXPECT_EQ(in_container, 1);
    char path[64] = "";
    EXPECT_EQ(db_container_get_pname(h, storage, sizeof path, path), 0);
    EXPECT_STREQ(path, "out\\dir");
    tbs_oid_t do1;
    ASSERT_TRUE(dump_notation::symbolic_oid("do1", &do1));
    // The expected configuration record is looked up through the derived object's oid, a second
    // way to the same record, so both links between object and record are covered.
    EXPECT_EQ(db_cr_lookup_by_do(h, &do1, &want_cr), 0);
    EXPECT_EQ(cr, want_cr);
    // Gives the names and directories back before the next call writes new pointers into the same
    // variables.
    db_do_free_info(h, dirs, names, count);
    ASSERT_EQ(db_do_get_info(h, this->dbid("do2"), &dirs, &names, &count, &in_container, &storage, &listing, &cr), 0);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(in_container, 0);
    EXPECT_EQ(storage, 0u);
    db_do_free_info(h, dirs, names, count);
}

// Kind 18 with no names (set info refuses a count of 0): the derived
// object keeps no names and no configuration record, and gets the
// storage the record gives.
TYPED_TEST(LoadKinds, DerivedObjectsWithoutNames) {
    this->load_ok("do_no_names");
    db_handle_t *h = this->h_;
    // One case for each way of storage: none at all, a container, or a view. in_container tells
    // what the storage dbid means, so it is part of the expectation.
    struct {
        const char *obj;
        int32_t in_container;
        const char *container;  // null: none
        bool view;
    } cases[] = {
        {"dov", 0, nullptr, false},
        {"do2", 1, "out\\d2", false},
        {"do3", 0, nullptr, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.obj);
        tbs_dbid_t *dirs = nullptr, storage = 0, listing = 0, cr = 0;
        char **names = nullptr;
        // Both start at -1, so a 0 read back is a value that the call has set. That matters here,
        // as most of the expected values are 0.
        int32_t count = -1, in_container = -1;
        ASSERT_EQ(db_do_get_info(h, this->dbid(c.obj), &dirs, &names, &count, &in_container, &storage, &listing, &cr),
                  0);
        EXPECT_EQ(count, 0);
        EXPECT_EQ(cr, 0u);
        EXPECT_EQ(listing, 0u);
        EXPECT_EQ(in_container, c.in_container);
        // The same storage dbid is read as a container or as a view depending on the case. Without
        // storage it must be 0, and neither call is made.
        if (c.container) {
            char path[64] = "";
            EXPECT_EQ(db_container_get_pname(h, storage, sizeof path, path), 0);
            EXPECT_STREQ(path, c.container);
        } else if (c.view) {
            tbs_uuid_t uuid{};
            char t1[64] = "", t2[64] = "";
            ASSERT_EQ(db_view_get(h, storage, &uuid, sizeof t1, t1, sizeof t2, t2), 0);
            EXPECT_EQ(uuid.node[5], 0xb3);
            EXPECT_STREQ(t1, "doview");
        } else {
            EXPECT_EQ(storage, 0u);
        }
        db_do_free_info(h, dirs, names, count);
    }
    // Such a record for an object that is no derived object is refused.
    this->reset();
    std::string err;
    this->load_fails("do_no_names_not_do", &err);
    EXPECT_NE(err.find("Cannot read/decode dump record #1 in \"pass2_dump_file\""), std::string::npos) << err;
}

// Kinds 47 and 60.
TYPED_TEST(LoadKinds, ReplicaTypesAndExportRows) {
    this->load_ok("replication");
    vob_rptype_info_t info{};
    ASSERT_EQ(db_rptype_get_info(this->h_, this->dbid("rt"), &info), 0);
    EXPECT_EQ(info.dbid, this->dbid("vob"));
    ASSERT_EQ(info.n_entries, 1);
    EXPECT_EQ(info.entries[0].kind, 1);
    EXPECT_EQ(info.entries[0].dbid, this->dbid("rep"));
    db_rptype_free_info(this->h_, &info);
    vob_epoch_row_entry_t *e = nullptr;
    int32_t k = 0;
    ASSERT_EQ(db_replica_get_exprt_row(this->h_, this->dbid("rep2"), 0x64, &e, &k), 0);
    // The record's two entries keep their order: number 3 and then 4. The count is checked first
    // because both are read.
    ASSERT_EQ(k, 2);
    EXPECT_EQ(e[0].replica, this->dbid("rep"));
    EXPECT_EQ(e[0].number, 3u);
    EXPECT_EQ(e[1].number, 4u);
    db_replica_free_export_row(this->h_, e, k);
}

// Kinds 53, 54, 58 and 61 on schema 54, where the older process model
// lives.
TYPED_TEST(LoadKinds, TheOlderProcessModel) {
    if (TypeParam::schema != 54) GTEST_SKIP() << "schema 54 only";
    this->load_ok("process");
    db_handle_t *h = this->h_;
    vob_actype_info_t at{};
    ASSERT_EQ(db_actype_get_info(h, this->dbid("actype"), &at), 0);
    EXPECT_EQ(at.kind, 3);
    EXPECT_STREQ(at.name, "type name");
    EXPECT_EQ(at.word, 4u);
    EXPECT_EQ(at.dbid, this->dbid("role"));
    EXPECT_STREQ(at.str, "type text");
    db_actype_free_info(h, &at);
    uint32_t m = 0;
    vob_timeline_t *line = nullptr;
    ASSERT_EQ(db_activity_get_timeline(h, this->dbid("act"), &m, &line), 0);
    ASSERT_EQ(m, 2u);
    EXPECT_EQ(int64_t(line[0].time), 0x60);
    tbs_oid_t hl;
    // The first entry of the timeline refers to a hyperlink. In the database this must be the dbid
    // of its arrow, which is found here by the hyperlink's oid; the second entry refers to an
    // object and is compared by name.
    ASSERT_TRUE(dump_notation::symbolic_oid("hl", &hl));
    tbs_dbid_t arrow = 0;
    ASSERT_EQ(db_hlink_find_arrow(h, &hl, &arrow), 0);
    EXPECT_EQ(line[0].dbid, arrow);
    EXPECT_EQ(line[1].dbid, this->dbid("role"));
    db_activity_free_timeline(h, 0, line);
    tbs_dbid_t *members = nullptr;
    int32_t n = 0;
    ASSERT_EQ(db_role_get_map(h, this->dbid("act"), this->dbid("r1"), &members, &n), 0);
    ASSERT_EQ(n, 1);
    EXPECT_EQ(members[0], this->dbid("u1"));
    db_role_free_map(h, members, n);
    vob_checkpoint_info_t ck{};
    ASSERT_EQ(db_checkpoint_get_info(h, this->dbid("ckpt"), &ck), 0);
    EXPECT_EQ(ck.dbid, this->dbid("act"));
    EXPECT_STREQ(ck.str1, "first");
    EXPECT_EQ(ck.kind, 7);
    EXPECT_STREQ(ck.str2, "second");
    db_checkpoint_free_info(h, &ck);
    vob_checkpoint_cset_list_t *cs = nullptr;
    ASSERT_EQ(db_checkpoint_get_cset_list(h, this->dbid("ckpt"), &n, &cs), 0);
    ASSERT_EQ(n, 1);
    EXPECT_EQ(cs[0].dbid, this->dbid("act"));
    EXPECT_EQ(cs[0].word, 8u);
    db_checkpoint_free_cset_list(h, n, cs);
}

// Dumps made in code: the common start, then count records of a text.
template <class S>
class LoadVolume : public LoadKinds<S> {
protected:
    // Writes a dump of format 35, schema 54, from records given as text, with the common start in
    // front of the first pass. It can be called again before loading, and then replaces the files
    // in the same directory.
    void generated(const std::string &p1, const std::string &p2) {
        std::string err;
        ASSERT_TRUE(dump_notation::assemble("pass1_dump_file\n[ 1 23 36 ]\n" + common_start("0") + p1 +
                                                "[ 2 ]\npass2_dump_file\n" + p2 + "[ 2 ]\n",
                                            this->base_ + "/dump", &err))
            << err;
        std::filesystem::remove(this->base_ + "/dump/pass3_dump_file");
    }
    // The progress texts of every slice until done.
    std::vector<std::string> texts() {
        // Runs a whole load like load does, but keeps the text of each slice, which load throws
        // away. Each slice must succeed and must print nothing with "Error" in it.
        std::vector<std::string> out;
        int32_t dumped = 0;
        EXPECT_EQ(call([&] { this->s_ = db__load_open(this->h_, (this->base_ + "/dump").c_str(), S::schema,
                                                      &dumped); }),
                  0);
        for (int32_t done = 0, n = 0; !done && n < 100; ++n) {
            char buf[512];
            std::string err = db_test::stderr_of([&] {
                EXPECT_EQ(call([&] { db__load_more(this->h_, this->s_, sizeof buf, buf, &done); }), 0);
            });
            EXPECT_EQ(err.find("Error"), std::string::npos) << err;
            out.push_back(buf);
            // HasFailure covers anything that failed in the test so far. Leaving here avoids
            // repeating one failure for up to 100 slices, since done would not be set after a
            // failed call.
            if (::testing::Test::HasFailure()) break;
        }
        return out;
    }
    // Builds n equal records; the tests that use it need their number and not their content.
    static std::string repeat(const std::string &line, int n) {
        std::string out;
        for (int i = 0; i < n; ++i) out += line;
        return out;
    }
};
TYPED_TEST_SUITE(LoadVolume, DbSchemas);

// True if one text both starts with start and ends with end. rfind with position 0 matches at the
// beginning alone. What lies between, such as the date and the percentage, is not compared. An
// empty end matches any text that is not empty.
bool has_text(const std::vector<std::string> &texts, const std::string &start, const std::string &end) {
    for (const std::string &t : texts)
        if (t.rfind(start, 0) == 0 && t.size() > end.size() && t.compare(t.size() - end.size(), end.size(), end) == 0)
            return true;
    return false;
}

// 3000 events stop pass 1 with message 20 and the date of the last;
// 5000 pass-2 records stop pass 2 with message 22.
TYPED_TEST(LoadVolume, ProgressTexts) {
    const std::string N = "0.0.0.0000000000000000";
    // Each event has word 0, so none of them goes into the event map. All carry the same time, so
    // the date in the progress text is the same whichever event was last.
    this->generated(this->repeat("[ event 0 @vob " + N + " 2a \"u\" \"g\" \"f\" \"h\" 5f5e1000 0 \"c\" " + N + " 0 ]\n",
                                 3000),
                    this->repeat("[ master @rep @rep ]\n", 5000));
    const std::vector<std::string> t = this->texts();
    EXPECT_TRUE(has_text(t, "3000 events loaded (thru ", "% complete)")) << ::testing::PrintToString(t);
    EXPECT_TRUE(has_text(t, "5000 pass 2 actions performed... (", "% complete)")) << ::testing::PrintToString(t);
    // The text of the finished pass has a full stop where the running one has "(thru", so this
    // cannot be met by the slice that stopped halfway.
    EXPECT_TRUE(has_text(t, "3000 events loaded.", "")) << ::testing::PrintToString(t);
}

// Traced at level 2, the pass-1 progress text carries the string cache's
// statistics after its complete mark (untraced it ends there: see
// ProgressTexts).
TYPED_TEST(LoadVolume, TracedProgressTextsCarryTheStringCacheStatistics) {
    const std::string N = "0.0.0.0000000000000000";
    this->generated(this->repeat("[ event 0 @vob " + N + " 2a \"u\" \"g\" \"f\" \"h\" 5f5e1000 0 \"c\" " + N + " 0 ]\n",
                                 3000),
                    "");
    // Picks the first text of a pass 1 that is still running, or an empty string if there was
    // none, which the ASSERT below turns into a clear failure.
    auto running = [](const std::vector<std::string> &t) {
        for (const std::string &x : t)
            if (x.rfind("3000 events loaded (thru ", 0) == 0) return x;
        return std::string();
    };
    const int was = imsg_set_trace_verbosity(2);
    imsg_set_trace_subsys("libdb");
    const std::string traced = running(this->texts());
    // Both settings are restored before the ASSERT, so that a missing text does not leave tracing
    // switched on for later tests.
    imsg_set_trace_verbosity(was);
    imsg_set_trace_subsys("");
    ASSERT_FALSE(traced.empty());
    const size_t stats = traced.find("% complete)\n\tstring cache size, nents, max, avg: 0x");
    EXPECT_NE(stats, std::string::npos) << traced;
    // Searching from stats makes the order part of the check: the probes must come after the
    // sizes. If the first search found nothing, this one finds nothing either.
    EXPECT_NE(traced.find("\n\tstring cache probes, hits, hit rate: ", stats), std::string::npos) << traced;
}

// Pass 1 renews its pseudo-transaction every 200 actions, which rearms
// the handle's idle countdown: a slice of 3000 events leaves it armed.
TYPED_TEST(LoadVolume, PassOneRenewsItsTransactionEvery200Actions) {
    const std::string N = "0.0.0.0000000000000000";
    this->generated(this->repeat("[ event 0 @vob " + N + " 2a \"u\" \"g\" \"f\" \"h\" 5f5e1000 0 \"c\" " + N + " 0 ]\n",
                                 3000),
                    "");
    int32_t dumped = 0;
    ASSERT_EQ(call([&] { this->s_ = db__load_open(this->h_, (this->base_ + "/dump").c_str(), TypeParam::schema,
                                                  &dumped); }),
              0);
    char buf[512] = "";
    int32_t done = 0;
    // Steps until the slice that stopped after 3000 events has been seen; the limit of 10 ends the
    // loop if it does not come, and the ASSERT after the loop then reports the last text.
    for (int n = 0; n < 10 && !done && std::string(buf).rfind("3000 events loaded (thru ", 0) != 0; ++n) {
        // Set to 0 before each slice, so a countdown found running afterwards was armed during
        // that slice. The 3000 events make about 15 renewals at one per 200 actions.
        this->h_->deadman_countdown = 0;
        ASSERT_EQ(call([&] { db__load_more(this->h_, this->s_, sizeof buf, buf, &done); }), 0);
    }
    ASSERT_EQ(std::string(buf).rfind("3000 events loaded (thru ", 0), 0u) << buf;
    // The countdown stands at 59 and the area is still 1, so a renewal starts the new
    // pseudo-transaction in the same area as the one it ended.
    EXPECT_EQ(this->h_->deadman_countdown, 59);
    EXPECT_EQ(this->h_->trans_area, 1);
}

// The link counts move the pseudo-transaction to area 2, and the renewal
// after 400 actions keeps it there.
TYPED_TEST(LoadVolume, TheLinkCountsStayInArea2) {
    // 450 records of one link each pass the renewal at 400 actions with some left over. A renewal
    // in the wrong area would touch the last of them, and the total of 450 at the end shows that
    // none was lost.
    this->generated("[ object 7 @do1 9 \"do1\" 0 ]\n",
                    "[ do_lc_view @do1 ]\n" + this->repeat("[ do_link_count @do1 @view1 1 ]\n", 450));
    this->texts();
    tbs_oid_t dobj;
    ASSERT_TRUE(dump_notation::symbolic_oid("do1", &dobj));
    int32_t it = 0, m = 0, counts[4] = {};
    tbs_uuid_t views[4];
    ASSERT_EQ(db_do_lc_next_views(this->h_, &dobj, &it, 4, views, counts, &m), 0);
    ASSERT_EQ(m, 1);
    EXPECT_EQ(counts[0], 450);
}

// A link count is one update a link: the counts of a dump together are at
// most the bytes of its pass files.  A count beyond what is left is a
// decode error of its record, at once; a count of 0 or less (as a signed
// word) applies nothing.
TYPED_TEST(LoadVolume, LinkCountsAreBoundedByTheDumpsBytes) {
    // A new database per case: the dump directory moves with it.
    const auto pass_bytes = [&] {
        // Reads base_ at each call, because the cases below move it with their resets. The strings
        // file is not counted; the limit is taken from the pass files alone.
        const std::string dump = this->base_ + "/dump";
        return int64_t(std::filesystem::file_size(dump + "/pass1_dump_file") +
                       std::filesystem::file_size(dump + "/pass2_dump_file"));
    };
    // Pads to 8 digits so that changing a count leaves the length of the record unchanged. Without
    // this the size measured first would not hold for the files that are loaded.
    const auto hex8 = [](int64_t n) {
        char b[16];
        std::snprintf(b, sizeof b, "%08llx", static_cast<unsigned long long>(n));
        return std::string(b);
    };
    // Two records of 8-digit counts (the files' sizes do not depend on
    // them); each a fraction of the pass files' bytes, or the raw count.
    struct {
        const char *what;
        // With num 1, den 2 and a dump of 501 bytes, the first count is 250 and the second 251,
        // together exactly 501, which loads. An extra of 1 makes the second 252, one more than is
        // left, and its record is refused.
        int64_t num, den;  // count = bytes * num / den (+ extra), den 0: raw
        int64_t extra;
        const char *raw[2];
        // Record 1 of pass 2 is the do_lc_view, so the two counts are records 2 and 3. The sum one
        // too high fails at 3, where the rest is used up; the count of 7fffffff fails at 2, before
        // the other is reached.
        int failed_record;  // 0: loads
        int32_t total;      // -1: the bytes
    } cases[] = {
        {"every byte, in two", 1, 2, 0, {}, 0, -1},
        {"one past every byte", 1, 2, 1, {}, 3, 0},
        {"a count beyond the dump", 0, 0, 0, {"7fffffff", "00000001"}, 2, 0},
        {"negative counts", 0, 0, 0, {"ffffffff", "80000000"}, 0, 0},
    };
    tbs_oid_t dobj;
    ASSERT_TRUE(dump_notation::symbolic_oid("do1", &dobj));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        this->reset();
        const auto records = [&](const std::string &a, const std::string &b) {
            this->generated("[ object 7 @do1 9 \"do1\" 0 ]\n", "[ do_lc_view @do1 ]\n[ do_link_count @do1 @view1 " +
                                                                   a + " ]\n[ do_link_count @do1 @view1 " + b + " ]\n");
        };
        // The size has to be known before counts can be made from it, so the dump is written once
        // with zeros, measured, and written again with the real counts.
        records("00000000", "00000000");
        const int64_t bytes = pass_bytes();
        int64_t first = 0, second = 0;
        if (c.den) {
            first = bytes * c.num / c.den;
            second = bytes - first + c.extra;
            records(hex8(first), hex8(second));
        } else {
            records(c.raw[0], c.raw[1]);
        }
        // Guards the assumption behind the whole case: if the second writing had changed the size,
        // the counts would be fractions of a number that no longer holds.
        ASSERT_EQ(pass_bytes(), bytes);
        std::string err;
        const auto start = std::chrono::steady_clock::now();
        const int r = this->load(&err);
        // The limit is generous; it is there for the count 7fffffff. Applied link by link that
        // would be over two thousand million updates, so a loader that started on them before
        // checking would fail here.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
        EXPECT_EQ(err.find("Internal error"), std::string::npos) << err;
        if (c.failed_record) {
            EXPECT_EQ(r, 1);
            EXPECT_NE(err.find("Cannot read/decode dump record #" + std::to_string(c.failed_record) +
                               " in \"pass2_dump_file\""),
                      std::string::npos)
                << err;
            continue;
        }
        ASSERT_EQ(r, 0) << err;
        int32_t total = -7;
        ASSERT_EQ(db_do_lc_get(this->h_, &dobj, &total), 0);
        // In the first case the total equals the bytes of the dump, so the limit itself is still
        // allowed. Counts of ffffffff and 80000000 are negative as signed words and leave 0, and
        // the starting value -7 shows that the total was really read.
        EXPECT_EQ(total, c.total < 0 ? int32_t(bytes) : c.total);
    }
}

// ---- users, process model, security, change management, pass 3 ----

// Kinds 59, 55, 63, 56 and 62 of the older model (schema 54): what the
// records set reads back, the empty second rule included.
TYPED_TEST(LoadKinds, ProcessModelKinds) {
    if (TypeParam::schema != 54) GTEST_SKIP() << "older-model activities need a project VOB in 80";
    this->load_ok("model");
    db_handle_t *h = this->h_;
    vob_domain_info_t di{};
    ASSERT_EQ(db_domain_get_info(h, this->dbid("dom"), &di), 0);
    EXPECT_STREQ(di.name, "CORP");
    db_domain_free_info(h, &di);
    const tbs_dbid_t jo = this->dbid("jo");
    vob_user_info_t ui{};
    ASSERT_EQ(db_user_get_info(h, jo, &ui), 0);
    EXPECT_STREQ(ui.str1, "Jo Smith");
    ASSERT_EQ(ui.n_pairs, 1);
    EXPECT_EQ(ui.pairs[0].dbid, this->dbid("dom"));
    EXPECT_STREQ(ui.pairs[0].str2, "S-1-5-21-1-2-3-1001");
    db_user_free_info(h, &ui);
    vob_image_kind_t kind = 0;
    char *image = nullptr;
    int32_t len = 0;
    ASSERT_EQ(db_user_get_image(h, jo, &kind, &image, &len), 0);
    EXPECT_EQ(kind, 2);
    // The image holds a zero byte, so it is compared by its length and not as a C string.
    EXPECT_EQ(std::string(image, size_t(len)), std::string("\x00\xffjo", 4));
    db_user_free_image(h, image);
    vob_procdef_pvar_type_t pt = 0;
    vob_mtype_t pm = 0;
    char *value = nullptr;
    ASSERT_EQ(db_process_get_var(h, this->dbid("task"), "owner", &pt, &pm, &value), 0);
    EXPECT_STREQ(value, "jo");
    EXPECT_EQ(pm, 0x20);
    db_process_free_var(h, value);
    tbs_dbid_t entries[4];
    int32_t it = 0, n = 0;
    ASSERT_EQ(db_work_next_entries(h, 0, 0, 0, &it, 4, entries, &n), 0);
    ASSERT_EQ(n, 1);
    tbs_dbid_t task = 0, user = 0, view = 0;
    ASSERT_EQ(db_work_get_entry(h, entries[0], &task, &user, &view), 0);
    EXPECT_EQ(task, this->dbid("task"));
    EXPECT_EQ(user, jo);
    // The uuid behind a numbered name in the notation, rebuilt by hand for 0x29: the number goes
    // into the low part of time_low and into the last node byte. view_of in ChangeManagementKinds
    // builds its uuids in the same way.
    tbs_uuid_t u{};
    u.time_low = 0xa0029;
    u.time_mid = 0xa0;
    u.node[5] = 0x29;
    tbs_dbid_t version = 9;
    vob_procdef_rec_t *def = nullptr;
    ASSERT_EQ(db_process_get_procdef(h, &u, &version, &def), 0);
    EXPECT_EQ(version, 0u);
    // Checked before the rules are read, since both the first and the second are used below.
    ASSERT_EQ(def->n_rules, 2u);
    const vob_procdef_rule_t &r = def->rules[0];
    EXPECT_EQ(r.match.selection.n_item_sels, 2u);
    EXPECT_EQ(r.match.selection.n_values, 6u);
    EXPECT_EQ(r.match.selection.values[5].u.kind_word.word, 0x77u);
    EXPECT_STREQ(r.named.name, "performers");
    ASSERT_EQ(r.n_actions, 1u);
    EXPECT_STREQ(r.actions[0].str3, "mail");
    EXPECT_STREQ(def->rules[1].str1, "r2");
    EXPECT_EQ(def->rules[1].n_actions, 0u);
    EXPECT_EQ(def->n_obj_sets, 1u);
    db_process_free_procdef(h, def);
    int32_t refs = 0;
    EXPECT_EQ(db_process_get_procdef_ref_cnt(h, &u, &refs), 0);
    EXPECT_EQ(refs, 3);
}

// Records the readers refuse: the message each gives.
TYPED_TEST(LoadKinds, RefusedModelAndSecurityRecords) {
    struct row {
        const char *fixture, *header, *message;
        bool schema80;
    };
    // The header belongs to the row, because the security kinds need format 39 of schema 80 and
    // the older ones are read from format 35. Rows for schema 80 are passed over in 54, and
    // folder54 is passed over in 80.
    const row rows[] = {
        {"procdef_selector", "23 36", "Internal error in \"lib/db/db__load\"", false},
        {"procdef_op", "23 36", "Internal error in \"lib/db/db__load\"", false},
        {"rolemap_domain", "27 50", "Internal error in \"lib/db/db__load\"", true},
        {"vob_security_groups", "27 50", "Cannot read/decode dump record #6 in \"pass1_dump_file\"", true},
        {"obj_rolemap_null", "27 50", "Error while processing dump record #1 in \"pass3_dump_file\"", true},
        {"folder54", "23 36", "Internal error in \"lib/db/db__load\"", false},
    };
    for (const row &r : rows) {
        if (r.schema80 && TypeParam::schema != 80) continue;
        if (std::string(r.fixture) == "folder54" && TypeParam::schema != 54) continue;
        SCOPED_TRACE(r.fixture);
        this->reset();
        this->assemble(r.fixture, r.header);
        std::string err;
        EXPECT_EQ(this->load(&err), 1) << err;
        EXPECT_NE(err.find(r.message), std::string::npos) << err;
    }
}

// Kinds 65 and 66: a policy's per-kind ACLs; a rolemap whose members are
// a user by SID, NOBODY (the nobody SID) and a role by name, and one
// without bindings under its policy.
TYPED_TEST(LoadKinds, PoliciesAndRolemaps) {
    if (TypeParam::schema != 80) GTEST_SKIP() << "schema 80 only";
    this->assemble("policy", "27 50");
    std::string err;
    ASSERT_EQ(this->load(&err), 0) << err;
    db_handle_t *h = this->h_;
    db_mtype_acl_list_t l{};
    int32_t it = 0;
    ASSERT_EQ(db_policy_get_info(h, this->dbid("pol"), &it, &l, -1), 0);
    ASSERT_GE(l.count, 1u);
    EXPECT_EQ(l.entries[0].mtype, 5);
    EXPECT_EQ(tbs_sid_acl_num_entries(l.entries[0].acl), 3u);
    db_policy_free_data(h, &l);

    this->reset();
    this->assemble("rolemap", "27 50");
    ASSERT_EQ(this->load(&err), 0) << err;
    // The reset above closed the handle that h pointed to, so it is taken again.
    h = this->h_;
    db_rolemap_info_t info{};
    it = 0;
    ASSERT_EQ(db_rolemap_get_info(h, this->dbid("rm"), &it, &info, -1), 0);
    EXPECT_EQ(info.policy, this->dbid("pol"));
    ASSERT_NE(info.bindings, nullptr);
    ASSERT_EQ(info.bindings->count, 1u);
    const tbs_rolemap_acl_role_binding_t &b = info.bindings->bindings[0];
    EXPECT_STREQ(b.role.name, "dev");
    ASSERT_EQ(b.count, 3u);
    bool nobody = false, role = false;
    // The members are searched instead of read by position, so the test does not require the order
    // in which the database returns them.
    for (uint32_t i = 0; i < b.count; ++i) {
        if (b.ids[i].kind == TBS_ACL_ID_KIND_USER && b.ids[i].sid.type == CREDUTL_SID_TYPE_NOBODY) nobody = true;
        // The name is tested for null first, because a std::string must not be built from a null
        // pointer, and a member given by SID may have no name.
        if (b.ids[i].kind == TBS_ACL_ID_KIND_ROLE && b.ids[i].name && std::string(b.ids[i].name) == "lead") role = true;
    }
    EXPECT_TRUE(nobody);
    EXPECT_TRUE(role);
    db_rolemap_free_data(h, &info);
    db_rolemap_info_t empty{};
    it = 0;
    ASSERT_EQ(db_rolemap_get_info(h, this->dbid("rm0"), &it, &empty, -1), 0);
    EXPECT_EQ(empty.policy, this->dbid("pol"));
    // A rolemap without bindings may come back with no list or with an empty one; both count as 0.
    EXPECT_EQ(empty.bindings ? empty.bindings->count : 0u, 0u);
    db_rolemap_free_data(h, &empty);
}

// Kind 68: format 39 sets the enforcement level, format 38 leaves it as
// the new database has it; the rest is set in both.
TYPED_TEST(LoadKinds, VobSecurity) {
    if (TypeParam::schema != 80) GTEST_SKIP() << "schema 80 only";
    // 27 and 26 are formats 39 and 38. The same records are loaded under both headers, so a
    // difference in the result can come from the format alone.
    for (const char *header : {"27 50", "26 50"}) {
        SCOPED_TRACE(header);
        this->reset();
        this->assemble("vob_security", header);
        std::string err;
        ASSERT_EQ(this->load(&err), 0) << err;
        db_handle_t *h = this->h_;
        int32_t level = 0;
        ASSERT_EQ(db_vob_get_acl_enforcement(h, &level), 0);
        // A new database's level is not 2.
        if (std::string(header) == "27 50") {
            EXPECT_EQ(level, 2);
        }
        else EXPECT_NE(level, 2);
        vob_feature_level_t min_fl = 0;
        ASSERT_EQ(db_vob_get_min_client_fl(h, &min_fl), 0);
        EXPECT_EQ(min_fl, 7);
        credutl_sid_credentials_t owner{};
        ASSERT_EQ(db_vob_get_vob_owner(h, &owner), 0);
        EXPECT_EQ(owner.count, 2);
        vob_evil_twin_info_t twin{};
        ASSERT_EQ(db_vob_evil_twin_get_info(h, &twin), 0);
        EXPECT_EQ(twin.enforcement, 2);
        EXPECT_EQ(twin.flag, 1);
    }
}

// The change-management kinds, the tasks (two records, one link) and
// the view associations.
TYPED_TEST(LoadKinds, ChangeManagementKinds) {
    if (TypeParam::schema != 80) GTEST_SKIP() << "schema 80 only";
    this->assemble("cm", "27 50");
    std::string err;
    ASSERT_EQ(this->load(&err), 0) << err;
    db_handle_t *h = this->h_;
    vob_tqx_folder_info_t fi{};
    ASSERT_EQ(db_tqx_folder_get_info(h, this->dbid("sub"), &fi), 0);
    EXPECT_EQ(fi.owner, this->dbid("root"));
    vob_tqx_project_info_t pi{};
    // The template and the ordinary project are read with the same call; flag1 is what tells them
    // apart, and the streams below have a flag of their own for this.
    ASSERT_EQ(db_tqx_project_get_info(h, this->dbid("templ"), &pi), 0);
    EXPECT_EQ(pi.flag1, 1);
    ASSERT_EQ(db_tqx_project_get_info(h, this->dbid("proj"), &pi), 0);
    EXPECT_EQ(pi.flag1, 0);
    vob_tqx_stream_info_t si{};
    ASSERT_EQ(db_tqx_stream_get_info(h, this->dbid("sttempl"), &si), 0);
    EXPECT_EQ(si.flag, 1);
    db_tqx_stream_free_info(h, &si);
    // The legacy slots read back in the record's order.
    tbs_dbid_t a = 0, b = 0, c = 0;
    ASSERT_EQ(db_tqx_stream_get_legacy_info(h, this->dbid("st"), &a, &b, &c), 0);
    EXPECT_EQ(a, this->dbid("root"));
    EXPECT_EQ(b, this->dbid("proj"));
    EXPECT_EQ(c, this->dbid("sub"));
    int32_t n = 0;
    vob_baseline_t *cb = nullptr;
    ASSERT_EQ(db_tqx_component_get_baseline(h, this->dbid("comp"), &n, &cb), 0);
    ASSERT_EQ(n, 1);
    EXPECT_EQ(cb[0].dbid, this->dbid("bl"));
    db_tqx_component_free_baseline(h, n, cb);
    // A component with an empty baseline list is not an error: the call succeeds with a count of
    // 0, and the result is still given back.
    ASSERT_EQ(db_tqx_component_get_baseline(h, this->dbid("comp0"), &n, &cb), 0);
    EXPECT_EQ(n, 0);
    db_tqx_component_free_baseline(h, n, cb);
    vob_checkpoint_cset_list_t *cs = nullptr;
    ASSERT_EQ(db_tqx_baseline_get_changeset(h, this->dbid("bl"), &n, &cs), 0);
    ASSERT_EQ(n, 1);
    EXPECT_EQ(cs[0].dbid, this->dbid("root"));
    db_tqx_baseline_free_changeset(h, n, cs);
    vob_tqx_timeline_info_t ti{};
    ASSERT_EQ(db_tqx_timeline_get_info(h, this->dbid("tl"), &ti), 0);
    EXPECT_EQ(ti.owner, this->dbid("st"));
    vob_tqx_activity_info_t ai{};
    ASSERT_EQ(db_tqx_activity_get_info(h, this->dbid("act"), &ai), 0);
    EXPECT_STREQ(ai.name, "fix");
    EXPECT_EQ(ai.dbid1, this->dbid("st"));
    EXPECT_EQ(ai.word, 4u);
    db_tqx_activity_free_info(h, &ai);
    vob_task_info_t tasks[4];
    int32_t tit = 0, tn = 0;
    ASSERT_EQ(db_obj_get_tasks(h, this->dbid("act"), 0, &tit, 4, tasks, &tn), 0);
    // The fixture has two task records for this activity, but they describe one link, so one task
    // must be found. Room for four makes a duplicate visible.
    EXPECT_EQ(tn, 1);
    db_obj_free_tasks(h, tn, tasks);

    this->reset();
    this->assemble("view_assoc", "27 50");
    ASSERT_EQ(this->load(&err), 0) << err;
    h = this->h_;
    // Finds a view by its number k in the notation. The uuid is built from it, so 1 gives time_low
    // 0xa0001 and a last node byte of 1. Views have to be looked up this way, as they have a uuid
    // and no symbolic oid.
    auto view_of = [&](uint32_t k) {
        tbs_uuid_t u{};
        u.time_low = 0xa0000 + k;
        u.time_mid = 0xa0;
        u.node[5] = uint8_t(k);
        tbs_dbid_t v = 0;
        EXPECT_EQ(db_view_find(h, &u, &v), 0) << k;
        return v;
    };
    tbs_dbid_t st = 0, act = 0;
    ASSERT_EQ(db_tqx_view_get_stream(h, view_of(1), &st), 0);
    EXPECT_EQ(st, this->dbid("st"));
    ASSERT_EQ(db_tqx_view_get_activity(h, view_of(2), &act), 0);
    EXPECT_EQ(act, this->dbid("act"));
    // st and act still hold the dbids read from views 1 and 2, so the zeros expected below show
    // that the calls wrote them: the third view is known but has neither a stream nor an activity.
    ASSERT_EQ(db_tqx_view_get_stream(h, view_of(3), &st), 0);
    ASSERT_EQ(db_tqx_view_get_activity(h, view_of(3), &act), 0);
    EXPECT_EQ(st, 0u);
    EXPECT_EQ(act, 0u);
}

// Kind 69 in pass 3.
TYPED_TEST(LoadKinds, ObjectRolemaps) {
    if (TypeParam::schema != 80) GTEST_SKIP() << "schema 80 only";
    // Format 39 is needed for this test, since assemble leaves the third section out for every
    // other format and the record would not reach the loader.
    this->assemble("obj_rolemap", "27 50");
    std::string err;
    ASSERT_EQ(this->load(&err), 0) << err;
    tbs_dbid_t rm = 0;
    ASSERT_EQ(db_obj_get_rolemap(this->h_, this->dbid("elem"), &rm), 0);
    EXPECT_EQ(rm, this->dbid("rm"));
}

}  // namespace
