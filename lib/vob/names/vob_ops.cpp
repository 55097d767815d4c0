// Operation kinds over the "vob/utl" table.
#include "lib/vob/names/vob_ops.h"

#include "lib/vob/names/utl_names.h"
#include "lib/vob/names/vob_msg_tables.h"

#include <array>

namespace {

// Each kind's "vob/utl" index of its short and long name (-1: unassigned)
// and whether it modifies the VOB.
struct op_row {
    int16_t name;
    int16_t long_name;
    int8_t modifying;
};

constexpr op_row k_ops[VOB_OP_MAX + 1] = {
    {44, 44, 0},  // 0 **null operation kind**
    {45, 89, 0},  // 1 MODIFY_TYPE
    {46, 90, 0},  // 2 MODIFY_ELEM
    {47, 91, 0},  // 3 MODIFY_DATA
    {48, 92, 0},  // 4 MODIFY_MD
    {49, 93, 1},  // 5 mktype
    {50, 94, 1},  // 6 rmtype
    {51, 95, 0},  // 7 rntype
    {52, 96, 1},  // 8 lock
    {53, 97, 1},  // 9 unlock
    {54, 98, 1},  // 10 checkout
    {55, 99, 0},  // 11 mkelem
    {56, 100, 1},  // 12 mkbranch
    {57, 101, 1},  // 13 checkin
    {58, 102, 1},  // 14 rmelem
    {59, 103, 1},  // 15 rmbranch
    {60, 104, 1},  // 16 rmver
    {61, 105, 1},  // 17 rmname
    {62, 106, 1},  // 18 chtype
    {63, 107, 1},  // 19 mklabel
    {64, 108, 1},  // 20 mkattr
    {65, 109, 1},  // 21 mkhlink
    {66, 110, 1},  // 22 mktrigger
    {67, 111, 1},  // 23 rmlabel
    {68, 112, 1},  // 24 rmattr
    {69, 113, 1},  // 25 rmhlink
    {70, 114, 1},  // 26 rmtrigger
    {82, 115, 1},  // 27 uncheckout
    {83, 116, 1},  // 28 mkpool
    {84, 117, 1},  // 29 chpool
    {85, 118, 1},  // 30 protect
    {86, 119, 1},  // 31 rmdo
    {87, 120, 1},  // 32 lnname
    {88, 121, 0},  // 33 mkslink
    {122, 127, 0},  // 34 mkdo
    {123, 128, 1},  // 35 modtype
    {124, 129, 1},  // 36 modpool
    {180, 182, 1},  // 37 reserve
    {125, 130, 1},  // 38 rmvob
    {126, 131, 0},  // 39 rnpool
    {138, 139, 1},  // 40 rmpool
    {181, 183, 1},  // 41 unreserve
    {186, 187, 0},  // 42 reformatvob
    {185, 189, 0},  // 43 mkvob
    {287, 290, 1},  // 44 chevent
    {274, 278, 1},  // 45 mkreplica
    {276, 280, 1},  // 46 rmreplica
    {269, 270, 1},  // 47 chreplica
    {275, 279, 0},  // 48 rnreplica
    {277, 267, 1},  // 49 chmaster
    {288, 220, 0},  // 50 exportsync
    {289, 265, 0},  // 51 importsync
    {305, 306, 0},  // 52 chepoch
    {301, 302, 0},  // 53 restorereplica
    {-1, -1, 0},  // 54 unassigned
    {384, 385, 1},  // 55 rmslink
    {373, 375, 0},  // 56 guard
    {374, 376, 0},  // 57 unguard
    {357, 362, 0},  // 58 mkactivity
    {358, 363, 0},  // 59 mkstate
    {359, 364, 0},  // 60 mkrole
    {360, 365, 0},  // 61 mkuser
    {361, 366, 0},  // 62 mkcheckpoint
    {394, 395, 1},  // 63 chactivity
    {399, 400, 0},  // 64 mkdomain
    {-1, -1, 0},  // 65 unassigned
    {402, 407, 1},  // 66 rename
    {403, 404, 0},  // 67 moddomain
    {415, 414, 0},  // 68 setwork
    {442, 443, 0},  // 69 mvactivity
    {446, 447, 1},  // 70 reconstruct
    {448, 449, 0},  // 71 relocate
    {475, 476, 1},  // 72 modcheckpoint
    {528, 529, 0},  // 73 setpvar
    {532, 533, 0},  // 74 store_procdef
    {534, 536, 1},  // 75 rmactivity
    {535, 537, 1},  // 76 rmcheckpoint
    {571, 572, 0},  // 77 moduser
    {589, 590, 0},  // 78 unsetwork
    {597, 599, 0},  // 79 mkview
    {604, 605, 0},  // 80 modview
    {598, 600, 0},  // 81 rmview
    {607, 609, 0},  // 82 rmdomain
    {608, 610, 0},  // 83 rmuser
    {618, 620, 0},  // 84 rmrole
    {619, 621, 0},  // 85 rmstate
    {711, 709, 0},  // 86 raise_family_feature_level
    {712, 710, 0},  // 87 raise_replica_feature_level
    {800, 801, 0},  // 88 TQX
    {784, 792, 0},  // 89 deliver_start
    {785, 793, 0},  // 90 deliver_complete
    {786, 794, 0},  // 91 deliver_cancel
    {787, 795, 0},  // 92 rebase_start
    {788, 796, 0},  // 93 rebase_complete
    {789, 797, 0},  // 94 rebase_cancel
    {791, 799, 0},  // 95 setactivity
    {790, 798, 0},  // 96 mkstream
    {804, 817, 0},  // 97 chstream
    {805, 818, 0},  // 98 rmstream
    {802, 803, 0},  // 99 mkbl
    {806, 819, 0},  // 100 chbl
    {807, 820, 0},  // 101 rmbl
    {808, 821, 0},  // 102 mkproject
    {809, 822, 0},  // 103 chproject
    {810, 823, 0},  // 104 rmproject
    {811, 824, 0},  // 105 mkcomp
    {812, 825, 0},  // 106 rmcomp
    {813, 826, 0},  // 107 mkfolder
    {814, 827, 0},  // 108 chfolder
    {815, 828, 0},  // 109 rmfolder
    {943, 944, 0},  // 110 mkbl_complete
    {955, 929, 0},  // 111 reqmaster
    {816, 829, 0},  // 112 setactivity_none
    {1021, 1022, 0},  // 113 deliver_posted_resume
    {1045, 1046, 0},  // 114 modtimeline
    {1050, 1051, 0},  // 115 modcomp
    {1053, 1055, 0},  // 116 setstream
    {1054, 1058, 0},  // 117 unsetstream
    {1059, 1061, 0},  // 118 mktimeline
    {1060, 1062, 0},  // 119 rmtimeline
    {1024, 1097, 0},  // 120 protectvob
    {1112, 1105, 0},  // 121 mktask
    {1113, 1106, 0},  // 122 rmtask
    {983, 987, 1},  // 123 mkpolicy
    {984, 988, 1},  // 124 rmpolicy
    {985, 989, 1},  // 125 mkrolemap
    {986, 990, 1},  // 126 rmrolemap
    {1018, 1019, 1},  // 127 setrolemap
    {1031, 1033, 0},  // 128 read_name
    {1032, 1034, 0},  // 129 read_info
    {1037, 1039, 0},  // 130 modpolicy
    {1038, 1040, 0},  // 131 modrolemap
    {1091, 1093, 0},  // 132 write_info
    {1090, 1092, 0},  // 133 search_info
    {1121, 1122, 0},  // 134 getrolemap
};

constexpr int kOpFallback = 71;

const op_row *row_of(vob_op_t op) {
    if (op < 0 || op > VOB_OP_MAX || k_ops[op].name < 0) return nullptr;
    return &k_ops[op];
}

const char *format_name(char *buf, size_t size, vob_op_t op, bool long_form) {
    if (const op_row *r = row_of(op))
        utl__format(buf, size, long_form ? r->long_name : r->name);
    else
        utl__format(buf, size, kOpFallback, static_cast<long>(op));
    return buf;
}

}  // namespace

const vob_op_info_t *vob_op_info(vob_op_t op) {
    static const std::array<vob_op_info_t, VOB_OP_MAX + 1> infos = [] {
        std::array<vob_op_info_t, VOB_OP_MAX + 1> a{};
        const char *const *texts = _utl_vob_msg_table_adr()->formats;
        for (vob_op_t i = 0; i <= VOB_OP_MAX; ++i)
            if (const op_row *r = row_of(i)) a[i] = {texts[r->name], texts[r->long_name], r->modifying};
        return a;
    }();
    return row_of(op) ? &infos[op] : nullptr;
}

int vob_op_is_modifying(vob_op_t op) {
    const op_row *r = row_of(op);
    return r ? r->modifying : 0;
}

int utl__op_name_index(vob_op_t op) {
    const op_row *r = row_of(op);
    return r ? r->name : -1;
}

const char *utl_op_to_str(vob_op_t op) {
    thread_local char buf[1024];
    return format_name(buf, sizeof buf, op, false);
}

const char *utl_op_to_long_str(vob_op_t op) {
    thread_local char buf[1024];
    return format_name(buf, sizeof buf, op, true);
}
