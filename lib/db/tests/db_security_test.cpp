// Policies, role maps and effective ACLs of schema 80: principals shared
// and counted, EACL ids kept across changes, batched reads, the permission
// check's steps with its denial log, filtered EACL reads (a stored kind
// above 44 left out), principal lookups, the registry's policy and role map
// kinds, and the schema-54 refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

#include "lib/db/core/db__security.h"
#include "lib/db/engine/dbe_key.h"
#include "lib/db/tests/support/db_obj_support.h"

namespace {

// The kinds are stored numbers and kRolemap, at 44, is the top of the range the EACL reads return:
// EaclReadsByKindWithFilters plants an entry of kind 45, one past it, and expects it to be left
// out.
constexpr vob_mtype_t kDirElem = 2, kElem = 5, kVersion = 8, kPolicy = 43, kRolemap = 44;
// Each right has its own bit, so a returned union shows which entries matched. R, OU and OG
// together are 0x19, for example, and no other combination of these five gives that value.
constexpr uint32_t R = 0x1, W = 0x2, X = 0x4, OU = 0x8, OG = 0x10;

credutl_sid_t usid(uint32_t n) { return credutl_sid_unix(n, CREDUTL_SID_UNIX_UID); }
credutl_sid_t gsid(uint32_t n) { return credutl_sid_unix(n, CREDUTL_SID_UNIX_GID); }

// The name pointer is borrowed, not copied, so it must outlive the identity; the callers here pass
// string literals or null. The cast is needed because the library's field is not const.
tbs_sid_acl_id_t id_of(tbs_acl_id_kind_t kind, credutl_sid_t sid = CREDUTL_SID_NOBODY,
                       const char *name = nullptr) {
    // The domain stays null here. The policy and rolemap constructors fill it in, for Domain
    // identities alone.
    return {kind, nullptr, const_cast<char *>(name), sid};
}
tbs_sid_acl_id_t user(uint32_t n) { return id_of(TBS_ACL_ID_KIND_USER, usid(n)); }
tbs_sid_acl_id_t group(uint32_t n) { return id_of(TBS_ACL_ID_KIND_GROUP, gsid(n)); }
tbs_sid_acl_id_t role(const char *name) { return id_of(TBS_ACL_ID_KIND_ROLE, CREDUTL_SID_NOBODY, name); }
const tbs_sid_acl_id_t kEveryone = id_of(TBS_ACL_ID_KIND_EVERYONE);

struct entry {
    tbs_sid_acl_id_t id;
    uint32_t perms;
};
// One SID ACL per kind, owned by the policy data and freed with it.
struct policy {
    std::vector<tbs_mtype_sid_acl_t> pairs;
    // The constructor checks with EXPECT because the ASSERT macros return from the function they
    // stand in, which a constructor does not allow. A failed step is therefore reported while the
    // loop carries on.
    policy(std::initializer_list<std::pair<vob_mtype_t, std::vector<entry>>> acls) {
        for (auto &[m, ents] : acls) {
            tbs_sid_acl_h_t a = nullptr;
            EXPECT_EQ(tbs_sid_acl_create(&a), 0);
            for (const entry &e : ents) {
                // The library refuses a Domain entry's empty domain, not its kind.
                tbs_sid_acl_id_t id = e.id;
                // The entries of an initializer list are const, so the domain goes into a local
                // copy. With a domain set, the library accepts the entry and the refusal under
                // test is left to the database layer.
                if (id.kind == TBS_ACL_ID_KIND_DOMAIN) id.domain = const_cast<char *>("corp");
                EXPECT_EQ(tbs_sid_acl_set_entry(a, &id, e.perms), 0);
            }
            pairs.push_back({m, a});
        }
    }
    // The handles belong to this one object. Helpers such as set_policy take the policy by
    // reference, so there is no copy whose destructor would free the same ACLs again.
    ~policy() {
        for (auto &p : pairs) tbs_sid_acl_free(&p.acl);
    }
    // The result points into pairs and owns nothing. It is valid while this policy lives and pairs
    // is not resized, and it must not go to db__security_policy_free_data_80, which is for data
    // that a read returned.
    db__security_policy_data_t data() { return {int32_t(pairs.size()), pairs.data()}; }
};
// A role map built from role names and their members, one library call for each role and member
// pair. Bindings arise in the order listed, which the batched read test relies on. A role with an
// empty member list adds no binding, and an empty initializer gives a map with no bindings at all.
struct rolemap {
    tbs_rolemap_acl_h_t map = nullptr;
    rolemap(std::initializer_list<std::pair<const char *, std::vector<tbs_sid_acl_id_t>>> roles) {
        EXPECT_EQ(tbs_rolemap_acl_create(&map), 0);
        for (auto &[name, ids] : roles) {
            tbs_sid_acl_id_t r = role(name);
            for (tbs_sid_acl_id_t id : ids) {
                if (id.kind == TBS_ACL_ID_KIND_DOMAIN) id.domain = const_cast<char *>("corp");
                EXPECT_EQ(tbs_rolemap_acl_add_role_binding(map, &r, &id), 0) << name;
            }
        }
    }
    ~rolemap() { tbs_rolemap_acl_free(&map); }
};

// Credentials in the form the check takes, together with the storage for their further groups. The
// primary group is kept apart from that list, so the tests can match a group entry through either
// one.
struct creds {
    credutl_whole_credentials_t w{};
    std::vector<credutl_sid_t> more;
    creds(uint32_t u, uint32_t g, std::vector<uint32_t> groups = {}) {
        w.user = usid(u);
        w.group = gsid(g);
        for (uint32_t x : groups) more.push_back(gsid(x));
        w.count = int32_t(more.size());
        // This pointer leads into the buffer of more. Whoever changes more, or copies a creds that
        // has groups, must set count and groups again, as NobodyOwnsNothing does after its copy.
        w.groups = more.empty() ? nullptr : more.data();
    }
};

struct principal_row {
    int32_t kind, length, refs;
    bool operator==(const principal_row &) const = default;
};

class Security : public ObjTest<S80> {
protected:
    using S = S80;
    db_handle_t *h() { return ObjTest<S80>::h(); }
    // Returns what run gives: 0 when the call went through, 1 when it failed. The outputs are
    // checked on success alone. After an expected failure the caller clears trans_failed before
    // using the handle again.
    int set_policy(tbs_dbid_t p, policy &pol) {
        db__security_policy_data_t d = pol.data();
        int32_t changed = 0;
        // The preset 77 is no expected answer, so reading 0 afterwards shows that the call itself
        // wrote the output.
        tbs_dbid_t rm = 77;
        int r = run([&] { db__security_policy_set_info_80(h(), p, &d, &changed, &rm); });
        if (r == 0) {
            EXPECT_EQ(changed, 1);
            EXPECT_EQ(rm, 0u);
        }
        return r;
    }
    // Passing 0 for p replaces the bindings and keeps the policy the role map already has. The map
    // handle is lent for the call and stays with the rolemap object.
    int set_rolemap(tbs_dbid_t rm, tbs_dbid_t p, rolemap &map) {
        db__security_rolemap_data_t d{p, map.map};
        int32_t changed = 0;
        int r = run([&] { db__security_rolemap_set_info_80(h(), rm, &d, &changed); });
        if (r == 0) EXPECT_EQ(changed, 1);
        return r;
    }
    // Gives 0 for a role map without a header, whether it was never set or has been deleted. The
    // preset 99 tells an answer of 0 from an output left unwritten.
    tbs_dbid_t eacl_of(tbs_dbid_t rm) {
        tbs_dbid_t e = 99;
        EXPECT_EQ(run([&] { e = db__security_rolemap_get_eacl_80(h(), rm); }), 0);
        return e;
    }
    // Reads the principal records straight from the engine, so sharing and reference counts are
    // seen as stored. They come in record order, and a caller that compares them with a fixed list
    // sorts them first.
    std::vector<principal_row> principals() {
        std::vector<principal_row> out;
        // The engine keeps the current record between calls: the read in the body takes the record
        // this loop stands on, and the next step moves on from it. The loop ends at the first
        // status other than 0.
        for (int32_t st = d_first_of_type(S::SEC_PRINCIPAL, task(), -1); st == 0;
             st = d_next_of_type(task(), -1)) {
            S::SEC_PRINCIPAL_t p{};
            EXPECT_EQ(d_read_record(&p, task(), -1), 0);
            out.push_back({p.kind, p.length, p.ref_count});
        }
        return out;
    }
    // An object of the role map, with stored attributes when owner is set.
    tbs_dbid_t object(vob_mtype_t mtype, uint32_t serial, tbs_dbid_t rm, uint32_t owner = 0,
                      uint32_t owning_group = 0) {
        // An owner of 0 doubles as the sign for no stored attributes: the call then gets a null
        // pointer and owning_group has no effect. An object owned by user id 0 cannot be made
        // through this helper.
        tbs_fstat_db_t fs{};
        fs.owner = usid(owner);
        fs.group = gsid(owning_group);
        tbs_oid_t o = oid(serial);
        tbs_dbid_t d = 0;
        EXPECT_EQ(run([&] {
            d = db__obj_create_obj_with_security_80(h(), &o, mtype, nullptr, 0, 0, owner ? &fs : nullptr,
                                                    0, rm);
        }),
                  0);
        return d;
    }
    // Two results have to be kept apart: the return value says whether the call ran, and granted
    // holds the decision. A refused permission is a return of 0 with granted 0.
    int check(tbs_dbid_t obj, int32_t op, const creds &c, uint32_t wanted, int32_t *granted) {
        return run([&] { db__obj_check_permission_whole_80(h(), obj, op, &c.w, wanted, granted); });
    }
    // Returns the whole log, or an empty string if there is no file yet. The log may already hold
    // lines, so the tests compare it with an earlier reading instead of expecting fixed contents.
    static std::string access_log() {
        std::ifstream f(db_test::host_root() + "/var/log/access_log");
        return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
    }
};

TEST_F(Security, OneUserTwiceIsOnePrincipalAndGoesWithThePolicy) {
    // Two string counts are taken. The one from before the policy object exists shows at the end
    // that everything was given back; the one after it leaves the object's own strings out when
    // the SID is counted.
    const int base = this->strings();
    tbs_dbid_t p = make(kPolicy, "P", 1);
    const int strings = this->strings();
    policy pol{{kElem, {{user(7), R}, {id_of(TBS_ACL_ID_KIND_EVERYONE, CREDUTL_SID_NOBODY, "anyone"), X}}},
               {kVersion, {{user(7), W}}}};
    ASSERT_EQ(set_policy(p, pol), 0);
    std::vector<principal_row> rows = principals();
    std::sort(rows.begin(), rows.end(), [](auto &a, auto &b) { return a.kind < b.kind; });
    // Three entries make two principals. User 7 appears under elements and versions, giving kind 1
    // with two references, and Everyone is kind 4 with length 0 and one reference. The name given
    // to Everyone is not stored, hence the single extra string below.
    EXPECT_EQ(rows, (std::vector<principal_row>{{1, CREDUTL_SID_UNIX_LEN, 2}, {4, 0, 1}}));
    EXPECT_EQ(this->strings(), strings + 1);  // the user's SID; Everyone keeps none

    // Read back in kind order; Everyone has no name.
    db__security_policy_data_t d{};
    db__cursor_t *c = nullptr;
    // With a limit of -1 both kinds arrive in one call, so no cursor is left open.
    ASSERT_EQ(run([&] { EXPECT_EQ(db__security_policy_get_info_80(h(), p, &c, &d, -1), 0); }), 0);
    EXPECT_EQ(c, nullptr);
    ASSERT_EQ(d.count, 2);
    EXPECT_EQ(d.pairs[0].mtype, kElem);
    EXPECT_EQ(d.pairs[1].mtype, kVersion);
    tbs_acl_cooked_ent_t *e = tbs_sid_acl_find_entry(d.pairs[0].acl, &kEveryone);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->perms, X);
    EXPECT_STREQ(e->id.name, "");
    tbs_sid_acl_id_t u7 = user(7);
    ASSERT_NE(tbs_sid_acl_find_entry(d.pairs[1].acl, &u7), nullptr);
    EXPECT_EQ(tbs_sid_acl_find_entry(d.pairs[1].acl, &u7)->perms, W);
    db__security_policy_free_data_80(&d);

    // Deleting the policy object takes its principals and their strings.
    ASSERT_EQ(run([&] { db__obj_delete_obj_80(h(), p); }), 0);
    EXPECT_TRUE(principals().empty());
    EXPECT_EQ(count(S::SEC_POLICY_MTYPE), 0);
    EXPECT_EQ(count(S::SEC_POLICY_ENTRY), 0);
    EXPECT_EQ(this->strings(), base);
}

TEST_F(Security, PolicyReadsInBatchesAndAGonePositionGives8) {
    tbs_dbid_t p = make(kPolicy, "P", 1);
    policy pol{{kElem, {{user(1), R}}}, {kVersion, {{user(2), R}}}, {kPolicy, {{user(3), R}}}};
    ASSERT_EQ(set_policy(p, pol), 0);
    db__cursor_t *c = nullptr;
    std::vector<vob_mtype_t> seen;
    // Three kinds read two at a time take two calls: the first returns elements and versions and
    // leaves a cursor, the second returns policies and clears it. The bound of 4 keeps a cursor
    // that does not end from hanging the test.
    for (int call = 0; call < 4; ++call) {
        db__security_policy_data_t d{};
        ASSERT_EQ(run([&] { EXPECT_EQ(db__security_policy_get_info_80(h(), p, &c, &d, 2), 0); }), 0);
        for (int i = 0; i < d.count; ++i) seen.push_back(d.pairs[i].mtype);
        db__security_policy_free_data_80(&d);
        if (!c) break;
    }
    EXPECT_EQ(seen, (std::vector<vob_mtype_t>{kElem, kVersion, kPolicy}));
    EXPECT_EQ(c, nullptr);

    db__security_policy_data_t d{};
    ASSERT_EQ(run([&] { db__security_policy_get_info_80(h(), p, &c, &d, 1); }), 0);
    ASSERT_NE(c, nullptr);
    db__security_policy_free_data_80(&d);
    // The cursor stands after the first of three kinds. The replacement holds versions alone, so
    // the position is gone when the read goes on. That is a result of 8 with no data and the
    // cursor cleared, not a failed call, so run still gives 0.
    policy fewer{{kVersion, {{user(2), R}}}};
    ASSERT_EQ(set_policy(p, fewer), 0);
    int32_t r = 0;
    ASSERT_EQ(run([&] { r = db__security_policy_get_info_80(h(), p, &c, &d, 1); }), 0);
    EXPECT_EQ(r, 8);
    EXPECT_EQ(d.count, 0);
    EXPECT_EQ(c, nullptr);
}

TEST_F(Security, RoleMapsKeepTheirEaclAcrossPolicyChanges) {
    tbs_dbid_t p = make(kPolicy, "P", 1), q = make(kPolicy, "Q", 2), rm = make(kRolemap, "RM", 3);
    // A role map never set has no header: policy 0, EACL 0.
    EXPECT_EQ(eacl_of(rm), 0u);
    db__security_rolemap_data_t d{};
    db__cursor_t *c = nullptr;
    ASSERT_EQ(run([&] { db__security_rolemap_get_info_80(h(), rm, &c, &d, 0); }), 0);
    EXPECT_EQ(d.policy, 0u);
    EXPECT_EQ(d.bindings, nullptr);
    EXPECT_EQ(c, nullptr);

    policy pol{{kElem, {{role("dev"), R}, {kEveryone, X}}}};
    ASSERT_EQ(set_policy(p, pol), 0);
    // The policy grants R to the role dev and this map binds dev to user 7 and group 20. The EACL
    // joins the two, so user 7 holds R without being named in the policy.
    rolemap map{{"dev", {user(7), group(20)}}};
    ASSERT_EQ(set_rolemap(rm, p, map), 0);
    tbs_dbid_t e = eacl_of(rm);
    ASSERT_NE(e, 0u);
    tbs_dbid_t obj = object(kElem, 10, rm);
    // Primary group 99 is bound nowhere, so these credentials can match dev through the user
    // alone.
    creds dev(7, 99);
    int32_t g = -1;
    ASSERT_EQ(check(obj, 0, dev, R, &g), 0);
    EXPECT_EQ(g, 1);

    // The policy changes: same EACL id, the object sees the new rights.
    policy writes{{kElem, {{role("dev"), W}}}};
    ASSERT_EQ(set_policy(p, writes), 0);
    EXPECT_EQ(eacl_of(rm), e);
    // Both rights are checked because the change must replace the old entries, not add to them:
    // dev now has W, and the R it had before has to be gone.
    ASSERT_EQ(check(obj, 0, dev, W, &g), 0);
    EXPECT_EQ(g, 1);
    ASSERT_EQ(check(obj, 0, dev, R, &g), 0);
    EXPECT_EQ(g, 0);
    tbs_dbid_t maps[4] = {};
    int32_t n = 0;
    c = nullptr;
    ASSERT_EQ(run([&] { db__security_policy_get_rolemaps_80(h(), p, &c, 4, maps, &n); }), 0);
    ASSERT_EQ(n, 1);
    EXPECT_EQ(maps[0], rm);
    EXPECT_EQ(c, nullptr);

    // Another policy, and new bindings that keep it (policy 0): still e.
    int32_t changed = 0;
    // Policy q has never been given entries, yet the EACL id has to stay the same. The object made
    // above is found by that id, as the listing further down shows.
    ASSERT_EQ(run([&] { db__security_rolemap_set_policy_80(h(), rm, q, &changed); }), 0);
    EXPECT_EQ(eacl_of(rm), e);
    rolemap other{{"dev", {user(8)}}};
    ASSERT_EQ(set_rolemap(rm, 0, other), 0);
    EXPECT_EQ(eacl_of(rm), e);
    c = nullptr;
    ASSERT_EQ(run([&] { db__security_rolemap_get_info_80(h(), rm, &c, &d, 0); }), 0);
    EXPECT_EQ(d.policy, q);
    tbs_dbid_t objs[4] = {};
    c = nullptr;
    // The listing is asked by EACL id, not by the role map's own dbid, and still finds the object
    // after two policy changes and new bindings.
    ASSERT_EQ(run([&] { db__security_rolemap_next_objs_80(h(), e, 0, &c, 4, objs, &n); }), 0);
    ASSERT_EQ(n, 1);
    EXPECT_EQ(objs[0], obj);

    // Deleting the role map object takes bindings, EACL and principals.
    ASSERT_EQ(run([&] { db__security_rolemap_delete_obj_80(h(), rm); }), 0);
    EXPECT_EQ(eacl_of(rm), 0u);
    EXPECT_EQ(count(S::EACL_ENTRY), 0);
    EXPECT_EQ(count(S::SEC_ROLE_BINDING), 0);
    EXPECT_EQ(count(S::SEC_ROLE_MEMBER), 0);
}

TEST_F(Security, BindingsReadTwoAtATimeComeOnceInSetOrder) {
    tbs_dbid_t p = make(kPolicy, "P", 1), rm = make(kRolemap, "RM", 2);
    rolemap map{{"c", {user(3)}}, {"a", {user(1), group(1)}}, {"b", {kEveryone}}};
    ASSERT_EQ(set_rolemap(rm, p, map), 0);
    db__cursor_t *c = nullptr;
    std::vector<std::string> roles;
    std::vector<unsigned> members;
    // With two bindings a call, the first batch brings c and a and the second brings b and ends
    // the cursor. The names are copied into strings before the batch is freed. Role a counts two
    // members, user 1 and group 1.
    for (int call = 0; call < 4; ++call) {
        db__security_rolemap_data_t d{};
        ASSERT_EQ(run([&] { EXPECT_EQ(db__security_rolemap_get_info_80(h(), rm, &c, &d, 2), 0); }), 0);
        // The policy comes with every batch, including the continued one.
        EXPECT_EQ(d.policy, p);
        for (unsigned i = 0; i < tbs_rolemap_acl_num_role_bindings(d.bindings); ++i) {
            roles.push_back(d.bindings->bindings[i].role.name);
            members.push_back(d.bindings->bindings[i].count);
        }
        db__security_rolemap_free_data_80(&d);
        if (!c) break;
    }
    EXPECT_EQ(roles, (std::vector<std::string>{"c", "a", "b"}));
    EXPECT_EQ(members, (std::vector<unsigned>{1, 2, 1}));
    EXPECT_EQ(c, nullptr);

    // A continued read whose binding went.
    db__security_rolemap_data_t d{};
    ASSERT_EQ(run([&] { db__security_rolemap_get_info_80(h(), rm, &c, &d, 1); }), 0);
    db__security_rolemap_free_data_80(&d);
    ASSERT_NE(c, nullptr);
    rolemap fewer{{"a", {user(1)}}};
    // The cursor was left after binding c, and the new map has only a. Policy 0 keeps p, so the
    // bindings are all that changes under the open read.
    ASSERT_EQ(set_rolemap(rm, 0, fewer), 0);
    int32_t r = 0;
    ASSERT_EQ(run([&] { r = db__security_rolemap_get_info_80(h(), rm, &c, &d, 1); }), 0);
    EXPECT_EQ(r, 8);
    EXPECT_EQ(c, nullptr);
}

TEST_F(Security, DomainIdentitiesAndOverlongSidsAreRefused) {
    tbs_dbid_t p = make(kPolicy, "P", 1), rm = make(kRolemap, "RM", 2);
    policy pol{{kElem, {{id_of(TBS_ACL_ID_KIND_DOMAIN), R}}}};
    std::string err;
    // The call is made directly and not through set_policy because the error text is needed: it
    // shows that the refusal came from the database layer and not from the ACL library.
    EXPECT_EQ(str_.run([&] {
        db__security_policy_data_t d = pol.data();
        int32_t changed;
        tbs_dbid_t r;
        db__security_policy_set_info_80(h(), p, &d, &changed, &r);
    }, &err), 1);
    EXPECT_NE(err.find("Internal error in \"lib/db/db__security\""), std::string::npos) << err;
    h()->trans_failed = 0;
    rolemap map{{"dev", {id_of(TBS_ACL_ID_KIND_DOMAIN)}}};
    EXPECT_EQ(set_rolemap(rm, p, map), 1);
    h()->trans_failed = 0;
    // A SID whose length byte runs past its 34 bytes.
    credutl_sid_t longer = usid(7);
    longer.length = 200;
    policy bad{{kElem, {{user(1), R}}}};
    // The overlong SID is put into the finished ACL, after the library has accepted a valid entry.
    // What is tested is therefore the refusal when the policy is stored.
    bad.pairs[0].acl->cooked->ents[0].id.sid = longer;
    EXPECT_EQ(set_policy(p, bad), 1);
    h()->trans_failed = 0;
}

// The steps of the check over one policy for elements: Everyone R, group
// 20 W, user 7 X, the owner OU, the owning group OG.
class Permission : public Security {
protected:
    void SetUp() override {
        // The base fixture comes first because the objects below need its open handle. Two role
        // maps without bindings follow, so their EACLs hold just the entries the policies name
        // directly. Registering one as the default makes it decide for objects that have EACL id
        // 0.
        Security::SetUp();
        tbs_dbid_t p = make(kPolicy, "P", 1), q = make(kPolicy, "Q", 2);
        deflt = make(kRolemap, "default", 3);
        bare = make(kRolemap, "bare", 4);
        policy pol{{kElem,
                    {{kEveryone, R}, {group(20), W}, {user(7), X},
                     {id_of(TBS_ACL_ID_KIND_OWNER_USER), OU}, {id_of(TBS_ACL_ID_KIND_OWNER_GROUP), OG}}}};
        ASSERT_EQ(set_policy(p, pol), 0);
        // This policy has neither Everyone nor owner entries, so a caller other than user 7
        // matches nothing at all. The tests of an empty wanted set depend on that.
        policy only7{{kElem, {{user(7), X}}}};
        ASSERT_EQ(set_policy(q, only7), 0);
        rolemap none{};
        ASSERT_EQ(set_rolemap(deflt, p, none), 0);
        ASSERT_EQ(set_rolemap(bare, q, none), 0);
        ASSERT_EQ(run([&] { db__obj_add_wk_obj_80(h(), DB_WK_DEFAULT_ROLEMAP, deflt); }), 0);
        // Objects of EACL id 0 (no role map), one without stored attributes,
        // a directory element, and one of the bare role map.
        owned = make(kElem, nullptr, 10, &fs_);
        unowned = make(kElem, nullptr, 11);
        // Directory elements come with the name space: an element made one.
        dir = make(kElem, nullptr, 12, &fs_);
        ASSERT_EQ(run([&] {
            ASSERT_EQ(d_lookup_key(S::OBJECT_F::dbid, &dir, task(), -1), 0);
            S::OBJECT_t r{};
            ASSERT_EQ(d_read_record(&r, task(), -1), 0);
            // Only the kind changes: the whole record is read, altered and written back, so the
            // attributes made with the element remain. The write goes to the current record, which
            // the lookup above has set.
            r.mtype = kDirElem;
            ASSERT_EQ(d_write_record(&r, task(), -1), 0);
        }), 0);
        // User 300 and group 400 own this object too, but the bare policy has no owner entries, so
        // owning it grants nothing.
        only = object(kElem, 13, bare, 300, 400);
    }
public:
    // A member initializer, so the attributes are ready before SetUp passes their address on.
    tbs_fstat_db_t fs_ = [] {
        tbs_fstat_db_t f{};
        f.owner = usid(300);
        f.group = gsid(400);
        return f;
    }();
    // These are public because each test body is a derived class and forms pointers such as
    // &Permission::owned, which the language refuses for protected members named through the base.
    // They hold 0 until SetUp assigns them.
    tbs_dbid_t deflt = 0, bare = 0, owned = 0, unowned = 0, dir = 0, only = 0;
};

// Rights add up over every matching entry, and a request is granted when the union covers it. For
// user 9 with further group 20, Everyone gives 0x1 and the group 0x2, which covers R and W, 0x3.
// An empty request still needs one matching entry: on the bare map user 7 passes and user 8 does
// not.
TEST_F(Permission, ChecksFollowTheSteps) {
    const struct {
        const char *what;
        tbs_dbid_t Permission::*obj;
        creds c;
        uint32_t wanted;
        int32_t granted;
    } rows[] = {
        {"Everyone alone", &Permission::owned, creds(9, 9), R, 1},
        {"Everyone and a further group together", &Permission::owned, creds(9, 9, {20}), R | W, 1},
        {"the primary group", &Permission::owned, creds(9, 20), W, 1},
        {"not the user's right", &Permission::owned, creds(9, 20), X, 0},
        {"the user adds its own", &Permission::owned, creds(7, 20), R | W | X, 1},
        {"owner user", &Permission::owned, creds(300, 9), OU | R, 1},
        {"owning group as a further group", &Permission::owned, creds(9, 9, {400}), OG, 1},
        {"no stat data: no owner", &Permission::unowned, creds(300, 400), OU, 0},
        {"no stat data: no owning group", &Permission::unowned, creds(300, 400), OG, 0},
        {"a directory element reads the elements' entries", &Permission::dir, creds(7, 20), W | X, 1},
        {"empty set, some entry matches", &Permission::only, creds(7, 9), 0, 1},
        {"empty set, nothing matches", &Permission::only, creds(8, 9), 0, 0},
        {"the bare map has no Everyone", &Permission::only, creds(8, 9), R, 0},
    };
    for (const auto &row : rows) {
        int32_t g = -1;
        ASSERT_EQ(check(this->*row.obj, 0, row.c, row.wanted, &g), 0) << row.what;
        EXPECT_EQ(g, row.granted) << row.what;
    }
}

// NOBODY credentials are no one's: not the owner, not the owning group,
// even of an object stored with NOBODY as its owner and group.
TEST_F(Permission, NobodyOwnsNothing) {
    tbs_fstat_db_t fs{};
    fs.owner = fs.group = CREDUTL_SID_NOBODY;
    tbs_dbid_t orphan = make(kElem, nullptr, 14, &fs);
    creds nobody(0, 0);
    // The constructor builds Unix SIDs only, so NOBODY has to be written over both afterwards.
    nobody.w.user = nobody.w.group = CREDUTL_SID_NOBODY;
    creds nobody_in_list = nobody;
    // The copy was made while the group list was empty, so the list, its count and its pointer are
    // all set here. Leaving the count at 0 would make this row the same test as the one before it.
    nobody_in_list.more = {CREDUTL_SID_NOBODY};
    nobody_in_list.w.count = 1;
    nobody_in_list.w.groups = nobody_in_list.more.data();
    const struct {
        const char *what;
        tbs_dbid_t obj;
        const creds *c;
        uint32_t wanted;
        int32_t granted;
    } rows[] = {
        {"owner user of a NOBODY-owned object", orphan, &nobody, OU, 0},
        {"owning group of a NOBODY-owned object", orphan, &nobody, OG, 0},
        {"NOBODY as a further group", orphan, &nobody_in_list, OG, 0},
        {"Everyone still holds", orphan, &nobody, R, 1},
        {"owner user of an owned object", owned, &nobody, OU, 0},
    };
    for (const auto &row : rows) {
        int32_t g = -1;
        ASSERT_EQ(check(row.obj, 0, *row.c, row.wanted, &g), 0) << row.what;
        EXPECT_EQ(g, row.granted) << row.what;
    }
    uint32_t perms = 0;
    ASSERT_EQ(run([&] { db__obj_get_permission_whole_80(h(), orphan, &nobody.w, &perms); }), 0);
    // Asking for all rights follows the same rule as asking for one: Everyone's R comes through
    // and neither owner right does, although the stored owner and group equal the caller's.
    EXPECT_EQ(perms, R);
}

TEST_F(Permission, GetModeUnionsAndDenialsAreLoggedByOperation) {
    const std::string before = access_log();
    creds c(7, 9, {20});
    uint32_t perms = 0;
    ASSERT_EQ(run([&] { db__obj_get_permission_whole_80(h(), owned, &c.w, &perms); }), 0);
    // Everyone gives R, further group 20 gives W and user 7 gives X, which makes 0x7. The owner
    // below gets 0x1, 0x8 and 0x10, together 0x19.
    EXPECT_EQ(perms, R | W | X);
    creds owner(300, 400);
    ASSERT_EQ(run([&] { db__obj_get_permission_whole_80(h(), owned, &owner.w, &perms); }), 0);
    EXPECT_EQ(perms, R | OU | OG);
    creds stranger(8, 9);
    ASSERT_EQ(run([&] { db__obj_get_permission_whole_80(h(), only, &stranger.w, &perms); }), 0);
    EXPECT_EQ(perms, 0u);
    // Reading the rights is a question, not a refusal, so even the stranger's empty result writes
    // nothing to the log.
    EXPECT_EQ(access_log(), before);

    h()->client = const_cast<char *>("tester -x");
    // The stranger matches no entry of the bare map, so every row is a denial and the operation
    // number alone decides what is logged. Operations 129 and 0 stay silent, and 300 is written
    // with its number in place of a name.
    const struct {
        int32_t op;
        const char *logged;  // null: nothing
    } rows[] = {{10, "obj op:checkout  vob storage:"}, {129, nullptr}, {0, nullptr},
                {300, "obj op:op_kind(300)  vob storage:"}, {124, "obj op:rmpolicy "}};
    for (const auto &row : rows) {
        const std::string was = access_log();
        int32_t g = -1;
        ASSERT_EQ(check(only, row.op, stranger, 0, &g), 0);
        EXPECT_EQ(g, 0);
        // The log only grows, so whatever lies past the earlier length was added by this one
        // check.
        std::string added = access_log().substr(was.size());
        if (!row.logged) {
            EXPECT_EQ(added, "") << row.op;
            continue;
        }
        EXPECT_NE(added.find(row.logged), std::string::npos) << added;
        EXPECT_NE(added.find("Permission denied, obj oid:"), std::string::npos) << added;
        // The log names the directory above the database directory: a dir_ of /x/vob/db would give
        // /x/vob.
        std::string storage = dir_.substr(0, dir_.find_last_of('/'));
        EXPECT_NE(added.find("vob storage:" + storage + "  client info:\"tester -x\""), std::string::npos)
            << added;
    }
    h()->client = nullptr;
    char buf[256];
    EXPECT_STREQ(db__security_op_name(132, buf, sizeof buf), "write_info");
}

TEST_F(Permission, EaclReadsByKindWithFilters) {
    // A kind above 44 never written by callers: left out, not indexed.
    tbs_dbid_t e = eacl_of(deflt);
    int32_t planted_principal = 0;
    // The record is created through the engine because the entry must exist without passing the
    // policy calls. It borrows the first principal found, which keeps its principal reference
    // valid.
    ASSERT_EQ(run([&] {
        S::EACL_ENTRY_t r{};
        ASSERT_EQ(d_first_of_type(S::SEC_PRINCIPAL, task(), -1), 0);
        ASSERT_EQ(d_read_field(S::SEC_PRINCIPAL_F::dbid, &planted_principal, task(), -1), 0);
        r.eacl = e;
        r.principal = planted_principal;
        r.mtype = 45;
        r.perms = R;
        ASSERT_EQ(d_create_record(S::EACL_ENTRY, &r, task(), -1), 0);
    }), 0);

    // Reads an EACL in one call with limit 0 and expects no cursor to be left. The result is
    // handed back so that the caller can tell 0 from the 8 of a role map that has no EACL. Data
    // from a successful read is freed by the caller.
    auto read = [&](tbs_dbid_t rm, const db__security_eacl_filter_whole_t *f,
                    db__security_eacl_data_t *d) {
        db__cursor_t *c = nullptr;
        int32_t r = -1;
        EXPECT_EQ(run([&] { r = db__security_effective_acl_get_info_whole_80(h(), rm, &c, d, 0, f); }), 0);
        EXPECT_EQ(c, nullptr);
        return r;
    };
    db__security_eacl_data_t d;
    // Role map 0 stands for the default one. Its policy has five entries for elements, and the
    // planted kind 45 would show here as a second pair.
    ASSERT_EQ(read(0, nullptr, &d), 0);
    ASSERT_EQ(d.count, 1);
    EXPECT_EQ(d.pairs[0].mtype, kElem);
    EXPECT_EQ(tbs_sid_acl_num_entries(d.pairs[0].acl), 5u);
    db__security_effective_acl_free_data_80(&d);

    creds c(7, 9, {20});
    vob_mtype_t m = kDirElem;
    // The three filters are credentials, kind and rights, and a null pointer leaves that filter
    // out.
    db__security_eacl_filter_whole_t f{&c.w, &m, nullptr};
    ASSERT_EQ(read(deflt, &f, &d), 0);
    EXPECT_EQ(m, kElem);  // rewritten in the caller's filter
    ASSERT_EQ(d.count, 1);
    std::vector<int32_t> kinds;
    unsigned cur = 0;
    while (tbs_acl_cooked_ent_t *x = tbs_sid_acl_next_entry(d.pairs[0].acl, &cur)) kinds.push_back(x->id.kind);
    std::sort(kinds.begin(), kinds.end());
    // The owner entries stay although user 7 owns nothing here: the read names a role map and no
    // object, so ownership cannot be ruled out. Of the five entries only Everyone, kind 4, is
    // dropped.
    EXPECT_EQ(kinds, (std::vector<int32_t>{1, 2, 5, 6}));  // Everyone is nobody's own
    db__security_effective_acl_free_data_80(&d);

    const tbs_acl_permission_set_t w = W;
    db__security_eacl_filter_whole_t by_perms{nullptr, nullptr, &w};
    ASSERT_EQ(read(deflt, &by_perms, &d), 0);
    ASSERT_EQ(d.count, 1);
    // Group 20's entry is the one that carries W.
    EXPECT_EQ(tbs_sid_acl_num_entries(d.pairs[0].acl), 1u);
    db__security_effective_acl_free_data_80(&d);

    tbs_dbid_t never = make(kRolemap, "never", 20);
    EXPECT_EQ(read(never, nullptr, &d), 8);
    EXPECT_EQ(d.count, 0);
}

TEST_F(Permission, PrincipalsListTheirPoliciesAndRoleMapsOnce) {
    tbs_dbid_t p2 = make(kPolicy, "P2", 30), rm = make(kRolemap, "RM", 31);
    policy twice{{kElem, {{user(7), R}}}, {kVersion, {{user(7), W}}}};
    ASSERT_EQ(set_policy(p2, twice), 0);
    // User 7 stands under two kinds in the policy and under two roles here. The lookups below must
    // still name P2 and RM once each.
    rolemap map{{"dev", {user(7)}}, {"ops", {user(7), group(20)}}};
    ASSERT_EQ(set_rolemap(rm, p2, map), 0);

    // Runs either lookup and returns a sorted copy, since no order is promised. Credentials and
    // perms take effect only when visible is set; otherwise every match is listed.
    auto policies = [&](tbs_sid_acl_id_t who, const creds *c, uint32_t perms, int32_t visible,
                        bool rolemaps) {
        tbs_dbid_t *list = nullptr;
        int32_t n = -1;
        EXPECT_EQ(run([&] {
            (rolemaps ? db__security_principal_get_rolemaps_whole_80
                      : db__security_principal_get_policies_whole_80)(h(), who, c ? &c->w : nullptr, perms,
                                                                     visible, &list, &n);
        }),
                  0);
        // The list may come back null when nothing matches, so the count is used only with a list.
        // The copy is made before the list is freed.
        std::vector<tbs_dbid_t> out(list, list + (list ? n : 0));
        std::sort(out.begin(), out.end());
        db__security_principal_free_list_80(list);
        return out;
    };
    tbs_dbid_t p = 0, q = 0;
    // SetUp kept P and Q in local variables, so their dbids are looked up by name.
    ASSERT_EQ(run([&] {
        p = db__obj_resolve_obj_name_80(h(), kPolicy, "P", 0);
        q = db__obj_resolve_obj_name_80(h(), kPolicy, "Q", 0);
    }), 0);
    std::vector<tbs_dbid_t> both{p, q, p2};
    std::sort(both.begin(), both.end());
    EXPECT_EQ(policies(user(7), nullptr, 0, 0, false), both);
    EXPECT_EQ(policies(user(8), nullptr, 0, 0, false), std::vector<tbs_dbid_t>{});
    // The default and bare role maps have no bindings, which leaves RM as the one map that names
    // user 7.
    EXPECT_EQ(policies(user(7), nullptr, 0, 0, true), std::vector<tbs_dbid_t>{rm});
    EXPECT_EQ(policies(role("ops"), nullptr, 0, 0, true), std::vector<tbs_dbid_t>{rm});
    EXPECT_EQ(policies(group(20), nullptr, 0, 0, true), std::vector<tbs_dbid_t>{rm});

    // Visible only: the policies are objects of the default role map,
    // whose policy has no entries for policies, so none is readable.
    creds c(7, 9), other(8, 9);
    EXPECT_EQ(policies(user(7), &c, R, 1, false), std::vector<tbs_dbid_t>{});
    EXPECT_EQ(policies(user(7), &c, R, 0, false), both);
    // Once the default policy lets user 7 read policies, all three show.
    policy readable{{kElem, {{kEveryone, R}, {user(7), X}}}, {kPolicy, {{user(7), R}}}};
    ASSERT_EQ(set_policy(p, readable), 0);
    EXPECT_EQ(policies(user(7), &c, R, 1, false), both);
    EXPECT_EQ(policies(user(7), &other, R, 1, false), std::vector<tbs_dbid_t>{});
    // For policies user 7 has R and nothing more. Everyone's R is listed under elements and does
    // not count here, so a request for R and W together hides all three.
    EXPECT_EQ(policies(user(7), &c, R | W, 1, false), std::vector<tbs_dbid_t>{});
}

TEST_F(Permission, GuardedReadsAndVisibleListingsAskTheCheck) {
    creds seven(7, 9), stranger(8, 9);
    char name[32];
    int32_t len = -1, r = -1;
    tbs_dbid_t found = 0;
    ASSERT_EQ(run([&] {
        // The object was created without a name and the read still gives 0, because the X it asks
        // for is user 7's right on the bare map. The stranger below asks for nothing and gets 17,
        // since no entry matches at all.
        r = db__obj_get_obj_name_whole_cred_80(h(), only, 0, &seven.w, X, name, sizeof name, &len);
    }), 0);
    EXPECT_EQ(r, 0);
    ASSERT_EQ(run([&] {
        r = db__obj_get_obj_name_whole_cred_80(h(), only, 0, &stranger.w, 0, name, sizeof name, &len);
    }), 0);
    EXPECT_EQ(r, 17);
    ASSERT_EQ(run([&] {
        r = db__obj_resolve_obj_name_whole_cred_80(h(), kPolicy, "P", &seven.w, 0, 0, &found);
    }), 0);
    EXPECT_EQ(r, 17);  // the default role map's policy says nothing of policies
    EXPECT_EQ(found, 0u);
    // Policies the caller may not read are left out of the listing.
    db__cursor_t *c = nullptr;
    tbs_dbid_t dbids[8];
    int32_t n = -1;
    ASSERT_EQ(run([&] { db__obj_next_objs_visible_whole_80(h(), kPolicy, &c, 8, &seven.w, 0, dbids, &n); }), 0);
    EXPECT_EQ(n, 0);
    // The count covers visible objects alone, so an empty batch does not tell whether the listing
    // has ended. The cursor is closed here instead of being read on.
    db__cursor_close(h(), &c);
}

class Security54 : public ObjTest<S54> {
protected:
    db_handle_t *h() { return ObjTest<S54>::h(); }
};

// The refusal depends on the schema and not on the arguments: no object is created first, and dbid
// 1 is passed as it is. The same error text is expected from each call in the list.
TEST_F(Security54, EveryOperationButTheFreesIsRefused) {
    int32_t i = 0;
    tbs_dbid_t d = 0;
    db__cursor_t *c = nullptr;
    db__security_policy_data_t pd{};
    db__security_rolemap_data_t rd{};
    db__security_eacl_data_t ed{};
    credutl_whole_credentials_t w{};
    uint32_t perms = 0;
    tbs_dbid_t *list = nullptr;
    tbs_oid_t o = oid(1);
    // Each lambda has its own type, so std::function is what lets them share one array.
    const std::function<void()> calls[] = {
        [&] { db__security_policy_create_obj_54(h(), 1); },
        [&] { db__security_policy_set_info_54(h(), 1, &pd, &i, &d); },
        [&] { db__security_policy_get_info_54(h(), 1, &c, &pd, -1); },
        [&] { db__security_rolemap_set_policy_54(h(), 1, 2, &i); },
        [&] { db__security_rolemap_get_eacl_54(h(), 1); },
        [&] { db__security_effective_acl_get_info_whole_54(h(), 0, &c, &ed, 0, nullptr); },
        [&] { db__obj_check_permission_whole_54(h(), 1, 10, &w, 0, &i); },
        [&] { db__obj_get_permission_whole_54(h(), 1, &w, &perms); },
        [&] { db__security_principal_get_rolemaps_whole_54(h(), kEveryone, nullptr, 0, 0, &list, &i); },
        // The registry's policy kind.
        [&] { db__obj_create_obj_54(h(), &o, kPolicy, "P", 0, 0, nullptr, 0); },
    };
    for (const auto &call : calls) {
        std::string err;
        EXPECT_EQ(run(call, &err), 1);
        EXPECT_NE(err.find("Invalid RPC sent for current schema"), std::string::npos) << err;
        // Each refusal leaves the transaction marked as failed, and the flag is cleared so that
        // the next call is judged on its own.
        h()->trans_failed = 0;
    }
    // The frees take no handle and are called outside run, so they have to return quietly on empty
    // data and on a null list.
    db__security_policy_free_data_54(&pd);
    db__security_rolemap_free_data_54(&rd);
    db__security_effective_acl_free_data_54(&ed);
    db__security_principal_free_list_54(nullptr);
}

}  // namespace
