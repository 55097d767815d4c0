// Object records over both schemas: creation and its refusals, names and
// renames, oids, stored file attributes, mtype changes, flags and masters,
// well-known objects, the key walks and their scan limit, deletion, the
// loader's type map, and the mapping of kinds for old clients.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "lib/db/core/db__misc.h"
#include "lib/db/core/db__obj.h"
#include "lib/db/engine/dbe_key.h"
#include "lib/db/api/db_trans.h"
#include "lib/db/tests/support/db_api_support.h"
#include "lib/db/tests/support/db_obj_support.h"

namespace {

using db_test::msg;

// 13 is the usual kind for objects whose kind does not matter; 14 and 29 stand in where a test
// needs a second or third kind beside it.
constexpr vob_mtype_t kElemType = 13, kBranchType = 14, kStateType = 29;

credutl_sid_t unix_sid(uint32_t id, uint8_t kind) { return credutl_sid_unix(id, kind); }

// Wraps common record-layer reads so that each checks its own status and returns a plain value.
// The tests can then compare results directly. The calls go through run, which hands back the
// error status of the code inside the lambda.
template <class S>
class Obj : public ObjTest<S> {
protected:
    int32_t replicated() {
        int32_t f = -1;
        // Called with 0 the accessor fills f, and the -1 it started with would betray a call that
        // wrote nothing.
        EXPECT_EQ(this->run([&] { db__misc_access_replicated_flag<S>(this->h(), 0, &f); }), 0);
        return f;
    }
    // Returns the buffer as the call left it. It starts as "untouched" so that a call that writes
    // nothing, not even a terminator, can be recognised. The size may not exceed the 64 bytes of
    // buf.
    std::string name_of(tbs_dbid_t d, int32_t size = 64, int32_t *len = nullptr) {
        char buf[64] = "untouched";
        int32_t n = -1;
        EXPECT_EQ(this->run([&] { db__obj_get_obj_name<S>(this->h(), d, buf, size, &n); }), 0);
        if (len) *len = n;
        return buf;
    }
    // Gives 0 when no object of kind m has the name; that is a normal result and not an error. The
    // 99 would show that nothing was assigned.
    tbs_dbid_t resolve(vob_mtype_t m, const char *name, int32_t compatible = 0) {
        tbs_dbid_t d = 99;
        EXPECT_EQ(this->run([&] { d = db__obj_resolve_obj_name<S>(this->h(), m, name, compatible); }), 0);
        return d;
    }
    // Whether the object's record has key 6003 stored.
    bool name_key_stored(tbs_dbid_t d) {
        // The key test below works on the engine's current record, so this lookup by dbid has to
        // come first and make the object current.
        EXPECT_EQ(d_lookup_key(S::OBJECT_F::dbid, &d, this->task(), -1), 0);
        return d_test_optional_key(S::OBJECT_F::name, this->task(), -1) == 0;
    }
    // Makes a single step of a walk. The cursor belongs to the caller, who can therefore check it
    // between steps: null means that the walk is over.
    std::vector<tbs_dbid_t> walk_call(vob_mtype_t m, db__cursor_t **c, int32_t max) {
        // At least one element is reserved so that data() points to storage even for max 0.
        std::vector<tbs_dbid_t> out(size_t(std::max(max, 1)));
        int32_t n = -1;
        EXPECT_EQ(this->run([&] { db__obj_really_next_objs<S>(this->h(), m, c, max, out.data(), &n); }), 0);
        // Cuts the buffer to the count that was delivered; a count still at -1 gives an empty
        // list.
        out.resize(size_t(n < 0 ? 0 : n));
        return out;
    }
};
TYPED_TEST_SUITE(Obj, DbSchemas);

// Refused creations leave no object record and no string behind, and mark
// the transaction failed.
TYPED_TEST(Obj, CreationRefusesNullAndDuplicateOidsAndASecondVobObject) {
    using S = TypeParam;
    db_handle_t *h = this->h();
    tbs_dbid_t vob = this->make(VOB_MTYPE_VOB, "vob", 1);
    ASSERT_NE(vob, 0u);
    tbs_oid_t vob_oid = this->oid(1);
    // Creating the VOB object also puts its oid into the handle's cache, which later calls read
    // without going to the record.
    EXPECT_TRUE(tbs_oid_eq(&h->vob_oid, &vob_oid));
    // Taken after the VOB object exists, so every refused row must come back to exactly these
    // numbers.
    const int objects = this->count(S::OBJECT), strings = this->strings();
    struct row {
        const char *what;
        uint32_t serial;  // 0: the null oid
        vob_mtype_t mtype;
    } rows[] = {
        {"the null oid", 0, kElemType},
        {"an oid another object has", 1, kElemType},
        {"a second VOB object", 2, VOB_MTYPE_VOB},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        // The mark stays set once a refusal has made it. Without this reset the second and third
        // rows would pass on the mark of the first.
        h->trans_failed = 0;
        tbs_oid_t o = r.serial ? this->oid(r.serial) : TBS_OID_NULL;
        std::string err;
        // The name is one that no object has, so storing it before the checks would raise the
        // string count tested below.
        EXPECT_EQ(this->run([&] { db__obj_create_obj<S>(h, &o, r.mtype, "fresh name", 0, 0, nullptr, 0); },
                            &err), 1);
        EXPECT_NE(err.find("Internal error in \"lib/db/db__obj\""), std::string::npos) << err;
        EXPECT_EQ(h->trans_failed, 1);
        EXPECT_EQ(this->count(S::OBJECT), objects);
        EXPECT_EQ(this->strings(), strings);
    }
    h->trans_failed = 0;
    // An mtype without a kind is refused after its record was written; the
    // failed transaction keeps it from committing.
    tbs_oid_t o = this->oid(3);
    // The counts are not compared here, since the record has been written by then.
    // AHalfMadeObjectNeverCommits follows such a record to the end of its transaction.
    EXPECT_EQ(this->run([&] { db__obj_create_obj<S>(h, &o, 19, nullptr, 0, 0, nullptr, 0); }), 1);
    EXPECT_EQ(h->trans_failed, 1);
}

TYPED_TEST(Obj, NamesAreUniqueWithinAnMtypeOnly) {
    using S = TypeParam;
    // Uniqueness holds for the pair of mtype and name: kinds 13 and 14 may both have "shared",
    // kind 29 finds nothing under it, and a second 13 is refused.
    tbs_dbid_t a = this->make(kElemType, "shared", 1);
    tbs_dbid_t b = this->make(kBranchType, "shared", 2);
    EXPECT_NE(a, b);
    EXPECT_EQ(this->resolve(kElemType, "shared"), a);
    EXPECT_EQ(this->resolve(kBranchType, "shared"), b);
    EXPECT_EQ(this->resolve(kStateType, "shared"), 0u);
    EXPECT_EQ(this->resolve(kElemType, "never stored"), 0u);
    EXPECT_EQ(this->resolve(kElemType, ""), 0u);
    tbs_oid_t o = this->oid(3);
    EXPECT_EQ(this->run([&] { db__obj_create_obj<S>(this->h(), &o, kElemType, "shared", 0, 0, nullptr, 0); }), 1);
    // Unnamed objects never clash.
    EXPECT_NE(this->make(kElemType, nullptr, 4), 0u);
    // A null name and "" both leave the object unnamed, so this one stands beside the null-named
    // object of the same mtype.
    EXPECT_NE(this->make(kElemType, "", 5), 0u);
}

TYPED_TEST(Obj, RenamesKeepTheNameKeyInStep) {
    using S = TypeParam;
    db_handle_t *h = this->h();
    tbs_dbid_t a = this->make(kElemType, "alpha", 1);
    tbs_dbid_t b = this->make(kElemType, "beta", 2);
    ASSERT_TRUE(this->name_key_stored(a));
    // Counted with both names stored; the steps below are measured against it.
    const int strings = this->strings();

    // The own name changes nothing, not even a use count.
    EXPECT_EQ(this->run([&] { db__obj_update_obj_name<S>(h, a, "alpha"); }), 0);
    EXPECT_EQ(this->strings(), strings);
    db__obj_str_id_t name_id = 0;
    ASSERT_EQ(this->run([&] { db__obj_get_obj<S>(h, a, nullptr, nullptr, &name_id, nullptr, nullptr); }), 0);
    // Names are stored as counted strings. A rename to the same name that took a second use would
    // give 2 here, and the string would then outlive the step that clears the name.
    EXPECT_EQ(this->str_.template record<S>(name_id).use_count, 1);

    // Another object's name is refused.
    EXPECT_EQ(this->run([&] { db__obj_update_obj_name<S>(h, a, "beta"); }), 1);
    // The refusal must come before the old name is given up, so the object is still "alpha".
    EXPECT_EQ(this->name_of(a), "alpha");

    // "" leaves the name key and drops the name string.
    EXPECT_EQ(this->run([&] { db__obj_update_obj_name<S>(h, a, ""); }), 0);
    EXPECT_FALSE(this->name_key_stored(a));
    EXPECT_EQ(this->resolve(kElemType, "alpha"), 0u);
    EXPECT_EQ(this->name_of(a), "");
    // The string had a single use, so clearing the name removes its record as well: one less than
    // at the start.
    EXPECT_EQ(this->strings(), strings - 1);

    // Named again: the key is back.
    EXPECT_EQ(this->run([&] { db__obj_update_obj_name<S>(h, a, "gamma"); }), 0);
    EXPECT_TRUE(this->name_key_stored(a));
    EXPECT_EQ(this->resolve(kElemType, "gamma"), a);
    // Named to named: the key follows the new name.
    EXPECT_EQ(this->run([&] { db__obj_update_obj_name<S>(h, a, "delta"); }), 0);
    EXPECT_EQ(this->resolve(kElemType, "gamma"), 0u);
    EXPECT_EQ(this->resolve(kElemType, "delta"), a);
    EXPECT_EQ(this->resolve(kElemType, "beta"), b);
    // "gamma" went when "delta" replaced it, so the two names now stored, "beta" and "delta",
    // match the two at the start.
    EXPECT_EQ(this->strings(), strings);
}

TYPED_TEST(Obj, NamesAreCutToTheBufferAndReportTheirLength) {
    tbs_dbid_t a = this->make(kElemType, "abcde", 1);
    tbs_dbid_t u = this->make(kElemType, nullptr, 2);
    // length is that of the stored name and not of the copied part, so a caller can see that the
    // text was cut. Size 4 holds "abc" and the terminator and still reports 5. Size 0 leaves the
    // buffer as it was but reports the length too.
    struct row {
        tbs_dbid_t dbid;
        int32_t size;
        const char *text;
        int32_t length;
    } rows[] = {
        {a, 4, "abc", 5}, {a, 6, "abcde", 5}, {a, 5, "abcd", 5}, {a, 1, "", 5},
        {a, 0, "untouched", 5}, {u, 4, "", 0},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.size);
        int32_t n = -1;
        EXPECT_EQ(this->name_of(r.dbid, r.size, &n), r.text);
        EXPECT_EQ(n, r.length);
    }
}

TYPED_TEST(Obj, StoredFileAttributes) {
    using S = TypeParam;
    db_handle_t *h = this->h();
    // None stored: all zero with NOBODY SIDs.
    tbs_dbid_t bare = this->make(kElemType, "bare", 1);
    tbs_fstat_db_t fs;
    // Fills the struct with a pattern, so any byte that the read leaves out makes the memcmp below
    // fail.
    std::memset(&fs, 0x77, sizeof fs);
    int32_t got = -1;
    ASSERT_EQ(this->run([&] { got = db__obj_get_fstat_db<S>(h, bare, &fs); }), 0);
    // The return value tells the cases apart, 0 for nothing stored and 1 for stored attributes;
    // the contents are filled in both times.
    EXPECT_EQ(got, 0);
    tbs_fstat_db_t none{};
    none.owner = CREDUTL_SID_NOBODY;
    none.group = CREDUTL_SID_NOBODY;
    EXPECT_EQ(std::memcmp(&fs, &none, sizeof fs), 0);

    // Given attributes round-trip, the two unstored members read 0.
    tbs_fstat_db_t in{};
    in.words[0] = 0100644;
    in.words[1] = 2;
    in.words[2] = 3;
    in.words[3] = 4;
    in.owner = unix_sid(1001, CREDUTL_SID_UNIX_UID);
    in.group = unix_sid(50, CREDUTL_SID_UNIX_GID);
    // The size needs more than 32 bits, so a cut value would not survive the comparison.
    in.size = 0x123456789ull;
    in.times[0] = {100, 1};
    in.times[2] = {300, 3};
    in.times[3] = {400, 4};
    tbs_dbid_t full = this->make(kElemType, "full", 2, &in);
    ASSERT_EQ(this->run([&] { got = db__obj_get_fstat_db<S>(h, full, &fs); }), 0);
    EXPECT_EQ(got, 1);
    EXPECT_EQ(std::memcmp(&fs, &in, sizeof fs), 0);

    // Storing: NOBODY keeps the stored SID, DONTCARE stores NOBODY, any
    // other stores the given one.
    tbs_fstat_db_t upd = in;
    upd.size = 7;
    upd.owner = CREDUTL_SID_DONTCARE;
    upd.group = CREDUTL_SID_NOBODY;
    ASSERT_EQ(this->run([&] { db__obj_store_fstat_db<S>(h, full, &upd); }), 0);
    ASSERT_EQ(this->run([&] { db__obj_get_fstat_db<S>(h, full, &fs); }), 0);
    EXPECT_EQ(fs.size, 7u);
    EXPECT_EQ(credutl_sid_eq(&fs.owner, &CREDUTL_SID_NOBODY), 1);
    // The update carried NOBODY for the group, and the gid 50 from creation is still there.
    EXPECT_EQ(credutl_sid_eq(&fs.group, &in.group), 1);
    // The stored owner is NOBODY by now. A real SID must be able to replace it, just as it
    // replaces another real one.
    upd.owner = unix_sid(7, CREDUTL_SID_UNIX_UID);
    ASSERT_EQ(this->run([&] { db__obj_store_fstat_db<S>(h, full, &upd); }), 0);
    ASSERT_EQ(this->run([&] { db__obj_get_fstat_db<S>(h, full, &fs); }), 0);
    EXPECT_EQ(credutl_sid_eq(&fs.owner, &upd.owner), 1);

    // The word after the size and the second time must be 0.
    for (int which = 0; which < 2; ++which) {
        // A fresh copy in each pass leaves exactly one bad field, first word and then times[1].
        tbs_fstat_db_t bad = in;
        if (which == 0) bad.word = 1;
        else bad.times[1].tv_usec = 1;
        // Oids 10 and 11 are unused, so the creation cannot be refused for a duplicate oid
        // instead.
        tbs_oid_t o = this->oid(10 + uint32_t(which));
        EXPECT_EQ(this->run([&] { db__obj_create_obj<S>(h, &o, kElemType, nullptr, 0, 0, &bad, 0); }), 1);
        EXPECT_EQ(this->run([&] { db__obj_store_fstat_db<S>(h, full, &bad); }), 1);
    }
    EXPECT_EQ(this->run([&] { db__obj_get_fstat_db<S>(h, full, &fs); }), 0);
    // The bad records carried size 0x123456789, so a 7 here proves that neither refused store
    // wrote anything.
    EXPECT_EQ(fs.size, 7u);
}

TYPED_TEST(Obj, OidsAreFoundAndReplaced) {
    using S = TypeParam;
    db_handle_t *h = this->h();
    tbs_dbid_t vob = this->make(VOB_MTYPE_VOB, nullptr, 1);
    tbs_dbid_t a = this->make(kElemType, nullptr, 2);
    tbs_dbid_t found = 0;
    tbs_oid_t o2 = this->oid(2), o9 = this->oid(9), null = TBS_OID_NULL, o1 = this->oid(1);
    ASSERT_EQ(this->run([&] { found = db__obj_oid_to_dbid<S>(h, &o2); }), 0);
    EXPECT_EQ(found, a);
    // An object may take neither the null oid nor, on the next line, the oid that the VOB object
    // already has.
    EXPECT_EQ(this->run([&] { db__obj_update_obj_oid<S>(h, a, &null); }), 1);
    EXPECT_EQ(this->run([&] { db__obj_update_obj_oid<S>(h, a, &o1); }), 1);
    EXPECT_EQ(this->run([&] { db__obj_update_obj_oid<S>(h, vob, &o9); }), 0);
    // The handle caches the VOB object's oid, so replacing it has to change the cache together
    // with the record.
    EXPECT_TRUE(tbs_oid_eq(&h->vob_oid, &o9));
    ASSERT_EQ(this->run([&] { found = db__obj_oid_to_dbid<S>(h, &o1); }), 0);
    // The old oid no longer leads anywhere. An oid that nobody has resolves to 0 with status 0,
    // unlike an unknown dbid, which is an error.
    EXPECT_EQ(found, 0u);
    ASSERT_EQ(this->run([&] { found = db__obj_oid_to_dbid<S>(h, &o9); }), 0);
    EXPECT_EQ(found, vob);
    tbs_oid_t back{};
    ASSERT_EQ(this->run([&] { db__obj_dbid_to_oid<S>(h, vob, &back); }), 0);
    EXPECT_TRUE(tbs_oid_eq(&back, &o9));
    // An unknown dbid the caller passed gives 8.
    EXPECT_EQ(this->run([&] {
        // Notes 77 as an id that came from the caller. This must happen before the read that fails
        // on it, for the failure to be reported as 8.
        db__err_input_dbids(1, tbs_dbid_t(77));
        db__obj_get_obj_mtype<S>(h, 77);
    }), 8);
}

TYPED_TEST(Obj, OnlyVersionsAndDerivedObjectsBecomeDerivedObjectVersions) {
    using S = TypeParam;
    db_handle_t *h = this->h();
    tbs_dbid_t a = this->make(kElemType, nullptr, 1);
    // Setting the mtype an object already has is accepted, even for a kind that could not become a
    // derived object version.
    EXPECT_EQ(this->run([&] { db__obj_set_obj_mtype<S>(h, a, kElemType); }), 0);
    // A stored mtype of 3 (a directory version) may not become 6.
    ASSERT_EQ(d_lookup_key(S::OBJECT_F::dbid, &a, this->task(), -1), 0);
    typename S::OBJECT_t r{};
    // The whole record is read first and written back, so that only its mtype changes.
    ASSERT_EQ(d_read_record(&r, this->task(), -1), 0);
    r.mtype = 3;
    ASSERT_EQ(d_write_record(&r, this->task(), -1), 0);
    EXPECT_EQ(this->run([&] { db__obj_set_obj_mtype<S>(h, a, VOB_MTYPE_DO_VERSION); }), 1);
    vob_mtype_t m = 0;
    ASSERT_EQ(this->run([&] { m = db__obj_get_obj_mtype<S>(h, a); }), 0);
    // The refused change must leave the stored 3 in place.
    EXPECT_EQ(m, 3);
}

TYPED_TEST(Obj, TheVobObjectsReplicatedBitFollowsIntoTheControlRecord) {
    using S = TypeParam;
    db_handle_t *h = this->h();
    // The flag given at creation reaches the control record too, without a separate call.
    tbs_dbid_t vob = this->make(VOB_MTYPE_VOB, nullptr, 1, nullptr, 0, DB_OBJ_FLAG_REPLICATED);
    EXPECT_EQ(this->replicated(), 1);
    // 0x1 and 0x41 differ only in bit 0x40, so this call clears the replicated bit and the 0x41
    // below sets it again.
    EXPECT_EQ(this->run([&] { db__obj_set_obj_info<S>(h, vob, 0x1); }), 0);
    EXPECT_EQ(this->replicated(), 0);
    EXPECT_EQ(this->run([&] { db__obj_set_obj_info<S>(h, vob, 0x41); }), 0);
    EXPECT_EQ(this->replicated(), 1);
    vob_object_flags_t f = 0;
    ASSERT_EQ(this->run([&] { db__obj_get_obj<S>(h, vob, nullptr, nullptr, nullptr, nullptr, &f); }), 0);
    // The full flag word is kept on the object; only the replicated bit is copied to the control
    // record.
    EXPECT_EQ(f, 0x41u);
    // Other objects' flags leave it alone.
    tbs_dbid_t a = this->make(kElemType, nullptr, 2);
    // Only the VOB object drives the control record. Clearing all flags of another object must
    // leave it at 1.
    EXPECT_EQ(this->run([&] { db__obj_set_obj_info<S>(h, a, 0); }), 0);
    EXPECT_EQ(this->replicated(), 1);
    // Deleting the VOB object clears it and the cached oid.
    EXPECT_EQ(this->run([&] { db__obj_delete_obj<S>(h, vob); }), 0);
    EXPECT_EQ(this->replicated(), 0);
    EXPECT_TRUE(tbs_oid_eq(&h->vob_oid, &TBS_OID_NULL));
}

// With the modify-by-master switch, a client that claims to be an obsolete
// replica may change masters only in a VOB this replica masters; the
// record layer reads the handle's claim, never the client string.
TYPED_TEST(Obj, MasterChangesOfAnObsoleteReplicaNeedTheVobsMastership) {
    using S = TypeParam;
    db_handle_t *h = this->h();
    tbs_dbid_t self = this->make(kElemType, "self", 1), other = this->make(kElemType, "other", 2);
    tbs_dbid_t vob = this->make(VOB_MTYPE_VOB, nullptr, 3);
    tbs_dbid_t a = this->make(kElemType, nullptr, 4);
    // Names self as this replica but gives the VOB to other, the very state in which the check
    // must refuse. The mastership switch is set only afterwards, so it cannot get in the way of
    // this preparation.
    ASSERT_EQ(this->run([&] {
        db__obj_add_wk_obj<S>(h, DB_WK_VOB_OBJECT, vob);
        db__obj_add_wk_obj<S>(h, DB_WK_THIS_REPLICA, self);
        db__obj_set_obj_master<S>(h, vob, other);
    }), 0);
    std::string client = "mkreplica -obsolete_replica";
    // The handle points into the local string, so the pointer is set back to null before the test
    // returns and the string goes away.
    h->client = client.data();
    h->modify_by_master = 1;
    h->client_obsolete_replica = 0;  // a claim the server did not honour
    // The client text already names the obsolete replica here, yet the change succeeds: only
    // client_obsolete_replica differs from the refused call below.
    EXPECT_EQ(this->run([&] { db__obj_set_obj_master<S>(h, a, other); }), 0);
    h->client_obsolete_replica = 1;
    // Empties the cached id, so the check has to fetch this replica from the control record.
    h->replica_dbid = 0;
    std::string err;
    // The new master would be this replica itself and the call is still refused, because what
    // counts is who masters the VOB and not who receives the object.
    EXPECT_EQ(this->run([&] { db__obj_set_obj_master<S>(h, a, self); }, &err), 1);
    EXPECT_NE(err.find(msg(89, client.c_str())), std::string::npos) << err;
    EXPECT_EQ(h->replica_dbid, self);  // reread from the control record
    h->modify_by_master = 0;  // the switch off: no check
    // With the switch on, this call would be refused as well, since other still masters the VOB.
    // Once self has it, the same change of a goes through.
    EXPECT_EQ(this->run([&] { db__obj_set_obj_master<S>(h, vob, self); }), 0);
    h->modify_by_master = 1;
    EXPECT_EQ(this->run([&] { db__obj_set_obj_master<S>(h, a, self); }), 0);
    tbs_dbid_t m = 0;
    ASSERT_EQ(this->run([&] { m = db__obj_get_obj_master<S>(h, a); }), 0);
    EXPECT_EQ(m, self);
    h->client = nullptr;
    h->modify_by_master = 0;
    h->client_obsolete_replica = 0;
}

TYPED_TEST(Obj, WellKnownObjects) {
    using S = TypeParam;
    db_handle_t *h = this->h();
    tbs_dbid_t a = this->make(kElemType, nullptr, 1), b = this->make(kElemType, nullptr, 2);
    // The indexes are added as 81, 21, 5 while the listing below must give 5, 21, 81, so the order
    // comes from the index and not from insertion. Object b is registered under two of them.
    ASSERT_EQ(this->run([&] {
        db__obj_add_wk_obj<S>(h, 81, b);
        db__obj_add_wk_obj<S>(h, DB_WK_THIS_REPLICA, a);
        db__obj_add_wk_obj<S>(h, 5, b);
    }), 0);
    tbs_dbid_t ctrl = 0;
    ASSERT_EQ(this->run([&] { db__misc_access_this_replica_dbid<S>(h, 0, &ctrl); }), 0);
    EXPECT_EQ(ctrl, a);
    // Registering this replica's object writes its dbid both to the control record and to the
    // handle's cache.
    EXPECT_EQ(h->replica_dbid, a);
    std::vector<std::pair<int32_t, tbs_dbid_t>> seen;
    db__cursor_t *c = nullptr;
    do {
        int32_t i = 0;
        tbs_dbid_t d = 0;
        ASSERT_EQ(this->run([&] { db__obj_next_wk_obj<S>(h, &c, &i, &d); }), 0);
        // This walk gives one entry a call, and the call that finds no more only clears the
        // cursor. Its i and d are not an entry, so the cursor is tested first.
        if (c) seen.push_back({i, d});
    } while (c);
    const std::vector<std::pair<int32_t, tbs_dbid_t>> want = {{5, b}, {21, a}, {81, b}};
    EXPECT_EQ(seen, want);
    int32_t id = -1;
    ASSERT_EQ(this->run([&] { id = db__obj_get_wk_obj_id<S>(h, a); }), 0);
    EXPECT_EQ(id, S::schema == 54 ? 0 : 21);
    tbs_dbid_t t = this->make(kBranchType, nullptr, 3, nullptr, a);
    // Follows the object to its type and gives the well-known index of that type: t was made with
    // type a, which has index 21. Schema 54 answers 0 here as in the direct query.
    ASSERT_EQ(this->run([&] { id = db__obj_get_real_vobobj_type<S>(h, t); }), 0);
    EXPECT_EQ(id, S::schema == 54 ? 0 : 21);
    // An object without a well-known index is refused (schema 80).
    EXPECT_EQ(this->run([&] { db__obj_get_wk_obj_id<S>(h, t); }), S::schema == 54 ? 0 : 1);
    // Dropping 21 clears this replica's dbid; deleting b drops 5 and 81.
    ASSERT_EQ(this->run([&] { db__obj_drop_wk_obj<S>(h, DB_WK_THIS_REPLICA); }), 0);
    ASSERT_EQ(this->run([&] { db__misc_access_this_replica_dbid<S>(h, 0, &ctrl); }), 0);
    EXPECT_EQ(ctrl, 0u);
    EXPECT_EQ(h->replica_dbid, 0u);
    ASSERT_EQ(this->run([&] { db__obj_delete_obj<S>(h, b); }), 0);
    // Nothing may be left: index 21 was dropped by hand, and deleting b took both of its entries
    // along.
    EXPECT_EQ(this->count(S::WK_OBJECT), 0);
}

TYPED_TEST(Obj, KeyWalksKeepTheirCursorWhenTheyFillTheBatch) {
    db__cursor_t *c = nullptr;
    std::vector<tbs_dbid_t> all;
    for (uint32_t i = 1; i <= 3; ++i) all.push_back(this->make(kElemType, nullptr, i));
    // One object of another kind, which the listings below must leave out.
    this->make(kBranchType, nullptr, 4);
    // Three ids fill the batch of three, so the walk does not yet know that it has reached the end
    // and keeps its cursor.
    EXPECT_EQ(this->walk_call(kElemType, &c, 3), all);
    EXPECT_NE(c, nullptr);
    // The extra call delivers nothing and ends the walk. Callers must therefore loop on the
    // cursor, and an empty last step is normal.
    EXPECT_TRUE(this->walk_call(kElemType, &c, 3).empty());
    EXPECT_EQ(c, nullptr);
    // With room for five the walk runs out of keys before the batch is full, so one call both
    // lists all three and ends.
    EXPECT_EQ(this->walk_call(kElemType, &c, 5), all);
    EXPECT_EQ(c, nullptr);
    // Views are never stored: their listing is empty at once.
    tbs_dbid_t out[2];
    int32_t n = -1;
    ASSERT_EQ(this->run([&] { db__obj_next_objs<TypeParam>(this->h(), 19, &c, 2, out, &n); }), 0);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(c, nullptr);
}

// One call examines at most max(max, 128) keys: 130 objects of another
// mtype before two element types make the first call come back empty.
TYPED_TEST(Obj, KeyWalksScanAtMost128KeysPerCall) {
    for (uint32_t i = 1; i <= 130; ++i) this->make(kBranchType, nullptr, i);
    tbs_dbid_t e1 = this->make(kElemType, nullptr, 131), e2 = this->make(kElemType, nullptr, 132);
    db__cursor_t *c = nullptr;
    // max(1, 128) allows 128 keys and all of them are branch types, so the step is empty. The
    // cursor stays, which tells this apart from the end.
    EXPECT_TRUE(this->walk_call(kElemType, &c, 1).empty());
    ASSERT_NE(c, nullptr);
    // The second step passes the last two branch types, finds e1 and stops there, because the
    // batch of one is full.
    EXPECT_EQ(this->walk_call(kElemType, &c, 1), std::vector<tbs_dbid_t>{e1});
    EXPECT_EQ(this->walk_call(kElemType, &c, 1), std::vector<tbs_dbid_t>{e2});
    ASSERT_NE(c, nullptr);
    // The batch was filled by e2, so one more step is needed to find the end.
    EXPECT_TRUE(this->walk_call(kElemType, &c, 1).empty());
    EXPECT_EQ(c, nullptr);
    // A larger batch sees everything in one call.
    EXPECT_EQ(this->walk_call(kElemType, &c, 200), (std::vector<tbs_dbid_t>{e1, e2}));
    EXPECT_EQ(c, nullptr);
}

TYPED_TEST(Obj, TypedWalksAndMasters) {
    using S = TypeParam;
    db_handle_t *h = this->h();
    tbs_dbid_t t = this->make(kElemType, "t", 1);
    // Objects a and b share the type t although their kinds differ, and the object between them
    // has no type. The walk by type must give a and b alone.
    tbs_dbid_t a = this->make(kBranchType, nullptr, 2, nullptr, t);
    this->make(kBranchType, nullptr, 3);
    tbs_dbid_t b = this->make(kStateType, nullptr, 4, nullptr, t);
    std::vector<tbs_dbid_t> got(4);
    int32_t n = 0;
    db__cursor_t *c = nullptr;
    ASSERT_EQ(this->run([&] { db__obj_next_typed_objs<S>(h, t, &c, 4, got.data(), &n); }), 0);
    got.resize(size_t(n));
    EXPECT_EQ(got, (std::vector<tbs_dbid_t>{a, b}));
    // Two ids in a batch of four leave room, so the walk is already over.
    EXPECT_EQ(c, nullptr);
    int32_t flag = -1;
    ASSERT_EQ(this->run([&] {
        // Makes t the master of b only. The scan answers for a single kind, so it finds b among
        // kind 29 and nothing among kind 14 below.
        db__obj_set_obj_master<S>(h, b, t);
        db__obj_mastered_by_replica<S>(h, kStateType, t, &flag);
    }), 0);
    EXPECT_EQ(flag, 1);
    ASSERT_EQ(this->run([&] { db__obj_mastered_by_replica<S>(h, kBranchType, t, &flag); }), 0);
    EXPECT_EQ(flag, 0);
}

TYPED_TEST(Obj, DeletionRemovesTheRecordAndItsStrings) {
    using S = TypeParam;
    db_handle_t *h = this->h();
    const int strings = this->strings();
    tbs_fstat_db_t fs{};
    // Owner and group use different ids, so that their SIDs are two separate strings.
    fs.owner = unix_sid(4242, CREDUTL_SID_UNIX_UID);
    fs.group = unix_sid(4243, CREDUTL_SID_UNIX_GID);
    tbs_dbid_t a = this->make(kElemType, "doomed name", 1, &fs);
    // Three new strings: the name and the two SIDs. All of them must go with the object.
    EXPECT_EQ(this->strings(), strings + 3);
    EXPECT_EQ(this->run([&] { db__obj_delete_obj<S>(h, a); }), 0);
    EXPECT_EQ(this->strings(), strings);
    EXPECT_EQ(this->count(S::OBJECT), 0);
    // The creation also wrote a record for the object's kind, which the deletion has to remove
    // along with the object record.
    EXPECT_EQ(this->count(S::TYPE), 0);
    EXPECT_EQ(this->resolve(kElemType, "doomed name"), 0u);
}

TYPED_TEST(Obj, TheLoadersTypeMap) {
    using S = TypeParam;
    db_handle_t *h = this->h();
    tbs_oid_t o = this->oid(1), t = this->oid(2), other = this->oid(3), got{};
    if constexpr (S::schema == 54) {
        // Schema 54 keeps no type map and makes no guarded reads.
        credutl_whole_credentials_t w{};
        // Arguments only to satisfy the signatures; every call below must fail before they could
        // matter.
        tbs_dbid_t d = 0;
        int32_t n = 0;
        db__cursor_t *c = nullptr;
        const std::vector<std::function<void()>> calls = {
            [&] { db__obj_type_set_type_54(h, &o, &t); },
            [&] { db__obj_type_get_and_rm_type_54(h, &o, &got); },
            [&] { db__obj_resolve_obj_name_whole_cred_54(h, 13, "x", &w, 0, 0, &d); },
            [&] { db__obj_next_objs_visible_whole_54(h, 13, &c, 1, &w, 0, &d, &n); },
            [&] { db__obj_next_objs_tqx_54(h, &c, 1, &d, &n); },
        };
        for (const auto &call : calls) {
            std::string err;
            // Each call has to end with status 1 and the schema message, not with an empty result
            // that a caller could take for an answer.
            EXPECT_EQ(this->run(call, &err), 1);
            EXPECT_NE(err.find("Invalid RPC sent for current schema"), std::string::npos) << err;
        }
        return;
    }
    ASSERT_EQ(this->run([&] {
        // The second entry has o as its value. Taking out the entry for o must leave it alone,
        // because entries are found by the object's oid and not by that of the type.
        db__obj_type_set_type<S>(h, &o, &t);
        db__obj_type_set_type<S>(h, &other, &o);
    }), 0);
    ASSERT_EQ(this->run([&] { db__obj_type_get_and_rm_type<S>(h, &o, &got); }), 0);
    EXPECT_TRUE(tbs_oid_eq(&got, &t));
    // The first read removed the entry, so the second gives the null oid, with status 0.
    ASSERT_EQ(this->run([&] { db__obj_type_get_and_rm_type<S>(h, &o, &got); }), 0);
    EXPECT_TRUE(tbs_oid_eq(&got, &TBS_OID_NULL));
    // The entry for other is the one that remains.
    EXPECT_EQ(this->count(S80::OBJ_TYPE_MAP), 1);
}

// Role maps (schema 80): an object tied to a role map through its EACL
// header; 0 means the default role map, which only some kinds may take.
TYPED_TEST(Obj, RoleMapsThroughTheirEffectiveAclHeaders) {
    using S = TypeParam;
    db_handle_t *h = this->h();
    tbs_oid_t o = this->oid(1);
    if constexpr (S::schema == 54) {
        // Schema 54 refuses the call before it writes an object, as the count of 0 shows.
        EXPECT_EQ(this->run([&] { db__obj_create_obj_with_security_54(h, &o, 13, nullptr, 0, 0, nullptr, 0, 0); }), 1);
        EXPECT_EQ(this->count(S::OBJECT), 0);
        return;
    } else {
        tbs_dbid_t rm = this->make(VOB_MTYPE_ELEM_TYPE, "rolemap", 2), def = this->make(VOB_MTYPE_ELEM_TYPE, "default", 3);
        // An object refers to a header, and the header names the role map. Both role maps
        // therefore need a header before any object can be tied to them.
        const typename S::EACL_t headers[] = {{0x20000101u, rm, 0, 0}, {0x20000102u, def, 0, 0}};
        for (const auto &e : headers) ASSERT_EQ(d_create_record(S::EACL, &e, this->task(), -1), 0);
        tbs_dbid_t a = 0, v = 0, got = 99;
        ASSERT_EQ(this->run([&] {
            // Must come before the calls that pass 0, since the default role map is found through
            // this well-known index.
            db__obj_add_wk_obj<S>(h, DB_WK_DEFAULT_ROLEMAP, def);
            a = db__obj_create_obj_with_security<S>(h, &o, 13, "a", 0, 0, nullptr, 0, rm);
        }), 0);
        ASSERT_EQ(this->run([&] { got = db__obj_get_rolemap<S>(h, a); }), 0);
        EXPECT_EQ(got, rm);
        // Key 6024 lists it under its header.
        struct { tbs_dbid_t eacl; vob_mtype_t mtype; tbs_dbid_t dbid; } k{0x20000101u, 13, a};
        // The key consists of header, mtype and dbid in this order; status 0 means that the entry
        // for a under rm's header is there.
        EXPECT_EQ(d_lookup_key(S::OBJECT_F::by_eacl, &k, this->task(), -1), 0);
        // Only some kinds take the default role map.
        tbs_oid_t o2 = this->oid(4), o3 = this->oid(5);
        // The same call with role map 0 is refused for kind 13 and accepted for the VOB object on
        // the next line, which then reads back def.
        EXPECT_EQ(this->run([&] { db__obj_create_obj_with_security<S>(h, &o2, 13, nullptr, 0, 0, nullptr, 0, 0); }), 1);
        ASSERT_EQ(this->run([&] { v = db__obj_create_obj_with_security<S>(h, &o3, VOB_MTYPE_VOB, nullptr, 0, 0, nullptr, 0, 0); }), 0);
        ASSERT_EQ(this->run([&] { got = db__obj_get_rolemap<S>(h, v); }), 0);
        EXPECT_EQ(got, def);
        // The default role map reaches the element types without one, and
        // a new association replaces the old one in key 6024.
        db__cursor_t *c = nullptr;
        int32_t n = -1, total = 0;
        do {
            // Works in batches like the listings, so the counts are added up until the cursor is
            // null.
            ASSERT_EQ(this->run([&] { db__obj_set_default_rolemap<S>(h, 13, &c, &n); }), 0);
            total += n;
        } while (c);
        EXPECT_EQ(total, 2);  // rm and def themselves; a keeps its own
        ASSERT_EQ(this->run([&] { got = db__obj_get_rolemap<S>(h, rm); }), 0);
        EXPECT_EQ(got, def);
        ASSERT_EQ(this->run([&] { db__obj_assoc_rolemap<S>(h, a, def); }), 0);
        // Status 2 means not found: the entry under rm's header has gone and no longer lists a
        // there.
        EXPECT_EQ(d_lookup_key(S::OBJECT_F::by_eacl, &k, this->task(), -1), 2);
        EXPECT_EQ(this->run([&] { db__obj_assoc_rolemap<S>(h, a, a); }), 1) << "a role map without a header";
    }
}

// The guarded reads run their check only where there is something to
// guard: a name no object has resolves to 0 without one, and a listing of
// a kind other than policies and role maps is not filtered.  A check that
// cannot be made (the security records are not built) refuses the call
// after the caller's buffer was cleared.
class Guarded : public ObjTest<S80> {};
TEST_F(Guarded, ChecksOnlyWhatThereIsToGuard) {
    tbs_dbid_t a = make(kElemType, "a", 1), b = make(kElemType, "b", 2);
    credutl_sid_credentials_t sid{};
    sid.user = credutl_sid_unix(10, CREDUTL_SID_UNIX_UID);
    sid.group = credutl_sid_unix(20, CREDUTL_SID_UNIX_GID);
    sid.count = 2;
    credutl_whole_credentials_t whole{};
    tbs_dbid_t found = 99;
    int32_t r = -1;
    // Succeeds without any security records because no object has the name, so there is nothing to
    // check. Both the return value and the id are 0.
    ASSERT_EQ(run([&] { r = db__obj_resolve_obj_name_cred_80(h(), kElemType, "nobody has it", &sid, 0, 0, &found); }), 0);
    EXPECT_EQ(r, 0);
    EXPECT_EQ(found, 0u);
    tbs_dbid_t out[4];
    int32_t n = -1;
    db__cursor_t *c = nullptr;
    // Both element types are listed. A check on them could not be made here and would have refused
    // the call.
    ASSERT_EQ(run([&] { db__obj_next_objs_visible_80(h(), kElemType, &c, 4, &sid, 0, out, &n); }), 0);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(out[0], a);
    EXPECT_EQ(out[1], b);
    EXPECT_EQ(c, nullptr);
    char buf[8] = "stale";
    int32_t len = 9;
    // The object exists, so a check is needed and cannot be made. The name buffer and length start
    // with old values and must be cleared even though the call fails, so the caller does not go on
    // with stale text.
    EXPECT_EQ(run([&] { db__obj_get_obj_name_whole_cred_80(h(), a, 0, &whole, 0, buf, 8, &len); }), 1);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(len, 0);
    tbs_fstat_db_t fs{};
    EXPECT_EQ(run([&] { db__obj_get_fstat_db_cred_80(h(), a, b, &sid, 0, &fs); }), 1);
}

// A refused creation inside an update transaction never commits: an mtype
// without a kind is refused after its record was written, and the end of
// the transaction rolls the record back.
template <class S>
class ObjTrans : public DbApiTest<S> {};
TYPED_TEST_SUITE(ObjTrans, DbSchemas);
// Commits one good object, then tries a bad one in a transaction of its own, and reads both oids
// back in a third.
TYPED_TEST(ObjTrans, AHalfMadeObjectNeverCommits) {
    using S = TypeParam;
    db_handle_t *h = this->h();
    tbs_oid_t kept{}, half{};
    // One differing field is enough to make two distinct oids that are not null.
    kept.time_low = 1;
    half.time_low = 2;
    ASSERT_EQ(db_start_trans(h, 2, 1), 0);
    ASSERT_EQ(db_test::call([&] { db__obj_create_obj<S>(h, &kept, 13, "kept", 0, 0, nullptr, 0); }), 0);
    ASSERT_EQ(db_end_trans(h), 0);
    ASSERT_EQ(db_start_trans(h, 2, 1), 0);
    std::string err = db_test::stderr_of([&] {
        EXPECT_EQ(db_test::call([&] { db__obj_create_obj<S>(h, &half, 23, "half", 0, 0, nullptr, 0); }), 1);
    });
    EXPECT_NE(err.find("Internal error in \"lib/db/db__obj\""), std::string::npos) << err;
    // The failed creation marked the transaction, so its end reports 1 and undoes the work where
    // the first one committed.
    EXPECT_EQ(db_end_trans(h), 1);
    ASSERT_EQ(db_start_trans(h, 1, 1), 0);
    // Both start at 9, so the 0 for the half-made object must come from the lookup.
    tbs_dbid_t a = 9, b = 9;
    ASSERT_EQ(db_test::call([&] {
        a = db__obj_oid_to_dbid<S>(h, &kept);
        b = db__obj_oid_to_dbid<S>(h, &half);
    }), 0);
    // The object from the first transaction is still there: the rollback reached no further than
    // its own transaction.
    EXPECT_NE(a, 0u);
    EXPECT_EQ(b, 0u);
    EXPECT_EQ(db_end_trans(h), 0);
}

// ---- the mapping of kinds for old clients ----

TEST(ObjCompat, OnGetByClientAndFamilyLevels) {
    // The mapping reads only the schema and the two levels, so a bare handle without a database is
    // enough.
    db_handle_t h{};
    h.schema = 80;
    // One level below 7 is enough to map, whether the client's or the family's: at 6/7 and at 7/6
    // kind 39 is given as 28. The kinds from 35 up become 28, except 41, which becomes 33. At 7/7
    // and above they stay, and 34 and 13 are the same at every level.
    struct row {
        vob_feature_level_t client_fl, family_fl;
        vob_mtype_t in, out;
    } rows[] = {
        {6, 7, 39, 28}, {6, 7, 41, 33}, {6, 7, 35, 28}, {6, 7, 42, 28}, {6, 7, 34, 34},
        {7, 6, 39, 28}, {7, 7, 39, 39}, {7, 7, 41, 41}, {9, 8, 42, 42}, {6, 6, 13, 13},
    };
    for (const row &r : rows) {
        h.client_fl = r.client_fl;
        h.family_fl = r.family_fl;
        EXPECT_EQ(db__obj_compat_mtype_on_get(&h, r.in), r.out)
            << r.in << " at " << r.client_fl << "/" << r.family_fl;
    }
}

TEST(ObjCompat, OnResolve) {
    db_handle_t h{};
    for (int schema : {80, 54}) {
        h.schema = schema;
        for (vob_mtype_t m : {28, 33, 35, 38, 39, 40, 41, 42, 13}) {
            // Schema 54 and kinds below 35 keep the kind; of the rest 41 becomes 33 and the others
            // 28. No levels are set on the handle, since they play no part here.
            vob_mtype_t want = schema == 54 || m < 35 ? m : m == 41 ? 33 : 28;
            EXPECT_EQ(db__obj_compat_mtype_on_resolve(&h, m), want) << m << " in " << schema;
        }
    }
}

// On create 28 becomes the kind its type stands for; an index that stands
// for none is refused.
TYPED_TEST(Obj, OnCreateByTheTypesWellKnownIndex) {
    db_handle_t *h = this->h();
    // With 28 the index decides: 57 gives 39 and 63 gives 42, while 99 stands for no kind and is
    // refused. 33 becomes 41 without an index, and kinds such as 39 and 13 pass through.
    struct row {
        vob_mtype_t in;
        int32_t wk_index;
        int result;
        vob_mtype_t out;  // schema 80
    } rows[] = {
        {28, 34, 0, 38}, {28, 55, 0, 36}, {28, 56, 0, 37}, {28, 57, 0, 39}, {28, 61, 0, 35},
        {28, 62, 0, 40}, {28, 63, 0, 42}, {28, 99, 1, 0},  {33, 0, 0, 41},  {39, 0, 0, 39},
        {13, 0, 0, 13},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(std::to_string(r.in) + " by " + std::to_string(r.wk_index));
        vob_mtype_t got = -1;
        // The type is passed as 0 because each row that needs an index gives it directly.
        int res = this->run([&] { got = db__obj_compat_mtype_on_create(h, r.in, 0, r.wk_index); });
        // Schema 54 hands each kind back unchanged and without an error, even 28 with the index
        // 99.
        if (TypeParam::schema == 54) {
            EXPECT_EQ(res, 0);
            EXPECT_EQ(got, r.in);
            continue;
        }
        EXPECT_EQ(res, r.result);
        // A refused call never assigns got, so it is compared only where a kind was expected.
        if (r.result == 0) {
            EXPECT_EQ(got, r.out);
        }
    }
    // Index 0 looks the type's index up.
    if constexpr (TypeParam::schema != 54) {
        tbs_dbid_t t = this->make(kElemType, nullptr, 1);
        ASSERT_EQ(this->run([&] { db__obj_add_wk_obj<TypeParam>(h, 57, t); }), 0);
        vob_mtype_t got = 0;
        // The type t was registered under 57 just above, so looking its index up must lead to 39,
        // the same as the row that passes 57 itself.
        ASSERT_EQ(this->run([&] { got = db__obj_compat_mtype_on_create(h, 28, t, 0); }), 0);
        EXPECT_EQ(got, 39);
    }
}

}  // namespace
