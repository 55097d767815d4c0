/*
 * Turns event dbids into text and back, reads event records from the database, and builds records
 * for the current user or from a stored default. A record's area field tells who owns its five
 * strings: null for the database, STG_AREA_HEAP for separate heap blocks, otherwise a memory area.
 * event_realloc copies the strings to a new owner, and event_info_free releases them according to
 * that field. One default record is shared by the set, get and clear calls, and
 * event_info_get_def_or_curr prefers it to the current identity.
 */
#include "lib/vob/model/event.h"

#include <sys/time.h>

#include <cctype>
#include <cstdio>
#include <cstring>

#include "include/tbs_status.h"
#include "lib/db/api/db2_event.h"
#include "lib/ks/credutl.h"
#include "lib/ks/strutl.h"
#include "lib/ks/sysutl.h"
#include "lib/vob/access/acc_vob.h"
#include "lib/vob/handle/map_msgs.h"
#include "lib/vob/handle/map_props.h"
#include "lib/vob/handle/map_session.h"
#include "lib/vob/handle/ob_vob.h"
#include "lib/vob/names/vob_hook.h"
#include "lib/vob/names/vob_msg_tables.h"

namespace {

constexpr const char *kMod = "vob/event";
constexpr int kMsgInvalidId = 0;

#define FAIL(dbh, fn, r, st) ob__failure(vobh, dbh, kMod, fn, __FILE__, __LINE__, r, st)

tbs_status_t bad_args(const char *fn, int line) {
    tbs_log_int_error("vob", _tbs_cmsg_tbs_msg_table_adr(), MAP_B_BAD_ARGS, __FILE__, line, nullptr, fn);
    return TBS_ST_ERROR;
}

// The legacy record in the current form, field by field.
void from_legacy(const vob_event_legacy_info_t &l, vob_event_info_t *out) {
    *out = vob_event_info_t{};
    out->area = l.area;
    out->kind = l.kind;
    // Keeps the low 32 bits of the legacy time: 0x100000005 becomes 5. The legacy form brings no
    // microseconds, hence the zero below.
    out->time.tv_sec = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(l.time)));
    out->time.tv_usec = 0;
    out->str1 = l.str1;
    out->str2 = l.str2;
    out->str3 = l.str3;
    out->str4 = l.str4;
    out->str5 = l.str5;
    out->dbid = l.dbid;
    out->order = l.order;
}

// Reads the event by the feature level into *info (database strings).
db_status_t read_event(db_handle_t *h, int level, tbs_dbid_t event, vob_event_info_t *info) {
    if (level >= 7)
        return vob_call("db_event_get_info", [&] { return db_event_get_info(h, event, info); });
    vob_event_legacy_info_t l{};
    db_status_t r = vob_call("db_event_legacy_get_info", [&] { return db_event_legacy_get_info(h, event, &l); });
    if (!r) from_legacy(l, info);
    return r;
}

// Gives the address of string i, from 0 to 4 with no range check, so that loops can read, replace
// or clear the five fields alike.
char **strings(vob_event_info_t *info, int i) {
    char **s[] = {&info->str1, &info->str2, &info->str3, &info->str4, &info->str5};
    return s[i];
}

struct default_record {
    bool set = false;
    vob_event_info_t info{};
};
// The record is created on first use and lives until the program ends; its set flag tells whether
// info holds anything.
default_record &deflt() {
    static default_record d;
    return d;
}

}  // namespace

tbs_status_t event_get_idstr(vobinfo_t *, tbs_dbid_t event, size_t size, char *buf) {
    const char *fn = "event_get_idstr";
    ob__entry_trace(kMod, fn);
    if (!buf && size) return ob__null_argument(fn, __FILE__, __LINE__);
    int n = std::snprintf(buf, size, "%lu", static_cast<unsigned long>(event));
    // snprintf returns the length without the terminator, so a length equal to size is already too
    // long: 12345 needs a size of 6. The cut-off text is blanked so that it cannot pass for
    // another event's number. A size of 0 ends here as well.
    if (n < 0 || static_cast<size_t>(n) >= size) {
        if (size) buf[0] = '\0';
        tbs_log_int_error("vob", _tbs_cmsg_tbs_msg_table_adr(), 45, __FILE__, __LINE__, nullptr);
        return 1084;
    }
    return 0;
}

// Parses the text, then confirms that the event exists by reading it. The quiet flag affects only
// text that has no number: it gives TBS_ST_NOT_FOUND in place of a printed error. Digits may be
// followed by other text, so "12abc" looks up event 12.
tbs_status_t event_lookup_idstr(vobinfo_t *vobh, const char *idstr, int quiet, tbs_dbid_t *event) {
    const char *fn = "event_lookup_idstr";
    ob__entry_trace(kMod, fn);
    if (!event) return ob__null_argument(fn, __FILE__, __LINE__);
    *event = 0;
    int level = 0;
    if (tbs_status_t st = map_get_feature_level(vobh, &level)) return st;
    // An unsigned decimal number as "%lu" reads it (leading space and a
    // sign allowed), into 32 bits: a longer or negative one names no event.
    const char *text = idstr ? idstr : "";
    const char *p = text;
    while (std::isspace(static_cast<unsigned char>(*p))) ++p;
    const bool negative = *p == '-';
    if (*p == '-' || *p == '+') ++p;
    if (*p < '0' || *p > '9') {
        if (quiet) return TBS_ST_NOT_FOUND;
        imsg_print_shared(IMSG_TYPE_ERROR, kMod, _event_vob_msg_table_adr(), kMsgInvalidId, text);
        return TBS_ST_ERROR;
    }
    uint64_t number = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        number = number * 10 + uint64_t(*p - '0');
        // Checked after each digit, so the 64-bit sum cannot overflow: it is at most 4294967295
        // before the next multiplication. "4294967296" therefore stops at its last digit.
        if (number > 0xFFFFFFFFu) return TBS_ST_NOT_FOUND;
    }
    // The sign is judged only after the digits, so "-5" is not found, while "-" alone is invalid
    // text.
    if (number == 0 || negative) return TBS_ST_NOT_FOUND;
    const tbs_dbid_t id = static_cast<tbs_dbid_t>(number);
    ob_read_tx tx(vobh);
    if (tbs_status_t st = tx.start()) return FAIL(&tx.dbh, fn, 0, st);
    vob_event_info_t info{};
    db_status_t r = read_event(tx.dbh, level, id, &info);
    // Status 8 is the expected outcome for an absent event, so the transaction is ended normally
    // and no failure is reported.
    if (r == 8) {
        if (tbs_status_t st = tx.end()) return FAIL(&tx.dbh, fn, 0, st);
        return TBS_ST_NOT_FOUND;
    }
    if (r) return FAIL(&tx.dbh, fn, r, 0);
    // The read served only to prove that the event exists, so its strings are given back at once,
    // while the handle is still in use.
    vob_call("db_event_free", [&] { return db_event_free(tx.dbh, &info); });
    if (tbs_status_t st = tx.end()) return FAIL(&tx.dbh, fn, 0, st);
    *event = id;
    return 0;
}

tbs_status_t event_get_obj(vobinfo_t *vobh, tbs_dbid_t event, tbs_dbid_t *obj, tbs_dbid_t *obj2) {
    const char *fn = "event_get_obj";
    ob__entry_trace(kMod, fn);
    // Both outputs are zeroed here and filled only after the transaction has ended, so a later
    // failure leaves zeros.
    if (!obj || !obj2) return ob__null_argument(fn, __FILE__, __LINE__);
    *obj = *obj2 = 0;
    ob_read_tx tx(vobh);
    if (tbs_status_t st = tx.start()) return FAIL(&tx.dbh, fn, 0, st);
    tbs_dbid_t o = 0, o2 = 0;
    if (db_status_t r = vob_call("db_event_get_obj", [&] { return db_event_get_obj(tx.dbh, event, &o, &o2); }))
        return FAIL(&tx.dbh, fn, r, 0);
    if (tbs_status_t st = tx.end()) return FAIL(&tx.dbh, fn, 0, st);
    *obj = o;
    *obj2 = o2;
    return 0;
}

// Reads the event and hands its strings over in the form the area asks for. With STG_AREA_HEAP no
// copy is made: the strings stay the database's and the returned area is null, not STG_AREA_HEAP.
// The caller must therefore free the record with event_info_free and a vob handle.
tbs_status_t event_get_info(vobinfo_t *vobh, tbs_dbid_t event, stg_area_t *area,
                            vob_event_info_t *info) {
    const char *fn = "event_get_info";
    ob__entry_trace(kMod, fn);
    if (!info) return ob__null_argument(fn, __FILE__, __LINE__);
    *info = vob_event_info_t{};
    ob_read_tx tx(vobh);
    if (tbs_status_t st = tx.start()) return FAIL(&tx.dbh, fn, 0, st);
    int level = 0;
    if (tbs_status_t st = map_get_feature_level(vobh, &level)) return FAIL(&tx.dbh, fn, 0, st);
    vob_event_info_t got{};
    if (db_status_t r = read_event(tx.dbh, level, event, &got)) return FAIL(&tx.dbh, fn, r, 0);
    // A null area marks the strings as the database's, which event_realloc needs in order to
    // release the originals the right way.
    got.area = nullptr;
    if (area != STG_AREA_HEAP) {
        if (tbs_status_t st = event_realloc(vobh, &got, area, 1)) {
            // event_realloc sets the new area only on success, so a null area here means the
            // database strings are still held by got.
            if (got.area == nullptr) vob_call("db_event_free", [&] { return db_event_free(tx.dbh, &got); });
            return FAIL(&tx.dbh, fn, 0, st);
        }
    }
    if (tbs_status_t st = tx.end()) {
        // Releases by whatever area got ended up with, which covers both the copied and the
        // uncopied case.
        event_info_free(vobh, &got);
        return FAIL(&tx.dbh, fn, 0, st);
    }
    *info = got;
    return 0;
}

// Strings in a memory area are left alone, since they go with that area. Only the null-area case
// needs vobh, to get a database handle; a heap record can be freed with a null vobh, as
// event_info_clear_default does.
tbs_status_t event_info_free(vobinfo_t *vobh, vob_event_info_t *info) {
    const char *fn = "event_info_free";
    ob__entry_trace(kMod, fn);
    if (!info) return 0;
    if (info->area == nullptr) {
        db_handle_t *h = nullptr;
        if (tbs_status_t st = map_get_dbh(vobh, 1, 0, &h)) return st;
        if (db_status_t r = vob_call("db_event_free", [&] { return db_event_free(h, info); }))
            return map_db_report_error(vobh, r);
        // Clearing the pointers keeps the record from referring to strings that have been given
        // back.
        for (int i = 0; i < 5; ++i) *strings(info, i) = nullptr;
    } else if (info->area == STG_AREA_HEAP) {
        for (int i = 0; i < 5; ++i) {
            stg_free(*strings(info, i));
            *strings(info, i) = nullptr;
        }
    }
    return 0;
}

// Copies all strings before anything is released, so a failed copy leaves the record as it was.
// With free_old zero the old strings remain with their owner, which is how the default record is
// handed out repeatedly. Null strings stay null.
tbs_status_t event_realloc(vobinfo_t *vobh, vob_event_info_t *info, stg_area_t *area, int free_old) {
    const char *fn = "event_realloc";
    ob__entry_trace(kMod, fn);
    if (!info || area == STG_AREA_NULL) return bad_args(fn, __LINE__);
    char *copies[5] = {};
    for (int i = 0; i < 5; ++i) {
        const char *s = *strings(info, i);
        if (s && !(copies[i] = stg_area_strdup(area, s))) {
            if (area == STG_AREA_HEAP)
                for (char *c : copies) stg_free(c);
            return TBS_ST_ERROR;
        }
    }
    if (free_old)
        if (tbs_status_t st = event_info_free(vobh, info)) {
            // Heap copies have to be freed one by one; copies made in a memory area stay there
            // until the area is deleted.
            if (area == STG_AREA_HEAP)
                for (char *c : copies) stg_free(c);
            return st;
        }
    // The area is changed only after the old strings are released, because event_info_free chooses
    // its method by the old value.
    info->area = area;
    for (int i = 0; i < 5; ++i) *strings(info, i) = copies[i];
    return 0;
}

// Fills in user, group, full name, host and time for the running process; the other fields stay
// zero. The record belongs to the given area from the start, so the cleanup on failure can go by
// it.
tbs_status_t event_info_get_curr(vobinfo_t *vobh, stg_area_t *area, vob_event_info_t *info) {
    const char *fn = "event_info_get_curr";
    ob__entry_trace(kMod, fn);
    if (!info) return ob__null_argument(fn, __FILE__, __LINE__);
    *info = vob_event_info_t{};
    info->area = area;
    const char *user = sysutl_myloginname();
    // With no login name, the user is looked up from the process's sid, and the result counts only
    // if found was set. The group below follows the same pattern.
    if (!user || !*user) {
        credutl_sid_t sid{};
        int found = 0;
        user = sysutl_myusid(&sid) ? sysutl_usid_to_user(&sid, 0, &found) : nullptr;
        if (!found) user = nullptr;
    }
    info->str1 = stg_area_strdup(area, user);
    const char *group = sysutl_mygroupname();
    if (!group || !*group) {
        credutl_sid_t sid{};
        int found = 0;
        group = sysutl_mygsid(&sid) ? sysutl_gsid_to_group(&sid, 0, &found) : nullptr;
        if (!found) group = nullptr;
    }
    info->str2 = stg_area_strdup(area, group);
    info->str3 = stg_area_strdup(area, sysutl_myfullname());
    info->str4 = stg_area_strdup(area, sysutl_myhostname());
    // With a vob the time comes from ob_get_time in whole seconds, leaving tv_usec zero. Without
    // one, the local clock supplies microseconds too.
    if (vobh) {
        time_t now = 0;
        if (tbs_status_t st = vob_call_double<decltype(ob_get_time)>(
                "ob_get_time", [&] { return ob_get_time(vobh, &now); }, vobh, &now)) {
            if (area == STG_AREA_HEAP) event_info_free(vobh, info);
            *info = vob_event_info_t{};
            return st;
        }
        info->time.tv_sec = static_cast<int32_t>(now);
    } else {
        timeval tv{};
        gettimeofday(&tv, nullptr);
        info->time.tv_sec = static_cast<int32_t>(tv.tv_sec);
        info->time.tv_usec = static_cast<int32_t>(tv.tv_usec);
    }
    return 0;
}

// Replaces the default record. Only the user is required, and the optional strings stay null when
// not given. The strings are heap copies, so the caller keeps its own.
tbs_status_t event_info_set_default(const char *user, const char *group, const char *fullname,
                                    const char *host, time_t seconds) {
    const char *fn = "event_info_set_default";
    ob__entry_trace(kMod, fn);
    if (!user) return bad_args(fn, __LINE__);
    // Releases the previous default's strings before the record is overwritten below.
    event_info_clear_default();
    default_record &d = deflt();
    d.info = vob_event_info_t{};
    d.info.area = STG_AREA_HEAP;
    d.info.str1 = stg_strdup(user);
    d.info.str2 = group ? stg_strdup(group) : nullptr;
    d.info.str3 = fullname ? stg_strdup(fullname) : nullptr;
    d.info.str4 = host ? stg_strdup(host) : nullptr;
    d.info.time.tv_sec = static_cast<int32_t>(seconds);
    d.set = true;
    return 0;
}

tbs_status_t event_info_get_default(vobinfo_t *vobh, stg_area_t *area, vob_event_info_t *info) {
    const char *fn = "event_info_get_default";
    ob__entry_trace(kMod, fn);
    if (!info) return ob__null_argument(fn, __FILE__, __LINE__);
    default_record &d = deflt();
    // Tested before the access check, so a caller without a default gets TBS_ST_NOT_FOUND whatever
    // its rights.
    if (!d.set) return TBS_ST_NOT_FOUND;
    if (vobh)
        if (tbs_status_t st = acc_check_setevent(vobh)) return st;
    // A shallow copy that still points at the default's strings; event_realloc then swaps in fresh
    // ones. Passing 0 keeps it from freeing the originals, which the default still owns.
    vob_event_info_t copy = d.info;
    if (tbs_status_t st = event_realloc(vobh, &copy, area, 0)) return st;
    *info = copy;
    return 0;
}

tbs_status_t event_info_get_def_or_curr(vobinfo_t *vobh, stg_area_t *area, vob_event_info_t *info) {
    ob__entry_trace(kMod, "event_info_get_def_or_curr");
    // Once a default is set its result is final: a refused access check is returned and does not
    // fall back to the current identity.
    if (deflt().set) return event_info_get_default(vobh, area, info);
    return event_info_get_curr(vobh, area, info);
}

tbs_status_t event_info_clear_default() {
    ob__entry_trace(kMod, "event_info_clear_default");
    default_record &d = deflt();
    if (!d.set) return 0;
    // A set default is owned by STG_AREA_HEAP, so the free needs no vob.
    event_info_free(nullptr, &d.info);
    d.info = vob_event_info_t{};
    d.set = false;
    return 0;
}

// Mode 1 puts the old comment before the new, mode 2 the new before the old, and mode 3 keeps the
// new one alone. Null comments count as empty.
tbs_status_t event_combine_comments(const char *old_comment, const char *new_comment, int mode,
                                    stg_area_t *area, char **out) {
    const char *fn = "event_combine_comments";
    ob__entry_trace(kMod, fn);
    if (mode < 1 || mode > 3 || area == STG_AREA_NULL || !out) return bad_args(fn, __LINE__);
    *out = nullptr;
    const char *o = old_comment ? old_comment : "";
    const char *n = new_comment ? new_comment : "";
    const char *first = mode == 1 ? o : n;
    const char *second = mode == 1 ? n : mode == 2 ? o : "";
    const size_t fl = std::strlen(first);
    // A newline goes in only when both parts have text and the first does not end in one. In mode
    // 2, old "a" with new "b\n" gives "b\na", without a blank line between them.
    const char *sep = *o && *n && mode != 3 && !(fl && first[fl - 1] == '\n') ? "\n" : "";
    char *text = strutl_concat_area(area, 3, first, sep, second);
    if (!text) return TBS_ST_ERROR;
    size_t len = std::strlen(text);
    // Removes one trailing newline only, so text ending in two keeps the first.
    if (len && text[len - 1] == '\n') text[--len] = '\0';
    // An empty result is success with a null *out, so callers must be ready for null. The unused
    // heap string is freed here because nobody else will hold it.
    if (len == 0) {
        if (area == STG_AREA_HEAP) stg_free(text);
        return 0;
    }
    *out = text;
    return 0;
}
