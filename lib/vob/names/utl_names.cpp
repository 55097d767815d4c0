// Name tables of the object model over the "vob/utl" message table.
#include "lib/vob/names/utl_names.h"

#include "lib/ks/imsg.h"
#include "lib/vob/names/vob_msg_tables.h"

#include <cstdarg>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct name_row {
    int32_t value;
    int16_t index;
};

// A table's fallback: its "vob/utl" index and whether its placeholder takes
// a long (%ld) or an int (%d).  No fallback: index -1.
struct fallback_t {
    int16_t index;
    bool long_arg;
};

constexpr fallback_t kNoFallback{-1, false};

template <size_t N>
const name_row *find_row(const name_row (&rows)[N], int32_t value) {
    for (const name_row &r : rows)
        if (r.value == value) return &r;
    return nullptr;
}

// Formats index (with the value when it is the fallback) into buf.
void format_into(char *buf, size_t size, int index, bool with_value, bool long_arg, int32_t value) {
    if (!with_value)
        utl__format(buf, size, index);
    else if (long_arg)
        utl__format(buf, size, index, static_cast<long>(value));
    else
        utl__format(buf, size, index, static_cast<int>(value));
}

template <size_t N>
const char *to_str(char *buf, size_t size, const name_row (&rows)[N], fallback_t fb, int32_t value,
                   int none_index = -1) {
    if (const name_row *r = find_row(rows, value)) {
        format_into(buf, size, r->index, false, false, 0);
    } else if (fb.index >= 0) {
        format_into(buf, size, fb.index, true, fb.long_arg, value);
    } else {
        format_into(buf, size, none_index, false, false, 0);
    }
    return buf;
}

// The first candidate, in order, whose formatted text equals text; 0 for none.
template <size_t N>
int32_t parse(const char *text, const name_row (&candidates)[N]) {
    if (!text) return 0;
    for (const name_row &c : candidates)
        if (utl__matches(text, c.index)) return c.value;
    return 0;
}

constexpr name_row kMtypes[] = {
    {0, 0},    {1, 1},    {2, 2},    {3, 7},    {4, 3},    {5, 4},    {6, 8},    {7, 5},
    {8, 6},    {9, 9},    {10, 10},  {11, 11},  {12, 12},  {13, 13},  {14, 14},  {15, 15},
    {16, 16},  {17, 17},  {18, 272}, {19, 19},  {20, 18},  {21, 42},  {22, 43},  {23, 200},
    {24, 273}, {25, 595}, {26, 678}, {27, 343}, {28, 344}, {29, 345}, {30, 346}, {31, 347},
    {32, 348}, {33, 848}, {34, 397}, {35, 847}, {36, 993}, {37, 845}, {38, 1023}, {39, 846},
    {40, 1044}, {41, 848}, {42, 1066}, {43, 982}, {44, 981},
};
constexpr fallback_t kMtypeFallback{20, true};

// Parse order and results (later candidates of a shared text never match).
constexpr name_row kMtypeParse[] = {
    {0, 0},     {1, 1},     {2, 2},     {3, 7},     {4, 3},     {5, 4},     {7, 5},     {8, 6},
    {6, 8},     {9, 9},     {10, 10},   {11, 11},   {12, 12},   {13, 13},   {14, 14},   {15, 15},
    {16, 16},   {17, 17},   {19, 19},   {21, 42},   {23, 200},  {22, 43},   {26, 678},  {20, 18},
    {18, 272},  {24, 273},  {25, 595},  {27, 343},  {28, 344},  {29, 345},  {30, 346},  {31, 347},
    {32, 348},  {33, 848},  {34, 397},  {28, 845},  {28, 846},  {28, 847},  {43, 982},  {44, 981},
    {36, 993},  {40, 1044}, {42, 1066},
};

constexpr int32_t kMtypeObjsel[] = {0,  4,  26, 28, 0,  27, 30, 33, 29, 31, 5,  32, 6,  9,  8,
                                    7,  10, 13, 12, 0,  11, 0,  0,  0,  14, 0,  0,  17, 18, 19,
                                    20, 21, 22, 23, 24, 38, 34, 35, 18, 36, 37, 39, 18, 44, 45};
static_assert(sizeof kMtypeObjsel / sizeof kMtypeObjsel[0] == 45);

// Selector kinds with a text (1, 15 and 16 print the fallback).
constexpr name_row kObjsels[] = {
    {0, 319},  {2, 320},  {3, 321},  {4, 322},  {5, 323},  {6, 324},  {7, 325},  {8, 326},
    {9, 327},  {10, 328}, {11, 329}, {12, 330}, {13, 331}, {14, 332}, {17, 350}, {18, 351},
    {19, 352}, {20, 353}, {21, 354}, {22, 355}, {23, 356}, {24, 398}, {25, 334}, {26, 563},
    {27, 564}, {28, 565}, {29, 566}, {30, 567}, {31, 568}, {32, 569}, {33, 586}, {34, 679},
    {35, 680}, {36, 681}, {37, 682}, {38, 726}, {39, 727}, {40, 719}, {41, 720}, {42, 721},
    {43, 783}, {44, 991}, {45, 992},
};
constexpr fallback_t kObjselFallback{333, true};

constexpr name_row kObjselParse[] = {
    {2, 320},  {3, 321},  {4, 322},  {5, 323},  {6, 324},  {7, 325},  {8, 326},  {9, 327},
    {10, 328}, {11, 329}, {12, 330}, {13, 331}, {14, 332}, {17, 350}, {18, 351}, {19, 352},
    {20, 353}, {21, 354}, {22, 355}, {23, 356}, {24, 398}, {25, 334}, {26, 563}, {27, 564},
    {28, 565}, {29, 566}, {30, 567}, {31, 568}, {32, 569}, {33, 586}, {34, 679}, {35, 680},
    {36, 681}, {37, 682}, {38, 726}, {39, 727}, {41, 720}, {42, 721}, {43, 783}, {40, 719},
    {44, 991}, {45, 992},
};

constexpr int32_t kObjselMtype[] = {0,  0,  0,  0,  1,  10, 12, 15, 14, 13, 16, 20, 18, 17, 24, 0,
                                    0,  27, 28, 29, 30, 31, 32, 33, 34, 0,  2,  5,  3,  8,  6,  9,
                                    11, 7,  28, 28, 28, 28, 28, 33, 0,  1,  1,  0,  43, 44};
static_assert(sizeof kObjselMtype / sizeof kObjselMtype[0] == 46);

constexpr name_row kEvkinds[] = {{0, 21}, {1, 22}, {2, 23}, {3, 24}, {5, 26},
                                 {6, 28}, {7, 29}, {8, 27}, {9, 25}};
constexpr name_row kPoolkinds[] = {{0, 31}, {1, 32}, {2, 33}, {3, 34}};
constexpr name_row kPoolnames[] = {{0, 388}, {1, 389}, {2, 390}, {3, 391}};
constexpr name_row kOccurs[] = {{0, 36}, {1, 140}, {2, 141}, {3, 142}};
constexpr name_row kGlobalness[] = {{0, 470}, {1, 472}, {2, 473}, {3, 471}};
constexpr name_row kMergetypes[] = {{0, 752}, {1, 753}, {2, 754}, {3, 975}};
constexpr name_row kTrkinds[] = {{0, 72}, {1, 73}, {2, 74}};
constexpr name_row kTractions[] = {{0, 633}, {1, 634}, {2, 635}, {3, 636},
                                   {4, 637}, {5, 657}, {6, 658}};
constexpr name_row kMasterKinds[] = {{0, 639}, {1, 640}, {2, 641}};
constexpr name_row kPreserve[] = {{1, 948}, {2, 950}, {3, 949}};
constexpr int kPreserveNone = 947;
constexpr name_row kNamegen[] = {{0, 335}, {1, 336}, {2, 337}, {3, 338}};
constexpr name_row kStgItems[] = {
    {0, 201},  {1, 202},  {2, 293},  {3, 203},  {4, 204},  {5, 205},  {6, 206},
    {7, 207},  {8, 208},  {9, 212},  {10, 213}, {11, 214}, {12, 209}, {13, 286},
    {14, 210}, {15, 296}, {16, 297}, {17, 664}, {18, 299}, {19, 556}, {20, 663},
    {21, 666}, {22, 684}, {23, 686}, {24, 685}, {25, 745}, {27, 833},
};

}  // namespace

void utl__format(char *buf, size_t size, int index, ...) {
    va_list ap;
    va_start(ap, index);
    if (imsg_vsnprintf(buf, size, _utl_vob_msg_table_adr(), index, ap) < 0) buf[0] = '\0';
    va_end(ap);
    buf[size - 1] = '\0';
}

namespace {

// The formatted parse candidates of this thread, valid for one catalogue
// generation.
struct candidate_cache {
    uint64_t generation = 0;
    std::vector<std::string> text;
    std::vector<bool> have;
    void reset(uint64_t g, size_t count) {
        generation = g;
        text.assign(count, std::string());
        have.assign(count, false);
    }
};

}  // namespace

bool utl__matches(const char *text, int index) {
    const imsg_msg_table_t *t = _utl_vob_msg_table_adr();
    if (!text || index < 0 || index >= t->count) return false;
    thread_local candidate_cache cache;
    uint64_t g = imsg_cat_generation();
    if (cache.have.empty() || g != cache.generation) cache.reset(g, t->count);
    if (!cache.have[index]) {
        char cand[256];
        utl__format(cand, sizeof cand, index);
        // Formatting may have opened the catalogue: what is kept is of the new generation.
        if (uint64_t now = imsg_cat_generation(); now != cache.generation) cache.reset(now, t->count);
        cache.text[index] = cand;
        cache.have[index] = true;
    }
    return cache.text[index] == text;
}

// A printer with its own buffer of size bytes.
#define UTL_TO_STR(fn, type, size, rows, fb)                  \
    const char *fn(type value) {                              \
        thread_local char buf[size];                          \
        return to_str(buf, sizeof buf, rows, fb, value);      \
    }

UTL_TO_STR(utl_mtype_to_str, vob_mtype_t, 1024, kMtypes, (kMtypeFallback))

vob_mtype_t utl_str_to_mtype(const char *text) { return parse(text, kMtypeParse); }

vob_objsel_kind_t utl_mtype_to_objsel_kind(vob_mtype_t mtype) {
    return mtype >= 0 && mtype < 45 ? kMtypeObjsel[mtype] : 0;
}

vob_mtype_t utl_objsel_kind_to_mtype(vob_objsel_kind_t kind) {
    return kind >= 0 && kind < 46 ? kObjselMtype[kind] : 0;
}

UTL_TO_STR(utl_objsel_kind_to_str, vob_objsel_kind_t, 1024, kObjsels, (kObjselFallback))

vob_objsel_kind_t utl_str_to_objsel_kind(const char *text) { return parse(text, kObjselParse); }

UTL_TO_STR(utl_evkind_to_str, vob_evkind_t, 1024, kEvkinds, (fallback_t{30, true}))

UTL_TO_STR(utl_poolkind_to_str, vob_poolkind_t, 1024, kPoolkinds, (fallback_t{35, true}))

UTL_TO_STR(utl_poolkind_to_name, vob_poolkind_t, 256, kPoolnames, (fallback_t{392, false}))

UTL_TO_STR(utl_occurs_to_str, vob_occurs_t, 1024, kOccurs, (fallback_t{37, true}))

UTL_TO_STR(utl_globalness_to_str, vob_globalness_t, 1024, kGlobalness, (fallback_t{474, true}))

UTL_TO_STR(utl_mergetype_to_str, vob_mergetype_t, 1024, kMergetypes, (fallback_t{755, true}))

UTL_TO_STR(utl_trkind_to_str, vob_trkind_t, 1024, kTrkinds, (fallback_t{75, true}))

UTL_TO_STR(utl_traction_kind_to_str, vob_traction_kind_t, 1024, kTractions, (fallback_t{638, true}))

UTL_TO_STR(utl_master_kind_to_str, vob_master_kind_t, 1024, kMasterKinds, (fallback_t{642, true}))

const char *utl_replica_preserve_to_str(vob_fx_preserve_t mode) {
    thread_local char buf[1024];
    return to_str(buf, sizeof buf, kPreserve, kNoFallback, mode, kPreserveNone);
}

UTL_TO_STR(utl_stg_item_to_str, vob_stg_item_t, 1024, kStgItems, (fallback_t{211, true}))

UTL_TO_STR(utl_namegen_rule_to_str, vob_namegen_rule_t, 1024, kNamegen, (fallback_t{339, true}))
