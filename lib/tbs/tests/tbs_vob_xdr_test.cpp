// Wire types of the object library: the layouts a reader of the member
// tables could get wrong (values, counts first, fixed vectors, inline
// arrays, unions), and the refusals of bad input before anything is
// allocated.
#include "lib/tbs/tbs_vob_xdr.h"

#include "lib/tbs/tests/support/wire_walk.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using namespace wire_walk;
using orvo_test::bytes;

// Binds a record type to its codec function, so the tests can encode, decode and release values
// without casts; as_void adapts the typed function for the wire_walk helpers.
template <class T, int (*Fn)(ks_xdr_t *, T *)> struct coder {
    static constexpr auto fn = as_void<T, Fn>;
    static bytes enc(T &v) {
        bytes b;
        EXPECT_TRUE(encode_with(fn, &v, &b));
        return b;
    }
    static bool fails_to_encode(T &v) {
        bytes b;
        return !encode_with(fn, &v, &b);
    }
    // Decodes into a zeroed record, which `check` looks at before it is
    // released.
    template <class F> static bool dec(const bytes &in, F check) {
        T v{};
        bool ok = decode_with(fn, in, &v);
        if (ok) check(v);
        // Runs after a failed decode too, to release whatever was read before the failure. That
        // relies on v starting zeroed, so that pointers not reached are null.
        free_with(fn, &v);
        return ok;
    }
    static bool dec(const bytes &in) {
        return dec(in, [](T &) {});
    }
};

using value_c = coder<vob_value_t, xdr_vob_value_t>;
using attype_c = coder<vob_attype_vinfo_t, xdr_vob_attype_vinfo_t>;
using ckout_c = coder<vob_ckout_info_t, xdr_vob_ckout_info_t>;
using lock_c = coder<vob_lock_info_t, xdr_vob_lock_info_t>;
using eacl_c = coder<vob_eacl_info_t, xdr_vob_eacl_info_t>;
using sel_c = coder<vob_oid_selection_t, xdr_vob_oid_selection_t>;
using user_c = coder<vob_user_info_t, xdr_vob_user_info_t>;
using cr_info_c = coder<vob_cr_info_t, xdr_vob_cr_info_t>;
using oplog_c = coder<vob_oplog_rec_t, xdr_vob_oplog_rec_t>;
using replica2_c = coder<vob_replica_info_v2_t, xdr_vob_replica_info_v2_t>;

TEST(TbsVobXdr, OpaqueValueTravelsOneUnitPerByte) {
    uint8_t data[] = {0xAA, 0xBB, 0xCC};
    vob_value_t v{};
    v.vtype = VOB_VTYPE_OPAQUE;
    v.u.opaque = {3, data};
    bytes b = value_c::enc(v);
    // The type takes 4 bytes; the other 20 are the count, the array's own count and three
    // elements, because each data byte fills a whole 4-byte unit.
    ASSERT_EQ(b.size(), 4u + 20u);
    EXPECT_EQ(hex(b), "00000005" "00000003" "00000003" "000000AA" "000000BB" "000000CC");
    EXPECT_TRUE(value_c::dec(b, [](vob_value_t &back) {
        ASSERT_EQ(back.u.opaque.count, 3u);
        EXPECT_EQ(back.u.opaque.bytes[2], 0xCC);
    }));
}

TEST(TbsVobXdr, ValueTypesWithoutAnArmFailBothWays) {
    for (int32_t type : {0, 6, -1}) {
        vob_value_t v{};
        v.vtype = type;
        EXPECT_TRUE(value_c::fails_to_encode(v)) << type;
        EXPECT_FALSE(value_c::dec(units().u(uint32_t(type)).n(4).b)) << type;
    }
    // The arms alone of a configuration-record reference likewise.
    vob_cr_ref_u u{};
    ks_xdr_t x;
    char buf[64];
    xdrmem_create(&x, buf, sizeof buf, XDR_ENCODE);
    // This call succeeds on the same stream, so the next one fails because of tag 3 and not for
    // want of buffer space.
    EXPECT_TRUE(xdr_vob_cr_ref_u(&x, VOB_CR_REF_OID, &u));
    EXPECT_FALSE(xdr_vob_cr_ref_u(&x, 3, &u));
}

TEST(TbsVobXdr, AttributeTypeSendsItsCountFirst) {
    vob_value_t values[2] = {};
    values[0].vtype = values[1].vtype = VOB_VTYPE_INTEGER;
    values[0].u.integer = 7;
    values[1].u.integer = -7;
    vob_attype_vinfo_t a{};
    a.vtype = VOB_VTYPE_INTEGER;
    a.values = values;
    a.count = 2;
    bytes b = attype_c::enc(a);
    // count, type, three absent values with their booleans, the array.
    EXPECT_EQ(hex(b), hex(units().u(2).u(1).u(0).u(0).u(0).u(0).u(0).u(2).u(1).u(7).u(1).u(0xFFFFFFF9).b));
    EXPECT_TRUE(attype_c::dec(b, [](vob_attype_vinfo_t &back) {
        EXPECT_EQ(back.count, 2);
        EXPECT_EQ(back.values[1].u.integer, -7);
    }));
    // The leading count and the array's own must agree.
    bytes wrong = b;
    // Units are big-endian, so byte 3 is the low byte of the leading count: it drops from 2 to 1
    // while the array still says 2.
    wrong[3] = 1;
    EXPECT_FALSE(attype_c::dec(wrong));
}

// A checkout whose first inline string has n characters.
bytes checkout(size_t n) {
    units w;
    w.u(1).u(2).n(4).s(std::string(n, 'c')).s("/p").u(3).u(4).u(5).u(6);
    return w.b;
}

// With its terminator, a name of 255 characters is the longest accepted; 256 must be refused, not
// cut short. Checking dbid4 shows that the fields after both strings are still read from the right
// place.
TEST(TbsVobXdr, CheckoutNameFitsItsArray) {
    EXPECT_TRUE(ckout_c::dec(checkout(255), [](vob_ckout_info_t &c) {
        EXPECT_EQ(std::strlen(c.name), 255u);
        EXPECT_STREQ(c.pname, "/p");
        EXPECT_EQ(c.dbid4, 6u);
    }));
    EXPECT_FALSE(ckout_c::dec(checkout(256)));
}

TEST(TbsVobXdr, EmptyArraysAreTwoZeroUnitsAndNull) {
    vob_lock_info_t l{};
    l.flag = 1;
    bytes b = lock_c::enc(l);
    EXPECT_EQ(hex(b), "00000000" "00000000" "00000001");
    EXPECT_TRUE(lock_c::dec(b, [](vob_lock_info_t &back) {
        EXPECT_EQ(back.n_users, 0);
        EXPECT_EQ(back.users, nullptr);
    }));
    // A count without its elements cannot be encoded.
    l.n_users = 1;
    // n_users is 1 but users is null, so encoding has to fail before it reads an element.
    EXPECT_TRUE(lock_c::fails_to_encode(l));
}

// The count is 1, yet all four slots are filled and travel. The mtype values 10 to 13 and the
// perms 1, 2, 4 and 8 differ per slot, so a swapped or repeated slot would show.
TEST(TbsVobXdr, EffectiveAclsCarryAllFourWhateverTheCount) {
    vob_eacl_info_t e{};
    e.count = 1;
    for (int i = 0; i < 4; i++) {
        e.acls[i].mtype = 10 + i;
        tbs_sid_acl_create(&e.acls[i].acl);
        tbs_sid_acl_id_t everyone{TBS_ACL_ID_KIND_EVERYONE, nullptr, nullptr, CREDUTL_SID_NOBODY};
        tbs_sid_acl_set_entry(e.acls[i].acl, &everyone, 1u << i);
    }
    bytes b = eacl_c::enc(e);
    bytes acl0;
    ASSERT_TRUE(encode_with(as_void<tbs_sid_acl_h_t, xdr_tbs_sid_acl_h_t>, &e.acls[0].acl, &acl0));
    EXPECT_EQ(b.size(), 4 + 4 * (4 + acl0.size()));
    EXPECT_TRUE(eacl_c::dec(b, [](vob_eacl_info_t &back) {
        EXPECT_EQ(back.count, 1);
        for (int i = 0; i < 4; i++) {
            EXPECT_EQ(back.acls[i].mtype, 10 + i);
            ASSERT_EQ(tbs_sid_acl_num_entries(back.acls[i].acl), 1u) << i;
            EXPECT_EQ(back.acls[i].acl->cooked->ents[0].perms, 1u << i);
        }
    }));
    // These ACLs were created by the test and not by a decode, so it has to release them itself.
    free_with(eacl_c::fn, &e);
}

TEST(TbsVobXdr, OidSelectionHoldsAtMostTen) {
    // count goes in front and own is the array's own count, so the cases can exceed the limit (11,
    // 11) or disagree (10, 11 and 3, 2). Each oid starts with its index, hence time_low 9 in the
    // last of ten.
    auto selection = [](uint32_t count, uint32_t own) {
        units w;
        w.u(1).n(8).u(count).u(own);
        for (uint32_t i = 0; i < own && i < 12; i++) w.u(i).u(0).u(0).u(0);
        return w.b;
    };
    EXPECT_TRUE(sel_c::dec(selection(10, 10), [](vob_oid_selection_t &s) {
        EXPECT_EQ(s.n_oids, 10u);
        EXPECT_EQ(s.oids[9].time_low, 9u);
    }));
    EXPECT_FALSE(sel_c::dec(selection(11, 11)));
    EXPECT_FALSE(sel_c::dec(selection(10, 11)));
    EXPECT_FALSE(sel_c::dec(selection(3, 2)));
    vob_oid_selection_t s{};
    s.n_oids = 11;
    EXPECT_TRUE(sel_c::fails_to_encode(s));
}

size_t allocated;
void count_allocation(size_t n) { allocated += n; }

// Each row must fail on its counts: 2 against 1, 0x10000000 elements with no data behind them, and
// 0xFFFFFFFF, which is -1 as a signed count. A total still at 0 shows that no allocation was
// reported before the refusal.
TEST(TbsVobXdr, CountsAreCheckedBeforeAnythingIsAllocated) {
    struct row {
        const char *name;
        bytes in;
    } rows[] = {
        {"twin counts differ", units().null().null().u(2).u(1).u(1).null().null().b},
        {"a count beyond the bytes", units().null().null().u(0x10000000).u(0x10000000).b},
        {"a negative count", units().null().null().u(0xFFFFFFFF).u(0xFFFFFFFF).b},
    };
    ks_xdr_alloc_hook = count_allocation;
    for (const row &c : rows) {
        allocated = 0;
        EXPECT_FALSE(user_c::dec(c.in)) << c.name;
        EXPECT_EQ(allocated, 0u) << c.name;
    }
    // The hook is global, so it is cleared before other tests decode.
    ks_xdr_alloc_hook = nullptr;
}

// References n deep: a record holding a reference to a record ...
bytes nested_cr_info(int n) {
    units w;
    // Each pass writes one record up to its single reference, and the next record starts inside
    // that reference; the line after the loop ends the chain with a record that has none.
    for (int i = 0; i < n; i++) w.u(0).n(2).n(2).n(2).u(1).u(1).u(VOB_CR_REF_INFO).u(1);
    w.u(0).n(2).n(2).n(2).n(2);
    return w.b;
}

// Records nest through their references, so without a limit the input would decide the depth. 100
// levels are accepted and 1000 refused; the limit lies somewhere between.
TEST(TbsVobXdr, NestingIsBoundedSoNoInputExhaustsTheStack) {
    EXPECT_TRUE(cr_info_c::dec(nested_cr_info(100), [](vob_cr_info_t &c) {
        int depth = 0;
        for (vob_cr_info_t *p = &c; p->n_refs; p = p->refs[0].u.info) depth++;
        EXPECT_EQ(depth, 100);
    }));
    EXPECT_FALSE(cr_info_c::dec(nested_cr_info(1000)));
}

TEST(TbsVobXdr, OplogDataLengthsMustAgree) {
    vob_oplog_rec_t r{};
    char data[] = "abcde";
    r.data = data;
    r.data_len = 5;
    bytes b = oplog_c::enc(r);
    EXPECT_TRUE(oplog_c::dec(b, [](vob_oplog_rec_t &back) {
        ASSERT_EQ(back.data_len, 5u);
        EXPECT_EQ(std::memcmp(back.data, "abcde", 5), 0);
    }));
    // The length member sits after the absent event: 4 + 16 + 4 + 4 + 4 + 4.
    bytes wrong = b;
    // Offset 36 is the sum above and 3 selects the low byte, so the member says 4 while the data
    // still carries length 5.
    wrong[36 + 3] = 4;
    EXPECT_FALSE(oplog_c::dec(wrong));
}

// The pointer member travels as a presence unit, followed by the value when that unit is 1; a null
// pointer sends a single zero unit.
TEST(TbsVobXdr, ReplicaV2CarriesOneOptionalUnit) {
    uint32_t value = 0x01020304;
    vob_replica_info_v2_t r{&value};
    EXPECT_EQ(hex(replica2_c::enc(r)), "00000001" "01020304");
    vob_replica_info_v2_t none{};
    EXPECT_EQ(hex(replica2_c::enc(none)), "00000000");
    EXPECT_TRUE(replica2_c::dec(units().u(1).u(9).b, [](vob_replica_info_v2_t &back) {
        ASSERT_NE(back.value, nullptr);
        EXPECT_EQ(*back.value, 9u);
    }));
}

}  // namespace
