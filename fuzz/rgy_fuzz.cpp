// The registry client's inputs: the request and reply of every registry
// procedure (what decodes encodes, decodes again and encodes to the same
// bytes and is freed), entry texts expanded into items, gathered back and
// read through an entry, attribute lists, and the region map file.
#include <cstring>

#include "fuzz/support/fuzz_support.h"
#include "lib/hubd/client/rgy.h"
#include "lib/ks/stg.h"

namespace {

// Fn is a template argument, so each instantiation is a plain function of bytes and size that fits
// the case table. T must be the record that Fn encodes and decodes.
template <class T, auto Fn> void run(const uint8_t *d, size_t n) {
    fuzz_xdr_round_trip<T>(ks_xdrproc<Fn>, d, n);
}

// An entry text: the items it expands to gather into a text that expands
// to the same items; an entry made from it answers its item queries into
// buffers of several sizes.
void run_entry_text(const uint8_t *d, size_t n) {
    std::string text = fuzz_text(d, n);
    // Zeroed because the destroy call below also runs when the expansion fails.
    rgy_items_t items{};
    if (rgy_expand_flex_entry(text.c_str(), &items) == 0) {
        FUZZ_CHECK(items.count >= 0 && items.count <= items.room);
        char *back = nullptr;
        // A gather that fails is accepted, and only a text it did produce is held to the round
        // trip. That text is owned here and goes back through stg_free.
        if (rgy_gather_flex_entry(&items, &back) == 0) {
            rgy_items_t again{};
            // The counts are compared first because the loop indexes both arrays by i.
            FUZZ_CHECK(rgy_expand_flex_entry(back, &again) == 0 && again.count == items.count);
            for (int i = 0; i < items.count; ++i)
                FUZZ_CHECK(std::strcmp(items.array[i].name, again.array[i].name) == 0 &&
                           std::strcmp(items.array[i].value, again.array[i].value) == 0);
            rgy_destroy_flex_entry(&again);
            stg_free(back);
        }
    }
    rgy_destroy_flex_entry(&items);

    rgy_dtm_t dtm{};
    // elem points at text's own buffer, so text has to stay in place while the entry is made.
    rgy_elist_elem_t elem{17, text.data()};
    tbs_status_t st = 0;
    rgy_entry_t *e = rgy_entry_from_elem("host1", &dtm, &elem, &st);
    // A refused text is a normal outcome. items is already released by now, so this return skips
    // no cleanup.
    if (!e) return;
    for (rgy_item_t item = 0; item < RGY_ITEM_COUNT; ++item) {
        const char *value = nullptr;
        rgy_getstring_from_entry_const(e, item, &value);
        for (size_t size : {size_t(1), size_t(8), size_t(1024)}) {
            // Filled with 'x' because a zeroed buffer would hide a missing NUL. Size 1 leaves room
            // for nothing but the terminator.
            std::vector<char> buf(size, 'x');
            if (rgy_getstring_from_entry(e, item, size, buf.data()) == 0)
                FUZZ_CHECK(std::memchr(buf.data(), 0, size) != nullptr);
        }
        // The uuid lookups run on every item, whatever its text. Their results are dropped, so
        // only a crash or a bad memory access counts here.
        tbs_uuid_t u;
        rgy_getuuid_from_entry(e, item, &u);
        rgy_getuuid_from_entry_fast(e, item, &u);
    }
    // The positions run from 0 to 3 whatever number of items the text gave.
    for (int pos = 0; pos < 4; ++pos) {
        char name[16], value[16];
        rgy_get_item_from_entry(e, pos, sizeof name, name, sizeof value, value);
    }
    rgy_delete_entry(&e);
    FUZZ_CHECK(e == nullptr);
}

// Input: the name looked for, a NUL, then the attribute list.
void run_attributes(const uint8_t *d, size_t n) {
    std::string name = fuzz_text(d, n);
    // For "b", a NUL and "a=1, b=2,c", n is 12 and the name takes 1 byte, so the list is the 10
    // bytes from offset 2. Without a NUL the name takes all n bytes, and the size test keeps n -
    // name.size() - 1 from wrapping.
    std::string attrs = name.size() < n ? std::string(reinterpret_cast<const char *>(d) + name.size() + 1,
                                                      n - name.size() - 1)
                                        : "";
    // Cut at the next NUL so that attrs.size() equals the length a C string reader sees, which the
    // range check below relies on.
    attrs = attrs.substr(0, attrs.find('\0'));
    char *value = nullptr;
    // Success with a null value is allowed. Otherwise value must point into attrs itself, at most
    // at its final NUL, so it is not freed.
    if (rgy_find_attrval(attrs.data(), name.c_str(), &value) == 0 && value)
        FUZZ_CHECK(value >= attrs.data() && value < attrs.data() + attrs.size() + 1);
}

void run_region_map(const uint8_t *d, size_t n) {
    std::string path = fuzz_write_file("region.map", d, n);
    // Size 5 holds "east" and its NUL exactly, and size 1 only an empty string.
    for (size_t size : {size_t(1), size_t(5), size_t(64)}) {
        std::vector<char> region(size, 'x');
        if (registry_prop_get_user_region(path.c_str(), size, region.data()) == 0)
            FUZZ_CHECK(std::memchr(region.data(), 0, size) != nullptr);
    }
}

// ---- seeds ----

char kRegion[] = "east", kItem[] = "-tag", kString[] = "/vobs/src", kText[] = "-tag=/vobs/src;-region=east;",
     kPassword[] = "secret", kHost[] = "rgyhost", kDbName[] = "vob_tag", kPattern[] = "-tag=/vobs/*;";
char *kPatterns[] = {kPattern, kPattern};
hubd_registry_entry_t kEntries[] = {{1, kText}, {2, kText}};
hubd_registry_db_info_t kInfos[] = {{1, kDbName, {}, {}, 3}};

rgy_dtm_t sample_dtm() {
    rgy_dtm_t d{};
    tbs_str_to_uuid("4a2b9c10.7de611d0.a1b2.00:01:80:c1:2e:3f", &d.uuid[0]);
    d.uuid[1] = d.uuid[0];
    return d;
}

// These overloads must stand before the template, which finds them by ordinary lookup. For a
// header or a get record they then win over the template, which would leave fields such as the
// header's numbers unset.
void sample(hubd_hdr_req_t &h) { h = {42, 7}; }
void sample(hubd_hdr_reply_t &h) { h = {7, 0}; }
void sample(hubd_registry_get_fields_t &g) { g = {RGY_DB_VOB_TAG, RGY_FORM, sample_dtm(), kRegion, 0, 10}; }
// Each test asks at compile time whether the record has the member, so one template fills every
// record type and skips what a type lacks. A new record with other field names still compiles, but
// those fields stay zero in its seeds.
template <class T> void sample(T &v) {
    if constexpr (requires { v.hdr; }) sample(v.hdr);
    if constexpr (requires { v.get; }) sample(v.get);
    if constexpr (requires { v.form; }) v.form = RGY_FORM;
    if constexpr (requires { v.dtm; }) v.dtm = sample_dtm();
    if constexpr (requires { v.item; }) v.item = kItem;
    if constexpr (requires { v.string; }) v.string = kString;
    // Only attr is tested, so a record with attr must also have value or the build fails.
    if constexpr (requires { v.attr; }) v.attr = kItem, v.value = kString;
    if constexpr (requires { v.text; }) v.text = kText;
    if constexpr (requires { v.password; }) v.password = kPassword;
    if constexpr (requires { v.host; }) v.host = kHost;
    if constexpr (requires { v.name; }) v.name = kDbName;
    if constexpr (requires { v.backup; }) v.backup = kHost;
    // Both counts must match the length of kPatterns, since an encoder may walk the array by
    // either one. The same holds for count with kEntries and kInfos below.
    if constexpr (requires { v.patterns; }) v.patterns_len = v.pattern_count = 2, v.patterns = kPatterns;
    if constexpr (requires { v.entries; }) v.count = 2, v.entries = kEntries;
    if constexpr (requires { v.infos; }) v.count = 1, v.infos = kInfos;
}

// The encodings of a sample, of the sample with a failing status, and
// for entry replies of the single-entry form.
template <class T, auto Fn> std::vector<fuzz_bytes> seeds_of() {
    T v{};
    sample(v);
    std::vector<fuzz_bytes> out{fuzz_xdr_seed<T>(ks_xdrproc<Fn>, v)};
    // entries still points at the array of two, and count 1 leaves the second out.
    if constexpr (requires { v.entries; }) {
        v.form = RGY_FORM_SINGLE;
        v.count = 1;
        out.push_back(fuzz_xdr_seed<T>(ks_xdrproc<Fn>, v));
    }
    // v is changed in place, so a reply with entries carries the single form into this seed too.
    // Such a reply gives three seeds, a reply without entries two, and a request with neither
    // member one.
    if constexpr (requires { v.hdr.status; }) {
        v.hdr.status = 1026;
        out.push_back(fuzz_xdr_seed<T>(ks_xdrproc<Fn>, v));
    }
    return out;
}

// One table row becomes two cases, and the codec's name is made by putting xdr_ before the record
// type. The number, call and lookup columns are not used.
#define RGY_CASES(n, name, req, rep, call, lookup)                                    \
    {#name " request", run<req, xdr_##req>, seeds_of<req, xdr_##req>},                \
    {#name " reply", run<rep, xdr_##rep>, seeds_of<rep, xdr_##rep>},
const fuzz_case cases[] = {
    RGY_PROC_TABLE(RGY_CASES)
    {"entry", run<hubd_registry_entry_t, xdr_hubd_registry_entry_t>,
     seeds_of<hubd_registry_entry_t, xdr_hubd_registry_entry_t>},
    {"database", run<hubd_registry_db_info_t, xdr_hubd_registry_db_info_t>,
     seeds_of<hubd_registry_db_info_t, xdr_hubd_registry_db_info_t>},
    {"entry text", run_entry_text, [] {
         return fuzz_texts({kText, "-a=1;-b=x;y;-c=;", "-view_uuid=4a2b9c10.7de611d0.a1b2.00:01:80:c1:2e:3f;",
                            "-global_path=//h/s/x;-name=a;b;-owner=DOM\\u;", ";", "-=;-x"});
     }},
    {"attributes", run_attributes, [] {
         using namespace std::string_literals;
         // The s suffix keeps the bytes after the embedded NUL, where a plain C string would end
         // at the name.
         return std::vector<fuzz_bytes>{fuzz_bytes_of("b\0a=1, b=2,c"s), fuzz_bytes_of("c\0a=1,  c ,c=3"s)};
     }},
    {"region map", run_region_map, [] {
         return fuzz_texts({"east {\n  alice\n  group:HOST\\Staff\n}\nwest { %DEFAULT% }\n"
                            "north {\n group_spaces: \"Domain Users\" # quoted\n}\n"});
     }},
};
#undef RGY_CASES

}  // namespace

// Seeds and dispatch must share this one table, so that a seed is run by the case that built it.
std::vector<fuzz_bytes> fuzz_seeds() { return fuzz_case_seeds(cases); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // The static initializer does the set-up once, before the first input is dispatched.
    static bool once = (fuzz_product_host(), fuzz_quiet_messages(), true);
    (void)once;
    fuzz_dispatch(cases, data, size);
    return 0;
}
