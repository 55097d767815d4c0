// The one-line text of an event in an object's history.
#include <cstring>
#include <string>

#include "lib/ks/imsg.h"
#include "lib/vob/model/obj_ident.h"
#include "lib/vob/names/utl_names.h"
#include "lib/vob/names/vob_msg_tables.h"
#include "lib/vob/names/vob_ops.h"

namespace {

// Names the strings a template takes, in the order of its placeholders. It describes the unnamed
// template; a named one takes the object name and the kind text.
enum args { KIND, EVKIND_KINDSEL, EVKIND_KIND, OP, OP_KIND, NONE };

struct tmpl {
    int unnamed, named;  // catalogue indexes; named -1: one template
    args a;
};

bool in(int op, std::initializer_list<int> ops) {
    for (int o : ops)
        if (o == op) return true;
    return false;
}

// Both ends are included.
bool between(int op, int lo, int hi) { return op >= lo && op <= hi; }

// Picks the templates from the operation, and for a few operations also from the event or object
// kind. The grouped tests run before the switch, so a case added for an operation listed in them
// would not be reached. Operations found in neither, such as 30 or 54, take 149 with the
// operation's text.
tmpl choose(int op, int evkind, vob_mtype_t kind) {
    if (between(op, 0, 5) || between(op, 8, 13) || in(op, {27, 28, 31, 33, 34, 38}) ||
        between(op, 43, 45) || between(op, 58, 62) || in(op, {64, 79}))
        return {148, -1, EVKIND_KINDSEL};
    if (in(op, {35, 36, 47, 63, 67, 72, 77, 80, 114, 115, 130, 131})) return {175, -1, KIND};
    if (between(op, 96, 109) || in(op, {118, 119}) || between(op, 123, 126)) return {976, -1, OP};
    switch (op) {
    case 6: return {150, -1, KIND};
    case 7: case 39: case 48: case 66: return {151, -1, KIND};
    case 14: return {152, -1, KIND};
    case 15: return {153, 193, KIND};
    // Kinds 3, 6 and 8 have a wording of their own here, 179 instead of 154.
    case 16: return {kind == 3 || kind == 6 || kind == 8 ? 179 : 154, -1, KIND};
    case 17: return {155, -1, KIND};
    case 18: return {156, 190, KIND};
    case 19: return {157, 158, KIND};
    case 20: return {159, 160, KIND};
    // For event kind 1 the plain kind text is used, not the selector text that the first group
    // passes to the same template 148.
    case 21: return evkind == 1 ? tmpl{148, -1, EVKIND_KIND} : tmpl{161, 162, KIND};
    case 22: return {163, 164, KIND};
    case 23: return {165, 166, KIND};
    case 24: return {167, 168, KIND};
    case 25: return evkind == 2 ? tmpl{178, 192, KIND} : tmpl{169, 170, KIND};
    case 26: return {171, 172, KIND};
    case 29: return {173, 191, KIND};
    case 32: return {174, -1, KIND};
    case 37: return {176, -1, KIND};
    case 40: return {177, -1, KIND};
    case 41: return {184, -1, KIND};
    case 42: return {188, -1, KIND};
    case 46: return {309, -1, KIND};
    case 49: return {310, 311, KIND};
    case 50: return {312, 313, KIND};
    case 51: return {314, 315, KIND};
    case 52: return {316, -1, KIND};
    case 53: return {317, -1, KIND};
    case 55: return {386, -1, KIND};
    case 68: return {372, -1, KIND};
    case 69: return {445, -1, KIND};
    case 73: return {530, -1, KIND};
    case 74: return {531, -1, KIND};
    case 75: return {540, 541, KIND};
    case 76: return {542, 543, KIND};
    case 78: return {643, -1, KIND};
    case 81: return {606, -1, KIND};
    case 82: return {611, 612, KIND};
    case 83: return {613, 614, KIND};
    case 84: return {622, 623, KIND};
    case 85: return {624, 625, KIND};
    case 86: return {713, -1, NONE};
    case 87: return {714, -1, NONE};
    case 95: return {1063, -1, KIND};
    case 112: return {1064, -1, KIND};
    case 116: return {1056, -1, KIND};
    case 117: return {1057, -1, KIND};
    case 120: return {1098, -1, NONE};
    case 121: return {1114, -1, KIND};
    case 122: return {1115, -1, KIND};
    default: return {149, -1, OP_KIND};
    }
}

bool selector_kind(vob_mtype_t k) { return k == 28 || k == 33 || (k >= 35 && k <= 42); }

// Shared by all calls: the returned pointer refers to this buffer, so a caller must copy the text
// before asking for the next event, and calls must not overlap between threads.
char g_text[2048];

}  // namespace

const char *utl_event_to_str(vobinfo_t *vobh, const vob_event_info_t *event, tbs_dbid_t obj,
                             vob_mtype_t kind) {
    char name[256] = "";
    // A failed lookup or an empty name is no error; the event then falls back to the unnamed
    // template.
    bool named = event->dbid != 0 && obj_get_name_sil(vobh, event->dbid, sizeof name, name) == 0 &&
                 name[0] != '\0';
    // The operation is held in the order field; kind is the event kind, a different number that
    // choose() takes separately.
    const int op = event->order;
    tmpl t = choose(op, event->kind, kind);
    // Each name table formats into a buffer of its own: copy before the next.
    std::string kind_text = utl_mtype_to_str(kind), kindsel = kind_text;
    int sel = 0;
    // kindsel already holds the kind text, which stays in place when there is no object or its
    // selector kind can't be read.
    if (obj && selector_kind(kind) && obj_get_selector_kind(vobh, obj, &sel) == 0)
        kindsel = utl_objsel_kind_to_str(sel);
    std::string ev = utl_evkind_to_str(event->kind), op_text = utl_op_to_long_str(op);
    const imsg_msg_table_t *tab = _utl_vob_msg_table_adr();
    char *b = g_text;
    const size_t n = sizeof g_text;
    // Operation 19 has the pair 157 and 158: with a name, 158 gets the name and the kind; without
    // one, 157 gets the kind alone. The templates that have a named form all use KIND, so t.a need
    // not be consulted here.
    if (t.named >= 0 && named) {
        imsg_snprintf(b, n, tab, t.named, name, kind_text.c_str());
        return g_text;
    }
    // The strings passed must match the placeholders of the template in number and order, so a
    // changed catalogue text may need another args value in choose().
    switch (t.a) {
    case KIND: imsg_snprintf(b, n, tab, t.unnamed, kind_text.c_str()); break;
    case EVKIND_KINDSEL: imsg_snprintf(b, n, tab, t.unnamed, ev.c_str(), kindsel.c_str()); break;
    case EVKIND_KIND: imsg_snprintf(b, n, tab, t.unnamed, ev.c_str(), kind_text.c_str()); break;
    case OP: imsg_snprintf(b, n, tab, t.unnamed, op_text.c_str()); break;
    case OP_KIND: imsg_snprintf(b, n, tab, t.unnamed, op_text.c_str(), kind_text.c_str()); break;
    case NONE: imsg_snprintf(b, n, tab, t.unnamed); break;
    }
    return g_text;
}
