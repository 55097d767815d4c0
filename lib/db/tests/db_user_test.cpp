// Users, domains and states over both schemas: a new user, identities per
// domain and their domain references, the lookups, images, the reference
// count rule of each kind (schema 80 keeps a count of 1, schema 54 drops to
// 0), deletes that a reference keeps from happening, and domain texts.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "lib/db/cm/db__domain.h"
#include "lib/db/cm/db__state.h"
#include "lib/db/cm/db__user.h"
#include "lib/db/tests/support/db_ref_support.h"

namespace {

// The mtype numbers the tests pass to make and to the listing calls. The listing calls of one kind
// are also given the number of another kind, to see them refuse it.
constexpr vob_mtype_t kState = 30, kUser = 32, kDomain = 34;

// Fixture for the tests below. Its helpers turn a user's texts and identities into one set call,
// and each lookup into a plain dbid that a test can compare.
template <class S>
class User : public RefTest<S> {
protected:
    // The base class depends on S, so a bare h() in this template would not find the inherited
    // one. This forwarder lets the helpers below write h() without this->.
    db_handle_t *h() { return ObjTest<S>::h(); }
    // Sets the user's texts and (domain, login, identity) triples.
    int set_info(tbs_dbid_t user, const char *s1, const char *s2,
                 std::vector<std::tuple<tbs_dbid_t, std::string, std::string>> ids) {
        // The pairs only point into the strings of ids, which lives until this function returns.
        // The loop must bind by reference: with a copy per round the pointers would dangle before
        // the call below.
        std::vector<vob_dbid_name_pair_t> pairs;
        for (auto &[d, l, i] : ids) pairs.push_back({d, l.data(), i.data()});
        // The info struct takes char pointers that are not const, so the two texts are copied into
        // strings whose data() is writable.
        std::string a = s1, b = s2;
        // An empty list goes in as count 0 with a null pointer, which is how the tests clear a
        // user's identities. Three triples give a count of 3.
        vob_user_info_t info{a.data(), b.data(), int32_t(pairs.size()), pairs.empty() ? nullptr : pairs.data()};
        return this->run([&] { db__user_set_info<S>(h(), user, &info); });
    }
    // Gives 0 when no user has this login in the domain. The start value 99 keeps a call that
    // failed before assigning from looking like such a 0.
    tbs_dbid_t by_login(tbs_dbid_t domain, const char *login) {
        tbs_dbid_t u = 99;
        EXPECT_EQ(this->run([&] { u = db__user_lookup_login_name<S>(h(), domain, login); }), 0);
        return u;
    }
    // Works as by_login does, but matches the third member of a triple, the identity, instead of
    // the login.
    tbs_dbid_t by_identity(tbs_dbid_t domain, const char *id) {
        tbs_dbid_t u = 99;
        EXPECT_EQ(this->run([&] { u = db__user_lookup_identity<S>(h(), domain, id); }), 0);
        return u;
    }
};
TYPED_TEST_SUITE(User, DbSchemas);

TYPED_TEST(User, ANewUserHasEmptyTextsNoImageAndNoIdentities) {
    using S = TypeParam;
    tbs_dbid_t u = this->make(kUser, "alice", 1);
    EXPECT_EQ(this->count(S::USER_INFO), 1);
    vob_user_info_t info;
    // The pattern makes every byte nonzero, so the zero count and null pointer checked below must
    // have been written by the call.
    std::memset(&info, 0x5a, sizeof info);
    ASSERT_EQ(this->run([&] { db__user_get_info<S>(this->h(), u, &info); }), 0);
    // EXPECT_STREQ fails on a null pointer against a text, so an unset text has to come back as an
    // empty string, not as null.
    EXPECT_STREQ(info.str1, "");
    EXPECT_STREQ(info.str2, "");
    EXPECT_EQ(info.n_pairs, 0);
    EXPECT_EQ(info.pairs, nullptr);
    db__user_free_info<S>(&info);
    // Kind 7 and length -1 are values the call must overwrite with 0 for a user that has no image.
    vob_image_kind_t kind = 7;
    char *bytes = nullptr;
    int32_t len = -1;
    ASSERT_EQ(this->run([&] { db__user_get_image<S>(this->h(), u, &kind, &bytes, &len); }), 0);
    EXPECT_EQ(kind, 0);
    EXPECT_EQ(len, 0);
    db__user_free_image<S>(bytes);
    EXPECT_EQ(this->user_refs(u), 0);
}

TYPED_TEST(User, IdentitiesHoldTheirDomainsAndAreReplacedWhole) {
    using S = TypeParam;
    tbs_dbid_t d = this->make(kDomain, "corp", 1), e = this->make(kDomain, "lab", 2);
    tbs_dbid_t u = this->make(kUser, "alice", 3);
    // Counted after the three objects exist, so their names are part of the base and only the
    // texts of set_info can move the number.
    const int strings = this->strings();
    ASSERT_EQ(this->set_info(u, "Alice", "room 4", {{d, "alice", "S-1-5-21-1"}, {d, "al", "S-1-5-21-2"},
                                                   {e, "alice", "uid=7"}}), 0);
    // References are counted per identity, not per domain: the two triples naming d give it 2, and
    // the one naming e gives it 1.
    EXPECT_EQ(this->domain_refs(d), 2);
    EXPECT_EQ(this->domain_refs(e), 1);
    EXPECT_EQ(this->count(S::USER_INFO_2), 3);

    vob_user_info_t info{};
    ASSERT_EQ(this->run([&] { db__user_get_info<S>(this->h(), u, &info); }), 0);
    EXPECT_STREQ(info.str1, "Alice");
    EXPECT_STREQ(info.str2, "room 4");
    // Must be an ASSERT, because the lines below index up to pairs[2]. They also show that the
    // pairs come back in the order they were set.
    ASSERT_EQ(info.n_pairs, 3);
    EXPECT_EQ(info.pairs[0].dbid, d);
    EXPECT_STREQ(info.pairs[1].str1, "al");
    EXPECT_STREQ(info.pairs[1].str2, "S-1-5-21-2");
    EXPECT_EQ(info.pairs[2].dbid, e);
    db__user_free_info<S>(&info);

    // Setting none drops both references of d (schema 80 keeps the last).
    ASSERT_EQ(this->set_info(u, "", "", {}), 0);
    EXPECT_EQ(this->count(S::USER_INFO_2), 0);
    // In schema 54 the count of d goes 2, 1, 0. In schema 80 it goes 2, 1 and then stays at 1, and
    // e, which starts at 1, does not move at all.
    EXPECT_EQ(this->domain_refs(d), S::schema == 54 ? 0 : 1);
    EXPECT_EQ(this->domain_refs(e), S::schema == 54 ? 0 : 1);
    // Back at the base: the two texts, the logins and the identities were all released when the
    // empty set replaced them.
    EXPECT_EQ(this->strings(), strings);
    EXPECT_EQ(this->by_login(d, "alice"), 0u);
}

TYPED_TEST(User, LookupsTellUsersApartByDomain) {
    using S = TypeParam;
    tbs_dbid_t d = this->make(kDomain, "corp", 1), e = this->make(kDomain, "lab", 2);
    // Both users get the login "bob", each in another domain, so a lookup that ignored the domain
    // would return the wrong one for d or for e.
    tbs_dbid_t u = this->make(kUser, "u", 3), v = this->make(kUser, "v", 4);
    ASSERT_EQ(this->set_info(u, "bob", "", {{d, "bob", "id-1"}}), 0);
    ASSERT_EQ(this->set_info(v, "", "", {{e, "bob", "id-2"}}), 0);
    EXPECT_EQ(this->by_login(d, "bob"), u);
    EXPECT_EQ(this->by_login(e, "bob"), v);
    EXPECT_EQ(this->by_identity(d, "id-1"), u);
    EXPECT_EQ(this->by_identity(e, "id-2"), v);
    // The text id-2 is stored, but under e. Domain and identity must match together.
    EXPECT_EQ(this->by_identity(d, "id-2"), 0u);
    EXPECT_EQ(this->by_identity(d, "bob"), 0u);  // a login, not an identity
    // A text no string holds finds nothing and stores nothing.
    const int strings = this->strings();
    EXPECT_EQ(this->by_login(d, "carol"), 0u);
    EXPECT_EQ(this->by_identity(d, "carol"), 0u);
    EXPECT_EQ(this->strings(), strings);
    // Listed as users, only users.
    tbs_dbid_t got[4];
    int32_t n = 0;
    db__cursor_t *c = nullptr;
    // Room for four with two users stored: one call returns both and closes the cursor, so no
    // second call is needed. The domains made above are not counted.
    ASSERT_EQ(this->run([&] { db__obj_next_objs<S>(this->h(), kUser, &c, 4, got, &n); }), 0);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(c, nullptr);
    // The listing of the user module accepts its own mtype only and answers another with error 1,
    // while the general listing above takes the mtype as a choice.
    EXPECT_EQ(this->run([&] { db__user_next_objs<S>(this->h(), kDomain, &c, 4, got, &n); }), 1);
}

TYPED_TEST(User, AnImageIsReplacedAndDeletedWithTheUser) {
    using S = TypeParam;
    tbs_dbid_t u = this->make(kUser, "alice", 1);
    // The base includes the name alice but not yet the name corp. Deleting the user takes one name
    // away and making the domain adds one, so the last check expects the same number again.
    const int strings = this->strings();
    std::string big(300, 'x');
    big[0] = '\0';  // counted bytes, not a text
    ASSERT_EQ(this->run([&] { db__user_set_image<S>(this->h(), u, 2, big.data(), int32_t(big.size())); }), 0);
    ASSERT_EQ(this->run([&] { db__user_set_image<S>(this->h(), u, 3, "png", 3); }), 0);
    // Two images were set, yet only one string is added: the second set released the 300 bytes of
    // the first.
    EXPECT_EQ(this->strings(), strings + 1);
    vob_image_kind_t kind = 0;
    char *bytes = nullptr;
    int32_t len = 0;
    ASSERT_EQ(this->run([&] { db__user_get_image<S>(this->h(), u, &kind, &bytes, &len); }), 0);
    EXPECT_EQ(kind, 3);
    // Built from pointer and length, since an image is counted bytes and need not end in a zero.
    EXPECT_EQ(std::string(bytes, size_t(len)), "png");
    db__user_free_image<S>(bytes);
    tbs_dbid_t d = this->make(kDomain, "corp", 2);
    ASSERT_EQ(this->set_info(u, "A", "B", {{d, "alice", "id"}}), 0);
    ASSERT_EQ(this->run([&] { db__obj_delete_obj<S>(this->h(), u); }), 0);
    EXPECT_EQ(this->count(S::USER_INFO), 0);
    EXPECT_EQ(this->count(S::USER_INFO_2), 0);
    EXPECT_EQ(this->domain_refs(d), S::schema == 54 ? 0 : 1);
    // Texts, identities and image go; the user's name goes with its object
    // and the domain's name stays.
    EXPECT_EQ(this->strings(), strings);
}

// Stored damage in an identity is refused and what was read so far is
// freed (the sanitizer's leak check sees the rest).
TYPED_TEST(User, ADamagedIdentityIsRefusedWithoutALeak) {
    using S = TypeParam;
    tbs_dbid_t d = this->make(kDomain, "corp", 1), u = this->make(kUser, "u", 2);
    ASSERT_EQ(this->set_info(u, "one", "two", {{d, "a", "b"}, {d, "c", "d"}}), 0);
    // Steps to the second identity record and makes it current, since the read and write below act
    // on the current record. One identity is damaged and the other stays sound.
    ASSERT_EQ(d_first_of_type(S::USER_INFO_2, this->task(), -1), 0);
    ASSERT_EQ(d_next_of_type(this->task(), -1), 0);
    typename S::USER_INFO_2_t id{};
    ASSERT_EQ(d_read_record(&id, this->task(), -1), 0);
    id.identity = 0x7777;  // no string record
    ASSERT_EQ(d_write_record(&id, this->task(), -1), 0);
    vob_user_info_t info{};
    EXPECT_EQ(this->run([&] { db__user_get_info<S>(this->h(), u, &info); }), 1);
    // After a refusal the caller holds nothing to free: both pointers must be null, even though
    // some of the strings could be read.
    EXPECT_EQ(info.pairs, nullptr);
    EXPECT_EQ(info.str1, nullptr);
    this->h()->trans_failed = 0;
}

// The count rule, one row per kind: add, drop, drop, delete.
TYPED_TEST(User, ReferenceCountsOfEachKind) {
    using S = TypeParam;
    db_handle_t *h = this->h();
    // One row per kind holds its own functions and the two field numbers that refs uses: key finds
    // the record by dbid, and field is the count to read from it.
    struct kind {
        vob_mtype_t mtype;
        void (*add)(db_handle_t *, tbs_dbid_t);
        void (*drop)(db_handle_t *, tbs_dbid_t);
        int32_t (*del)(db_handle_t *, tbs_dbid_t);
        int32_t key, field;
    } kinds[] = {
        {kUser, db__user_add_ref<S>, db__user_drop_ref<S>, db__user_delete_obj<S>, S::USER_INFO_F::dbid,
         S::USER_INFO_F::ref_count},
        {kDomain, db__domain_add_ref<S>, db__domain_drop_ref<S>, db__domain_delete_obj<S>,
         S::DOMAIN_F::dbid, S::DOMAIN_F::ref_count},
        {kState, db__state_add_ref<S>, db__state_drop_ref<S>, db__state_delete_obj<S>, S::STATE_F::dbid,
         S::STATE_F::ref_count},
    };
    // Gives every object its own name and serial, o1 to o3, as all three are made in the same
    // database.
    uint32_t serial = 1;
    for (const kind &k : kinds) {
        SCOPED_TRACE("mtype " + std::to_string(k.mtype));
        tbs_dbid_t o = this->make(k.mtype, ("o" + std::to_string(serial)).c_str(), serial);
        ++serial;
        // A new object's drop is refused in both schemas.
        std::string err;
        // Clears the failure mark, which the missing-object call at the end of the previous round
        // may have left set.
        h->trans_failed = 0;
        EXPECT_EQ(this->run([&] { k.drop(h, o); }, &err), 1);
        // The error text names the module that refused, so a user's drop has to be stopped in
        // db__user and not in some shared layer.
        const char *mod = k.mtype == kUser ? "user" : k.mtype == kDomain ? "domain" : "state";
        EXPECT_NE(err.find("Internal error in \"lib/db/db__" + std::string(mod) + "\""), std::string::npos)
            << err;
        h->trans_failed = 0;
        EXPECT_EQ(this->refs(k.key, k.field, o), 0);
        // From 0, add gives 1. The drop then takes schema 54 back to 0, while schema 80 stays at
        // 1, and the two branches below start from these counts.
        ASSERT_EQ(this->run([&] { k.add(h, o); k.drop(h, o); }), 0);
        int32_t res = -1;
        if (S::schema == 54) {
            EXPECT_EQ(this->refs(k.key, k.field, o), 0);
            EXPECT_EQ(this->run([&] { k.drop(h, o); }, &err), 1);
            h->trans_failed = 0;
            ASSERT_EQ(this->run([&] { res = k.del(h, o); }), 0);
            EXPECT_EQ(res, 0);
            // The value -1 from refs means that no record with this dbid is left, unlike 0, which
            // is a record with no references.
            EXPECT_EQ(this->refs(k.key, k.field, o), -1);
        } else {
            EXPECT_EQ(this->refs(k.key, k.field, o), 1);
            // At 1 the drop succeeds and changes nothing, whereas at 0 it was refused above.
            ASSERT_EQ(this->run([&] { k.drop(h, o); }), 0);
            EXPECT_EQ(this->refs(k.key, k.field, o), 1);
            ASSERT_EQ(this->run([&] { res = k.del(h, o); }), 0);
            // The delete itself runs without error, as run gives 0. That the object is still
            // referenced is told by the result 15, so a caller has to look at both.
            EXPECT_EQ(res, 15);
            // Through the object records the object stays too.
            ASSERT_EQ(this->run([&] { res = db__obj_delete_obj<S>(h, o); }), 0);
            EXPECT_EQ(res, 15);
            EXPECT_EQ(this->refs(k.key, k.field, o), 1);
        }
        // A missing object the caller named is a dbid error.
        EXPECT_EQ(this->run([&] {
            db__err_input_dbids(1, tbs_dbid_t(0x1000));
            k.add(h, 0x1000);
        }), 8);
    }
}

TYPED_TEST(User, ADomainNamedByAnIdentityStaysAndItsTextIsReplaced) {
    using S = TypeParam;
    db_handle_t *h = this->h();
    tbs_dbid_t d = this->make(kDomain, "corp", 1);
    vob_domain_info_t info{};
    ASSERT_EQ(this->run([&] { db__domain_get_info<S>(h, d, &info); }), 0);
    EXPECT_STREQ(info.name, "");
    db__domain_free_info<S>(&info);
    const int strings = this->strings();
    std::string first = "CORP.EXAMPLE", second = "corp.example.org";
    vob_domain_info_t a{first.data()}, b{second.data()};
    // Two sets in one go: the second must release the text of the first, which leaves one new
    // string and not two.
    ASSERT_EQ(this->run([&] { db__domain_set_info<S>(h, d, &a); db__domain_set_info<S>(h, d, &b); }), 0);
    EXPECT_EQ(this->strings(), strings + 1);
    ASSERT_EQ(this->run([&] { db__domain_get_info<S>(h, d, &info); }), 0);
    EXPECT_STREQ(info.name, "corp.example.org");
    db__domain_free_info<S>(&info);

    tbs_dbid_t u = this->make(kUser, "u", 2);
    ASSERT_EQ(this->set_info(u, "", "", {{d, "x", "y"}}), 0);
    int32_t res = -1;
    ASSERT_EQ(this->run([&] { res = db__domain_delete_obj<S>(h, d); }), 0);
    // The identity of u holds one reference on d, so the delete answers 15 and the record stays.
    EXPECT_EQ(res, 15);
    EXPECT_EQ(this->count(S::DOMAIN), 1);
    // Unreferenced (schema 54 only: 80 keeps the count at 1), it goes with its text.
    ASSERT_EQ(this->set_info(u, "", "", {}), 0);
    ASSERT_EQ(this->run([&] { res = db__domain_delete_obj<S>(h, d); }), 0);
    EXPECT_EQ(res, S::schema == 54 ? 0 : 15);
    EXPECT_EQ(this->count(S::DOMAIN), S::schema == 54 ? 0 : 1);
    // Listing domains and states asks for their mtype.
    tbs_dbid_t got[2];
    int32_t n = 0;
    db__cursor_t *c = nullptr;
    EXPECT_EQ(this->run([&] { db__domain_next_objs<S>(h, kUser, &c, 2, got, &n); }), 1);
    EXPECT_EQ(this->run([&] { db__state_next_objs<S>(h, kDomain, &c, 2, got, &n); }), 1);
    // The two refusals above leave the failure mark set. It is cleared before the listing that has
    // to succeed.
    h->trans_failed = 0;
    ASSERT_EQ(this->run([&] { db__domain_next_objs<S>(h, kDomain, &c, 2, got, &n); }), 0);
    // Schema 54 has deleted the only domain by now, and an empty listing is a success with n at 0.
    // Schema 80 still lists d.
    EXPECT_EQ(n, S::schema == 54 ? 0 : 1);
}

}  // namespace
