/*
 * Resolves hyperlinks whose ends may lie in different VOBs: it builds and parses their text
 * identifiers, reads their arrow records, finds the objects at either end and formats a link for
 * display. The usual path starts from an arrow handle in the caller's VOB, takes the VOB and
 * object oids stored there, turns a VOB oid into a handle, and turns the object oid into a dbid
 * within that VOB. Reads of the caller's VOB run in a read transaction, while reads of another VOB
 * run with the caller's transaction suspended and afterwards restarted. An end that cannot be
 * reached is usually reported through an unavailable flag with status 0, so callers must look at
 * the flags as well as the status.
 */
#include "lib/vob/model/hlink.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "lib/db/api/db1.h"
#include "lib/db/api/db4.h"
#include "lib/ks/stg.h"
#include "lib/ks/strutl.h"
#include "lib/vob/handle/map_getters.h"
#include "lib/vob/handle/map_msgs.h"
#include "lib/vob/handle/map_register.h"
#include "lib/vob/handle/map_session.h"
#include "lib/vob/model/obj_attrs.h"
#include "lib/vob/model/obj_hlinks.h"
#include "lib/vob/names/vob_hook.h"
#include "lib/vob/names/vob_msg_tables.h"

namespace {

constexpr const char *kMod = "vob/hlink";
constexpr vob_mtype_t kHlink = 10, kHltype = 16;
constexpr vob_wkobj_t kFromTextAttr = 11, kToTextAttr = 12;
constexpr size_t kIdMax = 1024, kTypeNameMax = 255;
// Uses the variable vobh of the calling scope, so it works only where a parameter of that name
// exists. A database status goes in r and a library status in st, with 0 for the other; dbh is
// null where no transaction has been started yet.
#define FAIL(dbh, fn, r, st) ob__failure(vobh, dbh, kMod, fn, __FILE__, __LINE__, r, st)

void buffer_too_small(int line) {
    tbs_log_int_error(kMod, _tbs_cmsg_tbs_msg_table_adr(), 45, __FILE__, line, nullptr);
}

// "<type>@<number>" with the type 1 to 255 bytes and the number a decimal
// within 32 bits; what follows the number is ignored.  0: not parsed, 1:
// parsed, 2: parsed but out of range.
int parse_short_id(const char *text, std::string *type, int64_t *number) {
    // The first '@' ends the type name. "Merge@42@/vobs/src", the form hlink_get_idstr builds,
    // gives type "Merge" and number 42; "@42" fails because the type would be empty.
    const char *at = std::strchr(text, '@');
    if (!at || at == text) return 0;
    const size_t len = static_cast<size_t>(at - text);
    if (len > kTypeNameMax) return 0;
    type->assign(text, len);
    const char *p = at + 1;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
    bool negative = false;
    // A sign is accepted, so "Merge@-5" parses with result 1 and number -5. Refusing numbers that
    // are not positive is left to the caller.
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    if (*p < '0' || *p > '9') return 0;
    int64_t v = 0;
    bool overflow = false;
    for (; *p >= '0' && *p <= '9'; ++p) {
        // Once the limit is passed the digits are still consumed but no longer added, so v cannot
        // overflow 64 bits however long the number is. 2147483647 is the last value accepted;
        // 2147483648 sets the flag. The test is on the magnitude, so -2147483648 counts as out of
        // range too.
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
    // Lengths include the terminator. A 300 byte text needs 301, so 256 grows to 512; a 1000 byte
    // text needs 1001, which exceeds 512, so the capacity becomes exactly 1001.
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
    // Two copies would each restart the same levels, so the guard cannot be copied.
    suspended_tx(const suspended_tx &) = delete;
    suspended_tx &operator=(const suspended_tx &) = delete;
    tbs_status_t suspend() {
        // With no transaction in progress levels_ stays 0, which makes the later restore() do
        // nothing.
        if (!map_db_trans_in_progress(v_)) return 0;
        int level = 0;
        // Area and intent have to be read while the transaction still exists, because restore()
        // needs them to restart it.
        if (tbs_status_t st = map_get_curr_trans_info(v_, &area_, &intent_, &level)) return st;
        return map_really_end_trans(v_, &levels_);
    }
    tbs_status_t restore() {
        // The count is cleared before the restart, so levels are restarted at most once: an
        // explicit restore() leaves nothing for the destructor to do, and a failed restart is not
        // tried again.
        const int n = levels_;
        levels_ = 0;
        return n ? map_restart_trans_at_level(v_, area_, intent_, n) : 0;
    }
    // A status cannot leave a destructor, so paths that must report a failed restart call
    // restore() themselves and rely on this only for early returns.
    ~suspended_tx() { restore(); }

private:
    vobinfo_t *v_;
    int area_ = 0, intent_ = 0, levels_ = 0;
};

// The handle of the VOB of the oid: the caller's own without suspending,
// another with the caller's transaction suspended.
tbs_status_t hlink_vob_oid_to_vobh(vobinfo_t *vobh, const tbs_oid_t *vob_oid, int quiet, vobinfo_t **out) {
    ob__entry_trace(kMod, "hlink_vob_oid_to_vobh");
    *out = nullptr;
    // The caller's own VOB is recognised by oid first, so the common local case costs no
    // suspension. Callers compare the returned handle with their own to tell whether the VOB is
    // another one.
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
    // A failed restart outranks the result of the lookup, since the caller would otherwise go on
    // believing that its transaction is back.
    if (tbs_status_t rst = tx.restore()) return rst;
    return st;
}

// An oid equal to a value-initialised one means that nothing is recorded there. For an end's VOB
// oid this reads as "no such end", which is different from an end that is unavailable.
bool null_oid(const tbs_oid_t &o) {
    const tbs_oid_t zero{};
    return tbs_oid_eq(&o, &zero);
}

// Handles read per transaction in the batch functions. Their scratch vectors have this size, so a
// batch must not exceed it.
constexpr int kBatch = 50;
// Status for an incompatible VOB. hlink_hlinkh_get_one_obj and hlink_hlinkh_get_info turn it into
// an unavailable end instead of a failure, whatever tolerate says in the former.
constexpr tbs_status_t kIncompatible = 1007;
// Placeholder that hlink_hlinkhs_get_objs stores for an end marked unavailable. It is no real
// handle: it must not be dereferenced, and is replaced by null before that function returns.
vobinfo_t *const kMarked = reinterpret_cast<vobinfo_t *>(-1);

void quoted(std::string &s, const char *text) {
    s += '"';
    s += text;
    s += '"';
}

}  // namespace

// Gives "<type>@<dbid>@<mount directory>": type "Merge", dbid 42 and mount "/vobs/src" give
// "Merge@42@/vobs/src". Without a mount directory the text ends in the second '@'.
// hlink_lookup_short_idstr reads the first two parts back.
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
    // snprintf cuts the text silently but returns the length it wanted, without the terminator. So
    // n = 1023 still fits the 1024 bytes, while n = 1024 is refused with 1084 rather than yielding
    // a shortened identifier.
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

// Finds the hyperlink whose dbid is the number, then confirms that it really has the named type.
// *hlink is cleared at the start and set only after all checks and the end of the transaction, so
// it stays 0 on every other outcome.
tbs_status_t hlink_lookup_short_idstr(vobinfo_t *vobh, const char *idstr, int quiet,
                                      tbs_dbid_t *hlink) {
    const char *fn = "hlink_lookup_idstr";
    ob__entry_trace(kMod, fn);
    if (!vobh || !idstr || !hlink) return ob__null_argument(fn, __FILE__, __LINE__);
    *hlink = 0;
    std::string type_name;
    int64_t number = 0;
    const int parsed = parse_short_id(idstr, &type_name, &number);
    // Text that does not have the right form is an error with a message, or just not found when
    // quiet is set.
    if (parsed == 0) {
        if (quiet) return TBS_ST_NOT_FOUND;
        imsg_print_shared(IMSG_TYPE_ERROR, kMod, _hlink_vob_msg_table_adr(), 0, idstr);
        return TBS_ST_ERROR;
    }
    // "Merge@0", "Merge@-5" and "Merge@99999999999" have the right form but cannot name an object,
    // so they are not found without a message even when quiet is 0. This also keeps the narrowing
    // to a dbid below within range.
    if (parsed == 2 || number <= 0) return TBS_ST_NOT_FOUND;
    const auto dbid = static_cast<tbs_dbid_t>(number);
    ob_read_tx tx(vobh);
    if (tbs_status_t st = tx.start()) return FAIL(&tx.dbh, fn, 0, st);
    // A miss is an ordinary answer: the transaction is ended normally and FAIL is used only if
    // that ending itself fails.
    auto not_found = [&]() -> tbs_status_t {
        if (tbs_status_t st = tx.end()) return FAIL(&tx.dbh, fn, 0, st);
        return TBS_ST_NOT_FOUND;
    };
    vob_mtype_t mtype = 0;
    db_status_t r = vob_call("db_obj_get_mtype", [&] { return db_obj_get_mtype(tx.dbh, dbid, &mtype); });
    if (r == 8) return not_found();
    if (r) return FAIL(&tx.dbh, fn, r, 0);
    // The number may belong to any kind of object, so its kind is checked before it is asked for a
    // hyperlink type.
    if (mtype != kHlink) return not_found();
    tbs_dbid_t type = 0, actual = 0;
    tbs_status_t st = map_obj_resolve_name(vobh, kHltype, type_name.c_str(), &type);
    if (st == TBS_ST_NOT_FOUND) return not_found();
    if (st) return FAIL(&tx.dbh, fn, 0, st);
    if ((st = map_obj_get_type(vobh, dbid, &actual))) return FAIL(&tx.dbh, fn, 0, st);
    // Types are compared by dbid. If object 42 is a hyperlink of another type than "Merge",
    // "Merge@42" is not found although the hyperlink exists.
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
    // An attribute type of 0, an absent attribute and a value that is not a string all end as not
    // found. The transaction is ended before that is returned, and *text is then left as the
    // caller had it, which info_reader::run relies on to keep its text pointers null.
    tbs_status_t st = attype ? obj_get_attr(vobh, hlink, attype, area, &value) : TBS_ST_NOT_FOUND;
    if (st == 0 && value.vtype != VOB_VTYPE_STRING) st = TBS_ST_NOT_FOUND;
    if (st && st != TBS_ST_NOT_FOUND) return FAIL(&tx.dbh, fn, 0, st);
    if (tbs_status_t est = tx.end()) return FAIL(&tx.dbh, fn, 0, est);
    if (st) return st;
    *text = value.u.string;
    return 0;
}

// hlinkh is the arrow's handle within vobh, not the dbid of the hyperlink object. The record is
// collected in a local copy and handed over only after the transaction has ended, so a failure
// leaves *arrow untouched.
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
    // Status 2 is the ordinary miss. It passes through the normal end of the transaction and
    // becomes not found, with *hlinkh unchanged.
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
    // The outer read transaction stays open across both calls, which each start one of their own,
    // so the handle found by the first is read by the second within the same enclosing
    // transaction.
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
    if (tbs_status_t st = hlink_vob_oid_to_vobh(vobh, &arrow.hlink_vob_oid, 0, &other)) {
        ob__failure_trace(kMod, fn, __FILE__, __LINE__, 0, st);
        return st;
    }
    // hlink_vob_oid_to_vobh has already restarted the caller's transaction, so it must be
    // suspended again before another VOB is read. For the caller's own VOB the guard stays idle.
    // The outputs are set only once the restart has succeeded.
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
    // The view is looked up as an object whose oid is derived from its uuid. If the VOB has no
    // such object, the answer is not found with *has 0, distinct from status 0 with *has 0 for a
    // view object without hyperlinks.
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
    // The second query, with the other value of the fourth argument, is made only when the first
    // found nothing; one hit is enough.
    if (!found && (st = obj_has_hlink(vobh, obj, 0, 0, &found))) return FAIL(&tx.dbh, fn, 0, st);
    if ((st = tx.end())) return FAIL(&tx.dbh, fn, 0, st);
    *has = found;
    return 0;
}

tbs_status_t hlink_fmt_info(const vob_hlink_info_t *info, const char *from_name,
                            const char *to_name, stg_area_t *area, char **out) {
    const char *fn = "hlink_fmt_info";
    ob__entry_trace(kMod, fn);
    if (!info || !out) return ob__null_argument(fn, __FILE__, __LINE__);
    *out = nullptr;
    // Has to live until the text is assembled, because from_name and to_name may point into it.
    const std::string unavailable = table_text(6);
    // A name given by the caller wins. Without one, an end that exists or is flagged unavailable
    // gets the substitute text, and an end that does not exist is left blank.
    if (!to_name && (info->to_unavailable || info->to)) to_name = unavailable.c_str();
    if (!from_name && (info->from_unavailable || info->from)) from_name = unavailable.c_str();
    std::string s;
    if (info->hlink_unavailable) {
        s = table_text(5);
    } else {
        char id[kIdMax];
        // Needs info->hlink_vobh whenever hlink_unavailable is 0, since a null handle is refused
        // there.
        if (tbs_status_t st = hlink_get_idstr(info->hlink_vobh, info->hlink, sizeof id, id)) {
            ob__failure_trace(kMod, fn, __FILE__, __LINE__, 0, st);
            return st;
        }
        s = id;
    }
    // With names a.c and b.c and the from text "old" the result is the identifier, two spaces,
    // then: a.c "old" -> b.c. Absent names or texts are dropped together with their separating
    // space.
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
    const char *fn = "hlink_fmt_single_ended_info";
    ob__entry_trace(kMod, fn);
    if (!info || !out) return ob__null_argument(fn, __FILE__, __LINE__);
    *out = nullptr;
    const std::string unavailable = table_text(6);
    // Looks at the displayed end alone. If it is neither recorded nor flagged, the name stays
    // blank and just the arrow, plus a text if there is one, is shown.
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

// Nonzero end selects the to end, 0 the from end. Status 0 with a null *ovobh has two meanings:
// the end is unavailable if the flag is 1, and does not exist if it is 0. A caller that passes no
// flag cannot tell them apart.
tbs_status_t hlink_hlinkh_get_one_obj(vobinfo_t *vobh, tbs_dbid_t hlinkh, int end, int tolerate,
                                      int quiet, vobinfo_t **ovobh, tbs_dbid_t *obj,
                                      int *unavailable) {
    const char *fn = "hlink_hlinkh_get_one_obj";
    ob__entry_trace(kMod, fn);
    if (!vobh || !hlinkh || !ovobh || !obj) return ob__null_argument(fn, __FILE__, __LINE__);
    using sig = tbs_status_t(vobinfo_t *, tbs_dbid_t, int, int, int, vobinfo_t **, tbs_dbid_t *, int *);
    int flag_cell = 0;
    int *flag = unavailable ? unavailable : &flag_cell;
    *ovobh = nullptr;
    *obj = 0;
    return vob_call_double<sig>(fn, [&]() -> tbs_status_t {
        *flag = 0;
        ob_read_tx tx(vobh);
        if (tbs_status_t st = tx.start()) return FAIL(&tx.dbh, fn, 0, st);
        vob_arrow_info_t arrow{};
        if (tbs_status_t st = hlink_hlinkh_get_arrow(vobh, hlinkh, &arrow)) return FAIL(&tx.dbh, fn, 0, st);
        const tbs_oid_t end_vob = end ? arrow.to_vob_oid : arrow.from_vob_oid;
        tbs_oid_t end_oid = end ? arrow.to_oid : arrow.from_oid;
        if (null_oid(end_vob)) {
            if (tbs_status_t st = tx.end()) return FAIL(&tx.dbh, fn, 0, st);
            return 0;
        }
        vobinfo_t *other = nullptr;
        // Failing to get a handle for the end's VOB makes the end unavailable whatever the status
        // and whatever tolerate says.
        if (hlink_vob_oid_to_vobh(vobh, &end_vob, quiet, &other)) {
            *flag = 1;
            if (tbs_status_t st = tx.end()) return FAIL(&tx.dbh, fn, 0, st);
            return 0;
        }
        tbs_status_t st = 0;
        if (other == vobh) {
            if (!null_oid(end_oid)) st = map_obj_oid_to_dbid(vobh, &end_oid, obj);
            if (st == TBS_ST_NOT_FOUND) {
                *obj = 0;
                *flag = 1;
                st = 0;
            }
            if (st) return FAIL(&tx.dbh, fn, 0, st);
            if ((st = tx.end())) return FAIL(&tx.dbh, fn, 0, st);
            *ovobh = *flag ? nullptr : vobh;
            return 0;
        }
        // The other VOB is read with the caller's transaction committed.
        if ((st = tx.end())) return FAIL(&tx.dbh, fn, 0, st);
        // This call's own read transaction has been ended just before, so the guard commits and
        // later restarts only the levels the caller held on entry.
        suspended_tx held(vobh);
        if ((st = held.suspend())) return st;
        vob_arrow_info_t there{};
        st = hlink_oid_get_arrow(other, &arrow.hlink_oid, &there);
        // The other VOB's own arrow for the same hyperlink takes precedence over the oid in the
        // local arrow. If that VOB has no such arrow, the local oid is kept and tried.
        if (st == 0) end_oid = end ? there.to_oid : there.from_oid;
        // Not found is deliberately excluded: it goes on to the lookup with the local oid. The
        // other failures make the end unavailable here when tolerated, and 1007 does so in any
        // case.
        if (st == kIncompatible || (st && st != TBS_ST_NOT_FOUND && tolerate)) {
            *flag = 1;
            return held.restore();
        }
        if (st && st != TBS_ST_NOT_FOUND) {
            held.restore();
            return st;
        }
        st = null_oid(end_oid) ? 0 : map_obj_oid_to_dbid(other, &end_oid, obj);
        if (st == TBS_ST_NOT_FOUND) {
            *obj = 0;
            *flag = 1;
            st = 0;
        }
        // Restarted explicitly, since the destructor would lose a failure. That failure is
        // reported ahead of the lookup's status.
        if (tbs_status_t rst = held.restore()) return rst;
        if (st) {
            *obj = 0;
            return st;
        }
        *ovobh = *flag ? nullptr : other;
        return 0;
    }, vobh, hlinkh, end, tolerate, quiet, ovobh, obj, flag);
}

namespace {

// The selected ends of the handles read in the caller's VOB, kBatch to a
// read transaction: a local end as its dbid, another as its VOB's oid and
// the hyperlink's oid.
tbs_status_t hlink_hlinkh_get_arrows_objs(vobinfo_t *vobh, const tbs_dbid_t *hlinkhs, int n, int end,
                         tbs_dbid_t *ends, tbs_oid_t *vob_oids, tbs_oid_t *hlink_oids) {
    const char *fn = "hlink_hlinkh_get_arrows_objs";
    ob__entry_trace(kMod, fn);
    std::vector<tbs_dbid_t> types(kBatch);
    // Results land at the same index as their handle: n = 120 is read as 50 at offset 0, 50 at 50
    // and 20 at 100. The types are scratch space, overwritten by the next batch.
    for (int off = 0; off < n; off += kBatch) {
        const int k = std::min(kBatch, n - off);
        ob_read_tx tx(vobh);
        if (tbs_status_t st = tx.start()) return FAIL(&tx.dbh, fn, 0, st);
        int32_t count = 0;
        db_status_t r = vob_call("db_arrows_get_objs", [&] {
            return db_arrows_get_objs(tx.dbh, hlinkhs + off, k, end == 0, ends + off, types.data(),
                                      vob_oids + off, hlink_oids + off, &count);
        });
        if (r) return FAIL(&tx.dbh, fn, r, 0);
        if (tbs_status_t st = tx.end()) return FAIL(&tx.dbh, fn, 0, st);
    }
    return 0;
}

// The selected ends in vobh of the hyperlinks of the oids, kBatch to a
// read transaction (0 where that VOB does not hold the end).
tbs_status_t hlink_hlinkh_oids_get_objs(vobinfo_t *vobh, const std::vector<tbs_oid_t> &oids, int end,
                       std::vector<tbs_dbid_t> *ends) {
    const char *fn = "hlink_hlinkh_oids_get_objs";
    ob__entry_trace(kMod, fn);
    const int n = static_cast<int>(oids.size());
    // Zeroed first, so an entry for which nothing is delivered reads as "end not held". The caller
    // must already have suspended its own transaction if vobh is another VOB.
    ends->assign(oids.size(), 0);
    std::vector<tbs_dbid_t> types(kBatch);
    std::vector<tbs_oid_t> vob_oids(kBatch), objs(kBatch);
    for (int off = 0; off < n; off += kBatch) {
        const int k = std::min(kBatch, n - off);
        ob_read_tx tx(vobh);
        if (tbs_status_t st = tx.start()) return FAIL(&tx.dbh, fn, 0, st);
        int32_t count = 0;
        db_status_t r = vob_call("db_arrows_oids_get_objs", [&] {
            return db_arrows_oids_get_objs(tx.dbh, oids.data() + off, k, end == 0, ends->data() + off,
                                           types.data(), vob_oids.data(), objs.data(), &count);
        });
        if (r) return FAIL(&tx.dbh, fn, r, 0);
        if (tbs_status_t st = tx.end()) return FAIL(&tx.dbh, fn, 0, st);
    }
    return 0;
}

}  // namespace

// Batch counterpart of hlink_hlinkh_get_one_obj, with results at the index of their handle. Local
// ends are settled by one pass over the caller's arrows; the rest are grouped so that each other
// VOB is opened and queried as a group, and ends that this does not find are looked up singly.
tbs_status_t hlink_hlinkhs_get_objs(vobinfo_t *vobh, const tbs_dbid_t *hlinkhs, int n, int end,
                                    int tolerate, int quiet, vobinfo_t **vobhs, tbs_dbid_t *dbids,
                                    int *unavailable) {
    const char *fn = "hlink_hlinkhs_get_objs";
    ob__entry_trace(kMod, fn);
    if (!vobh || !hlinkhs || !vobhs || !dbids) return ob__null_argument(fn, __FILE__, __LINE__);
    using sig = tbs_status_t(vobinfo_t *, const tbs_dbid_t *, int, int, int, int, vobinfo_t **,
                             tbs_dbid_t *, int *);
    int flag_cell = 0;
    int *flag = unavailable ? unavailable : &flag_cell;
    for (int i = 0; i < n; ++i) {
        vobhs[i] = nullptr;
        dbids[i] = 0;
    }
    *flag = 0;
    // A negative n would become a huge size_t below, so it is handled here like an empty list,
    // after the flag has been cleared.
    if (n <= 0) return 0;
    return vob_call_double<sig>(fn, [&]() -> tbs_status_t {
        const auto count = static_cast<size_t>(n);
        std::vector<tbs_dbid_t> ends(count, 0);
        std::vector<tbs_oid_t> end_vobs(count), hlink_oids(count);
        if (tbs_status_t st = hlink_hlinkh_get_arrows_objs(vobh, hlinkhs, n, end, ends.data(), end_vobs.data(),
                                          hlink_oids.data()))
            return st;
        // done: resolved, marked unavailable or no such end.
        std::vector<char> done(count, 0);
        for (size_t i = 0; i < count; ++i) {
            if (ends[i]) {
                vobhs[i] = vobh;
                dbids[i] = ends[i];
                done[i] = 1;
            } else if (null_oid(end_vobs[i])) {
                done[i] = 1;
            }
        }
        // The flag covers the whole list: one unavailable end sets it. The affected entries
        // themselves come back as a null handle and dbid 0.
        auto mark = [&](size_t i) {
            vobhs[i] = kMarked;
            dbids[i] = 0;
            done[i] = 1;
            *flag = 1;
        };
        // Every return from here on must pass through this, or the placeholder would reach the
        // caller as a handle. On failure, entries resolved earlier keep their values.
        auto finish = [&](tbs_status_t st) {
            for (size_t i = 0; i < count; ++i)
                if (vobhs[i] == kMarked) vobhs[i] = nullptr;
            return st;
        };
        // Each round takes the first open end and gathers all others in the same VOB. End VOBs A,
        // B, A, B, C give the rounds {0, 2}, {1, 3} and {4}; a round that gathers nothing ends the
        // loop.
        for (;;) {
            std::vector<size_t> group;
            std::vector<tbs_oid_t> oids;
            for (size_t i = 0; i < count; ++i) {
                if (done[i]) continue;
                if (!group.empty() && !tbs_oid_eq(&end_vobs[i], &end_vobs[group[0]])) continue;
                group.push_back(i);
                oids.push_back(hlink_oids[i]);
            }
            if (group.empty()) break;
            // Set before anything can fail, because the tolerated failures below go straight to
            // the next round and would otherwise gather the same group forever.
            for (size_t i : group) done[i] = 1;
            vobinfo_t *gvobh = nullptr;
            if (tbs_status_t st = hlink_vob_oid_to_vobh(vobh, &end_vobs[group[0]], quiet, &gvobh)) {
                // A VOB not found here is unavailable whatever tolerate.
                if (!tolerate && st != TBS_ST_NOT_FOUND) return finish(st);
                for (size_t i : group) mark(i);
                continue;
            }
            std::vector<tbs_dbid_t> found;
            tbs_status_t st = 0;
            {
                // The block confines the suspension to the group query, so the caller's
                // transaction is back before the single lookups below read its VOB again. Here a
                // failure of the query outranks one of the restart.
                suspended_tx held(vobh);
                if (gvobh != vobh) st = held.suspend();
                if (st == 0) st = hlink_hlinkh_oids_get_objs(gvobh, oids, end, &found);
                if (tbs_status_t rst = held.restore(); rst && !st) st = rst;
            }
            if (st) {
                if (!tolerate) return finish(st);
                for (size_t i : group) mark(i);
                continue;
            }
            for (size_t g = 0; g < group.size(); ++g) {
                const size_t i = group[g];
                if (found[g]) {
                    vobhs[i] = gvobh;
                    dbids[i] = found[g];
                    continue;
                }
                int alone = 0;
                // The group query relies on the other VOB's own arrows. An end it did not deliver
                // gets a second chance here, where the oid in the local arrow can stand in.
                st = hlink_hlinkh_get_one_obj(vobh, hlinkhs[i], end, tolerate, quiet, &vobhs[i],
                                              &dbids[i], &alone);
                if (st && !tolerate) return finish(st);
                if (st || alone) mark(i);
            }
        }
        return finish(0);
    }, vobh, hlinkhs, n, end, tolerate, quiet, vobhs, dbids, flag);
}

namespace {

// The filling of one record; own: the caller's read transaction on vobh.
class info_reader {
public:
    info_reader(vobinfo_t *vobh, stg_area_t *area, int quiet, vob_hlink_info_t *info)
        : v_(vobh), area_(area), quiet_(quiet), info_(info) {}
    // 0, 1007 for an incompatible VOB at the end being read, or a failure.
    tbs_status_t run(tbs_dbid_t hlinkh);
    // Stays false until the from end has been read. hlink_hlinkh_get_info uses it to choose which
    // end to blank on 1007.
    bool at_to = false;
    // The arrow read in the caller's VOB. It also becomes from_arrow, to_arrow or both when those
    // ends are local, so whoever frees it must first check whether the record shares it.
    vob_arrow_info_t *first = nullptr;

private:
    tbs_status_t read_end(bool to);
    vobinfo_t *v_;
    stg_area_t *area_;
    int quiet_;
    vob_hlink_info_t *info_;
};

tbs_status_t info_reader::run(tbs_dbid_t hlinkh) {
    first = static_cast<vob_arrow_info_t *>(stg_alloc(area_, sizeof(vob_arrow_info_t)));
    if (!first) return TBS_ST_ERROR;
    *first = vob_arrow_info_t{};
    if (tbs_status_t st = hlink_hlinkh_get_arrow(v_, hlinkh, first)) return st;
    vob_hlink_info_t &r = *info_;
    // An unreachable hyperlink VOB only sets a flag; the ends may lie elsewhere and are still
    // read.
    if (!null_oid(first->hlink_vob_oid) &&
        hlink_vob_oid_to_vobh(v_, &first->hlink_vob_oid, quiet_, &r.hlink_vobh))
        r.hlink_unavailable = 1;
    // An end in the hyperlink's own VOB takes over that handle or that failure, so the VOB is not
    // looked up again. A null oid leaves the handle null and the flag 0: no such end.
    auto end_vob = [&](const tbs_oid_t &oid, vobinfo_t **h, int32_t *unavailable) {
        if (tbs_oid_eq(&oid, &first->hlink_vob_oid)) {
            *h = r.hlink_vobh;
            *unavailable = r.hlink_unavailable;
        } else if (!null_oid(oid) && hlink_vob_oid_to_vobh(v_, &oid, quiet_, h)) {
            *unavailable = 1;
        }
    };
    end_vob(first->from_vob_oid, &r.from_vobh, &r.from_unavailable);
    end_vob(first->to_vob_oid, &r.to_vobh, &r.to_unavailable);
    if (r.hlink_vobh) {
        suspended_tx held(v_);
        if (r.hlink_vobh != v_)
            if (tbs_status_t st = held.suspend()) return st;
        tbs_status_t st = map_obj_oid_to_dbid(r.hlink_vobh, &first->hlink_oid, &r.hlink);
        if (st == TBS_ST_NOT_FOUND || st == kIncompatible) {
            r.hlink = 0;
            r.hlink_unavailable = 1;
        } else if (st) {
            return st;
        }
        // The texts are attributes of the hyperlink object and need its dbid. A text that is not
        // found is no failure; its pointer stays null.
        if (!r.hlink_unavailable) {
            for (int from : {1, 0}) {
                st = hlink_get_text(r.hlink_vobh, r.hlink, area_, from, from ? &r.from_text : &r.to_text);
                if (st && st != TBS_ST_NOT_FOUND) return st;
            }
        }
        if ((st = held.restore())) return st;
    }
    // The from end has to come first: read_end may replace first->from_oid with the other VOB's
    // value, and the to end then copies it into its own arrow.
    if (tbs_status_t st = read_end(false)) return st;
    at_to = true;
    return read_end(true);
}

tbs_status_t info_reader::read_end(bool to) {
    vob_hlink_info_t &r = *info_;
    vobinfo_t *h = to ? r.to_vobh : r.from_vobh;
    if (!h) return 0;
    vob_arrow_info_t *&arrow = to ? r.to_arrow : r.from_arrow;
    tbs_oid_t &end_oid = to ? first->to_oid : first->from_oid;
    suspended_tx held(v_);
    if (h == v_) {
        // Shared, not copied. With both ends local, from_arrow and to_arrow are the same pointer.
        arrow = first;
    } else {
        if (tbs_status_t st = held.suspend()) return st;
        tbs_dbid_t there = 0;
        tbs_status_t st = hlink_find_arrow(h, &first->hlink_oid, &there);
        // Without an arrow in that VOB the end's arrow stays null and its type unset, but the
        // object is still looked up by the oid from the caller's arrow.
        if (st == TBS_ST_NOT_FOUND) {
            r.arrow_missing = 1;
        } else if (st) {
            return st;
        } else {
            auto *a = static_cast<vob_arrow_info_t *>(stg_alloc(area_, sizeof(vob_arrow_info_t)));
            if (!a) return TBS_ST_ERROR;
            *a = vob_arrow_info_t{};
            arrow = a;
            if ((st = hlink_hlinkh_get_arrow(h, there, a))) return st;
            if (to) {
                // end_oid refers into first, so this updates the caller-side arrow as well as the
                // oid looked up below. The opposite oid is copied the other way, so the new arrow
                // describes that end as first has it.
                end_oid = a->to_oid;
                a->from_oid = first->from_oid;
            } else {
                end_oid = a->from_oid;
                a->to_oid = first->to_oid;
            }
        }
    }
    // Taken from the arrow of the end's own VOB, since a type's dbid has meaning only with that
    // VOB's handle.
    if (arrow) (to ? r.to_hltype : r.from_hltype) = arrow->hltype;
    tbs_dbid_t &obj = to ? r.to : r.from;
    tbs_status_t st = map_obj_oid_to_dbid(h, &end_oid, &obj);
    if (st == TBS_ST_NOT_FOUND || st == kIncompatible) {
        obj = 0;
        (to ? r.to_unavailable : r.from_unavailable) = 1;
    } else if (st) {
        return st;
    }
    return held.restore();
}

}  // namespace

tbs_status_t hlink_hlinkh_get_info(vobinfo_t *vobh, tbs_dbid_t hlinkh, stg_area_t *area,
                                   int quiet, vob_hlink_info_t *info) {
    const char *fn = "hlink_hlinkh_get_info";
    ob__entry_trace(kMod, fn);
    if (!vobh || !area || !info) return ob__null_argument(fn, __FILE__, __LINE__);
    *info = vob_hlink_info_t{};
    using sig = tbs_status_t(vobinfo_t *, tbs_dbid_t, stg_area_t *, int, vob_hlink_info_t *);
    return vob_call_double<sig>(fn, [&]() -> tbs_status_t {
        // Remembered to recognise this call's own level afterwards. Entered at level 2, the read
        // transaction makes it 3; if it is 3 again after a failure, the suspensions have been
        // undone and that one level is ended, returning to 2.
        const int entry_level = vobh->tr_lvl;
        ob_read_tx tx(vobh);
        if (tbs_status_t st = tx.start()) return FAIL(&tx.dbh, fn, 0, st);
        info_reader reader(vobh, area, quiet, info);
        tbs_status_t st = reader.run(hlinkh);
        // An incompatible VOB is not a failure to the caller: the end being read is blanked and
        // flagged, and the rest of the record read so far is returned with status 0.
        if (st == kIncompatible) {
            vob_hlink_info_t &r = *info;
            (reader.at_to ? r.to_vobh : r.from_vobh) = nullptr;
            (reader.at_to ? r.to_unavailable : r.from_unavailable) = 1;
            (reader.at_to ? r.to : r.from) = 0;
            // Abandoned as on failure; the caller's levels are kept.
            ob__failure_trace(kMod, fn, __FILE__, __LINE__, 0, st);
            if (vobh->tr_lvl == entry_level + 1) tx.end();
            return 0;
        }
        if (st) {
            // Heap pieces have to be freed one by one. The test on first must precede
            // hlink_free_hlink_info, which nulls both arrow pointers: afterwards a shared first
            // would look unshared and be freed twice.
            if (area == STG_AREA_HEAP) {
                if (reader.first && reader.first != info->from_arrow && reader.first != info->to_arrow)
                    stg_free(reader.first);
                hlink_free_hlink_info(info);
            }
            // The caller's levels are back: end this call's own one.
            if (vobh->tr_lvl == entry_level + 1) tx.end();
            ob__failure_trace(kMod, fn, __FILE__, __LINE__, 0, st);
            return st;
        }
        // When neither end is local, the record holds no pointer to first, so this is the last
        // chance to free it.
        if (area == STG_AREA_HEAP && reader.first != info->from_arrow && reader.first != info->to_arrow)
            stg_free(reader.first);
        if ((st = tx.end())) return FAIL(&tx.dbh, fn, 0, st);
        return 0;
    }, vobh, hlinkh, area, quiet, info);
}

tbs_status_t hlink_get_info(vobinfo_t *vobh, tbs_dbid_t hlink, stg_area_t *area, int quiet,
                            vob_hlink_info_t *info) {
    const char *fn = "hlink_get_info";
    ob__entry_trace(kMod, fn);
    if (!vobh || !area || !info) return ob__null_argument(fn, __FILE__, __LINE__);
    if (tbs_status_t st = ob__debug_kind_check(vobh, kMod, fn, hlink, &kHlink, 1, __FILE__, __LINE__))
        return FAIL(nullptr, fn, 0, st);
    ob_read_tx tx(vobh);
    if (tbs_status_t st = tx.start()) return FAIL(&tx.dbh, fn, 0, st);
    tbs_oid_t oid{};
    if (tbs_status_t st = map_obj_get_oid(vobh, hlink, &oid)) return FAIL(&tx.dbh, fn, 0, st);
    tbs_dbid_t hlinkh = 0;
    db_status_t r = vob_call("db_hlink_find_arrow", [&] { return db_hlink_find_arrow(tx.dbh, &oid, &hlinkh); });
    if (r == 2) {
        if (tbs_status_t st = tx.end()) return FAIL(&tx.dbh, fn, 0, st);
        return TBS_ST_NOT_FOUND;
    }
    if (r) return FAIL(&tx.dbh, fn, r, 0);
    if (tbs_status_t st = tx.end()) return FAIL(&tx.dbh, fn, 0, st);
    // hlink_hlinkh_get_info starts its own transaction, so the one used to turn the hyperlink into
    // its arrow handle has already been ended.
    return hlink_hlinkh_get_info(vobh, hlinkh, area, quiet, info);
}

// Meant for records filled from the heap; the pieces are freed singly and the record itself stays
// with the caller.
tbs_status_t hlink_free_hlink_info(vob_hlink_info_t *info) {
    if (!info) return 0;
    stg_free(info->from_text);
    stg_free(info->to_text);
    // Two local ends share one arrow, which must be freed once.
    if (info->to_arrow != info->from_arrow) stg_free(info->to_arrow);
    stg_free(info->from_arrow);
    // Nulling the pointers means that a repeated call on the same record finds nothing left to
    // free.
    info->from_text = info->to_text = nullptr;
    info->from_arrow = info->to_arrow = nullptr;
    return 0;
}
