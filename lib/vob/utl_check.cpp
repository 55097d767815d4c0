#include "lib/vob/utl_check.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "include/tbs_status.h"
#include "lib/ks/strutl.h"
#include "lib/vob/map_getters.h"
#include "lib/vob/map_msgs.h"
#include "lib/vob/map_props.h"
#include "lib/vob/obj_ident.h"
#include "lib/vob/utl_names.h"
#include "lib/vob/utl_naming.h"
#include "lib/vob/vob_msg_tables.h"

namespace {

constexpr const char *kMod = "vob/utl";
constexpr int kExists = 38, kBranchLikeLabel = 39, kLabelLikeBranch = 40, kNoName = 41,
              kTooLong = 199, kInvalid = 294, kGenerated = 300, kInteger = 850, kBadSep = 1065;
constexpr size_t kMaxName = 255;

const imsg_msg_table_t *utl() { return _utl_vob_msg_table_adr(); }

bool named_kind(vob_mtype_t m) { return m == 12 || (m >= 13 && m <= 18) || m == 20 || m == 24 || (m >= 27 && m <= 44); }

// The separator of generated names, read once.
const char *name_sep() {
    static std::string sep;
    static bool read = false;
    if (read) return sep.c_str();
    read = true;
    sep = "_";
    const char *v = std::getenv("ZEPH_NAME_SEP");
    if (!v) return sep.c_str();
    if (strutl_is_ok_name(v, nullptr, "@_-.,=")) {
        sep.assign(v, std::strlen(v) > 15 ? 15 : std::strlen(v));
    } else {
        imsg_print(IMSG_TYPE_WARNING, utl(), kBadSep, v);
    }
    return sep.c_str();
}

// A candidate that does not fit the 256-byte work buffer: 1084 after the
// message.
tbs_status_t too_small() {
    imsg_print_shared(IMSG_TYPE_ERROR, kMod, _tbs_cmsg_tbs_msg_table_adr(), 45);
    return 1084;
}

// The first candidate made by make(i) for i = from, from + 1, ... that is
// free, into out.
template <class Make>
tbs_status_t first_free(vobinfo_t *vobh, vob_mtype_t kind, int from, Make make, std::string *out) {
    for (int i = from;; ++i) {
        std::string c = make(i);
        if (c.size() > kMaxName) return too_small();
        int taken = 0;
        if (tbs_status_t st = utl_check_obj_name_conflict(vobh, kind, c.c_str(), 1, &taken)) return st;
        if (!taken) {
            *out = c;
            return 0;
        }
    }
}

std::string suffix(int i) {
    char b[16];
    std::snprintf(b, sizeof b, ".%d", i);
    return b;
}

bool is_selector_kind(vob_mtype_t m) { return m == 28 || m == 33 || (m >= 35 && m <= 42); }

}  // namespace

tbs_status_t utl_check_obj_name_conflict(vobinfo_t *vobh, vob_mtype_t kind, const char *name,
                                         int quiet, int *conflict) {
    if (!name || !conflict) return ob__null_argument("utl_check_obj_name_conflict", __FILE__, __LINE__);
    *conflict = 0;
    int level = 0;
    if (tbs_status_t st = map_get_feature_level(vobh, &level)) return st;
    vob_mtype_t look = kind;
    if (level >= 7) {
        if ((kind >= 35 && kind <= 40) || kind == 42) look = 28;
        if (kind == 41) look = 33;
    }
    tbs_dbid_t found = 0;
    tbs_status_t st = map_obj_resolve_name(vobh, look, name, &found);
    if (st == 0) {
        *conflict = 1;
        if (quiet) return 0;
        char shown[256];
        std::snprintf(shown, sizeof shown, "%s", name);
        int sel = 0;
        if (is_selector_kind(look) && obj_get_selector_kind(vobh, found, &sel) == 0)
            utl_create_objsel(sel, name, nullptr, sizeof shown, shown);
        imsg_print(IMSG_TYPE_ERROR, utl(), kExists, shown);
        return TBS_ST_ERROR;
    }
    if (st != TBS_ST_NOT_FOUND) return st;
    if (kind != 14 && kind != 20) return 0;
    st = map_obj_resolve_name(vobh, kind == 14 ? 20 : 14, name, &found);
    if (st == TBS_ST_NOT_FOUND) return 0;
    if (st) return st;
    *conflict = 1;
    if (quiet) return 0;
    imsg_print(IMSG_TYPE_ERROR, utl(), kind == 14 ? kBranchLikeLabel : kLabelLikeBranch, name);
    return TBS_ST_ERROR;
}

tbs_status_t utl_check_obj_name(vobinfo_t *vobh, vob_mtype_t kind, const char *name,
                                tbs_dbid_t src, int make_unique, int options, size_t size,
                                char *buf) {
    const char *fn = "utl_check_obj_name";
    if (!named_kind(kind)) return ob__kind_not_supported(kMod, fn, kind, __FILE__, __LINE__);
    if (!name || (src && (!size || !buf))) return ob__null_argument(fn, __FILE__, __LINE__);
    if (!*name) {
        imsg_print(IMSG_TYPE_ERROR, utl(), kNoName);
        return TBS_ST_ERROR;
    }
    if (std::strlen(name) > kMaxName) {
        imsg_print(IMSG_TYPE_ERROR, utl(), kTooLong, static_cast<int>(kMaxName), name);
        return TBS_ST_ERROR;
    }
    std::string result = name;
    if (!src) {
        if ((options & 0x1) && !strutl_is_ok_name(name, "-", "_-.")) {
            imsg_print(IMSG_TYPE_ERROR, utl(), kInvalid, name);
            return TBS_ST_ERROR;
        }
        if (!std::strcmp(name, ".") || !std::strcmp(name, "..") || !std::strcmp(name, "...")) {
            imsg_print(IMSG_TYPE_ERROR, utl(), kInvalid, name);
            return TBS_ST_ERROR;
        }
        long v = 0;
        if (strutl_strtol(name, 10, &v) == 0) {
            imsg_print(IMSG_TYPE_ERROR, utl(), kInteger, name);
            return TBS_ST_ERROR;
        }
        int taken = 0;
        if (tbs_status_t st = utl_check_obj_name_conflict(vobh, kind, name, make_unique, &taken)) return st;
        if (taken && make_unique) {
            tbs_status_t st = first_free(vobh, kind, 1, [&](int i) { return std::string(name) + suffix(i); }, &result);
            if (st) return st;
        }
        if (!buf || !size) return 0;
    } else {
        int taken = 0;
        if (tbs_status_t st = utl_check_obj_name_conflict(vobh, kind, name, 1, &taken)) return st;
        if (taken) {
            char src_name[256];
            if (tbs_status_t st = map_obj_get_name(vobh, src, sizeof src_name, src_name)) return st;
            const std::string sep = name_sep();
            auto make = [&](int i) {
                return std::string(src_name) + (i ? suffix(i) : "") + sep + name;
            };
            if (tbs_status_t st = first_free(vobh, kind, 0, make, &result)) return st;
            imsg_print(IMSG_TYPE_WARNING, utl(), kGenerated, result.c_str(), utl_mtype_to_str(kind));
        }
    }
    if (result.size() + 1 > size) {
        tbs_log_int_error("vob", _tbs_cmsg_tbs_msg_table_adr(), 45, __FILE__, __LINE__, nullptr);
        return 1084;
    }
    std::memcpy(buf, result.c_str(), result.size() + 1);
    return 0;
}
