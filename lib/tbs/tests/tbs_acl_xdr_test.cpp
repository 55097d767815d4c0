// Wire forms of ACLs and role maps and the version-1 encodings: the bytes
// libtirpc makes of the same fields, fragments of long ACLs, and decoding
// of cut, overlong and inconsistent input.
#include "lib/tbs/tbs_acl_xdr.h"
#include "lib/tbs/tests/support/acl_env.h"
#include "lib/tbs/tests/support/tirpc_peer.h"
#include "tests/common/hex.h"

#include "lib/ks/xdr_rec.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

using namespace acl_test;
using orvo_test::bytes;

namespace {

const char kAlice[] = "NT:S-1-5-21-10-20-30-1001", kStaff[] = "NT:S-1-5-21-10-20-30-1100";

using coder = std::function<int(ks_xdr_t *)>;

// The encoding must fit 65536 bytes, or the stream runs full and the result is false. *out is
// filled even then, with the units written before the refusal, so the result has to be looked at
// first. The buffer is shared by the calls on a thread; the bytes are copied out before the next
// call can overwrite them.
bool encode(const coder &f, bytes *out) {
    static thread_local char buf[65536];
    ks_xdr_t x;
    xdrmem_create(&x, buf, sizeof buf, XDR_ENCODE);
    int ok = f(&x);
    out->assign(buf, buf + xdr_getpos(&x));
    return ok != 0;
}

// Uses EXPECT because a function that returns a value cannot use ASSERT: a refused encoding marks
// the test as failed, yet the partial bytes still go to the caller.
bytes enc(const coder &f) {
    bytes b;
    EXPECT_TRUE(encode(f, &b));
    return b;
}

// True means only that f accepted what it read. Bytes left over at the end are not noticed, so a
// test that cares about them has to compare a second encoding.
bool decode(const bytes &in, const coder &f) {
    ks_xdr_t x;
    // The stream takes a non-const pointer because it serves both directions; with XDR_DECODE the
    // input is only read.
    xdrmem_create(&x, reinterpret_cast<char *>(const_cast<uint8_t *>(in.data())),
                  static_cast<uint32_t>(in.size()), XDR_DECODE);
    return f(&x) != 0;
}

// The dot stands for zero bytes. Recipes are words separated by spaces, so an empty hex word would
// vanish and the next item would be taken for the data.
std::string hex(const bytes &b) { return b.empty() ? "." : orvo_test::to_hex(b); }

// ---- the fields as libtirpc items ----

std::string u(uint32_t v) { return "u_int " + std::to_string(v) + " "; }
// Null and empty stay apart on the wire: null is the lone length -1 (FFFFFFFF), while "" becomes
// "wrapstr .", a string of length 0.
std::string str(const char *s) {
    if (!s) return "int -1 ";
    return "wrapstr " + hex(bytes(s, s + std::strlen(s))) + " ";
}
// The length counts two bytes more than the body, so the opaque part holds length - 2 bytes. A
// length of 0 ends the SID at once: neither type nor body follows.
std::string sid(const credutl_sid_t &s) {
    if (s.length == 0) return "int 0 ";
    return "int " + std::to_string(s.length) + " int " + std::to_string(s.type) + " opaque " +
           hex(bytes(s.body, s.body + s.length - 2)) + " ";
}
// The sending rules: the domain of a Domain, the name of a Role, -1 else.
std::string sid_id(const tbs_sid_acl_id_t &id) {
    // For example role("dev") becomes its kind, "int -1" for the domain, "wrapstr 646576" for the
    // name, and then its SID.
    return "enum " + std::to_string(id.kind) + " " + str(id.kind == TBS_ACL_ID_KIND_DOMAIN ? id.domain : nullptr) +
           str(id.kind == TBS_ACL_ID_KIND_ROLE ? id.name : nullptr) + sid(id.sid);
}
// Describes at most n entries starting at from, so that one fragment can be written out alone; the
// default n takes the rest. The test is i - from < n because from + n would wrap around with n =
// ~0u.
std::string sid_ents(tbs_sid_acl_h_t a, unsigned from = 0, unsigned n = ~0u) {
    std::string r;
    for (unsigned i = from; i < tbs_sid_acl_num_entries(a) && i - from < n; i++)
        r += sid_id(a->cooked->ents[i].id) + u(a->cooked->ents[i].perms);
    return r;
}
// Unlike sid_id, this sends both strings whatever the kind is; a null one goes as -1.
std::string plain_ents(tbs_acl_h_t a) {
    std::string r;
    for (unsigned i = 0; i < tbs_acl_num_entries(a); i++)
        r += "enum " + std::to_string(a->ents[i].id.kind) + " " + str(a->ents[i].id.domain) +
             str(a->ents[i].id.name) + u(a->ents[i].perms);
    return r;
}

// One value seen from both sides: recipe is what libtirpc is asked to encode, encode is our
// routine for the same value, and the two must give identical bytes.
struct peer_case {
    std::string name, recipe;
    coder encode;
    // Decodes libtirpc's bytes and encodes the result again; null: no
    // decoding to check.
    std::function<bool(const bytes &, bytes *)> again;
};

// Our encoding of v, and libtirpc's bytes decoded and encoded again.
template <class H> peer_case value_case(std::string name, std::string recipe, H v, int (*fn)(ks_xdr_t *, H *),
                                        void (*release)(H *)) {
    // v is captured by value, but for a handle that copies only the pointer. The ACL or map behind
    // it must outlive the case. The lambda is mutable because fn wants a non-const H even when it
    // only encodes.
    return {std::move(name), std::move(recipe), [v, fn](ks_xdr_t *x) mutable { return fn(x, &v); },
            [fn, release](const bytes &in, bytes *out) {
                // Zeroed first, because release runs whether or not the decode worked and must not
                // meet a stray pointer.
                H back{};
                bool ok = decode(in, [&](ks_xdr_t *x) { return fn(x, &back); }) &&
                          encode([&](ks_xdr_t *x) { return fn(x, &back); }, out);
                release(&back);
                return ok;
            }};
}

// Gives types without a free function of their own the void(T *) shape that value_case expects.
// The stream stays zeroed: the free direction only walks the value and neither reads nor writes
// units.
template <class T, int (*Fn)(ks_xdr_t *, T *)> void xdr_release(T *v) {
    ks_xdr_t fx{};
    fx.op = XDR_FREE;
    Fn(&fx, v);
}

// Covers the sending rules: a name alone, a domain alone, and two identities that send neither.
// The permission bits differ, so swapped entries change the bytes.
sid_acl four_kinds() {
    return sid_acl{{user(kAlice), 0x1}, {role("dev"), 0x2}, {domain("CORP"), 0x4}, {everyone(), 0x8}};
}

// The recipes go to the peer in one batch and the answers are matched by index, so cases and
// recipes must keep the same order. Each answer is compared with our encoding and, where again is
// set, decoded and encoded once more to show that nothing was lost.
TEST(TbsAclXdr, BytesMatchLibtirpc) {
    sid_acl none(nullptr), empty, kinds{{user(kAlice), 0x1}, {role("dev"), 0x2}, {domain("CORP"), 0x4}, {everyone(), 0x8}};
    plain_acl p;
    p.set(plain(TBS_ACL_ID_KIND_USER, "CORP", "alice"), 0x1);
    p.set(plain(TBS_ACL_ID_KIND_EVERYONE), 0x2);
    rolemap m;
    m.bind("dev", user(kAlice));
    m.bind("dev", group(kStaff));
    m.bind("ops", role("dev"));
    // Typed null handles, since value_case deduces H from its argument and a bare nullptr would
    // not match the routine's H.
    tbs_rolemap_acl_h_t no_map = nullptr;
    tbs_acl_h_t no_plain = nullptr;

    std::vector<peer_case> cases;
    // Mind the sense of the flag: in a SID ACL handle 1 means that there is no ACL and 0 that one
    // follows. Role maps and plain ACLs below use 1 for present.
    cases.push_back(value_case("no ACL", "bool 1", none.h, xdr_tbs_sid_acl_h_t, tbs_sid_acl_free));
    cases.push_back(value_case("empty ACL", "bool 0 " + u(0), empty.h, xdr_tbs_sid_acl_h_t, tbs_sid_acl_free));
    cases.push_back(value_case("every sending rule", "bool 0 " + u(4) + sid_ents(kinds.h), kinds.h,
                                xdr_tbs_sid_acl_h_t, tbs_sid_acl_free));
    // Present flag, then the number of bindings twice; each binding repeats its identity count in
    // the same way. The recipe walks the map's own bindings, so it follows whatever order the map
    // keeps them in.
    std::string map_recipe = "bool 1 " + u(2) + u(2);
    for (unsigned b = 0; b < m.h->count; b++) {
        const tbs_rolemap_acl_role_binding_t &bd = m.h->bindings[b];
        map_recipe += sid_id(bd.role) + u(bd.count) + u(bd.count);
        for (unsigned k = 0; k < bd.count; k++) map_recipe += sid_id(bd.ids[k]);
    }
    cases.push_back(value_case("role map", map_recipe, m.h, xdr_tbs_rolemap_acl_h_t, tbs_rolemap_acl_free));
    cases.push_back(value_case("no role map", "bool 0", no_map, xdr_tbs_rolemap_acl_h_t, tbs_rolemap_acl_free));
    // The closing "bool 0" is the flag of the cooked cache, which follows the entries.
    cases.push_back(value_case("plain ACL", "bool 1 " + u(2) + u(2) + plain_ents(p.h) + "bool 0", p.h,
                                xdr_tbs_acl_h_t, tbs_acl_free));
    cases.push_back(value_case("no plain ACL", "bool 0", no_plain, xdr_tbs_acl_h_t, tbs_acl_free));
    tbs_acl_generic_map_t gm{0x1, 0x3, 0, 0x001F01FF};
    cases.push_back(value_case("generic map", u(1) + u(3) + u(0) + u(0x001F01FF), gm, xdr_tbs_acl_generic_map_t,
                               xdr_release<tbs_acl_generic_map_t, xdr_tbs_acl_generic_map_t>));
    // These strings live on the stack and cm only points at them. That works because the release
    // function is applied to the decoded copy and not to cm itself.
    char read_name[] = "Read", checkin[] = "Checkin";
    char *read_names[] = {checkin};
    tbs_acl_generic_child_map_t cm{};
    cm.read = {read_name, 1, read_names};
    // A zeroed member of the map: null name, value 0, and a list of no names. Three of these
    // follow read.
    std::string absent = "int -1 int 0 " + u(0);
    cases.push_back(value_case("generic child map", str("Read") + "int 1 " + u(1) + str("Checkin") + absent + absent + absent,
                               cm, xdr_tbs_acl_generic_child_map_t,
                               xdr_release<tbs_acl_generic_child_map_t, xdr_tbs_acl_generic_child_map_t>));
    // The version-1 encodings, written out as opaque bytes.
    auto encoding = [](tbs_status_t (*fn)(tbs_acl_t *, unsigned *, char **), tbs_acl_t *h) -> coder {
        // Turns an encoder that returns a buffer into a coder: the finished bytes are copied into
        // the stream as opaque data. XDR output is a multiple of four bytes long, so xdr_opaque
        // adds no padding that would spoil the comparison.
        return [fn, h](ks_xdr_t *x) {
            unsigned len = 0;
            char *buf = nullptr;
            if (fn(h, &len, &buf)) return 0;
            int ok = xdr_opaque(x, buf, len);
            stg_free(buf);
            return ok;
        };
    };
    // Both start with version 1 but differ after it. The plain form goes straight to its twin
    // counts and has no cache flag at the end, while the SID form has a flag of 1 before its count
    // although an ACL is present, the reverse of the handle form above.
    cases.push_back({"plain encoding", u(1) + u(2) + u(2) + plain_ents(p.h), encoding(tbs_acl_encode, p.h), nullptr});
    cases.push_back(
        {"SID encoding", u(1) + "bool 1 " + u(4) + sid_ents(kinds.h), encoding(tbs_sid_acl_encode, kinds.h), nullptr});

    std::vector<std::string> recipes;
    for (const peer_case &c : cases) recipes.push_back(c.recipe);
    std::vector<std::string> peer = tbs_tirpc_peer_encode(TBS_TIRPC_PEER, recipes);
    // Has to be fatal: the loop indexes peer[k], and a peer that did not run leaves fewer answers
    // than cases.
    ASSERT_EQ(peer.size(), cases.size()) << "the libtirpc peer " << TBS_TIRPC_PEER << " did not run";
    for (size_t k = 0; k < cases.size(); k++) {
        SCOPED_TRACE(cases[k].name);
        ASSERT_NE(peer[k], "FAIL") << cases[k].recipe;
        EXPECT_EQ(hex(enc(cases[k].encode)), peer[k]);
        if (cases[k].again) {
            bytes again;
            EXPECT_TRUE(cases[k].again(orvo_test::from_hex(peer[k]), &again));
            EXPECT_EQ(hex(again), peer[k]);
        }
    }
}

TEST(TbsAclXdr, HandlesDecodeToWhatWasSent) {
    sid_acl a = four_kinds();
    bytes b = enc([&](ks_xdr_t *x) { return xdr_tbs_sid_acl_h_t(x, &a.h); });
    tbs_sid_acl_h_t back = reinterpret_cast<tbs_sid_acl_h_t>(&b);  // decoding ignores what was there
    ASSERT_TRUE(decode(b, [&](ks_xdr_t *x) { return xdr_tbs_sid_acl_h_t(x, &back); }));
    // Asked in both directions, so that a comparison which only found one list contained in the
    // other would not pass.
    EXPECT_EQ(tbs_sid_acl_cmp_acl(&a.h, &back), 1);
    EXPECT_EQ(tbs_sid_acl_cmp_acl(&back, &a.h), 1);
    EXPECT_STREQ(back->cooked->ents[1].id.name, "dev");
    EXPECT_STREQ(back->cooked->ents[2].id.domain, "CORP");
    EXPECT_EQ(back->cooked->ents[0].id.domain, nullptr);  // -1 on the wire
    ks_xdr_t fx{};
    fx.op = XDR_FREE;
    // The free direction works on the handle itself: it releases the decoded list and sets the
    // handle to null.
    ASSERT_TRUE(xdr_tbs_sid_acl_h_t(&fx, &back));
    EXPECT_EQ(back, nullptr);
}

// 120 entries travel as 50, 50 and 20. The sender passes the same cursor each time; the routine
// moves it to the start of the next fragment and back to 0 after the last, hence 50, 100, 0.
TEST(TbsAclXdr, LongAclsTravelInFragmentsOfFifty) {
    sid_acl a;
    for (int i = 0; i < 120; i++) {
        std::string s = "NT:S-1-5-21-10-20-30-" + std::to_string(2000 + i);
        tbs_sid_acl_id_t id = user(s.c_str());
        // The permissions run from 1 to 120, so an entry that was lost, repeated or moved shows up
        // in the bytes.
        ASSERT_EQ(tbs_sid_acl_set_entry(a.h, &id, 1 + i), 0);
    }
    std::vector<bytes> frags;
    std::vector<std::string> recipes;
    unsigned cursor = 0;
    for (unsigned want : {50u, 100u, 0u}) {
        // Saved before the call, because encoding moves the cursor and the recipe needs the place
        // where this fragment began.
        unsigned from = cursor;
        frags.push_back(enc([&](ks_xdr_t *x) { return xdr_tbs_sid_acl_fragment_t(x, &cursor, &a.h); }));
        EXPECT_EQ(cursor, want);
        unsigned n = from == 100 ? 20 : 50;
        // Each fragment repeats the total of 120 next to its own count, which is how a receiver
        // can tell when entries exceed what was announced.
        recipes.push_back("bool 0 " + u(n) + u(120) + sid_ents(a.h, from, n));
    }
    std::vector<std::string> peer = tbs_tirpc_peer_encode(TBS_TIRPC_PEER, recipes);
    ASSERT_EQ(peer.size(), 3u) << "the libtirpc peer " << TBS_TIRPC_PEER << " did not run";
    for (size_t i = 0; i < 3; i++) EXPECT_EQ(hex(frags[i]), peer[i]) << i;
    // Beyond the count: refused.
    unsigned beyond = 121;
    bytes nothing;
    EXPECT_FALSE(encode([&](ks_xdr_t *x) { return xdr_tbs_sid_acl_fragment_t(x, &beyond, &a.h); }, &nothing));

    // The receiver starts with 0 and keeps the cursor at what it has.
    tbs_sid_acl_h_t back = nullptr;
    unsigned have = 0;
    for (const bytes &f : frags) {
        ASSERT_TRUE(decode(f, [&](ks_xdr_t *x) { return xdr_tbs_sid_acl_fragment_t(x, &have, &back); }));
        // Taken from the list itself after each fragment: 50, 100, then 120.
        have = tbs_sid_acl_num_entries(back);
    }
    ASSERT_EQ(have, 120u);
    EXPECT_EQ(tbs_sid_acl_cmp_acl(&a.h, &back), 1);
    // A first fragment again restarts the caller's list.
    have = 0;
    ASSERT_TRUE(decode(frags[0], [&](ks_xdr_t *x) { return xdr_tbs_sid_acl_fragment_t(x, &have, &back); }));
    // back held 120 entries before this call. Cursor 0 replaces them, where appending would have
    // given 170.
    EXPECT_EQ(tbs_sid_acl_num_entries(back), 50u);
    // Appending more than the total claims fails and frees the caller's list.
    have = 50;
    ASSERT_TRUE(decode(frags[1], [&](ks_xdr_t *x) { return xdr_tbs_sid_acl_fragment_t(x, &have, &back); }));
    have = 100;
    ASSERT_TRUE(decode(frags[2], [&](ks_xdr_t *x) { return xdr_tbs_sid_acl_fragment_t(x, &have, &back); }));
    // The cursor still says 100, and 100 + 20 would fit the total of 120. The list already holds
    // 120 entries, though, and 140 would not fit, so the cursor alone cannot decide this.
    EXPECT_FALSE(decode(frags[2], [&](ks_xdr_t *x) { return xdr_tbs_sid_acl_fragment_t(x, &have, &back); }));
    EXPECT_EQ(back, nullptr);
}

TEST(TbsAclXdr, BadFragmentsAreRefused) {
    sid_acl one{{everyone(), 1}};
    // A complete entry of kind 4: null domain, null name, a SID whose length of 2 covers no body
    // bytes, and permission 1.
    std::string ent = "enum 4 int -1 int -1 int 2 int 0 u_int 1 ";
    // A cursor above 0 asks to append to the caller's list, here a copy of one entry. With one
    // entry held and one sent, a total of 2 is accepted and a total of 1 refused; with no list at
    // all, cursor 1 has nothing to append to.
    struct row {
        const char *what;
        std::string recipe;
        unsigned cursor;
        bool caller_handle;
        bool ok;
        unsigned count;  // entries after a good decode
    } rows[] = {
        {"more than fifty", "bool 0 " + u(51) + u(60), 0, false, false, 0},
        {"more than the total", "bool 0 " + u(2) + u(1) + ent + ent, 0, false, false, 0},
        {"appending to nothing", "bool 0 " + u(1) + u(2) + ent, 1, false, false, 0},
        {"appending past the total", "bool 0 " + u(1) + u(1) + ent, 1, true, false, 0},
        {"appending", "bool 0 " + u(1) + u(2) + ent, 1, true, true, 2},
        {"no ACL frees the caller's", "bool 1", 1, true, true, 0},
        {"a count the bytes cannot hold", "bool 0 " + u(50) + u(0x7FFFFFFF) + ent, 0, false, false, 0},
    };
    std::vector<std::string> recipes;
    for (const row &r : rows) recipes.push_back(r.recipe);
    std::vector<std::string> peer = tbs_tirpc_peer_encode(TBS_TIRPC_PEER, recipes);
    ASSERT_EQ(peer.size(), std::size(rows));
    for (size_t i = 0; i < std::size(rows); i++) {
        const row &r = rows[i];
        SCOPED_TRACE(r.what);
        tbs_sid_acl_h_t h = nullptr;
        // A fresh copy for each row, since the decoder may free or extend the list it is given and
        // one is needed again.
        if (r.caller_handle) tbs_sid_acl_copy(one.h, &h);
        unsigned cursor = r.cursor;
        bool ok = decode(orvo_test::from_hex(peer[i]),
                         [&](ks_xdr_t *x) { return xdr_tbs_sid_acl_fragment_t(x, &cursor, &h); });
        EXPECT_EQ(ok, r.ok);
        // A good decode with count 0 is the row that sends no ACL. It must leave the handle null,
        // just as the refused rows do.
        if (ok && r.count) {
            EXPECT_EQ(tbs_sid_acl_num_entries(h), r.count);
        } else {
            EXPECT_EQ(h, nullptr);
        }
        tbs_sid_acl_free(&h);
    }
    // A fragment cut before its first unit is refused the same way: the
    // caller's list is freed and nulled.
    for (size_t cut : {0, 2}) {
        SCOPED_TRACE(cut);
        tbs_sid_acl_h_t h = nullptr;
        tbs_sid_acl_copy(one.h, &h);
        unsigned cursor = 1;
        EXPECT_FALSE(decode(bytes(cut, 0), [&](ks_xdr_t *x) { return xdr_tbs_sid_acl_fragment_t(x, &cursor, &h); }));
        EXPECT_EQ(h, nullptr);
        tbs_sid_acl_free(&h);
    }
}

// Every decoder refuses cut input and counts the bytes cannot hold, and
// leaves nothing behind (the sanitizer run checks the leaks).
TEST(TbsAclXdr, CutAndOverlongInputIsRefused) {
    sid_acl a = four_kinds();
    rolemap m;
    m.bind("dev", user(kAlice));
    m.bind("dev", role("ops"));
    plain_acl p;
    p.set(plain(TBS_ACL_ID_KIND_USER, "CORP", "alice"), 0x1);
    struct row {
        const char *what;
        bytes whole;
        coder dec;
    };
    // The decoders below write into these three handles by reference. They have to be null again
    // before the next decode, which is why the good decode is followed by freeing all three.
    tbs_sid_acl_h_t sh = nullptr;
    tbs_rolemap_acl_h_t mh = nullptr;
    tbs_acl_h_t ph = nullptr;
    std::vector<row> rows = {
        {"SID ACL", enc([&](ks_xdr_t *x) { return xdr_tbs_sid_acl_h_t(x, &a.h); }),
         [&](ks_xdr_t *x) { return xdr_tbs_sid_acl_h_t(x, &sh); }},
        {"role map", enc([&](ks_xdr_t *x) { return xdr_tbs_rolemap_acl_h_t(x, &m.h); }),
         [&](ks_xdr_t *x) { return xdr_tbs_rolemap_acl_h_t(x, &mh); }},
        {"plain ACL", enc([&](ks_xdr_t *x) { return xdr_tbs_acl_h_t(x, &p.h); }),
         [&](ks_xdr_t *x) { return xdr_tbs_acl_h_t(x, &ph); }},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        ASSERT_TRUE(decode(r.whole, r.dec));
        tbs_sid_acl_free(&sh), tbs_rolemap_acl_free(&mh), tbs_acl_free(&ph);
        // Tries each proper prefix, from no bytes to one byte short, including cuts in the middle
        // of a unit.
        for (size_t n = 0; n < r.whole.size(); n++) {
            EXPECT_FALSE(decode(bytes(r.whole.begin(), r.whole.begin() + n), r.dec)) << n;
            // A decoder that fails after building some entries must release them and null its
            // handle. Only one of the three is in use per row; the others are null anyway.
            EXPECT_TRUE(!sh && !mh && !ph) << n;
        }
    }
    // Written as raw units: flag 0 for an ACL that is present, entry count, kind, domain, name,
    // SID. The long domain claims 0x7FFFFFF0 bytes with four there; the SID length 0x23 is 35; and
    // FFFFFFFE is -2, whereas only -1 stands for a null string.
    struct claim {
        const char *what;
        const char *hex;
    } claims[] = {
        {"2^31 entries", "00000000 80000000 00000004"},
        {"all-ones entries", "00000000 FFFFFFFF"},
        {"a long domain", "00000000 00000001 00000003 7FFFFFF0 41414141"},
        {"a SID of 35 bytes", "00000000 00000001 00000001 FFFFFFFF FFFFFFFF 00000023 00000003"},
        {"a negative string length", "00000000 00000001 00000003 FFFFFFFE"},
    };
    for (const claim &c : claims) {
        SCOPED_TRACE(c.what);
        // rows[0] is the SID ACL decoder, so sh is the handle to look at.
        EXPECT_FALSE(decode(orvo_test::from_hex(c.hex), rows[0].dec));
        EXPECT_EQ(sh, nullptr);
    }
}

// A record stream cannot tell what is left of its record: a huge count is
// not taken at its word there either.
TEST(TbsAclXdr, HugeCountsOnARecordStream) {
    // The transport beneath the record stream: it hands out the bytes in order and keeps its place
    // in at.
    struct feed {
        bytes data;
        size_t at = 0;
        static int read(void *h, char *buf, int len) {
            auto *f = static_cast<feed *>(h);
            // Reports an error once the bytes are used up, so a decoder that believes the count
            // ends with a failed read instead of waiting for more.
            if (f->at >= f->data.size()) return -1;
            size_t n = std::min(static_cast<size_t>(len), f->data.size() - f->at);
            std::memcpy(buf, f->data.data() + f->at, n);
            f->at += n;
            return static_cast<int>(n);
        }
        // Claims to have written everything. The stream must be given a writer, although this test
        // only decodes.
        static int write(void *, const char *, int len) { return len; }
    };
    // A fragment header without the last-fragment bit, then the handle.
    feed f{orvo_test::from_hex("00000014 00000000 80000000 00000004 FFFFFFFF FFFFFFFF")};
    ks_xdr_t x;
    ASSERT_EQ(ks_xdrrec_create(&x, 100, 100, &f, feed::read, feed::write), 1);
    // Creating the record stream takes no direction, so it has to be set before the first item is
    // read.
    x.op = XDR_DECODE;
    tbs_sid_acl_h_t h = nullptr;
    EXPECT_FALSE(xdr_tbs_sid_acl_h_t(&x, &h));
    EXPECT_EQ(h, nullptr);
    xdr_destroy(&x);
}

TEST(TbsAclXdr, DecodedRoleMapsAreCheckedLikeAnyInput) {
    tbs_sid_acl_id_t dev = role("dev"), empty_role = role("empty"), alice = user(kAlice);
    // Writes the identity count twice, always equal. The row with unequal identity counts
    // therefore has to spell out its binding by hand.
    auto binding = [](const tbs_sid_acl_id_t &r, std::vector<tbs_sid_acl_id_t> ids) {
        std::string s = sid_id(r) + u(static_cast<uint32_t>(ids.size())) + u(static_cast<uint32_t>(ids.size()));
        for (const auto &i : ids) s += sid_id(i);
        return s;
    };
    // The first row sends two bindings and keeps one, since a binding without identities is
    // dropped rather than refused. The others are refused: a user in the role's place, a role that
    // contains itself, and twin counts of 2 and 1.
    struct row {
        const char *what;
        std::string recipe;
        bool ok;
        unsigned bindings;
    } rows[] = {
        {"a binding without identities goes",
         "bool 1 " + u(2) + u(2) + binding(empty_role, {}) + binding(dev, {alice}), true, 1},
        {"a role that is no role", "bool 1 " + u(1) + u(1) + binding(alice, {dev}), false, 0},
        {"a role bound into itself", "bool 1 " + u(1) + u(1) + binding(dev, {dev}), false, 0},
        {"counts that disagree", "bool 1 " + u(2) + u(1) + binding(dev, {alice}), false, 0},
        {"identity counts that disagree",
         "bool 1 " + u(1) + u(1) + sid_id(dev) + u(2) + u(1) + sid_id(alice), false, 0},
    };
    std::vector<std::string> recipes;
    for (const row &r : rows) recipes.push_back(r.recipe);
    std::vector<std::string> peer = tbs_tirpc_peer_encode(TBS_TIRPC_PEER, recipes);
    ASSERT_EQ(peer.size(), std::size(rows));
    for (size_t i = 0; i < std::size(rows); i++) {
        SCOPED_TRACE(rows[i].what);
        tbs_rolemap_acl_h_t m = nullptr;
        capture c;
        EXPECT_EQ(decode(orvo_test::from_hex(peer[i]), [&](ks_xdr_t *x) { return xdr_tbs_rolemap_acl_h_t(x, &m); }),
                  rows[i].ok);
        // Refused rows expect 0 bindings from whatever the decode left in m.
        EXPECT_EQ(tbs_rolemap_acl_num_role_bindings(m), rows[i].bindings);
        tbs_rolemap_acl_free(&m);
    }
}

TEST(TbsAclXdr, ThePlainCacheNeverTravels) {
    plain_acl p;
    p.set(plain(TBS_ACL_ID_KIND_EVERYONE), 0x1);
    p.h->cooked = nullptr;
    sid_acl cache{{everyone(), 0x1}};
    // Lends the SID ACL's content to the plain ACL as its cache. The cooked pointer of cache is
    // null until the swap at the end.
    std::swap(p.h->cooked, cache.h->cooked);
    bytes b = enc([&](ks_xdr_t *x) { return xdr_tbs_acl_h_t(x, &p.h); });
    // The last unit is the cache flag. It is 0 although a cache is attached at this moment.
    EXPECT_EQ(hex(bytes(b.end() - 4, b.end())), "00000000");
    // A cache that arrives anyway is dropped.
    bytes with_cache(b.begin(), b.end() - 4);
    // Builds what our encoder does not send, flag 1 and the cache after it, to take the place of
    // the four bytes just cut off.
    bytes tail = enc([&](ks_xdr_t *x) {
        int32_t one = 1;
        return xdr_bool(x, &one) && xdr_tbs_acl_cooked_info_t(x, p.h->cooked);
    });
    with_cache.insert(with_cache.end(), tail.begin(), tail.end());
    tbs_acl_h_t back = nullptr;
    ASSERT_TRUE(decode(with_cache, [&](ks_xdr_t *x) { return xdr_tbs_acl_h_t(x, &back); }));
    EXPECT_EQ(back->cooked, nullptr);
    EXPECT_EQ(tbs_acl_num_entries(back), 1u);
    tbs_acl_free(&back);
    // Returns the borrowed content, so that each of the two ACLs releases only what it owns.
    std::swap(p.h->cooked, cache.h->cooked);
}

TEST(TbsAclEncode, VersionOneRoundTripsAndRefusals) {
    sid_acl a = four_kinds();
    unsigned len = 0;
    char *buf = nullptr;
    ASSERT_EQ(tbs_sid_acl_encode(a.h, &len, &buf), 0);
    tbs_sid_acl_h_t back = nullptr;
    ASSERT_EQ(tbs_sid_acl_decode(len, buf, &back), 0);
    EXPECT_EQ(tbs_sid_acl_cmp_acl(&a.h, &back), 1);
    tbs_sid_acl_free(&back);
    // Another version, cut bytes, a claim the bytes cannot hold.
    std::string version_two(buf, len);
    // The first unit is the version, high byte first, so byte 3 holds its value.
    version_two[3] = 2;
    // offset is where reading stops. A wrong version is noticed after its unit, at 4. With one
    // byte missing the last unit cannot be read, so the position stays at its start, len - 4. The
    // huge count is refused after three units, at 12.
    struct row {
        const char *what;
        std::string bytes;
        int offset;
    } rows[] = {
        {"version 2", version_two, 4},
        {"cut", std::string(buf, len - 1), static_cast<int>(len - 4)},
        {"2^31 entries", std::string("\0\0\0\1\0\0\0\1\x80\0\0\0", 12), 12},
        {"nothing", "", 0},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        capture c;
        EXPECT_EQ(tbs_sid_acl_decode(static_cast<unsigned>(r.bytes.size()), r.bytes.data(), &back), 1001);
        EXPECT_EQ(back, nullptr);
        EXPECT_TRUE(c.has("tbs_sid_acl_decode: Problem decoding (possibly corrupt) ACL at or around byte offset " +
                          std::to_string(r.offset) + "\n"))
            << c.err;
    }
    stg_free(buf);

    plain_acl p;
    p.set(plain(TBS_ACL_ID_KIND_USER, "CORP", "alice"), 0x1);
    ASSERT_EQ(tbs_acl_encode(p.h, &len, &buf), 0);
    tbs_acl_h_t pb = nullptr;
    ASSERT_EQ(tbs_acl_decode(len, buf, &pb), 0);
    EXPECT_EQ(tbs_acl_cmp_acl(&p.h, &pb), 1);
    tbs_acl_free(&pb);
    buf[len - 1] = 0;  // the set becomes empty: the copy refuses it
    {
        capture c;
        // The bytes are still well formed, so this is not the 1001 of corrupt input: decoding gets
        // through and the entry itself is refused.
        EXPECT_EQ(tbs_acl_decode(len, buf, &pb), 1072);
        EXPECT_EQ(pb, nullptr);
        EXPECT_TRUE(c.has("Empty permission set.\n"));
    }
    buf[3] = 2;
    {
        capture c;
        // The permission set is still empty from the step above. Getting 1001 and not 1072 shows
        // that the version is checked first.
        EXPECT_EQ(tbs_acl_decode(len, buf, &pb), 1001);
        EXPECT_TRUE(c.has("tbs_acl_decode: Problem decoding (possibly corrupt) ACL at or around byte offset 4\n"));
    }
    stg_free(buf);
}

TEST(TbsAclEncode, EntriesTooLongForTheBufferGive1062) {
    std::string name(900, 'r');
    sid_acl a;
    tbs_sid_acl_id_t r = role(name.c_str());
    ASSERT_EQ(tbs_sid_acl_set_entry(a.h, &r, 1), 0);
    unsigned len = 7;
    // Starts as a pointer that was never allocated, so the null check after the refusal proves
    // that the encoder cleared it.
    char *buf = reinterpret_cast<char *>(&len);
    capture c;
    EXPECT_EQ(tbs_sid_acl_encode(a.h, &len, &buf), 1062);
    EXPECT_EQ(buf, nullptr);
    EXPECT_TRUE(c.has("Operation \"tbs_acl\" failed: ")) << c.err;
    plain_acl p;
    p.set(plain(TBS_ACL_ID_KIND_USER, "CORP", name.c_str()), 1);
    EXPECT_EQ(tbs_acl_encode(p.h, &len, &buf), 1062);
    // Names that fit encode.
    std::string fits(400, 'r');
    tbs_sid_acl_id_t f = role(fits.c_str());
    sid_acl b;
    ASSERT_EQ(tbs_sid_acl_set_entry(b.h, &f, 1), 0);
    ASSERT_EQ(tbs_sid_acl_encode(b.h, &len, &buf), 0);
    stg_free(buf);
}

}  // namespace
