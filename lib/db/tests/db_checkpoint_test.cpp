// Checkpoints over both schemas: the info and change set (schema 80 through
// the baseline record), the iterator, the kind registry, and the
// modify-by-master block through a type-69 hyperlink to a label type.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/db/cm/db__checkpoint.h"
#include "lib/db/core/db__hlink.h"
#include "lib/db/core/db__misc.h"
#include "lib/db/core/db__obj.h"
#include "lib/db/tests/support/db_obj_support.h"

namespace {

// These are the object kinds the tests create, as the numbers make() passes on. The block test
// depends on 20 and 16 being different kinds, since a link that ends on a 16 has to be refused.
constexpr vob_mtype_t kVob = 1, kHlink = 10, kHlinkType = 16, kLabelType = 20, kCheckpoint = 33,
                      kComponent = 35, kReplica = 24;
constexpr uint32_t kModifyByMaster = 0x2000000u;

// Every test starts with a VOB, a hyperlink type registered under number 69 and two replicas, with
// `self` stored as the one this database belongs to. Whether a label type is mastered here or
// elsewhere is decided against that stored replica.
template <class S>
class Checkpoint : public ObjTest<S> {
protected:
    // make() uses this up by one per object, so no two objects of a test share a serial number.
    uint32_t serial_ = 1;
    tbs_dbid_t vob = 0, link_type = 0, self = 0, other = 0;
    tbs_oid_t vob_oid{};
    void SetUp() override {
        ObjTest<S>::SetUp();
        vob = make(kVob, "vob");
        // make() has already advanced the counter, so the VOB's own serial is one less: it was
        // made with 1, serial_ is now 2, and oid(1) is wanted.
        vob_oid = this->oid(serial_ - 1);
        link_type = make(kHlinkType, "CheckpointLink");
        self = make(kReplica, "here");
        other = make(kReplica, "there");
        // The 1 in the replica call means write; a 0 there would read the stored dbid into the
        // variable instead.
        ASSERT_EQ(this->run([&] {
            db__obj_add_wk_obj<S>(h(), 69, link_type);
            db__misc_access_this_replica_dbid<S>(h(), 1, &self);
        }), 0);
    }
    db_handle_t *h() { return ObjTest<S>::h(); }
    // The record type that keeps a checkpoint.
    static int32_t kept() {
        // The branch not taken is discarded for each schema, so a schema class has to name just
        // the record type it really has.
        if constexpr (S::schema == 54) return S::CHECKPOINT;
        else return S::TQX_BASELINE;
    }
    tbs_dbid_t make(vob_mtype_t m, const char *name = nullptr, tbs_dbid_t type = 0) {
        return ObjTest<S>::make(m, name, serial_++, nullptr, type);
    }
    tbs_oid_t oid_of(tbs_dbid_t d) {
        tbs_oid_t o{};
        // This is EXPECT and not ASSERT because a fatal assertion returns without a value, which a
        // function with a result cannot do.
        EXPECT_EQ(this->run([&] { db__obj_dbid_to_oid<S>(h(), d, &o); }), 0);
        return o;
    }
    // Makes a hyperlink object of the registered type, then the arrow that joins both ends through
    // it. A fatal failure in here leaves just this helper and the calling test goes on.
    void link(tbs_dbid_t from, tbs_dbid_t to) {
        tbs_dbid_t hl = make(kHlink, nullptr, link_type), arrow = 0;
        // The arrow is described by oids, in pairs of VOB and object: the hyperlink, the from end
        // and the to end. All three lie in the same VOB, so its oid is repeated.
        db_arrow_info_t in{link_type, vob_oid, oid_of(hl), vob_oid, oid_of(from), vob_oid, oid_of(to)};
        ASSERT_EQ(this->run([&] { arrow = db__hlink_create_arrow<S>(h(), &in); }), 0);
    }
    // A label type with the flags, mastered by master.
    tbs_dbid_t label_type(uint32_t flags, tbs_dbid_t master) {
        // The name is built before make() advances the counter, so it carries the object's own
        // serial. With four objects from SetUp and one checkpoint made first, the label type is
        // "LT6".
        tbs_dbid_t lt = make(kLabelType, ("LT" + std::to_string(serial_)).c_str());
        EXPECT_EQ(this->run([&] {
            db__obj_set_obj_info<S>(h(), lt, flags);
            db__obj_set_obj_master<S>(h(), lt, master);
        }), 0);
        return lt;
    }
};
TYPED_TEST_SUITE(Checkpoint, DbSchemas);

TYPED_TEST(Checkpoint, InfoAndChangeSetRoundTrip) {
    using S = TypeParam;
    auto *h = this->h();
    tbs_dbid_t cp = this->make(kCheckpoint, "cp");
    // Schema 80 keeps word 1 as the baseline's owner: a component.
    tbs_dbid_t word1 = S::schema == 54 ? 4242 : this->make(kComponent, "comp");
    std::string t1 = "first text", t2 = "second text";
    vob_checkpoint_info_t in{word1, t1.data(), 77, t2.data()};
    ASSERT_EQ(this->run([&] { db__checkpoint_set_info<S>(h, cp, &in); }), 0);
    // The count is taken after the first set, so it already includes both texts, and the repeated
    // set has to end on the same number.
    const int strings = this->strings();
    // The same texts again keep every use count (schema 54: new uses before
    // the old ones are dropped).
    ASSERT_EQ(this->run([&] { db__checkpoint_set_info<S>(h, cp, &in); }), 0);
    EXPECT_EQ(this->strings(), strings);
    // The 1s are there to be overwritten. Under schema 80 the kind has to come back as 0, and a
    // get that left the field alone would show 1.
    vob_checkpoint_info_t out{1, nullptr, 1, nullptr};
    ASSERT_EQ(this->run([&] { db__checkpoint_get_info<S>(h, cp, &out); }), 0);
    EXPECT_EQ(out.dbid, word1);
    EXPECT_STREQ(out.str1, "first text");
    EXPECT_STREQ(out.str2, "second text");
    EXPECT_EQ(out.kind, S::schema == 54 ? 77 : 0);
    db__checkpoint_free_info<S>(&out);
    // A null result pointer makes the call fail with 1. The failure flag on the handle is then
    // cleared by hand so that it does not carry into the change set calls.
    EXPECT_EQ(this->run([&] { db__checkpoint_get_info<S>(h, cp, nullptr); }), 1);
    h->trans_failed = 0;

    std::vector<vob_checkpoint_cset_list_t> cs = {{10, 1}, {20, 2}, {30, 3}};
    ASSERT_EQ(this->run([&] { db__checkpoint_set_cset_list<S>(h, cp, 3, cs.data()); }), 0);
    int32_t n = -1;
    vob_checkpoint_cset_list_t *got = nullptr;
    ASSERT_EQ(this->run([&] { db__checkpoint_get_cset_list<S>(h, cp, &n, &got); }), 0);
    ASSERT_EQ(n, 3);
    // Entries are compared by position, so the list has to come back in the order it was set.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(got[i].dbid, cs[size_t(i)].dbid);
        EXPECT_EQ(got[i].word, cs[size_t(i)].word);
    }
    db__checkpoint_free_cset_list<S>(got);
    // A count of 0 with a null list empties the set. The get that follows has to overwrite `got`,
    // which still holds the pointer freed above, with null.
    ASSERT_EQ(this->run([&] { db__checkpoint_set_cset_list<S>(h, cp, 0, nullptr); }), 0);
    ASSERT_EQ(this->run([&] { db__checkpoint_get_cset_list<S>(h, cp, &n, &got); }), 0);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(got, nullptr);
}

TYPED_TEST(Checkpoint, TheIteratorAndTheKindRegistry) {
    using S = TypeParam;
    auto *h = this->h();
    const int records = this->count(this->kept());
    std::vector<tbs_dbid_t> made = {this->make(kCheckpoint, "a"), this->make(kCheckpoint, "b"),
                                    this->make(kCheckpoint, "c")};
    // Creating a checkpoint adds one record of the kept type in either schema, even though the
    // iterator below finds them in schema 54 alone.
    EXPECT_EQ(this->count(this->kept()), records + 3);
    int calls = 0;
    // With a batch size of 2, three checkpoints do not fit in one call, so the cursor has to carry
    // the position to the next one. The expected list is in order of creation.
    std::vector<tbs_dbid_t> listed = this->listing(
        [&](db__cursor_t **c, int32_t max, tbs_dbid_t *out, int32_t *n) {
            db__checkpoint_next_objs<S>(h, kCheckpoint, c, max, out, n);
        },
        2, &calls);
    // Schema 80 keeps no checkpoint records: the walk finds nothing at once.
    EXPECT_EQ(listed, S::schema == 54 ? made : std::vector<tbs_dbid_t>{});
    if (S::schema != 54) {
        EXPECT_EQ(calls, 1);
    }
    db__cursor_t *c = nullptr;
    tbs_dbid_t out[2];
    int32_t n = 0;
    // Kind 32 is not one this iterator accepts, so the call fails instead of giving an empty list.
    EXPECT_EQ(this->run([&] { db__checkpoint_next_objs<S>(h, 32, &c, 2, out, &n); }), 1);
    h->trans_failed = 0;
    int32_t res = -1;
    // The delete goes through the general object call, which has to find the checkpoint code by
    // kind. The record count falling by one shows that it did.
    ASSERT_EQ(this->run([&] { res = db__obj_delete_obj<S>(h, made[1]); }), 0);
    EXPECT_EQ(res, 0);
    EXPECT_EQ(this->count(this->kept()), records + 2);
}

TYPED_TEST(Checkpoint, TheModifyByMasterBlock) {
    using S = TypeParam;
    auto *h = this->h();
    // A checkpoint is blocked when the switch is on and its link leads to a label type that has
    // the bit and is mastered by another replica. A sync client gets the same answer from the
    // query but may still delete, so `blocked` and `deleted` are separate columns.
    struct Case {
        const char *what;
        int32_t switch_on, links;
        uint32_t flags;
        bool mastered_elsewhere;
        int32_t sync;
        int32_t blocked, deleted;
    } cases[] = {
        {"switch off: the hyperlinks are never read", 0, 2, kModifyByMaster, true, 0, 0, 1},
        {"blocked", 1, 1, kModifyByMaster, true, 0, 1, 0},
        {"blocked, but a sync client", 1, 1, kModifyByMaster, true, 1, 1, 1},
        {"a label type without the bit", 1, 1, 0, true, 0, 0, 1},
        {"mastered here", 1, 1, kModifyByMaster, false, 0, 0, 1},
        {"no hyperlink", 1, 0, kModifyByMaster, true, 0, 0, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        tbs_dbid_t cp = this->make(kCheckpoint, nullptr);
        tbs_dbid_t lt = this->label_type(c.flags, c.mastered_elsewhere ? this->other : this->self);
        // The first link goes to the label type of the case, the second to a fresh one. Two links
        // are an error once read, so the "switch off" case can succeed only if they are not read.
        for (int i = 0; i < c.links; ++i) this->link(cp, i == 0 ? lt : this->label_type(c.flags, this->other));
        const int records = this->count(this->kept());
        h->modify_by_master = c.switch_on;
        h->client_sync = c.sync;
        // The direct query is left out for the case with two links, which exists to test the
        // delete.
        if (c.links <= 1) {
            int32_t blocked = -1;
            ASSERT_EQ(this->run([&] { blocked = db__checkpoint_is_mod_master_blocked<S>(h, cp); }), 0);
            EXPECT_EQ(blocked, c.blocked);
        }
        std::string err;
        const int r = this->run([&] { db__checkpoint_delete_obj<S>(h, cp); }, &err);
        EXPECT_EQ(r, c.deleted ? 0 : 1);
        // `deleted` is 1 or 0 and serves as the expected drop in the count, so a refused delete
        // must leave the record in place.
        EXPECT_EQ(this->count(this->kept()), records - c.deleted);
        EXPECT_EQ(err.find("tried to execute a command which would alter a modmaster locked version") !=
                      std::string::npos,
                  !c.deleted);
        h->trans_failed = 0;
    }
    // The rename of a blocked checkpoint is refused the same way.
    tbs_dbid_t renamed = this->make(kCheckpoint, "old name");
    this->link(renamed, this->label_type(kModifyByMaster, this->other));
    h->modify_by_master = 1;
    // The same checkpoint serves both rounds: first the ordinary client is refused, then the sync
    // client may rename it.
    for (int32_t sync : {0, 1}) {
        h->client_sync = sync;
        std::string err;
        EXPECT_EQ(this->run([&] { db__obj_update_obj_name<S>(h, renamed, sync ? "new name" : "refused"); }, &err),
                  sync ? 0 : 1);
        EXPECT_EQ(err.find("modmaster locked version") != std::string::npos, !sync);
        h->trans_failed = 0;
    }
    // Two type-69 hyperlinks from one checkpoint are damage once read.
    tbs_dbid_t cp = this->make(kCheckpoint, nullptr);
    this->link(cp, this->label_type(kModifyByMaster, this->other));
    this->link(cp, this->label_type(kModifyByMaster, this->other));
    h->modify_by_master = 1;
    h->client_sync = 0;
    EXPECT_EQ(this->run([&] { db__checkpoint_is_mod_master_blocked<S>(h, cp); }), 1);
    // A link to something other than a label type, too.
    tbs_dbid_t cp2 = this->make(kCheckpoint, nullptr);
    // The link itself is well formed; it is the kind of the object at its far end that makes the
    // query fail.
    this->link(cp2, this->make(kHlinkType, "not a label type"));
    EXPECT_EQ(this->run([&] { db__checkpoint_is_mod_master_blocked<S>(h, cp2); }), 1);
    // Objects of other kinds are never blocked.
    EXPECT_EQ(this->run([&] { EXPECT_EQ(db__checkpoint_is_mod_master_blocked<S>(h, this->vob), 0); }), 0);
    h->modify_by_master = 0;
    h->trans_failed = 0;
}

}  // namespace
