// Wire types of the basic types: fixed byte fixtures, refusals, bounded
// decoding, and libtirpc's encoding of the same values as a peer.
#include "lib/tbs/tbs_xdr.h"
#include "tests/common/hex.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using bytes = std::vector<uint8_t>;

using orvo_test::from_hex;

// "." for no bytes, so that empty fields show in the peer's text.
std::string to_hex(const bytes &b) {
    std::string s = orvo_test::to_hex(b);
    return s.empty() ? "." : s;
}

// Goes through the iterators instead of c_str(), so zero bytes inside the text are kept. The
// dirent names area depends on that.
std::string str_hex(const std::string &s) { return to_hex(bytes(s.begin(), s.end())); }

// Encodes through `f`; `ok` false when the routine fails.  The buffer is
// offset by one byte when `unaligned`, so the stream offers no inline
// buffer and the unit-by-unit path runs.
struct enc_result {
    bool ok;
    // Filled up to the stream position even when the routine failed, so a test can check that a
    // refused value wrote nothing.
    bytes out;
};
// The buffer is 8-byte aligned, so adding one is sure to misalign the stream. It is static and
// reused by later calls, so the written bytes are copied out before returning, and only as many as
// xdr_getpos reports.
enc_result encode(const std::function<int(ks_xdr_t *)> &f, bool unaligned = false) {
    alignas(8) static thread_local char buf[8192 + 1];
    ks_xdr_t x;
    xdrmem_create(&x, buf + (unaligned ? 1 : 0), 8192, XDR_ENCODE);
    int r = f(&x);
    char *start = buf + (unaligned ? 1 : 0);
    return {r != 0, bytes(start, start + xdr_getpos(&x))};
}

// For values that have to encode. A failure is recorded but doesn't stop the test, and the caller
// then gets whatever was written so far.
bytes enc(const std::function<int(ks_xdr_t *)> &f) {
    enc_result r = encode(f);
    EXPECT_TRUE(r.ok);
    return r.out;
}

// Decodes `in` through `f`; true when the routine succeeds.
bool decode(const bytes &in, const std::function<int(ks_xdr_t *)> &f, bool unaligned = false) {
    // Holds at most 8192 bytes of input, and the length isn't checked here. Bytes of earlier
    // inputs stay behind the current one, so only the stream's own length, taken from `in.size()`,
    // keeps a routine from reading them.
    alignas(8) static thread_local char buf[8192 + 1];
    char *start = buf + (unaligned ? 1 : 0);
    // An empty vector may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (!in.empty()) std::memcpy(start, in.data(), in.size());
    ks_xdr_t x;
    xdrmem_create(&x, start, static_cast<uint32_t>(in.size()), XDR_DECODE);
    return f(&x) != 0;
}

// ---- libtirpc peer ---------------------------------------------------------

// Runs the peer over recipes (one item sequence each); its hex lines.
std::vector<std::string> peer_encode(const std::vector<std::string> &recipes) {
    // mkdtemp overwrites the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char dir[] = "/tmp/tbs_xdr_peerXXXXXX";
    if (!mkdtemp(dir)) return {};
    std::string in = std::string(dir) + "/in", out = std::string(dir) + "/out";
    {
        // The inner scope closes and flushes the file before the peer is started on it.
        std::ofstream f(in);
        for (const auto &r : recipes) f << r << '\n';
    }
    std::string cmd = std::string("'") + TBS_TIRPC_PEER + "' < '" + in + "' > '" + out + "'";
    std::vector<std::string> lines;
    // When the peer exits with an error the list stays empty, and the caller notices because the
    // number of lines differs from the number of recipes.
    if (std::system(cmd.c_str()) == 0) {
        std::ifstream f(out);
        for (std::string l; std::getline(f, l);) lines.push_back(l);
    }
    // Both files go first, because rmdir removes only an empty directory.
    std::remove(in.c_str());
    std::remove(out.c_str());
    rmdir(dir);
    return lines;
}

// One value seen from both sides: the recipe tells libtirpc what to encode, the closures do the
// same with our routines. `decode_reencode` only decodes, mostly into state it shares with
// `reencode`, so it has to run first.
struct peer_case {
    const char *name;
    std::string recipe;                                // libtirpc's item sequence
    std::function<int(ks_xdr_t *)> encode;             // our routine over the value
    std::function<int(ks_xdr_t *)> decode_reencode;    // decode into a fresh value...
    std::function<int(ks_xdr_t *)> reencode;           // ...and encode that again
};

// A case over a value of type T coded by `fn`.
template <class T, class Fn> peer_case scalar_case(const char *name, std::string recipe, T v, Fn fn) {
    // The two closures that use the decoded value are copied into separate std::function objects.
    // The shared pointer makes both work on the same object, which starts out zeroed.
    auto fresh = std::make_shared<T>();
    // The sample is captured by value, so it outlives the caller's variable. The lambda is mutable
    // because XDR routines take a non-const pointer in every direction.
    return {name, std::move(recipe), [v, fn](ks_xdr_t *x) mutable { return fn(x, &v); },
            [fresh, fn](ks_xdr_t *x) { return fn(x, fresh.get()); },
            [fresh, fn](ks_xdr_t *x) { return fn(x, fresh.get()); }};
}

// The trailing space lets items be joined with + into one recipe line.
std::string u(uint32_t v) { return "u_int " + std::to_string(v) + " "; }
std::string i(int32_t v) { return "int " + std::to_string(v) + " "; }

struct inline_str {
    std::vector<char> buf;
};

// A case for a string stored in a fixed array: `size` is the array and `max` the longest string,
// one less. `text` must not exceed `max`, so that the zero fill leaves a terminator. As an
// example, "abcde" travels as the length 5, five characters and three bytes of padding, 12 bytes
// in all.
peer_case inline_case(const char *name, uint32_t size, uint32_t max, const std::string &text,
                      int (*fn)(ks_xdr_t *, char *)) {
    auto v = std::make_shared<inline_str>(), back = std::make_shared<inline_str>();
    v->buf.assign(size, '\0');
    // Filled with non-zero characters, so a decoder that forgets the terminator yields a wrong
    // string when the array is encoded again.
    back->buf.assign(size, 'x');
    std::memcpy(v->buf.data(), text.data(), text.size());
    return {name, "str " + std::to_string(max) + " " + str_hex(text),
            [v, fn](ks_xdr_t *x) { return fn(x, v->buf.data()); },
            [back, fn](ks_xdr_t *x) { return fn(x, back->buf.data()); },
            [back, fn](ks_xdr_t *x) { return fn(x, back->buf.data()); }};
}

tbs_fstat_t sample_fstat() {
    tbs_fstat_t st{};
    // Gives each word its own value, so swapped or skipped words change the bytes: word 0 is
    // 0x11111111, word 1 is 0x22222223, word 10 is 0xBBBBBBC5.
    for (int k = 0; k < 11; ++k) st.words[k] = 0x11111111u * uint32_t(k + 1) + uint32_t(k);
    st.times[0] = {1700000000, 999999};
    // The negative second shows whether the sign survives the 32-bit unit; the next entry takes
    // the largest second that fits.
    st.times[1] = {-1, 0};
    st.times[2] = {0x7FFFFFFF, 1};
    return st;
}

// The first two words are u_long items and the other nine u_int, yet each takes one 4-byte unit.
// With three pairs of times that makes 17 units, or 68 bytes.
std::string fstat_recipe(const tbs_fstat_t &st) {
    std::string r = "u_long " + std::to_string(st.words[0]) + " u_long " +
                    std::to_string(st.words[1]) + " ";
    for (int k = 2; k < 11; ++k) r += u(st.words[k]);
    for (const auto &t : st.times)
        r += "long " + std::to_string(t.tv_sec) + " long " + std::to_string(t.tv_usec) + " ";
    return r;
}

tbs_fstat_db_t sample_fstat_db() {
    tbs_fstat_db_t st{};
    st.words[0] = 0100644;
    st.words[1] = 2;
    st.words[2] = 0xFFFFFFFF;
    st.words[3] = 7;
    // The length counts two more than the body bytes: 7 stands for five of them, while the group's
    // 2 means no body at all.
    st.owner = {7, 2, {0x00, 0x00, 0x03, 0xE8, 0x01}};  // a Unix uid 1000
    st.group = {2, 0, {}};                              // nobody
    // The halves differ, high 1 and low 2, so the order in which they travel can be seen in the
    // bytes.
    st.size = 0x100000002ull;
    st.word = 0xABCD;
    st.times[0] = {1, 2};
    st.times[1] = {3, 4};
    st.times[2] = {-5, 6};
    st.times[3] = {7, 8};
    return st;
}

// Three terminated names at offsets 0, 6 and 11, 30 bytes together. The compiler adds one more
// zero, which is why users of the array's size subtract one.
const char dirent_names[] = "alpha\0beta\0a-much-longer-name\0";

// The entries point into the caller's copy of the names area, so `names` must have that layout and
// outlive them.
std::vector<tbs_dirent_t> sample_dirents(char *names) {
    return {{10, 1, names}, {11, 2, names + 6}, {0xFFFFFFFF, 0, names + 11}};
}

// Each case is checked three ways: our encoding equals libtirpc's, our decoder accepts libtirpc's
// bytes, and what it decoded encodes to the same bytes again. All recipes go to the peer in one
// run, so line k of its output belongs to case k.
TEST(TbsXdrPeer, EncodingsMatchLibtirpc) {
    std::vector<peer_case> cases;
    // Scalars.
    cases.push_back(scalar_case("xid_t", u(0xDEADBEEF), xid_t(0xDEADBEEF), xdr_xid_t));
    cases.push_back(scalar_case("pid_t", i(-5), pid_t(-5), xdr_pid_t));
    // The address travels by its numeric value as stored, with no extra byte swap: 0x0100007F is
    // 16777343.
    cases.push_back(scalar_case("in_addr", "u_long 16777343", in_addr{0x0100007F}, xdr_in_addr));
    cases.push_back(scalar_case("notify mask", u(0x80000001), tbs_notify_delivery_mask_t(0x80000001),
                                xdr_tbs_notify_delivery_mask_t));
    cases.push_back(scalar_case("byte", "u_char 200", tbs_byte_t(200), xdr_tbs_byte_t));
    // The largest size that fits in one unit; 2^32 is refused in ScalarRefusals.
    cases.push_back(scalar_case("size_t max", u(0xFFFFFFFF), size_t(0xFFFFFFFF), xdr_size_t));
    // The value 7 has to arrive as 7. A routine that reduced it to 0 or 1, as XDR's own bool does,
    // would fail here.
    cases.push_back(scalar_case("boolean as stored", i(7), tbs_boolean_t(7), xdr_tbs_boolean_t));
    cases.push_back(scalar_case("status", i(1053), tbs_status_t(1053), xdr_tbs_status_t));
    cases.push_back(scalar_case("negative status", i(-1), tbs_status_t(-1), xdr_tbs_status_t));
    cases.push_back(scalar_case("dbid", u(0xE0000005), tbs_dbid_t(0xE0000005), xdr_tbs_dbid_t));
    cases.push_back(scalar_case("ftype", u(3), tbs_ftype_t(3), xdr_tbs_ftype_t));
    cases.push_back(scalar_case("fmode", u(0100755), tbs_fmode_t(0100755), xdr_tbs_fmode_t));
    cases.push_back(scalar_case("text mode", "enum 2", tbs_text_mode_t(2), xdr_tbs_text_mode_t));
    cases.push_back(scalar_case("mtype", "enum 11", vob_mtype_t(11), xdr_vob_mtype_t));
    cases.push_back(scalar_case("time -1", "long -1", time_t(-1), xdr_time_t));
    cases.push_back(scalar_case("time max", "long 2147483647", time_t(2147483647), xdr_time_t));
    cases.push_back(scalar_case("time min", "long -2147483648", time_t(-2147483648LL), xdr_time_t));
    cases.push_back(scalar_case("int64", i(123456), int64_t(123456), orvo_xdr_int64));
    cases.push_back(scalar_case("exit reply", i(1004), tbs_status_t(1004), xdr_server_exit_reply));
    // Strings.
    cases.push_back(inline_case("empty hostname", 64, 63, "", xdr_tbs_hostname_t));
    cases.push_back(inline_case("hostname 63", 64, 63, std::string(63, 'h'), xdr_tbs_hostname_t));
    cases.push_back(inline_case("name 255", 256, 255, std::string(255, 'n'), xdr_tbs_name_t));
    cases.push_back(inline_case("name odd", 256, 255, "abcde", xdr_tbs_name_t));
    cases.push_back(inline_case("pname 1023", 1024, 1023, std::string(1023, '/'), xdr_tbs_pname_t));
    {
        std::string text = "some text with spaces";
        // Holds a pointer slot together with the malloc'd string it may point to. The deleter
        // frees the string first and then the slot, whether the string came from strdup or from
        // the decoder.
        auto heap_str = [](char *init) {
            return std::shared_ptr<char *>(new char *(init), [](char **q) {
                std::free(*q);
                delete q;
            });
        };
        auto v = heap_str(strdup(text.c_str()));
        auto back = heap_str(nullptr);
        cases.push_back({"string_p", "wrapstr " + str_hex(text),
                         [v](ks_xdr_t *x) { return xdr_tbs_string_p_t(x, v.get()); },
                         [back](ks_xdr_t *x) {
                             // Drops the result of any earlier decode and clears the slot, so the
                             // routine starts from a null pointer and the old string isn't leaked.
                             std::free(*back);
                             *back = nullptr;
                             return xdr_tbs_string_p_t(x, back.get());
                         },
                         [back](ks_xdr_t *x) { return xdr_tbs_string_p_t(x, back.get()); }});
        cases.push_back({"string_t", "str 4294967295 " + str_hex("hello"),
                         [](ks_xdr_t *x) {
                             char s[16] = "hello";
                             return xdr_tbs_string_t(x, s, sizeof s);
                         },
                         [](ks_xdr_t *x) {
                             char s[16];
                             return xdr_tbs_string_t(x, s, sizeof s);
                         },
                         [](ks_xdr_t *x) {
                             char s[16] = "hello";
                             return xdr_tbs_string_t(x, s, sizeof s);
                         }});
    }
    // Records.
    {
        tbs_uuid_t id{0x01020304, 0x0506, 0x0708, 0x09, 0x0A, {0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10}};
        // The 16 bytes travel as four units. The two 16-bit fields share the second one with the
        // later field in the high half: 0x0708 and 0x0506 give 0x07080506. The last eight bytes
        // keep their order.
        cases.push_back(scalar_case("uuid", u(0x01020304) + u(0x07080506) + u(0x090A0B0C) +
                                                u(0x0D0E0F10),
                                    id, xdr_tbs_uuid_t));
        tbs_fstat_t st = sample_fstat();
        cases.push_back(scalar_case("fstat", fstat_recipe(st), st, xdr_tbs_fstat_t));
        tbs_fstat_db_t db = sample_fstat_db();
        std::string r;
        for (uint32_t w : db.words) r += u(w);
        // Owner and group are each a length, a type and the body as opaque bytes, which the group
        // lacks. The 64-bit size follows as its unsigned low half, 2, and then its signed high
        // half, 1.
        r += i(7) + i(2) + "opaque 000003E801 " + i(2) + i(0) + u(2) + i(1) + u(db.word);
        for (const auto &t : db.times) r += i(t.tv_sec) + i(t.tv_usec);
        cases.push_back(scalar_case("fstat_db", r, db, xdr_tbs_fstat_db_t));
        // Both buffers are shared with the closures because a dirent only points at its name, and
        // the closures run long after this block has ended. 255 characters is the longest name,
        // and 256 bytes leave room for its terminator.
        auto name = std::make_shared<std::string>(255, 'd');
        auto nbuf = std::make_shared<std::vector<char>>(256, '\0');
        cases.push_back({"dirent", u(42) + "u_long 512 str 255 " + str_hex(*name),
                         [name](ks_xdr_t *x) {
                             tbs_dirent_t d{42, 512, name->data()};
                             return xdr_tbs_dirent_t(x, &d);
                         },
                         [nbuf](ks_xdr_t *x) {
                             tbs_dirent_t d{0, 0, nbuf->data()};
                             // The numbers are compared here because the next closure encodes
                             // constants for them; only the name is carried over through `nbuf`.
                             return xdr_tbs_dirent_t(x, &d) && d.ino == 42 && d.next_off == 512;
                         },
                         [nbuf](ks_xdr_t *x) {
                             tbs_dirent_t d{42, 512, nbuf->data()};
                             return xdr_tbs_dirent_t(x, &d);
                         }});
    }
    // Arrays: the names area (counted bytes), then the entries.
    {
        // Cuts off the literal's implicit zero but keeps the one that ends the last name, leaving
        // 30 bytes.
        std::string names(dirent_names, sizeof dirent_names - 1);
        // A name pointer travels as its offset in the names area, so the three entries end in 0, 6
        // and 11.
        std::string r = "bytes " + str_hex(names) + " " + u(3) + u(10) + "u_long 1 " + u(0) +
                        u(11) + "u_long 2 " + u(6) + u(0xFFFFFFFF) + "u_long 0 " + u(11);
        // Carries the decoded names area and entries from the decoding closure to the encoding
        // one, which also releases them.
        struct state {
            std::string names;
            char *dnames = nullptr;
            uint32_t dlen = 0, dcount = 0;
            tbs_dirent_t *darr = nullptr;
        };
        auto s = std::make_shared<state>();
        s->names = names;
        cases.push_back(
            {"dirent array", r,
             [s](ks_xdr_t *x) {
                 std::vector<tbs_dirent_t> v = sample_dirents(s->names.data());
                 char *p = s->names.data();
                 uint32_t len = uint32_t(s->names.size()), n = 3;
                 tbs_dirent_t *a = v.data();
                 // The names area goes first because a decoder needs its address before it can
                 // turn the offsets in the entries into pointers.
                 return xdr_bytes(x, &p, &len, ~0u) && xdr_tbs_dirent_array(x, &a, p, &n, 16);
             },
             [s](ks_xdr_t *x) {
                 // && finishes the left call before the right one's arguments are read, so
                 // `dnames` already holds the new buffer when it is passed on. The array routine
                 // isn't told how long the names area is, hence the separate offset check at the
                 // end.
                 return xdr_bytes(x, &s->dnames, &s->dlen, ~0u) &&
                        xdr_tbs_dirent_array(x, &s->darr, s->dnames, &s->dcount, 16) &&
                        tbs_dirent_array_names_ok(s->darr, s->dcount, s->dnames, s->dlen);
             },
             [s](ks_xdr_t *x) {
                 int r = xdr_bytes(x, &s->dnames, &s->dlen, ~0u) &&
                         xdr_tbs_dirent_array(x, &s->darr, s->dnames, &s->dcount, 16);
                 // This is the last use of the decoded value, so it is released here. The free
                 // direction needs no buffer, only the operation in a zeroed stream. The entries
                 // go before the names area they point into.
                 ks_xdr_t f{};
                 f.op = XDR_FREE;
                 xdr_tbs_dirent_array(&f, &s->darr, s->dnames, &s->dcount, 16);
                 xdr_bytes(&f, &s->dnames, &s->dlen, ~0u);
                 return r;
             }});
        cases.push_back({"empty dirent array", u(0),
                         [](ks_xdr_t *x) {
                             tbs_dirent_t *a = nullptr;
                             uint32_t n = 0;
                             return xdr_tbs_dirent_array(x, &a, nullptr, &n, 16);
                         },
                         [](ks_xdr_t *x) {
                             tbs_dirent_t *a = nullptr;
                             // Starts at a wrong count, so a decoder that leaves it untouched is
                             // caught.
                             uint32_t n = 9;
                             return xdr_tbs_dirent_array(x, &a, nullptr, &n, 16) && n == 0 && !a;
                         },
                         [](ks_xdr_t *x) {
                             tbs_dirent_t *a = nullptr;
                             uint32_t n = 0;
                             return xdr_tbs_dirent_array(x, &a, nullptr, &n, 16);
                         }});
    }

    std::vector<std::string> recipes;
    for (const auto &c : cases) recipes.push_back(c.recipe);
    std::vector<std::string> peer = peer_encode(recipes);
    // Has to stop the test, since the loop below indexes `peer` by case number; a failed peer run
    // returns no lines at all.
    ASSERT_EQ(peer.size(), cases.size()) << "peer program " << TBS_TIRPC_PEER;
    for (size_t k = 0; k < cases.size(); ++k) {
        const auto &c = cases[k];
        SCOPED_TRACE(c.name);
        ASSERT_NE(peer[k], "FAIL") << c.recipe;
        EXPECT_EQ(to_hex(enc(c.encode)), peer[k]);
        // Ours decodes libtirpc's bytes back to the same value.
        bytes theirs = peer[k] == "." ? bytes{} : from_hex(peer[k]);
        EXPECT_TRUE(decode(theirs, c.decode_reencode));
        // Has to follow the decode directly above, whose result it encodes.
        EXPECT_EQ(to_hex(enc(c.reencode)), peer[k]);
    }
}

// ---- fixed fixtures ----------------------------------------------------

TEST(TbsXdr, UuidExampleBytesOnBothPaths) {
    tbs_uuid_t id{0x01020304, 0x0506, 0x0708, 0x09, 0x0A, {0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10}};
    const bytes want = from_hex("01020304 07080506 090A0B0C 0D0E0F10");
    for (bool unaligned : {false, true}) {
        SCOPED_TRACE(unaligned ? "unit by unit" : "inline");
        // The aligned stream can hand out an inline buffer and the misaligned one can't, so both
        // code paths of the routine have to produce the same 16 bytes.
        enc_result r = encode([&](ks_xdr_t *x) { return xdr_tbs_uuid_t(x, &id); }, unaligned);
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.out, want);
        // Decoded through the oid routine on purpose: an oid has to match a uuid both on the wire
        // and in its 16 bytes of memory.
        tbs_oid_t back{};
        ASSERT_TRUE(decode(want, [&](ks_xdr_t *x) { return xdr_tbs_oid_t(x, &back); }, unaligned));
        EXPECT_EQ(std::memcmp(&back, &id, 16), 0);
    }
}

TEST(TbsXdr, FstatInlineAndUnitPathsAgree) {
    tbs_fstat_t st = sample_fstat();
    enc_result a = encode([&](ks_xdr_t *x) { return xdr_tbs_fstat_t(x, &st); }, false);
    enc_result b = encode([&](ks_xdr_t *x) { return xdr_tbs_fstat_t(x, &st); }, true);
    ASSERT_TRUE(a.ok && b.ok);
    // 11 words and three pairs of times are 17 units of 4 bytes.
    EXPECT_EQ(a.out.size(), 68u);
    EXPECT_EQ(a.out, b.out);
    for (bool unaligned : {false, true}) {
        tbs_fstat_t back{};
        ASSERT_TRUE(decode(a.out, [&](ks_xdr_t *x) { return xdr_tbs_fstat_t(x, &back); }, unaligned));
        EXPECT_EQ(std::memcmp(&back, &st, sizeof st), 0);
    }
}

TEST(TbsXdr, FstatDbSizeTravelsLowUnitFirst) {
    tbs_fstat_db_t st = sample_fstat_db();
    bytes out = enc([&](ks_xdr_t *x) { return xdr_tbs_fstat_db_t(x, &st); });
    // Four words, owner (2 units + 8 padded bytes), group (2 units): size at 40.
    ASSERT_GE(out.size(), 48u);
    // The low half, 2, comes before the high half, 1. XDR's own 64-bit integers put the high half
    // first, so xdr_hyper could not read this field.
    EXPECT_EQ(bytes(out.begin() + 40, out.begin() + 48), from_hex("00000002 00000001"));
    tbs_fstat_db_t back;
    // Presets every byte to a non-zero pattern. Identity bytes that the decoder doesn't clear
    // would keep 0x5A and fail the comparisons below, which cover the unused end of each body as
    // well.
    std::memset(&back, 0x5A, sizeof back);
    ASSERT_TRUE(decode(out, [&](ks_xdr_t *x) { return xdr_tbs_fstat_db_t(x, &back); }));
    EXPECT_EQ(back.size, 0x100000002ull);
    EXPECT_EQ(std::memcmp(&back.owner, &st.owner, sizeof st.owner), 0);
    EXPECT_EQ(std::memcmp(&back.group, &st.group, sizeof st.group), 0);  // body zero-filled
    EXPECT_EQ(back.times[2].tv_sec, -5);
}

// Length 0 is an identity with neither type nor body, and 2 has a type only. 34 adds the longest
// body, 32 bytes. Length 1 can't even cover the type's share, and 35 and -1 lie outside the range.
TEST(TbsXdr, IdentityLengthOutsideTwoTo34Fails) {
    struct {
        int32_t len;
        bool ok;
    } const table[] = {{0, true}, {1, false}, {2, true}, {34, true}, {35, false}, {-1, false}};
    for (const auto &c : table) {
        SCOPED_TRACE(c.len);
        tbs_fstat_db_t st = sample_fstat_db();
        bytes out = enc([&](ks_xdr_t *x) { return xdr_tbs_fstat_db_t(x, &st); });
        // Replace the owner with {len, type 3, len - 2 bytes}, then the group.
        bytes wire(out.begin(), out.begin() + 16);
        bytes l = from_hex("00000000");
        // Writes the length in big-endian order: 34 becomes 00 00 00 22.
        for (int k = 0; k < 4; ++k) l[k] = uint8_t(uint32_t(c.len) >> (24 - 8 * k));
        wire.insert(wire.end(), l.begin(), l.end());
        if (c.len > 0) {
            bytes t = from_hex("00000003");
            wire.insert(wire.end(), t.begin(), t.end());
            // The body is padded to whole units: length 35 has 33 body bytes and sends 36. The
            // input is thus long enough even for refused lengths, and the refusal comes from the
            // length itself.
            uint32_t body = c.len >= 2 ? uint32_t(c.len - 2) : 0;
            wire.insert(wire.end(), (body + 3) / 4 * 4, 0x01);
        }
        // The sample's owner fills bytes 16 to 31: two units, then five body bytes padded to
        // eight. The group therefore starts at 32.
        wire.insert(wire.end(), out.begin() + 32, out.end());
        tbs_fstat_db_t back{};
        EXPECT_EQ(decode(wire, [&](ks_xdr_t *x) { return xdr_tbs_fstat_db_t(x, &back); }), c.ok);
        if (c.ok) {
            EXPECT_EQ(back.owner.length, uint8_t(c.len));
        }
    }
}

TEST(TbsXdr, TimeTravelsAsOneUnitOrIsRefused) {
    struct {
        int64_t t;
        const char *wire;  // null: refused
    } const table[] = {
        {-1, "FFFFFFFF"},
        {0, "00000000"},
        {2147483647, "7FFFFFFF"},
        {-2147483648LL, "80000000"},
        {2147483648LL, nullptr},       // 2^31
        {-2147483649LL, nullptr},      // below -2^31
        {INT64_MAX, nullptr},
        {0x100000000LL, nullptr},      // low word 0: must not travel as 0
    };
    for (const auto &c : table) {
        SCOPED_TRACE(c.t);
        time_t t = c.t;
        enc_result r = encode([&](ks_xdr_t *x) { return xdr_time_t(x, &t); });
        if (!c.wire) {
            EXPECT_FALSE(r.ok);
            EXPECT_TRUE(r.out.empty());  // nothing written
            // The plain 64-bit routine has to refuse the same values instead of cutting them to
            // their low word.
            int64_t v = c.t;
            EXPECT_FALSE(encode([&](ks_xdr_t *x) { return orvo_xdr_int64(x, &v); }).ok);
            continue;
        }
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.out, from_hex(c.wire));
        // A value absent from the table, so a decoder that stores nothing can't pass.
        time_t back = 12345;
        ASSERT_TRUE(decode(r.out, [&](ks_xdr_t *x) { return xdr_time_t(x, &back); }));
        EXPECT_EQ(back, c.t);  // sign-extended
    }
}

// Seconds and microseconds, one signed unit each; a short input refuses.
TEST(TbsXdr, TimevalIsTwoUnitsSecondsFirst) {
    tbs_timeval_t v{-2, 999999};
    enc_result r = encode([&](ks_xdr_t *x) { return xdr_tbs_timeval_t(x, &v); });
    ASSERT_TRUE(r.ok);
    // -2 is FFFFFFFE and 999999 is 000F423F.
    EXPECT_EQ(r.out, from_hex("FFFFFFFE000F423F"));
    tbs_timeval_t back{};
    ASSERT_TRUE(decode(r.out, [&](ks_xdr_t *x) { return xdr_tbs_timeval_t(x, &back); }));
    EXPECT_EQ(back.tv_sec, -2);
    EXPECT_EQ(back.tv_usec, 999999);
    // One unit is enough for the seconds, but the microseconds are missing.
    EXPECT_FALSE(decode(from_hex("00000001"), [&](ks_xdr_t *x) { return xdr_tbs_timeval_t(x, &back); }));
}

TEST(TbsXdr, ScalarRefusals) {
    // Its low 32 bits are zero, so a routine that merely cut the value would send 0 and report
    // success.
    size_t big = size_t(1) << 32;
    EXPECT_FALSE(encode([&](ks_xdr_t *x) { return xdr_size_t(x, &big); }).ok);
    // The exit request carries no data: it succeeds on an empty input and with no object to decode
    // into.
    EXPECT_TRUE(decode({}, [](ks_xdr_t *x) { return xdr_server_exit_req(x, nullptr); }));
}

// A byte decodes as an unsigned char does: a unit above 255 keeps its low
// byte.
TEST(TbsXdr, ByteKeepsTheLowByteOfTheUnit) {
    const struct {
        const char *wire;
        // 000001C8 is 456, whose low byte C8 is 200.
        tbs_byte_t want;
    } cases[] = {{"000000FF", 255}, {"00000100", 0}, {"000001C8", 200}, {"FFFFFFFF", 255}, {"00000000", 0}};
    for (const auto &c : cases) {
        // Both start at 7, which no row expects, so a routine that stores nothing is noticed.
        // XDR's xdr_u_char reads the same unit as the reference.
        tbs_byte_t b = 7;
        unsigned char uc = 7;
        ASSERT_TRUE(decode(from_hex(c.wire), [&](ks_xdr_t *x) { return xdr_tbs_byte_t(x, &b); })) << c.wire;
        ASSERT_TRUE(decode(from_hex(c.wire), [&](ks_xdr_t *x) { return xdr_u_char(x, &uc); })) << c.wire;
        EXPECT_EQ(b, c.want) << c.wire;
        EXPECT_EQ(b, uc) << c.wire;
    }
}

TEST(TbsXdr, InlineStringBounds) {
    // Encode: the longest string of each array travels; an array with no
    // terminator (a 256-character name) fails.
    tbs_name_t full;
    std::memset(full, 'a', sizeof full);
    EXPECT_FALSE(encode([&](ks_xdr_t *x) { return xdr_tbs_name_t(x, full); }).ok);
    full[255] = '\0';
    // 4 bytes of length, then 255 characters padded to 256.
    EXPECT_EQ(encode([&](ks_xdr_t *x) { return xdr_tbs_name_t(x, full); }).out.size(), 4u + 256);

    // Decode: one character over the bound fails without writing past it.
    struct {
        const char *what;
        uint32_t len;
        std::function<int(ks_xdr_t *, char *)> fn;
        // The size of the caller's array. The longest string that may arrive is one shorter, to
        // leave room for the terminator: a size of 8 takes 7 characters and refuses 8. A size of
        // UINT32_MAX sets no usable bound, so even one character is refused.
        uint32_t size;
        bool ok;
    } const table[] = {
        {"hostname 63", 63, xdr_tbs_hostname_t, 64, true},
        {"hostname 64", 64, xdr_tbs_hostname_t, 64, false},
        {"name 256", 256, xdr_tbs_name_t, 256, false},
        {"pname 1023", 1023, xdr_tbs_pname_t, 1024, true},
        {"pname 1024", 1024, xdr_tbs_pname_t, 1024, false},
        {"string_t fits", 7, [](ks_xdr_t *x, char *s) { return xdr_tbs_string_t(x, s, 8); }, 8, true},
        {"string_t over", 8, [](ks_xdr_t *x, char *s) { return xdr_tbs_string_t(x, s, 8); }, 8, false},
        {"string_t unknown size", 1,
         [](ks_xdr_t *x, char *s) { return xdr_tbs_string_t(x, s, UINT32_MAX); }, 8, false},
    };
    for (const auto &c : table) {
        SCOPED_TRACE(c.what);
        bytes wire = {uint8_t(c.len >> 24), uint8_t(c.len >> 16), uint8_t(c.len >> 8), uint8_t(c.len)};
        // The padding is filled with 'z' too, so a terminator in the result can only come from the
        // routine and not from the input.
        wire.insert(wire.end(), (c.len + 3) / 4 * 4, 'z');
        // Eight guard bytes follow the array. They are checked after refused strings as well as
        // accepted ones.
        std::vector<char> buf(c.size + 8, '#');
        EXPECT_EQ(decode(wire, [&](ks_xdr_t *x) { return c.fn(x, buf.data()); }), c.ok);
        for (size_t k = c.size; k < buf.size(); ++k) ASSERT_EQ(buf[k], '#');
        if (c.ok) {
            EXPECT_EQ(std::strlen(buf.data()), c.len);
        }
    }

    // Free leaves the caller's array alone.
    ks_xdr_t f{};
    // The array is part of the caller's storage, so the free direction has nothing to release and
    // must not clear it.
    f.op = XDR_FREE;
    tbs_hostname_t h = "keep";
    EXPECT_TRUE(xdr_tbs_hostname_t(&f, h));
    EXPECT_STREQ(h, "keep");
}

TEST(TbsXdr, DirentNeedsCallersBuffer) {
    // Inode 42, next offset 512, then the three characters "abc" with one byte of padding.
    bytes wire = from_hex("0000002A 00000200 00000003 61626300");
    tbs_dirent_t d{0, 0, nullptr};
    // The routine doesn't allocate a name of its own, so a null pointer is refused.
    EXPECT_FALSE(decode(wire, [&](ks_xdr_t *x) { return xdr_tbs_dirent_t(x, &d); }));
    char name[256];
    d.name = name;
    ASSERT_TRUE(decode(wire, [&](ks_xdr_t *x) { return xdr_tbs_dirent_t(x, &d); }));
    EXPECT_STREQ(name, "abc");
    ks_xdr_t f{};
    f.op = XDR_FREE;
    EXPECT_TRUE(xdr_tbs_dirent_t(&f, &d));
    // The name buffer still belongs to the caller after the free direction, so the pointer stays
    // as it was.
    EXPECT_EQ(d.name, name);
}

TEST(TbsXdr, DirentArrayCountBeyondLimitFailsBeforeAllocating) {
    char names[64] = {};
    struct {
        const char *what;
        const char *wire;
        // An entry is three units, 12 bytes. The last row claims two entries, 24 bytes, with only
        // 12 left in the stream, so it has to fail although the limit of 100 allows it.
        uint32_t limit;
    } const table[] = {
        {"one over the limit", "00000004 00000001 00000000 00000000", 3},
        {"huge count, huge limit", "FFFFFFFF 00000001 00000000 00000000", UINT32_MAX},
        {"count above what the stream holds", "00000002 00000001 00000000 00000000", 100},
    };
    for (const auto &c : table) {
        SCOPED_TRACE(c.what);
        tbs_dirent_t *arr = nullptr;
        uint32_t n = 0;
        EXPECT_FALSE(decode(from_hex(c.wire), [&](ks_xdr_t *x) {
            return xdr_tbs_dirent_array(x, &arr, names, &n, c.limit);
        }));
        // Still null, so no array was left for the caller to release.
        EXPECT_EQ(arr, nullptr);
    }
    // Encoding over the limit fails as well.
    std::vector<tbs_dirent_t> v = sample_dirents(names);
    tbs_dirent_t *a = v.data();
    uint32_t n = 3;
    EXPECT_FALSE(encode([&](ks_xdr_t *x) { return xdr_tbs_dirent_array(x, &a, names, &n, 2); }).ok);
}

TEST(TbsXdr, DirentArrayNameOffsetsAreCheckedByTheReceiver) {
    char names[sizeof dirent_names];
    std::memcpy(names, dirent_names, sizeof names);
    // 30 bytes, so 0x1D is the offset of the last name's zero byte and 0x1E is the first one
    // outside.
    const uint32_t len = sizeof dirent_names - 1;
    struct {
        const char *what;
        const char *wire;
        bool ok;
    } const table[] = {
        {"inside", "00000002 00000001 00000000 00000000 00000002 00000000 00000006", true},
        {"at the end", "00000001 00000001 00000000 0000001E", false},
        {"far outside", "00000001 00000001 00000000 7FFFFFF0", false},
        {"empty name in the last byte", "00000001 00000001 00000000 0000001D", true},
    };
    for (const auto &c : table) {
        SCOPED_TRACE(c.what);
        tbs_dirent_t *arr = nullptr;
        uint32_t n = 0;
        // Decoding succeeds even for the bad offsets, because the routine doesn't know the length
        // of the names area. A receiver has to call tbs_dirent_array_names_ok before it reads any
        // name.
        ASSERT_TRUE(decode(from_hex(c.wire), [&](ks_xdr_t *x) {
            return xdr_tbs_dirent_array(x, &arr, names, &n, 16);
        }));
        EXPECT_EQ(tbs_dirent_array_names_ok(arr, n, names, len), c.ok);
        ks_xdr_t f{};
        f.op = XDR_FREE;
        EXPECT_TRUE(xdr_tbs_dirent_array(&f, &arr, names, &n, 16));
        EXPECT_EQ(arr, nullptr);
    }
    // The last name without its zero byte is refused.
    tbs_dirent_t e{1, 0, names + 19};
    // Offset 19 lies inside the third name, whose zero byte is at 29. A length of 30 includes that
    // byte; a length of 29 leaves the name without an end.
    EXPECT_TRUE(tbs_dirent_array_names_ok(&e, 1, names, len));
    EXPECT_FALSE(tbs_dirent_array_names_ok(&e, 1, names, len - 1));
}

TEST(TbsXdr, TruncatedInputFailsCleanly) {
    tbs_fstat_db_t db = sample_fstat_db();
    tbs_fstat_t st = sample_fstat();
    tbs_uuid_t id{1, 2, 3, 4, 5, {6, 7, 8, 9, 10, 11}};
    char names[sizeof dirent_names];
    std::memcpy(names, dirent_names, sizeof names);
    std::vector<tbs_dirent_t> v = sample_dirents(names);
    struct {
        const char *what;
        bytes wire;
        std::function<int(ks_xdr_t *)> dec;
    } const table[] = {
        {"fstat_db", enc([&](ks_xdr_t *x) { return xdr_tbs_fstat_db_t(x, &db); }),
         [](ks_xdr_t *x) {
             tbs_fstat_db_t b;
             return xdr_tbs_fstat_db_t(x, &b);
         }},
        {"fstat", enc([&](ks_xdr_t *x) { return xdr_tbs_fstat_t(x, &st); }),
         [](ks_xdr_t *x) {
             tbs_fstat_t b;
             return xdr_tbs_fstat_t(x, &b);
         }},
        {"uuid", enc([&](ks_xdr_t *x) { return xdr_tbs_uuid_t(x, &id); }),
         [](ks_xdr_t *x) {
             tbs_uuid_t b;
             return xdr_tbs_uuid_t(x, &b);
         }},
        {"dirent array", enc([&](ks_xdr_t *x) {
             tbs_dirent_t *a = v.data();
             uint32_t n = 3;
             return xdr_tbs_dirent_array(x, &a, names, &n, 16);
         }),
         [&](ks_xdr_t *x) {
             tbs_dirent_t *a = nullptr;
             uint32_t n = 0;
             int r = xdr_tbs_dirent_array(x, &a, names, &n, 16);
             // Releases the array after a failed decode as well as a good one; free accepts null.
             // The names point into the test's own buffer, so nothing else needs releasing.
             std::free(a);
             return r;
         }},
    };
    for (const auto &c : table) {
        SCOPED_TRACE(c.what);
        // The whole encoding has to decode first, or the refusals below would prove nothing.
        EXPECT_TRUE(decode(c.wire, c.dec));
        // Tries each shorter length from 0 up, including cuts inside a unit, on both the inline
        // and the unit-by-unit path. An inline path has to check the full size it wants before
        // reading, and this is where a missing check would show.
        for (size_t k = 0; k < c.wire.size(); ++k)
            for (bool unaligned : {false, true})
                ASSERT_FALSE(decode(bytes(c.wire.begin(), c.wire.begin() + k), c.dec, unaligned))
                    << k;
    }
}

}  // namespace
