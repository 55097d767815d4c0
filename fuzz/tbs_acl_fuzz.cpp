// Access-control lists from outside: the XDR of every ACL type (identities,
// entries, entry lists, handles, plain ACLs, generic maps, role maps) and
// of fragments received one after another, the version-1 byte strings of
// both forms, identity and permission texts, and ACL and role-map files.
// What decodes encodes and decodes to the same; a SID ACL read from a file
// lists to a text that reads back to an equal ACL.
#include <cstring>

#include "fuzz/support/fuzz_support.h"
#include "lib/ks/stg.h"
#include "lib/tbs/tbs_acl.h"
#include "lib/tbs/tbs_acl_utl.h"
#include "lib/tbs/tbs_acl_xdr.h"

namespace {

// names_of and sample pass the length as a literal 3, so adding a name means changing both.
const tbs_acl_perm_name_t kNames[] = {{"Checkin", 0x1}, {"Checkout", 0x2}, {"Label", 0x100}};
const tbs_acl_generic_map_t kMaps[] = {{}, {0x1, 0x2, 0x4, 0x7}, {0x1, 0x00010003, 0, 0x001F01FF}};

void setup() {
    // The comma operator runs the calls left to right, the host first and then the silencing of
    // messages; the static keeps later calls from repeating them.
    static bool once = (fuzz_product_host(), fuzz_quiet_messages(), true);
    (void)once;
}

// The caller's table and map a text is read with, from one input byte.
struct names {
    const tbs_acl_perm_name_t *table;
    int count;
    const tbs_acl_generic_map_t *map;
};
// Bit 0 turns the name table on, and the bits above it pick the map modulo 3. So 3 gives kNames
// with kMaps[1], 2 gives no table with kMaps[1], and 5 gives kNames with kMaps[2]. A null table
// comes with a count of 0.
names names_of(uint8_t b) {
    return {b & 1 ? kNames : nullptr, b & 1 ? 3 : 0, &kMaps[(b >> 1) % 3]};
}

// ---- XDR ----

template <class T, auto Fn> void run_xdr(const uint8_t *d, size_t n) {
    fuzz_xdr_round_trip<T>(ks_xdrproc<Fn>, d, n);
}

// Fragments one after another from one stream, the receiver keeping its
// cursor at the entries it has, as a caller of the fragment routine does.
void run_fragments(const uint8_t *d, size_t n) {
    std::vector<char> b(d, d + n);
    ks_xdr_t x;
    xdrmem_create(&x, b.data(), uint32_t(n), XDR_DECODE);
    tbs_sid_acl_h_t acl = nullptr;
    unsigned cursor = 0;
    for (int i = 0; i < 64 && xdr_getpos(&x) < n; ++i) {
        if (!xdr_tbs_sid_acl_fragment_t(&x, &cursor, &acl)) {
            // A failed fragment must have dropped the ACL built so far and cleared the handle; the
            // free after the loop then gets null.
            FUZZ_CHECK(acl == nullptr);
            break;
        }
        // The cursor is the number of entries already received, so the next fragment is taken as a
        // continuation; with no ACL it starts over at 0.
        cursor = acl ? tbs_sid_acl_num_entries(acl) : 0;
    }
    xdr_destroy(&x);
    tbs_sid_acl_free(&acl);
}

// ---- version-1 byte strings ----

// What decodes encodes; those bytes decode and encode to the same bytes.
template <class H, tbs_status_t (*Dec)(unsigned, const char *, H *), tbs_status_t (*Enc)(H, unsigned *, char **),
          void (*Free)(H *)>
void run_v1(const uint8_t *d, size_t n) {
    // An exact-size copy on the heap lets a tool such as AddressSanitizer notice a read past the
    // end.
    std::vector<char> b(d, d + n);
    H acl = nullptr;
    // Success may come without an ACL, and an ACL may refuse to encode; neither counts as a fault.
    // Once an encoding exists, the checks become strict.
    if (Dec(unsigned(n), b.data(), &acl) == 0 && acl) {
        unsigned len = 0, len2 = 0;
        char *enc = nullptr, *enc2 = nullptr;
        if (Enc(acl, &len, &enc) == 0) {
            H back = nullptr;
            FUZZ_CHECK(Dec(len, enc, &back) == 0);
            FUZZ_CHECK(Enc(back, &len2, &enc2) == 0);
            // Lengths are compared first so that memcmp does not read past the shorter buffer.
            FUZZ_CHECK(len == len2 && std::memcmp(enc, enc2, len) == 0);
            Free(&back);
        }
        stg_free(enc);
        stg_free(enc2);
    }
    // Runs after a failed decode as well, to release anything it left in acl.
    Free(&acl);
}

// ---- texts ----

// An identity text in both forms; a plain identity prints to a text that
// reads back to the same print.
void run_id_text(const uint8_t *d, size_t n) {
    std::string text = fuzz_text(d, n);
    tbs_acl_id_t id{};
    if (tbs_acl_utl_id_from_str(text.c_str(), &id) == 0) {
        char out[512], again[512];
        if (tbs_acl_utl_id_to_str(&id, sizeof out, out) == 0) {
            tbs_acl_id_t back{};
            // The first print is allowed not to read back, and its text is not compared. If it
            // does read back, the kind must hold, and the second print is the one held to the
            // rule: it has to parse, and then print as itself again.
            if (tbs_acl_utl_id_from_str(out, &back) == 0) {
                FUZZ_CHECK(back.kind == id.kind);
                if (tbs_acl_utl_id_to_str(&back, sizeof again, again) == 0) {
                    tbs_acl_id_t third{};
                    FUZZ_CHECK(tbs_acl_utl_id_from_str(again, &third) == 0);
                    char last[512];
                    FUZZ_CHECK(tbs_acl_utl_id_to_str(&third, sizeof last, last) == 0);
                    FUZZ_CHECK(std::strcmp(again, last) == 0);
                    tbs_acl_free_id(&third);
                }
            }
            tbs_acl_free_id(&back);
        }
        // Eight bytes are too few for a longer qualified name, so this tries the short-buffer
        // path: whatever the call returns, a NUL must lie inside the buffer.
        char small[8];
        tbs_acl_utl_id_qual_to_str(&id, sizeof small, small);
        FUZZ_CHECK(std::memchr(small, 0, sizeof small) != nullptr);
    }
    tbs_acl_free_id(&id);
    tbs_sid_acl_id_t sid{};
    if (tbs_sid_acl_utl_id_from_str(text.c_str(), &sid) == 0) {
        char out[512];
        tbs_sid_acl_utl_id_to_str(&sid, sizeof out, out);
    }
    tbs_sid_acl_free_id(&sid);
}

// Input: the table byte, then the added text, a NUL and the removed text.
void run_perm_text(const uint8_t *d, size_t n) {
    if (n < 1) return;
    names nm = names_of(d[0]);
    std::string add = fuzz_text(d + 1, n - 1);
    // add.size() + 2 is at most n exactly when a NUL ended the added text. Without one, add fills
    // all n - 1 bytes and the removed text is empty. For the 20-byte seed of this case, add is 12
    // bytes long and the 6 bytes of the removed text start at d + 14.
    std::string rem = add.size() + 2 <= n ? fuzz_text(d + 2 + add.size(), n - 2 - add.size()) : "";
    tbs_acl_permission_set_t p = 0, q = 0;
    if (tbs_acl_utl_perm_set_from_str(add.c_str(), nm.table, nm.count, nm.map, &p) == 0) {
        // A set prints as names that read back to the same set.
        std::string text = tbs_acl_utl_perm_set_to_str(p, nm.table, nm.count, nm.map);
        tbs_acl_permission_set_t back = 0;
        FUZZ_CHECK(tbs_acl_utl_perm_set_from_str(text.c_str(), nm.table, nm.count, nm.map, &back) == 0);
        FUZZ_CHECK(tbs_acl_utl_perm_set_to_str(back, nm.table, nm.count, nm.map) == text);
    }
    // Reached whether or not the added text parsed, and run for its own sake: q is not compared
    // with anything.
    tbs_acl_utl_perm_set_from_combined_strings(add.c_str(), rem.c_str(), nm.table, nm.count, nm.map, &q);
}

// ---- files ----

// Input: the table byte, then the file.
void run_acl_file(const uint8_t *d, size_t n) {
    if (n < 1) return;
    names nm = names_of(d[0]);
    // Both parsers below read this one file, first as a plain ACL, then as a SID ACL. An input of
    // the table byte alone gives an empty file.
    std::string path = fuzz_write_file("acl", d + 1, n - 1);
    tbs_acl_h_t acl = nullptr;
    if (tbs_acl_utl_parse(path.c_str(), nm.table, nm.count, nm.map, &acl) == 0) {
        tbs_acl_h_t flat = nullptr;
        if (tbs_acl_get_acl(acl, &flat) == 0) tbs_acl_free_acl(&flat);
    }
    tbs_acl_free(&acl);

    tbs_sid_acl_h_t sid = nullptr;
    if (tbs_sid_acl_utl_parse(path.c_str(), nm.table, nm.count, nm.map, &sid) == 0) {
        std::string listed = fuzz_dir() + "/acl.listed";
        FILE *f = std::fopen(listed.c_str(), "w");
        if (f) {
            tbs_status_t st = tbs_sid_acl_utl_output(f, sid, nm.table, nm.count, nm.map);
            // Closing flushes the listing, which must be complete in the file before it is parsed
            // again.
            std::fclose(f);
            tbs_sid_acl_h_t back = nullptr;
            if (st == 0) {
                FUZZ_CHECK(tbs_sid_acl_utl_parse(listed.c_str(), nm.table, nm.count, nm.map, &back) == 0);
                // Asked in both directions, so a comparison whose answer depends on the order of
                // its arguments fails the check.
                FUZZ_CHECK(tbs_sid_acl_cmp_acl(&sid, &back) == 1 && tbs_sid_acl_cmp_acl(&back, &sid) == 1);
            }
            tbs_sid_acl_free(&back);
        }
    }
    tbs_sid_acl_free(&sid);
}

void run_rolemap_file(const uint8_t *d, size_t n) {
    // No table byte here, since the role-map parser takes no names or generic map; the whole input
    // is the file.
    std::string path = fuzz_write_file("rolemap", d, n);
    tbs_rolemap_acl_h_t map = nullptr;
    if (tbs_rolemap_acl_utl_parse(path.c_str(), &map) == 0) {
        FILE *f = std::fopen("/dev/null", "w");
        if (f) {
            tbs_rolemap_acl_utl_output(f, map);
            std::fclose(f);
        }
        tbs_rolemap_acl_bindings_t *stored = nullptr;
        if (tbs_rolemap_acl_get_bindings(map, &stored) == 0) tbs_rolemap_acl_bindings_free(&stored);
    }
    tbs_rolemap_acl_free(&map);
}

// ---- seeds ----

char kDomain[] = "HOST", kAlice[] = "alice", kStaff[] = "Staff", kRole[] = "builders";

tbs_sid_acl_id_t sid_id(tbs_acl_id_kind_t kind, const char *text) {
    tbs_sid_acl_id_t id{kind, nullptr, nullptr, CREDUTL_SID_NOBODY};
    credutl_str_to_sid(text, &id.sid);
    return id;
}

tbs_sid_acl_h_t sample_sid_acl() {
    tbs_sid_acl_h_t a = nullptr;
    tbs_sid_acl_create(&a);
    // The two SIDs are those fuzz_product_host gives the user alice and the group Staff.
    tbs_sid_acl_id_t ids[] = {
        sid_id(TBS_ACL_ID_KIND_USER, "NT:S-1-5-21-1-2-3-1001"),
        sid_id(TBS_ACL_ID_KIND_GROUP, "NT:S-1-5-21-1-2-3-1100"),
        {TBS_ACL_ID_KIND_EVERYONE, nullptr, nullptr, CREDUTL_SID_NOBODY},
        {TBS_ACL_ID_KIND_ROLE, nullptr, kRole, CREDUTL_SID_NOBODY},
    };
    uint32_t bits = 1;
    // bits is shifted before it is passed, so the entries get 4, 16, 64 and 256: a different
    // single bit for each, which keeps them distinguishable.
    for (tbs_sid_acl_id_t &id : ids) tbs_sid_acl_set_entry(a, &id, bits <<= 2);
    return a;
}

tbs_acl_h_t sample_acl() {
    tbs_acl_h_t a = nullptr;
    tbs_acl_create(&a);
    tbs_acl_id_t ids[] = {{TBS_ACL_ID_KIND_USER, kDomain, kAlice},
                          {TBS_ACL_ID_KIND_GROUP, kDomain, kStaff},
                          {TBS_ACL_ID_KIND_DOMAIN, kDomain, nullptr},
                          {TBS_ACL_ID_KIND_ROLE, nullptr, kRole}};
    uint32_t bits = 1;
    // Shifted by three here, so the entries get 8, 64, 512 and 4096.
    for (tbs_acl_id_t &id : ids) tbs_acl_set_entry(a, &id, bits <<= 3);
    return a;
}

tbs_rolemap_acl_h_t sample_map() {
    tbs_rolemap_acl_h_t m = nullptr;
    tbs_rolemap_acl_create(&m);
    tbs_sid_acl_id_t role{TBS_ACL_ID_KIND_ROLE, nullptr, kRole, CREDUTL_SID_NOBODY};
    tbs_sid_acl_id_t alice = sid_id(TBS_ACL_ID_KIND_USER, "NT:S-1-5-21-1-2-3-1001");
    tbs_sid_acl_id_t everyone{TBS_ACL_ID_KIND_EVERYONE, nullptr, nullptr, CREDUTL_SID_NOBODY};
    tbs_rolemap_acl_add_role_binding(m, &role, &alice);
    tbs_rolemap_acl_add_role_binding(m, &role, &everyone);
    return m;
}

// The sample objects seeds encode, made once (seeding runs once a process).
struct samples {
    tbs_sid_acl_h_t sid;
    tbs_acl_h_t plain;
    tbs_rolemap_acl_h_t map;
    tbs_acl_generic_child_map_t children;
};
const samples &sample() {
    // Nothing here frees these objects: the seed functions borrow them until the process exits.
    static const samples s = [] {
            samples v{sample_sid_acl(), sample_acl(), sample_map(), {}};
        tbs_acl_utl_get_generic_child_map(kNames, 3, &kMaps[1], &v.children);
        return v;
    }();
    return s;
}

// v is passed by value, but pointers inside it still belong to the sample; fuzz_xdr_seed does not
// free them.
template <class T, auto Fn> std::vector<fuzz_bytes> one_seed(T v) {
    return {fuzz_xdr_seed<T>(ks_xdrproc<Fn>, v)};
}

std::vector<fuzz_bytes> fragment_seeds() {
    tbs_sid_acl_h_t a = nullptr;
    tbs_sid_acl_create(&a);
    for (int i = 0; i < 60; ++i) {
        tbs_sid_acl_id_t id = sid_id(TBS_ACL_ID_KIND_USER, ("NT:S-1-5-21-1-2-3-" + std::to_string(3000 + i)).c_str());
        tbs_sid_acl_set_entry(a, &id, 1);
    }
    fuzz_bytes all;
    unsigned cursor = 0;
    do {
        fuzz_bytes one;
        ks_xdr_t x;
        xdrstg_create(&x, 64, XDR_ENCODE);
        // The encoder moves cursor on and brings it back to 0 after the last fragment; a failure
        // sets it to 0 below, so the loop ends either way. Each fragment gets its own stream, and
        // the bytes are joined end to end, the layout run_fragments reads.
        if (xdr_tbs_sid_acl_fragment_t(&x, &cursor, &a)) all.insert(all.end(), x.base, x.base + xdr_getpos(&x));
        else cursor = 0;
        xdrstg_destroy(&x);
    } while (cursor != 0);
    tbs_sid_acl_free(&a);
    return {all};
}

template <class H, tbs_status_t (*Enc)(H, unsigned *, char **)> std::vector<fuzz_bytes> v1_seeds(H acl) {
    unsigned len = 0;
    char *enc = nullptr;
    std::vector<fuzz_bytes> out;
    if (Enc(acl, &len, &enc) == 0) out.push_back(fuzz_bytes(enc, enc + len));
    stg_free(enc);
    return out;
}

// Puts the table byte in front; fuzz_case_seeds later adds the case's selector before it, so the
// finished seed starts with two control bytes.
fuzz_bytes with_byte(uint8_t b, const std::string &text) {
    fuzz_bytes out{b};
    out.insert(out.end(), text.begin(), text.end());
    return out;
}

// Position is the selector: of the 18 cases, byte 0 picks the first, and byte 18 does so again.
// Inserting, removing or reordering entries therefore changes what saved inputs mean. The seed
// functions build nothing until fuzz_seeds has them called.
const fuzz_case cases[] = {
    {"identity kind", run_xdr<tbs_acl_id_kind_t, xdr_tbs_acl_id_kind_t>,
     [] { return one_seed<tbs_acl_id_kind_t, xdr_tbs_acl_id_kind_t>(TBS_ACL_ID_KIND_ROLE); }},
    {"sid identity", run_xdr<tbs_sid_acl_id_t, xdr_tbs_sid_acl_id_t>,
     [] { return one_seed<tbs_sid_acl_id_t, xdr_tbs_sid_acl_id_t>(sample().sid->cooked->ents[0].id); }},
    {"cooked entry list", run_xdr<tbs_acl_cooked_info_t, xdr_tbs_acl_cooked_info_t>,
     [] { return one_seed<tbs_acl_cooked_info_t, xdr_tbs_acl_cooked_info_t>(*sample().sid->cooked); }},
    {"sid acl handle", run_xdr<tbs_sid_acl_h_t, xdr_tbs_sid_acl_h_t>,
     [] { return one_seed<tbs_sid_acl_h_t, xdr_tbs_sid_acl_h_t>(sample().sid); }},
    {"sid acl fragments", run_fragments, fragment_seeds},
    {"plain identity", run_xdr<tbs_acl_id_t, xdr_tbs_acl_id_t>,
     [] { return one_seed<tbs_acl_id_t, xdr_tbs_acl_id_t>({TBS_ACL_ID_KIND_USER, kDomain, kAlice}); }},
    {"plain acl", run_xdr<tbs_acl_t, xdr_tbs_acl_t>, [] {
         tbs_acl_t flat = *sample().plain;
         // Cleared in the copy alone, since other cases encode the shared sample itself.
         flat.cooked = nullptr;
         return one_seed<tbs_acl_t, xdr_tbs_acl_t>(flat);
     }},
    {"plain acl handle", run_xdr<tbs_acl_h_t, xdr_tbs_acl_h_t>,
     [] { return one_seed<tbs_acl_h_t, xdr_tbs_acl_h_t>(sample().plain); }},
    {"generic map", run_xdr<tbs_acl_generic_map_t, xdr_tbs_acl_generic_map_t>,
     [] { return one_seed<tbs_acl_generic_map_t, xdr_tbs_acl_generic_map_t>(kMaps[2]); }},
    {"generic child map", run_xdr<tbs_acl_generic_child_map_t, xdr_tbs_acl_generic_child_map_t>,
     [] { return one_seed<tbs_acl_generic_child_map_t, xdr_tbs_acl_generic_child_map_t>(sample().children); }},
    {"role map", run_xdr<tbs_rolemap_acl_h_t, xdr_tbs_rolemap_acl_h_t>,
     [] { return one_seed<tbs_rolemap_acl_h_t, xdr_tbs_rolemap_acl_h_t>(sample().map); }},
    {"role bindings", run_xdr<tbs_rolemap_acl_bindings_t, xdr_tbs_rolemap_acl_bindings_t>,
     [] { return one_seed<tbs_rolemap_acl_bindings_t, xdr_tbs_rolemap_acl_bindings_t>(*sample().map); }},
    {"version-1 plain acl", run_v1<tbs_acl_h_t, tbs_acl_decode, tbs_acl_encode, tbs_acl_free>, [] { return v1_seeds<tbs_acl_h_t, tbs_acl_encode>(sample().plain); }},
    {"version-1 sid acl", run_v1<tbs_sid_acl_h_t, tbs_sid_acl_decode, tbs_sid_acl_encode, tbs_sid_acl_free>, [] { return v1_seeds<tbs_sid_acl_h_t, tbs_sid_acl_encode>(sample().sid); }},
    {"identity text", run_id_text, [] {
         return fuzz_texts({"User:HOST\\alice", "Group:HOST/Staff", "Domain:HOST", "Role:builders/x",
                            "Everyone:", "User:NT:S-1-5-21-7-7-7-7", "Owner-User:"});
     }},
    {"permission text", run_perm_text, [] {
         // The length 19 is spelled out because the text holds a NUL: 12 bytes, the NUL and 6
         // more. Built from the bare literal, the string would stop at the NUL.
         return std::vector<fuzz_bytes>{with_byte(3, std::string("Read,Checkin\0Change", 19)),
                                        with_byte(2, "Full"), with_byte(0, "Read,Change,Execute")};
     }},
    {"acl file", run_acl_file, [] {
         return std::vector<fuzz_bytes>{
             with_byte(3, "# policy\n\nUser:HOST\\alice\tRead,Change\r\n   Everyone: Read   \n"
                          "Group:HOST\\Staff Checkin,Full\nRole:builders Label\n")};
     }},
    {"role map file", run_rolemap_file, [] {
         return fuzz_texts({"Role:dev --> User:HOST\\alice\nrole:DEV-->Group:HOST\\Staff\r\n"
                            "Role:ops --> Role:dev\n# end\n"});
     }},
};

}  // namespace

std::vector<fuzz_bytes> fuzz_seeds() {
    // Needed here too: LLVMFuzzerInitialize asks for the seeds before any input has run setup.
    setup();
    return fuzz_case_seeds(cases);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    setup();
    fuzz_dispatch(cases, data, size);
    return 0;
}
