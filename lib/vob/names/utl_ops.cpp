// Operation names over the "vob/utl" table.
#include "lib/vob/names/utl_ops.h"

#include "lib/ks/imsg.h"
#include "lib/vob/names/utl_names.h"
#include "lib/vob/names/vob_ops.h"
#include "lib/vob/names/vob_msg_tables.h"

#include <cstring>

namespace {

// "vob/utl" index of each op code's base name (-1: none), codes 0 to 218.
constexpr int16_t kOplogBase[] = {
    281, 231, 234, 233, 271, 235, 285, 259, 236, 241, 215, 260,
    242, 244, 216, 261, 245, 247, 217, 262, 248, 282, 218, 263,
    283, 230, 219, 264, 232, 284, 246, 221, 254, 222, 255, 256,
    225, 238, 228, 229, 239, 240, 226, 227, 223, 224, 249, 250,
    257, 258, 243, 237, 252, 253, 251, 268, 303, 304, -1, -1,
    -1, -1, -1, 230, 257, -1, -1, -1, 413, -1, -1, 340,
    248, 234, 387, 268, 221, 231, 233, 393, 420, 235, 241, 244,
    247, 282, -1, 236, 242, 245, 283, -1, 367, 369, 412, 368,
    370, -1, 396, -1, 401, 405, 406, 408, 409, 410, 411, -1,
    437, 444, 477, 478, 257, 225, 526, 527, 538, 539, 548, 549,
    573, 591, -1, -1, -1, 615, 616, 626, 627, 662, 706, 707,
    708, 750, 225, 716, 717, 718, 233, 222, 231, 235, 241, 244,
    247, 282, 230, 246, 221, 251, 367, 370, 401, 406, 408, 409,
    412, 477, -1, 257, 244, 245, 779, 780, 706, 838, 844, 477,
    233, 231, 222, 225, 228, 229, 477, 225, 238, 1043, 1070, 1072,
    1086, 1087, 1049, 1048, 1067, 1071, 370, 538, 396, 1077, 1078, 1073,
    1074, 1081, 1082, 1083, 706, 1084, 1085, 1088, 1089, 1103, 1104, 1110,
    1041, 1042, 995, 996, -1, 997, 998, 999, -1, 1020, 221, 1116,
    1127, 268, 222,
};
// Ties the table to the 0 to 218 bound in utl_oplog_op_to_str; a new op code needs a row here and
// a change to both numbers.
static_assert(sizeof kOplogBase / sizeof kOplogBase[0] == 219);

constexpr int kOpModactivity = 840;
constexpr int kOplogFallback = 266;

// A version tag's format and the op codes that receive it. The first group fills all 26 slots and
// has no ending 0, so a scan must stop at the array's length.
struct tag_group {
    int16_t index;  // "%s (Vn)"
    int16_t codes[26];
};
// Codes in each group, ended by 0 (code 0 is in none).
constexpr tag_group kTagGroups[] = {
    {342, {1, 2, 3, 4, 5, 7, 8, 9, 11, 12, 13, 15, 16, 17, 19, 20, 21, 23, 24, 25, 27, 29, 31, 36, 48, 55}},
    {725, {30, 33, 54, 63, 75, 76, 77, 78, 81, 82, 83, 84, 85, 92, 94, 96, 100, 102, 103, 104, 110, 112,
           113, 116, 122}},
    {484, {64}},
    {942, {68, 98, 121, 148, 151, 157}},
    {966, {164, 167}},
    {970, {38, 39, 134, 139}},
    {1129, {170}},
};

constexpr int16_t kProcdef[] = {510, 461, 462, 463, 464, 465, 466, 467, 512, 488, 508, 509, 574, 575,
                                576, 577, 578, 579, 580, 581, 587, 583, 584, 585, 601, 602, 603};
static_assert(sizeof kProcdef / sizeof kProcdef[0] == 27);
constexpr int kProcdefFallback = 511;

const tag_group *group_of(vob_oplog_op_t op) {
    // The unused slots hold 0, so without this test code 0 would match the padding of a group.
    if (op <= 0) return nullptr;
    for (const tag_group &g : kTagGroups)
        for (int16_t c : g.codes)
            if (c == op) return &g;
    return nullptr;
}

}  // namespace

vob_op_t utl_str_to_op(const char *text) {
    if (!text) return 0;
    for (vob_op_t op = 1; op <= 134; ++op) {
        if (op == 121 || op == 122 || op >= 132) continue;
        // A kind without a short name has a negative index and is skipped before any text is
        // compared. When two kinds share a text, the lower kind wins.
        if (int index = utl__op_name_index(op); index >= 0 && utl__matches(text, index)) return op;
    }
    // The alias is tried last, so a kind whose short name equals it would take precedence.
    return utl__matches(text, kOpModactivity) ? 63 : 0;
}

const char *utl_oplog_op_to_str(vob_oplog_op_t op) {
    thread_local char buf[1024];
    if (op >= 0 && op <= 218 && kOplogBase[op] >= 0)
        utl__format(buf, sizeof buf, kOplogBase[op]);
    else
        utl__format(buf, sizeof buf, kOplogFallback, static_cast<long>(op));
    // The tag separates codes that share a base name: 48 and 64 both start from text 257, then 48
    // is wrapped by text 342 and 64 by 484.
    if (const tag_group *g = group_of(op)) {
        char base[1024];
        // The base name is both input and part of the output, so it is copied first; formatting
        // buf into itself would overlap.
        std::memcpy(base, buf, sizeof base);
        utl__format(buf, sizeof buf, g->index, static_cast<const char *>(base));
    }
    return buf;
}

const char *utl_procdef_op_to_str(vob_procdef_op_t op) {
    thread_local char buf[1024];
    if (op >= 0 && op <= 26)
        utl__format(buf, sizeof buf, kProcdef[op]);
    else
        utl__format(buf, sizeof buf, kProcdefFallback, static_cast<int>(op));
    return buf;
}

vob_procdef_op_t utl_str_to_procdef_op(const char *text) {
    if (!text) return 0;
    // Starts at 1 because 0 means no match; the text of operation 0 is printed but never parsed.
    for (vob_procdef_op_t op = 1; op <= 26; ++op)
        if (utl__matches(text, kProcdef[op])) return op;
    return 0;
}

// The mask selects bits 0 and 4 to 8 of the first word; one set bit is enough. Other words are not
// looked at, and a null vector gives 0.
int utl_is_type_op_type(const vob_opvec_t *ops) { return ops && (ops->words[0] & 0x1F1u) ? 1 : 0; }
