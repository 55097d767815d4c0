#include "lib/vob/hlink.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "lib/db/db1.h"
#include "lib/db/db4.h"
#include "lib/ks/stg.h"
#include "lib/ks/strutl.h"
#include "lib/vob/map_getters.h"
#include "lib/vob/map_msgs.h"
#include "lib/vob/map_register.h"
#include "lib/vob/map_session.h"
#include "lib/vob/obj_attrs.h"
#include "lib/vob/obj_hlinks.h"
#include "lib/vob/vob_hook.h"
#include "lib/vob/vob_msg_tables.h"

namespace {

constexpr const char *kMod = "vob/hlink";
constexpr vob_mtype_t kHlink = 10, kHltype = 16;
constexpr vob_wkobj_t kFromTextAttr = 11, kToTextAttr = 12;
constexpr size_t kIdMax = 1024, kTypeNameMax = 255;
#define FAIL(dbh, fn, r, st) ob__failure(vobh, dbh, kMod, fn, __FILE__, __LINE__, r, st)

void buffer_too_small(int line) {
    tbs_log_int_error(kMod, _tbs_cmsg_tbs_msg_table_adr(), 45, __FILE__, line, nullptr);
}

// "<type>@<number>" with the type 1 to 255 bytes and the number a decimal
// within 32 bits; what follows the number is ignored.  0: not parsed, 1:
// parsed, 2: parsed but out of range.
int parse_short_id(const char *text, std::string *type, int64_t *number) {
    const char *at = std::strchr(text, '@');
    if (!at || at == text) return 0;
    const size_t len = static_cast<size_t>(at - text);
    if (len > kTypeNameMax) return 0;
    type->assign(text, len);
    const char *p = at + 1;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    if (*p < '0' || *p > '9') return 0;
    int64_t v = 0;
    bool overflow = false;
    for (; *p >= '0' && *p <= '9'; ++p) {
        if (!overflow) v = v * 10 + (*p - '0');
        if (v > INT32_MAX) overflow = true;
    }
    if (overflow) return 2;
    *number = negative ? -v : v;
    return 1;
}

// The text of a table entry (at most kIdMax bytes).
std::string table_text(int index) {
    char buf[kIdMax];
    int n = imsg_snprintf(buf, sizeof buf, _hlink_vob_msg_table_adr(), index);
    return n < 0 ? std::string() : std::string(buf);
}

// The text in a growable array of the area: room for 256 characters at
// first, then twice the capacity or what is needed.
tbs_status_t to_area(const std::string &text, stg_area_t *area, char **out) {
    uint32_t cap = 256;
    while (cap < text.size() + 1) cap = std::max<uint32_t>(cap * 2, static_cast<uint32_t>(text.size() + 1));
    auto *s = static_cast<char *>(ob__array_new(area, 1, cap));
    if (!s) return TBS_ST_ERROR;
    std::memcpy(s, text.c_str(), text.size() + 1);
    *out = s;
    return 0;
}

// The caller's transaction on a VOB, committed at all its levels for the
// life of the guard and restarted at the same level, area and intent when
// it ends, whatever path leaves.  restore() reports a failed restart.
class suspended_tx {
public:
    explicit suspended_tx(vobinfo_t *vobh) : v_(vobh) {}
    suspended_tx(const suspended_tx &) = delete;
    suspended_tx &operator=(const suspended_tx &) = delete;
    tbs_status_t suspend() {
        if (!map_db_trans_in_progress(v_)) return 0;
        int level = 0;
        if (tbs_status_t st = map_get_curr_trans_info(v_, &area_, &intent_, &level)) return st;
        return map_really_end_trans(v_, &levels_);
    }
    tbs_status_t restore() {
        const int n = levels_;
        levels_ = 0;
        return n ? map_restart_trans_at_level(v_, area_, intent_, n) : 0;
    }
    ~suspended_tx() { restore(); }

private:
    vobinfo_t *v_;
    int area_ = 0, intent_ = 0, levels_ = 0;
};

// The handle of the VOB of the oid: the caller's own without suspending,
// another with the caller's transaction suspended.
tbs_status_t vob_oid_to_vobh(vobinfo_t *vobh, const tbs_oid_t *vob_oid, int quiet, vobinfo_t **out) {
    *out = nullptr;
    tbs_oid_t own{};
    if (tbs_status_t st = map_get_vob_oid(vobh, &own)) return st;
    if (tbs_oid_eq(&own, vob_oid)) {
        *out = vobh;
        return 0;
    }
    suspended_tx tx(vobh);
    if (tbs_status_t st = tx.suspend()) return st;
    int flag = 0;
    tbs_status_t st = map_vob_oid_to_vobh(vob_oid, quiet, out, &flag);
    if (st) *out = nullptr;
    if (tbs_status_t rst = tx.restore()) return rst;
    return st;
}

void quoted(std::string &s, const char *text) {
    s += '"';
    s += text;
    s += '"';
}

}  // namespace

tbs_status_t hlink_get_idstr(vobinfo_t *vobh, tbs_dbid_t hlink, size_t size, char *buf) {
    const char *fn = "hlink_get_idstr";
    ob__entry_trace(kMod, fn);
    if (!vobh || !buf || !size) return ob__null_argument(fn, __FILE__, __LINE__);
    if (tbs_status_t st = ob__debug_kind_check(vobh, kMod, fn, hlink, &kHlink, 1, __FILE__, __LINE__))
        return FAIL(nullptr, fn, 0, st);
    ob_read_tx tx(vobh);
    if (tbs_status_t st = tx.start()) return FAIL(&tx.dbh, fn, 0, st);
    tbs_dbid_t type = 0;
    char name[256] = "";
    const char *mount = nullptr;
    if (tbs_status_t st = map_obj_get_type(vobh, hlink, &type)) return FAIL(&tx.dbh, fn, 0, st);
    if (tbs_status_t st = map_obj_get_name(vobh, type, sizeof name, name)) return FAIL(&tx.dbh, fn, 0, st);
    if (tbs_status_t st = map_get_mount_dir_pname(vobh, 0, 1, &mount)) return FAIL(&tx.dbh, fn, 0, st);
    char text[kIdMax];
    const int n = std::snprintf(text, sizeof text, "%s@%d@%s", name, static_cast<int32_t>(hlink),
                                mount ? mount : "");
    if (n < 0 || static_cast<size_t>(n) + 1 > sizeof text) {
        buffer_too_small(__LINE__);
        return FAIL(&tx.dbh, fn, 0, 1084);
    }
    if (strutl_cpy_buf(buf, text, size)) {
        buffer_too_small(__LINE__);
        return FAIL(&tx.dbh, fn, 0, 1084);
    }
    if (tbs_status_t st = tx.end()) return FAIL(&tx.dbh, fn, 0, st);
    return 0;
}

tbs_status_t hlink_lookup_short_idstr(vobinfo_t *vobh, const char *idstr, int quiet,
                                      tbs_dbid_t *hlink) {
    const char *fn = "hlink_lookup_idstr";
    ob__entry_trace(kMod, fn);
    if (!vobh || !idstr || !hlink) return ob__null_argument(fn, __FILE__, __LINE__);
    *hlink = 0;
    std::string type_name;
    int64_t number = 0;
    const int parsed = parse_short_id(idstr, &type_name, &number);
    if (parsed == 0) {
        if (quiet) return TBS_ST_NOT_FOUND;
        imsg_print_shared(IMSG_TYPE_ERROR, kMod, _hlink_vob_msg_table_adr(), 0, idstr);
        return TBS_ST_ERROR;
    }
    if (parsed == 2 || number <= 0) return TBS_ST_NOT_FOUND;
    const auto dbid = static_cast<tbs_dbid_t>(number);
    ob_read_tx tx(vobh);
    if (tbs_status_t st = tx.start()) return FAIL(&tx.dbh, fn, 0, st);
    auto not_found = [&]() -> tbs_status_t {
        if (tbs_status_t st = tx.end()) return FAIL(&tx.dbh, fn, 0, st);
        return TBS_ST_NOT_FOUND;
    };
    vob_mtype_t mtype = 0;
    db_status_t r = vob_call("db_obj_get_mtype", [&] { return db_obj_get_mtype(tx.dbh, dbid, &mtype); });
    if (r == 8) return not_found();
    if (r) return FAIL(&tx.dbh, fn, r, 0);
    if (mtype != kHlink) return not_found();
    tbs_dbid_t type = 0, actual = 0;
    tbs_status_t st = map_obj_resolve_name(vobh, kHltype, type_name.c_str(), &type);
    if (st == TBS_ST_NOT_FOUND) return not_found();
    if (st) return FAIL(&tx.dbh, fn, 0, st);
    if ((st = map_obj_get_type(vobh, dbid, &actual))) return FAIL(&tx.dbh, fn, 0, st);
    if (actual != type) return not_found();
    if ((st = tx.end())) return FAIL(&tx.dbh, fn, 0, st);
    *hlink = dbid;
    return 0;
}

tbs_status_t hlink_get_text(vobinfo_t *vobh, tbs_dbid_t hlink, stg_area_t *area, int from,
                            char **text) {
    const char *fn = "hlink_get_text";
    ob__entry_trace(kMod, fn);
    if (!vobh || !area || !text) return ob__null_argument(fn, __FILE__, __LINE__);
    if (tbs_status_t st = ob__debug_kind_check(vobh, kMod, fn, hlink, &kHlink, 1, __FILE__, __LINE__))
        return FAIL(nullptr, fn, 0, st);
    ob_read_tx tx(vobh);
    if (tbs_status_t st = tx.start()) return FAIL(&tx.dbh, fn, 0, st);
    tbs_dbid_t attype = 0;
    if (tbs_status_t st = map_get_wk_obj(vobh, from ? kFromTextAttr : kToTextAttr, &attype))
        return FAIL(&tx.dbh, fn, 0, st);
    vob_value_t value{};
    tbs_status_t st = attype ? obj_get_attr(vobh, hlink, attype, area, &value) : TBS_ST_NOT_FOUND;
    if (st == 0 && value.vtype != VOB_VTYPE_STRING) st = TBS_ST_NOT_FOUND;
    if (st && st != TBS_ST_NOT_FOUND) return FAIL(&tx.dbh, fn, 0, st);
    if (tbs_status_t est = tx.end()) return FAIL(&tx.dbh, fn, 0, est);
    if (st) return st;
    *text = value.u.string;
    return 0;
}

tbs_status_t hlink_hlinkh_get_arrow(vobinfo_t *vobh, tbs_dbid_t hlinkh, vob_arrow_info_t *arrow) {
    const char *fn = "hlink_hlinkh_get_arrow";
    ob__entry_trace(kMod, fn);
    if (!vobh || !arrow) return ob__null_argument(fn, __FILE__, __LINE__);
    ob_read_tx tx(vobh);
    if (tbs_status_t st = tx.start()) return FAIL(&tx.dbh, fn, 0, st);
    vob_arrow_info_t a{};
    a.vobh = vobh;
    a.hlinkh = hlinkh;
    db_status_t r = vob_call("db_arrow_get", [&] {
        return db_arrow_get(tx.dbh, hlinkh, &a.hltype, &a.hlink_vob_oid, &a.hlink_oid, &a.from_vob_oid,
                            &a.from_oid, &a.to_vob_oid, &a.to_oid);
    });
    if (r) return FAIL(&tx.dbh, fn, r, 0);
    if (tbs_status_t st = tx.end()) return FAIL(&tx.dbh, fn, 0, st);
    *arrow = a;
    return 0;
}

tbs_status_t hlink_find_arrow(vobinfo_t *vobh, const tbs_oid_t *hlink_oid, tbs_dbid_t *hlinkh) {
    const char *fn = "hlink_find_arrow";
    ob__entry_trace(kMod, fn);
    if (!vobh || !hlink_oid || !hlinkh) return ob__null_argument(fn, __FILE__, __LINE__);
    ob_read_tx tx(vobh);
    if (tbs_status_t st = tx.start()) return FAIL(&tx.dbh, fn, 0, st);
    tbs_dbid_t found = 0;
    db_status_t r = vob_call("db_hlink_find_arrow", [&] { return db_hlink_find_arrow(tx.dbh, hlink_oid, &found); });
    if (r != 0 && r != 2) return FAIL(&tx.dbh, fn, r, 0);
    if (tbs_status_t st = tx.end()) return FAIL(&tx.dbh, fn, 0, st);
    if (r == 2) return TBS_ST_NOT_FOUND;
    *hlinkh = found;
    return 0;
}

tbs_status_t hlink_oid_get_arrow(vobinfo_t *vobh, const tbs_oid_t *hlink_oid,
                                 vob_arrow_info_t *arrow) {
    const char *fn = "hlink_oid_get_arrow";
    ob__entry_trace(kMod, fn);
    if (!vobh || !hlink_oid || !arrow) return ob__null_argument(fn, __FILE__, __LINE__);
    ob_read_tx tx(vobh);
    if (tbs_status_t st = tx.start()) return FAIL(&tx.dbh, fn, 0, st);
    tbs_dbid_t hlinkh = 0;
    tbs_status_t st = hlink_find_arrow(vobh, hlink_oid, &hlinkh);
    if (st == 0) st = hlink_hlinkh_get_arrow(vobh, hlinkh, arrow);
    if (st && st != TBS_ST_NOT_FOUND) return FAIL(&tx.dbh, fn, 0, st);
    if (tbs_status_t est = tx.end()) return FAIL(&tx.dbh, fn, 0, est);
    return st;
}

tbs_status_t hlink_hlinkh_get_hlink(vobinfo_t *vobh, tbs_dbid_t hlinkh, vobinfo_t **hlink_vobh,
                                    tbs_dbid_t *hlink) {
    const char *fn = "hlink_hlinkh_get_hlink";
    ob__entry_trace(kMod, fn);
    if (!vobh || !hlink_vobh || !hlink) return ob__null_argument(fn, __FILE__, __LINE__);
    *hlink_vobh = nullptr;
    *hlink = 0;
    vob_arrow_info_t arrow{};
    if (tbs_status_t st = hlink_hlinkh_get_arrow(vobh, hlinkh, &arrow)) return st;
    vobinfo_t *other = nullptr;
    if (tbs_status_t st = vob_oid_to_vobh(vobh, &arrow.hlink_vob_oid, 0, &other)) {
        ob__failure_trace(kMod, fn, __FILE__, __LINE__, 0, st);
        return st;
    }
    suspended_tx tx(vobh);
    if (other != vobh)
        if (tbs_status_t st = tx.suspend()) return st;
    tbs_dbid_t dbid = 0;
    if (tbs_status_t st = map_obj_oid_to_dbid(other, &arrow.hlink_oid, &dbid)) {
        ob__failure_trace(kMod, fn, __FILE__, __LINE__, 0, st);
        return st;
    }
    if (tbs_status_t st = tx.restore()) return st;
    *hlink_vobh = other;
    *hlink = dbid;
    return 0;
}

tbs_status_t hlink_view_has_hlink(vobinfo_t *vobh, const tbs_uuid_t *view_uuid, int *has) {
    const char *fn = "hlink_view_has_hlink";
    ob__entry_trace(kMod, fn);
    if (!vobh || !view_uuid || !has) return ob__null_argument(fn, __FILE__, __LINE__);
    *has = 0;
    ob_read_tx tx(vobh);
    if (tbs_status_t st = tx.start()) return FAIL(&tx.dbh, fn, 0, st);
    tbs_oid_t oid{};
    tbs_uuid_to_oid(view_uuid, &oid);
    tbs_dbid_t obj = 0;
    tbs_status_t st = map_obj_oid_to_dbid(vobh, &oid, &obj);
    if (st == TBS_ST_NOT_FOUND) {
        if ((st = tx.end())) return FAIL(&tx.dbh, fn, 0, st);
        return TBS_ST_NOT_FOUND;
    }
    if (st) return FAIL(&tx.dbh, fn, 0, st);
    int found = 0;
    if ((st = obj_has_hlink(vobh, obj, 0, 1, &found))) return FAIL(&tx.dbh, fn, 0, st);
    if (!found && (st = obj_has_hlink(vobh, obj, 0, 0, &found))) return FAIL(&tx.dbh, fn, 0, st);
    if ((st = tx.end())) return FAIL(&tx.dbh, fn, 0, st);
    *has = found;
    return 0;
}

tbs_status_t hlink_fmt_info(const vob_hlink_info_t *info, const char *from_name,
                            const char *to_name, stg_area_t *area, char **out) {
    const char *fn = "hlink_fmt_info";
    ob__entry_trace(kMod, fn);
    *out = nullptr;
    const std::string unavailable = table_text(6);
    if (!to_name && (info->to_unavailable || info->to)) to_name = unavailable.c_str();
    if (!from_name && (info->from_unavailable || info->from)) from_name = unavailable.c_str();
    std::string s;
    if (info->hlink_unavailable) {
        s = table_text(5);
    } else {
        char id[kIdMax];
        if (tbs_status_t st = hlink_get_idstr(info->hlink_vobh, info->hlink, sizeof id, id)) {
            ob__failure_trace(kMod, fn, __FILE__, __LINE__, 0, st);
            return st;
        }
        s = id;
    }
    s += "  ";
    if (from_name) (s += from_name) += ' ';
    if (info->from_text) {
        quoted(s, info->from_text);
        s += ' ';
    }
    s += "-> ";
    if (to_name) s += to_name;
    if (info->to_text) {
        s += ' ';
        quoted(s, info->to_text);
    }
    return to_area(s, area, out);
}

tbs_status_t hlink_fmt_single_ended_info(const vob_hlink_info_t *info, int show_from,
                                         const char *name, stg_area_t *area, char **out) {
    ob__entry_trace(kMod, "hlink_fmt_single_ended_info");
    *out = nullptr;
    const std::string unavailable = table_text(6);
    const bool exists = show_from ? (info->from_unavailable || info->from) : (info->to_unavailable || info->to);
    if (!name && exists) name = unavailable.c_str();
    const char *text = show_from ? info->from_text : info->to_text;
    std::string s = show_from ? "<- " : "-> ";
    if (name) s += name;
    if (text) {
        s += ' ';
        quoted(s, text);
    }
    return to_area(s, area, out);
}
