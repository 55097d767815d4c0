// Name tables of the process model over the "vob/utl" table.
#include "lib/vob/names/utl_procmodel.h"

#include "lib/ks/imsg.h"
#include "lib/vob/names/utl_names.h"
#include "lib/vob/names/vob_msg_tables.h"

#include <cstring>
#include <string>
#include <unordered_map>

namespace {

// "vob/utl" index of each property's text, properties 0 to 99.
constexpr int16_t kProperties[] = {
    421, 769, 832, 554, 422, 423, 973, 424, 425, 932, 426, 545,
    994, 770, 967, 767, 768, 835, 836, 934, 759, 935, 978, 837,
    762, 830, 831, 438, 728, 729, 758, 486, 439, 964, 760, 765,
    440, 774, 931, 963, 1118, 936, 757, 771, 781, 730, 441, 677,
    952, 953, 761, 954, 741, 427, 933, 968, 731, 1117, 775, 428,
    962, 429, 430, 431, 937, 938, 969, 1119, 732, 974, 546, 432,
    764, 939, 763, 772, 839, 734, 733, 742, 743, 1120, 735, 433,
    756, 1107, 434, 736, 737, 435, 738, 739, 715, 977, 776, 555,
    744, 547, 766, 740,
};
// Ties the table to the bound of 100 used by both the printer and the parse table; a new property
// needs all of them changed.
static_assert(sizeof kProperties / sizeof kProperties[0] == 100);
constexpr int kPropertyFallback = 436;

constexpr int16_t kStatuses[] = {489, 490, 491, 492, 493, 494, 495, 496, 497, 498, 499,
                                 500, 501, 502, 503, 504, 505, 550, 551, 552, 628};
static_assert(sizeof kStatuses / sizeof kStatuses[0] == 21);
constexpr int kStatusFallback = 553;

// Condition-item formats of kinds 0 to 7 (kind 8 and unknown kinds apart).
constexpr int16_t kItemFormats[] = {561, 617, 468, 469, 557, 558, 559, 560};
constexpr int kItemInvoked = 632, kItemMisc = 631, kItemUnknown = 562;
constexpr int kPvarNone = 487;

struct text_value {
    int16_t index;
    int32_t value;
};
constexpr text_value kActionTypes[] = {{452, 1}, {453, 2}, {454, 3}};
constexpr text_value kExecTypes[] = {{450, 2}, {451, 1}};
// The "null" row must stay first, because utl_str_to_mtype_class skips it by position. Printing
// compares whole values, so a combination such as 3 matches no row and takes the fallback.
constexpr text_value kClasses[] = {{630, 0}, {455, 1}, {456, 2}, {457, 4},
                                   {458, 16}, {459, 32}, {460, 64}};
constexpr int kClassFallback = 629;

// The parse starts at row first, which lets a table carry leading rows that are only printed.
template <size_t N>
int32_t parse(const char *text, const text_value (&candidates)[N], size_t first = 0) {
    if (!text) return 0;
    for (size_t i = first; i < N; ++i)
        if (utl__matches(text, candidates[i].index)) return candidates[i].value;
    return 0;
}

}  // namespace

const char *utl_property_to_str(vob_property_t prop) {
    thread_local char buf[256];
    if (prop >= 0 && prop < 100)
        utl__format(buf, sizeof buf, kProperties[prop]);
    else
        utl__format(buf, sizeof buf, kPropertyFallback, static_cast<long>(prop));
    return buf;
}

vob_property_t utl_str_to_property(const char *text) {
    // Built once from the texts of the first call's catalogue.
    static const std::unordered_map<std::string, vob_property_t> table = [] {
        // C++ runs this initializer once even when threads race to the first call. It runs before
        // the null test, so a null text builds the table too.
        std::unordered_map<std::string, vob_property_t> t(100);
        // Each text is copied into a key before the next print reuses the buffer, and the calling
        // thread's last utl_property_to_str result is overwritten. emplace keeps an existing key,
        // so of two properties with one text the lower wins. Property 0 is left out because 0
        // means no match.
        for (vob_property_t p = 1; p < 100; ++p) t.emplace(utl_property_to_str(p), p);
        return t;
    }();
    if (!text) return 0;
    auto it = table.find(text);
    return it == table.end() ? 0 : it->second;
}

const char *utl_process_strerror(vob_process_app_status_t status) {
    thread_local char buf[1024];
    if (status >= 0 && status <= 20)
        utl__format(buf, sizeof buf, kStatuses[status]);
    else
        utl__format(buf, sizeof buf, kStatusFallback, static_cast<int>(status));
    return buf;
}

const char *utl_item_sel_to_str(const vob_procdef_cond_item_t *item) {
    thread_local char buf[1024];
    if (!item) {
        utl__format(buf, sizeof buf, kItemUnknown);
        return buf;
    }
    // A null text becomes empty, so neither the formats nor strcmp below receive a null pointer.
    const char *text = item->text ? item->text : "";
    switch (item->kind) {
    case 0:
        utl__format(buf, sizeof buf, kItemFormats[0]);
        break;
    case 1:
        // The meta-type is shown by its selector kind's name. That name sits in another
        // conversion's buffer, so it does not overlap buf.
        utl__format(buf, sizeof buf, kItemFormats[1],
                    utl_objsel_kind_to_str(utl_mtype_to_objsel_kind(item->mtype)), text);
        break;
    case 2: case 3: case 4: case 5: case 6: case 7:
        // The kind is the index: 2 takes format 468 and 7 takes 560. The case list keeps it inside
        // the table.
        utl__format(buf, sizeof buf, kItemFormats[item->kind], text);
        break;
    case 8:
        // This keyword is compared as a fixed literal, not through the catalogue, and gets a
        // format without argument; another text is inserted into 631.
        if (std::strcmp(text, "invoked_by_process") == 0)
            utl__format(buf, sizeof buf, kItemInvoked);
        else
            utl__format(buf, sizeof buf, kItemMisc, text);
        break;
    default:
        utl__format(buf, sizeof buf, kItemUnknown);
    }
    return buf;
}

vob_procdef_pvar_type_t utl_str_to_pvar_type(const char *text, vob_mtype_t *mtype) {
    vob_mtype_t m = 0;
    vob_procdef_pvar_type_t type = 0;
    // Type 1 is the "none" text, 2 an object kind and 0 no match. "None" is tested first, so it
    // wins over an object kind with the same text.
    if (text && utl__matches(text, kPvarNone)) {
        type = 1;
    } else if (vob_objsel_kind_t kind = utl_str_to_objsel_kind(text)) {
        m = utl_objsel_kind_to_mtype(kind);
        // A selector kind that maps to no meta-type is rejected as 0, so type 2 comes only with a
        // nonzero meta-type.
        type = m != 0 ? 2 : 0;
    }
    // Written on failure too, so the caller's old value never survives; it is 0 unless the type is
    // 2.
    if (mtype) *mtype = m;
    return type;
}

vob_procdef_action_type_t utl_str_to_procdef_action_type(const char *text) {
    return parse(text, kActionTypes);
}

vob_procdef_exec_type_t utl_str_to_procdef_exec_type(const char *text) {
    return parse(text, kExecTypes);
}

const char *utl_mtype_class_to_str(vob_mtype_class_t cls) {
    thread_local char buf[1024];
    for (const text_value &c : kClasses) {
        if (static_cast<vob_mtype_class_t>(c.value) == cls) {
            utl__format(buf, sizeof buf, c.index);
            return buf;
        }
    }
    // Reached when no row equals cls; the fallback shows the number.
    utl__format(buf, sizeof buf, kClassFallback, static_cast<int>(cls));
    return buf;
}

// "null" (the first row) is printed, never parsed.
vob_mtype_class_t utl_str_to_mtype_class(const char *text) { return parse(text, kClasses, 1); }
