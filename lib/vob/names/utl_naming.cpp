// Naming helpers over the "vob/utl" table.
#include "lib/vob/names/utl_naming.h"

#include "lib/hubd/client/rgy.h"
#include "lib/ks/imsg.h"
#include "lib/ks/sysutl.h"
#include "lib/ks/strutl.h"
#include "lib/vob/names/utl_names.h"
#include "lib/vob/names/vob_hook.h"
#include "lib/vob/names/vob_msg_tables.h"

#include <cstring>
#include <cwchar>
#include <string>

namespace {

constexpr double kDurationPerDay = 28800.0;
constexpr int kMtypeFallback = 20;
constexpr int kNoTagInRegion = 416, kNoRegionForTag = 417, kNoViewUuid = 418, kNoRegion = 419;

// One parse row: a "vob/utl" text index and the value that text stands for. A value of 0 could not
// be told from no match, so no row here has it.
struct text_value {
    int16_t index;
    int32_t value;
};

// Parse order of the policy ACL kinds and of the priorities ("none" is
// printed, never parsed).
constexpr text_value kAclKinds[] = {{1001, 1}, {1009, 5}, {1012, 43}, {1036, 44}};
constexpr text_value kPriorityParse[] = {{513, 100}, {514, 60}, {515, 70}, {516, 90}, {517, 50},
                                         {519, 40},  {520, 30}, {521, 10}, {522, 20}, {523, 80}};
// Indexed by priority / 10, so slot 0 holds "none" (518) and slot 10 holds 513. Each slot from 1
// on must name the same text as the row of that value in kPriorityParse, or a printed priority
// would parse back to another one.
constexpr int16_t kPriorityText[] = {518, 521, 522, 520, 519, 517, 514, 515, 523, 516, 513};
constexpr int kPriorityFallback = 524;

template <size_t N>
int32_t parse(const char *text, const text_value (&candidates)[N]) {
    if (!text) return 0;
    for (const text_value &c : candidates)
        if (utl__matches(text, c.index)) return c.value;
    return 0;
}

// The first c (an ASCII byte) at a character start of text, or null.
const char *find_char(const char *text, char c) {
    // Stepping by whole characters keeps a trailing byte of a multibyte character from passing as
    // a delimiter; in Shift-JIS, for example, a second byte may equal '@'. The result depends on
    // the process's current LC_CTYPE locale.
    std::mbstate_t st{};
    const char *p = text;
    while (*p) {
        if (*p == c) return p;
        size_t n = std::mbrlen(p, MB_CUR_MAX, &st);
        // An invalid or incomplete sequence counts as one byte and resets the shift state, so the
        // scan moves on and still finds a delimiter behind it.
        if (n == static_cast<size_t>(-1) || n == static_cast<size_t>(-2) || n == 0) {
            st = std::mbstate_t{};
            n = 1;
        }
        p += n;
    }
    return nullptr;
}

// Copies len bytes of src into dst (size bytes); false when cut.
bool copy_part(char *dst, size_t size, const char *src, size_t len) {
    if (size == 0) return false;
    // One byte is kept for the terminator: with size 4, a part of 3 bytes fits, while one of 4 is
    // stored as 3 and reported cut. Size 0 fails even for an empty part, and dst is not touched.
    size_t n = len < size ? len : size - 1;
    std::memcpy(dst, src, n);
    dst[n] = '\0';
    return n == len;
}

void (*g_tag_clock)(date_timeval_t *) = nullptr;

tbs_status_t too_small(const char *file, int line) {
    tbs_log_int_error("vob", _tbs_cmsg_tbs_msg_table_adr(), 45, file, line, nullptr);
    return 1084;
}

// The host's default registry region; false after printing message (with
// the status text) as an error.
bool default_region(int message, const char **region) {
    // The lookup runs through vob_call, so a test hook can supply the status. Callers start region
    // at null and may read it only after true.
    tbs_status_t st = vob_call("rgy_get_default_region", [&] { return rgy_get_default_region(region); });
    if (st == 0) return true;
    imsg_print(IMSG_TYPE_ERROR, _utl_vob_msg_table_adr(), message, tbs_strerror(st));
    return false;
}

}  // namespace

uint32_t utl_days_to_duration(double days) {
    // The fraction is dropped: 1.5 days give 43200. Going through int64_t makes a negative product
    // wrap modulo 2^32 (-1 day gives 4294938496), where a direct conversion to unsigned would be
    // undefined.
    return static_cast<uint32_t>(static_cast<int64_t>(days * kDurationPerDay));
}

double utl_duration_to_days(uint32_t duration) { return duration / kDurationPerDay; }

vob_mtype_t utl_str_to_policy_acl_type(const char *text) { return parse(text, kAclKinds); }

const char *utl_policy_acl_type_to_str(vob_mtype_t mtype) {
    thread_local char buf[256];
    int index;
    switch (mtype) {
    case 1: index = 1001; break;
    // Five kinds share one text, so printing and parsing do not round-trip for them: 2 prints as
    // 1009, which parses to 5.
    case 2: case 3: case 5: case 6: case 8: index = 1009; break;
    case 43: index = 1012; break;
    case 44: index = 1036; break;
    default:
        imsg_print(IMSG_TYPE_ERROR, _utl_vob_msg_table_adr(), kMtypeFallback, static_cast<long>(mtype));
        return nullptr;
    }
    utl__format(buf, sizeof buf, index);
    return buf;
}

vob_sched_priority_t utl_str_to_sched_priority(const char *text) { return parse(text, kPriorityParse); }

const char *utl_sched_priority_to_str(vob_sched_priority_t priority) {
    thread_local char buf[1024];
    // The range is tested before the division because -10 also passes the multiple-of-ten test and
    // would index before the table. A value between steps, such as 45, takes the fallback text.
    if (priority >= 0 && priority <= 100 && priority % 10 == 0)
        utl__format(buf, sizeof buf, kPriorityText[priority / 10]);
    else
        utl__format(buf, sizeof buf, kPriorityFallback, static_cast<int>(priority));
    return buf;
}

tbs_status_t utl_get_obj_acl_from_policy_info(vob_mtype_t mtype, vob_policy_info_t *info,
                                              tbs_mtype_sid_acl_t **entry) {
    if (!info) return 1002;
    if (mtype == 2) mtype = 5;
    // A negative count runs the loop zero times and ends in 1002.
    int32_t n = info->count > 4 ? 4 : info->count;
    for (int32_t i = 0; i < n; ++i) {
        // The result points into info itself, so it lasts only as long as info, and writes through
        // it change the policy. With duplicate kinds the first entry wins.
        if (info->acls[i].mtype == mtype) {
            *entry = &info->acls[i];
            return 0;
        }
    }
    return 1002;
}

tbs_status_t utl_parse_objsel(const char *sel, int32_t def_kind, int32_t *kind, size_t name_size,
                              char *name, size_t vob_size, char *vob) {
    if (!sel) sel = "";
    const char *rest = sel;
    int32_t k = def_kind;
    if (const char *colon = find_char(sel, ':')) {
        char prefix[256];
        copy_part(prefix, sizeof prefix, sel, static_cast<size_t>(colon - sel));
        // An unknown prefix parses to 0 and rest stays at the start, so the colon remains part of
        // the name: "foo:bar" with no kind called foo gives the name "foo:bar".
        if (int32_t named = utl_str_to_objsel_kind(prefix)) {
            k = named;
            rest = colon + 1;
        }
    }
    *kind = k;
    const char *at = nullptr;
    if (k != 0 && k != 1 && k != 4) {
        at = find_char(rest, '@');
        // The second search starts behind the first '@'. A hyperlink with only one '@' leaves at
        // null and so takes the branch below, with an empty VOB.
        if (at && k == 5) at = find_char(at + 1, '@');
    }
    if (!at) {
        if (!copy_part(name, name_size, rest, std::strlen(rest))) return 1084;
        return copy_part(vob, vob_size, "", 0) ? 0 : 1084;
    }
    // For most kinds "main@\v" splits into "main" and "\v". For kind 5, "x@12@\v" keeps all of
    // that as the name and also gives "\v" as the VOB.
    size_t name_len = k == 5 ? std::strlen(rest) : static_cast<size_t>(at - rest);
    // A name that does not fit returns here, before vob is written; read vob only after 0.
    if (!copy_part(name, name_size, rest, name_len)) return 1084;
    return copy_part(vob, vob_size, at + 1, std::strlen(at + 1)) ? 0 : 1084;
}

tbs_status_t utl_create_objsel(int32_t kind, const char *name, const char *vob, size_t size,
                               char *buf) {
    std::string text;
    // The prefix is copied into the string at once, since the printer's thread_local buffer is
    // overwritten by its next call.
    if (kind != 0) text = std::string(utl_objsel_kind_to_str(kind)) + ":";
    text += name ? name : "";
    if (vob && kind != 4) text += std::string("@") + vob;
    return copy_part(buf, size, text.data(), text.size()) ? 0 : 1;
}

void utl__set_tag_clock(void (*clock)(date_timeval_t *tv)) { g_tag_clock = clock; }

tbs_status_t utl_make_unique_tag(uint32_t base, size_t size, char *buf) {
    // Even the dash needs a second byte for the terminator. Size 0 writes nothing, size 1 only the
    // terminator.
    if (size < 2) {
        if (size == 1) buf[0] = '\0';
        return too_small(__FILE__, __LINE__);
    }
    buf[0] = '-';
    date_timeval_t tv{};
    (g_tag_clock ? g_tag_clock : date_get_timeval)(&tv);
    // The microseconds shifted by 16 run from 0 to 15 and fill the four low bits below the
    // seconds: 100 s and 200000 us give 100 * 16 + 3 = 1603, plus base. A different base therefore
    // changes the number within the same instant, and overflow wraps.
    uint32_t v = static_cast<uint32_t>(tv.tv_sec) * 16u +
                 ((static_cast<uint32_t>(tv.tv_usec) >> 16) & 15u) + base;
    const char *digits = strutl_u32tostr(v, 36, 2);
    if (!copy_part(buf + 1, size - 1, digits, std::strlen(digits))) return too_small(__FILE__, __LINE__);
    return 0;
}

tbs_status_t utl_concat_pname(const char *dir, const char *leaf, size_t size, char *buf) {
    // The separator is added whatever dir holds: a null dir with leaf "x" gives "\x", and a dir
    // already ending in a backslash gets a second one.
    std::string text = std::string(dir ? dir : "") + "\\" + (leaf ? leaf : "");
    if (!copy_part(buf, size, text.data(), text.size())) return too_small(__FILE__, __LINE__);
    return 0;
}

tbs_status_t utl_view_info_to_view_id(const char *view_id, const char *host, const char *path,
                                      const tbs_uuid_t *uuid, size_t size, char *buf) {
    std::string text;
    char ubuf[TBS_UUID_STR_SIZE];
    // Only null counts as not given, so an empty view_id still wins over the rest. A host without
    // a path is ignored and the uuid is used.
    if (view_id) {
        text = view_id;
    } else if (host && path) {
        text = std::string(host) + ":" + path;
        if (text.size() > 1023) text.resize(1023);  // built in 1024 bytes
    } else if (path) {
        text = path;
    } else if (uuid) {
        text = tbs_uuid_to_str(uuid, ubuf);
    }
    if (!copy_part(buf, size, text.data(), text.size())) return too_small(__FILE__, __LINE__);
    return 0;
}

tbs_status_t utl_view_tag_to_viewuuid(const char *tag, tbs_uuid_t *uuid) {
    const char *region = nullptr;
    if (!default_region(kNoRegion, &region)) return 1001;
    tbs_status_t st = vob_call("rgy_getuuid_by_string", [&] {
        return rgy_getuuid_by_string(RGY_DB_VIEW_TAG, nullptr, region, RGY_ITEM_TAG, tag,
                                     RGY_ITEM_VIEW_UUID, uuid, nullptr);
    });
    if (st != 0) {
        // The lookup's own status is neither printed nor returned; a null tag is replaced so that
        // the message never formats a null string.
        imsg_print(IMSG_TYPE_ERROR, _utl_vob_msg_table_adr(), kNoViewUuid, tag ? tag : "");
        return 1001;
    }
    return 0;
}

tbs_status_t utl_view_uuid_to_tag(const tbs_uuid_t *uuid, const void *, size_t size, char *buf) {
    const char *region = nullptr;
    if (!default_region(kNoRegionForTag, &region)) return 1001;
    tbs_status_t st = vob_call("rgy_getstring_by_uuid", [&] {
        return rgy_getstring_by_uuid(RGY_DB_VIEW_TAG, nullptr, region, RGY_ITEM_VIEW_UUID, uuid,
                                     RGY_ITEM_TAG, size, buf, nullptr);
    });
    // A missing entry is turned into success with placeholder text, so a caller can print buf
    // either way but cannot tell from the status that no tag exists.
    if (st == 1002) {
        if (size > 0) utl__format(buf, size, kNoTagInRegion);
        return 0;
    }
    return st;
}

int utl_user_in_nuser_list(const credutl_sid_credentials_t *creds, const char *const *names,
                           int count) {
    if (count <= 0 || !names) return 0;
    // Declared outside the if because creds may point to it for the whole loop.
    credutl_sid_credentials_t own;
    if (!creds) {
        // Without credentials of its own the process counts as in no list: the answer is 0, as for
        // an empty list.
        if (credutl_get_sid_credentials(&own) != 0) return 0;
        creds = &own;
    }
    for (int i = 0; i < count; ++i) {
        credutl_sid_t sid;
        if (!names[i] || sysutl_user_to_usid(names[i], 1, &sid) != 0) continue;
        if (credutl_has_user_sid(&sid, creds)) return 1;
    }
    return 0;
}
