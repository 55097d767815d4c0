// Account lookups by name, id and identity through six persistent hash
// tables of the host's shared-memory area, and the process's own identity,
// group list and credentials.
#include "include/credutl_sid.h"
#include "lib/ks/credutl.h"

#include "lib/ks/imsg.h"
#include "lib/ks/ks_env.h"
#include "lib/ks/kvthread.h"
#include "lib/ks/phash.h"
#include "lib/ks/stg.h"
#include "lib/ks/strutl.h"
#include "nt/lib/nt_account.h"
#include "nt/lib/nt_domain.h"
#include "nt/lib/nt_groups.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace {

// ---- cached record layouts ----
constexpr uint32_t kPwSize = 1036, kGrSize = 364, kNameKey = 257;
// Longest texts without their terminator; the fields in the record are one byte wider (322, 257
// and 51).
constexpr size_t kNameMax = 321, kFullMax = 256, kHomeMax = 50;
// Byte offsets in the shared record. Texts and 34-byte identities are padded so that the next
// number starts on a multiple of four: a name takes 0 to 321 and the uid starts at 324. The home
// field ends at 985 + 51 = 1036, which is kPwSize. Other processes read the same bytes, so a
// change here must reach all of them together.
enum : size_t {
    PW_NAME = 0, PW_UID = 324, PW_USID = 328, PW_GNAME = 364, PW_GID = 688, PW_GSID = 692,
    PW_FULL = 728, PW_HOME = 985,
};
enum : size_t { GR_NAME = 0, GR_GID = 324, GR_SID = 328 };

// The order is the index into kCaches, g_made and g_table, so a new table needs its entry at the
// same place in each.
enum { C_UID_PW, C_NAME_PW, C_SID_PW, C_GID_GR, C_NAME_GR, C_SID_GR, C_COUNT };
enum key_kind { KEY_ID, KEY_NAME, KEY_SID };

// One row describes a table completely: key picks the key size, hash and comparison, passwd picks
// the record size, and global decides whether PHASH_GLOBAL is passed.
struct cache_def {
    const char *name;
    const char *guid;
    uint32_t capacity;
    key_kind key;
    bool passwd;
    bool global;
};
constexpr cache_def kCaches[C_COUNT] = {
    {"Uid->Passwd info", "4B302F4C-4B5F-4936-8FEB-98BD5F54B263", 200, KEY_ID, true, true},
    {"User name->Passwd info", "6B496F5B-0247-4B96-9149-84BED851AD93", 200, KEY_NAME, true, false},
    {"Sid->Passwd info", "A0DBCC4E-2900-46DA-8A12-8F730915C216", 200, KEY_SID, true, true},
    {"Gid->Group info", "E529FE90-033B-11D3-9F13-006008331548", 200, KEY_ID, false, true},
    {"Group name->Group info", "02680A20-033C-11D3-9F13-006008331548", 200, KEY_NAME, false, false},
    {"Sid->Group info", "815C082D-015C-429C-8E7F-5729EFF2B4C5", 300, KEY_SID, false, true},
};

// Folds case because name_keycmp() ignores it: names that compare equal must hash alike or a
// lookup would miss them. "Ab" and "ab" both give 97, then 97 + (98 ^ 12416) = 12611. Sums wrap at
// 32 bits.
uint32_t name_hash(const void *key) {
    uint32_t h = 0;
    for (auto *p = static_cast<const unsigned char *>(key); *p; ++p)
        h = h + (static_cast<uint32_t>(std::tolower(*p)) ^ (h << 7));
    return h;
}
// Returns 1 for equal keys, the reverse of what strcasecmp() itself reports.
int name_keycmp(const void *a, const void *b) {
    return strcasecmp(static_cast<const char *>(a), static_cast<const char *>(b)) == 0;
}

// The in-memory bytes of a GUID: the first three fields little-endian.
void guid_id(const char *text, unsigned char out[16]) {
    // For example 00112233-4455-6677-8899-... becomes 33 22 11 00, 55 44, 77 66, then 88 99 and
    // the rest in written order.
    unsigned d1, d2, d3, b[8];
    std::sscanf(text, "%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x", &d1, &d2, &d3, &b[0], &b[1], &b[2],
                &b[3], &b[4], &b[5], &b[6], &b[7]);
    for (int i = 0; i < 4; i++) out[i] = static_cast<unsigned char>(d1 >> (8 * i));
    for (int i = 0; i < 2; i++) out[4 + i] = static_cast<unsigned char>(d2 >> (8 * i));
    for (int i = 0; i < 2; i++) out[6 + i] = static_cast<unsigned char>(d3 >> (8 * i));
    for (int i = 0; i < 8; i++) out[8 + i] = static_cast<unsigned char>(b[i]);
}

kvthread_mutex_t g_create_lock = KVTHREAD_MUTEX_NORAISE_INITIALIZER;
kvthread_mutex_t g_prime_lock = KVTHREAD_MUTEX_NORAISE_INITIALIZER;
volatile bool g_made[C_COUNT];
phash_t *g_table[C_COUNT];
bool g_primed;

// Opens a table on first use. When creation fails the flag stays false, so null is returned and
// the next call tries again; lookup() then counts as a miss and enter() does nothing, which leaves
// the account directory as the source.
phash_t *cache(int which) {
    if (g_made[which]) return g_table[which];
    kvthread_mutex_lock(&g_create_lock);
    // Another thread may have opened the table while this one waited for the lock, so the state is
    // tested again before creating it.
    if (!g_made[which]) {
        const cache_def &d = kCaches[which];
        unsigned char id[16];
        guid_id(d.guid, id);
        uint32_t ks = d.key == KEY_ID ? 4 : d.key == KEY_NAME ? kNameKey : sizeof(credutl_sid_t);
        phash_hash_fn_t h = d.key == KEY_ID ? phash_int_hash_fn : d.key == KEY_NAME ? name_hash
                                                                                 : credutl_sid_hash_fn;
        phash_keycmp_fn_t c = d.key == KEY_ID ? phash_int_keycmp_fn
                              : d.key == KEY_NAME ? name_keycmp
                                                  : credutl_sid_keycmp_fn;
        phash_t *t = nullptr;
        if (phash_create(id, d.capacity, ks, d.passwd ? kPwSize : kGrSize, h, c, d.name,
                         d.global ? PHASH_GLOBAL : 0, &t) == 1 && t) {
            g_table[which] = t;
            g_made[which] = true;
        }
    }
    kvthread_mutex_unlock(&g_create_lock);
    return g_table[which];
}

// ---- per-thread results ----
struct pw_store {
    credutl_passwd_sid_t rec;
    char name[322], group_name[322], full[257], home[51];
    credutl_passwd_sid_t *bind() {
        rec.name = name;
        rec.group_name = group_name;
        rec.full_name = full;
        rec.home_dir = home;
        return &rec;
    }
};
struct gr_store {
    credutl_group_sid_t rec;
    char name[322];
    credutl_group_sid_t *bind() {
        rec.name = name;
        return &rec;
    }
};
// Lookups return pointers into these, so a result lasts until the same thread's next lookup of
// that kind and must not be freed. Cache hits and directory results use separate stores, but two
// hits in a row share one: copy the first before asking for the second.
thread_local pw_store t_pw_built, t_pw_cached;
thread_local gr_store t_gr_built, t_gr_cached;
thread_local credutl_sid_t t_usid, t_gsid;

// A null text is stored as an empty one.
void put_text(unsigned char *rec, size_t at, size_t field, const char *s) {
    strutl_cpy_buf(reinterpret_cast<char *>(rec + at), s ? s : "", field);
}
// Bounded twice: strnlen() stops at the field's end even if the stored text has no terminator, and
// n is then cut to leave room for one in dst.
void copy_text(char *dst, size_t size, const unsigned char *rec, size_t at, size_t field) {
    size_t n = strnlen(reinterpret_cast<const char *>(rec + at), field - 1);
    if (n >= size) n = size - 1;
    std::memcpy(dst, rec + at, n);
    dst[n] = 0;
}

// Overlong texts keep a record out of the cache; put_text() would otherwise store them cut, and
// later readers would take the cut form for the real one.
bool pw_fits(const credutl_passwd_sid_t *p) {
    return std::strlen(p->name) <= kNameMax && std::strlen(p->group_name) <= kNameMax &&
           std::strlen(p->full_name) <= kFullMax && std::strlen(p->home_dir) <= kHomeMax;
}

// Clearing first gives the padding and the unused ends of the text fields a fixed value instead of
// leftover stack bytes, which would go into shared memory.
void pack_pw(const credutl_passwd_sid_t *p, unsigned char rec[kPwSize]) {
    std::memset(rec, 0, kPwSize);
    put_text(rec, PW_NAME, 322, p->name);
    std::memcpy(rec + PW_UID, &p->uid, 4);
    std::memcpy(rec + PW_USID, &p->usid, 34);
    put_text(rec, PW_GNAME, 322, p->group_name);
    std::memcpy(rec + PW_GID, &p->gid, 4);
    std::memcpy(rec + PW_GSID, &p->gsid, 34);
    put_text(rec, PW_FULL, 257, p->full_name);
    put_text(rec, PW_HOME, 51, p->home_dir);
}
// The inverse of pack_pw(); offsets and field widths must stay in step between the two.
credutl_passwd_sid_t *unpack_pw(const unsigned char rec[kPwSize], pw_store &s) {
    copy_text(s.name, sizeof s.name, rec, PW_NAME, 322);
    std::memcpy(&s.rec.uid, rec + PW_UID, 4);
    std::memcpy(&s.rec.usid, rec + PW_USID, 34);
    copy_text(s.group_name, sizeof s.group_name, rec, PW_GNAME, 322);
    std::memcpy(&s.rec.gid, rec + PW_GID, 4);
    std::memcpy(&s.rec.gsid, rec + PW_GSID, 34);
    copy_text(s.full, sizeof s.full, rec, PW_FULL, 257);
    copy_text(s.home, sizeof s.home, rec, PW_HOME, 51);
    return s.bind();
}
void pack_gr(const credutl_group_sid_t *g, unsigned char rec[kGrSize]) {
    std::memset(rec, 0, kGrSize);
    put_text(rec, GR_NAME, 322, g->name);
    std::memcpy(rec + GR_GID, &g->gid, 4);
    std::memcpy(rec + GR_SID, &g->sid, 34);
}
credutl_group_sid_t *unpack_gr(const unsigned char rec[kGrSize], gr_store &s) {
    copy_text(s.name, sizeof s.name, rec, GR_NAME, 322);
    std::memcpy(&s.rec.gid, rec + GR_GID, 4);
    std::memcpy(&s.rec.sid, rec + GR_SID, 34);
    return s.bind();
}

// ---- keys ----
struct name_key {
    char text[kNameKey];
    bool ok;
    explicit name_key(const char *name) : text{} {
        ok = name && std::strlen(name) < kNameKey;
        if (ok) std::strcpy(text, name);
    }
};
// The nobody and don't-care values stand for no particular account, so records are never filed
// under them. Group ids go through the same test.
bool id_ok(int32_t id) { return id != CREDUTL_UID_NOBODY && id != CREDUTL_UID_DONTCARE; }
bool sid_ok(const credutl_sid_t *s) {
    return s->type != CREDUTL_SID_TYPE_NOBODY && s->type != CREDUTL_SID_TYPE_DONTCARE;
}

// Returns false both for a missing entry and for a table that could not be opened, so callers
// handle the two alike. rec must have room for the record size of that table.
bool lookup(int which, const void *key, unsigned char *rec) {
    phash_t *t = cache(which);
    uint32_t len = kCaches[which].passwd ? kPwSize : kGrSize;
    return t && phash_lookup(t, key, rec, &len) == 1;
}
void enter(int which, const void *key, const unsigned char *rec) {
    if (phash_t *t = cache(which)) phash_enter(t, key, rec, kCaches[which].passwd ? kPwSize : kGrSize);
}

void enter_pw_id(credutl_uid_t uid, const credutl_passwd_sid_t *p) {
    if (!id_ok(uid) || !pw_fits(p)) return;
    unsigned char rec[kPwSize];
    pack_pw(p, rec);
    enter(C_UID_PW, &uid, rec);
}
void enter_pw_sid(const credutl_sid_t *sid, const credutl_passwd_sid_t *p) {
    if (!sid_ok(sid) || !pw_fits(p)) return;
    unsigned char rec[kPwSize];
    pack_pw(p, rec);
    credutl_sid_t key = *sid;
    enter(C_SID_PW, &key, rec);
}
// Files the record under the name as the caller wrote it, not under p->name, so a short and a
// qualified spelling of one account become separate entries.
void enter_pw_name(const char *name, const credutl_passwd_sid_t *p) {
    name_key k(name);
    if (!k.ok || !pw_fits(p)) return;
    unsigned char rec[kPwSize];
    pack_pw(p, rec);
    enter(C_NAME_PW, k.text, rec);
}
bool gr_fits(const credutl_group_sid_t *g) { return std::strlen(g->name) <= kNameMax; }
void enter_gr_id(credutl_gid_t gid, const credutl_group_sid_t *g) {
    if (!id_ok(gid) || !gr_fits(g)) return;
    unsigned char rec[kGrSize];
    pack_gr(g, rec);
    enter(C_GID_GR, &gid, rec);
}
void enter_gr_name(const char *name, const credutl_group_sid_t *g) {
    name_key k(name);
    if (!k.ok || !gr_fits(g)) return;
    unsigned char rec[kGrSize];
    pack_gr(g, rec);
    enter(C_NAME_GR, k.text, rec);
}

// Turns a missing identity and a failed mapping (-1) into the nobody id, so records carry no raw
// error value. It serves users and groups.
int32_t id_of(const nt_sid_t *sid) {
    if (!sid) return CREDUTL_UID_NOBODY;
    int32_t id = nt_sid_to_uid(sid);
    return id == -1 ? CREDUTL_UID_NOBODY : id;
}

// ---- records built from the account directory ----
credutl_passwd_sid_t *build_pw(const nt_user_info_t *u) {
    pw_store &s = t_pw_built;
    strutl_cpy_buf(s.name, u->name, sizeof s.name);
    s.rec.uid = id_of(u->sid);
    credutl_nt_sid_to_sid(u->sid, &s.rec.usid);
    // Defaults come first because the store still holds the last account: without a primary group,
    // its group data would show through.
    s.group_name[0] = 0;
    s.rec.gid = CREDUTL_GID_NOBODY;
    s.rec.gsid = CREDUTL_SID_NOBODY;
    // The number and the identity come from the group's sid itself, so they are set even when the
    // directory has no entry; only the group name then stays empty.
    if (u->primary_group) {
        if (const nt_group_info_t *g = nt_get_group_info_by_sid(u->primary_group))
            strutl_cpy_buf(s.group_name, g->name, sizeof s.group_name);
        s.rec.gid = id_of(u->primary_group);
        credutl_nt_sid_to_sid(u->primary_group, &s.rec.gsid);
    }
    strutl_cpy_buf(s.full, u->gecos, sizeof s.full);
    strutl_cpy_buf(s.home, u->home, sizeof s.home);  // cut to 50 characters
    return s.bind();
}
credutl_group_sid_t *build_gr(const nt_group_info_t *g) {
    gr_store &s = t_gr_built;
    strutl_cpy_buf(s.name, g->name, sizeof s.name);
    s.rec.gid = id_of(g->sid);
    credutl_nt_sid_to_sid(g->sid, &s.rec.sid);
    return s.bind();
}

// A fixed answer for the name "nobody", made without the directory and not entered in a table.
credutl_passwd_sid_t *nobody_pw() {
    pw_store &s = t_pw_built;
    std::strcpy(s.name, "nobody");
    std::strcpy(s.group_name, "nobody");
    s.full[0] = s.home[0] = 0;
    s.rec.uid = CREDUTL_UID_NOBODY;
    s.rec.gid = CREDUTL_GID_NOBODY;
    s.rec.usid = CREDUTL_SID_NOBODY;
    s.rec.gsid = CREDUTL_SID_NOBODY;
    return s.bind();
}
credutl_group_sid_t *nobody_gr() {
    gr_store &s = t_gr_built;
    std::strcpy(s.name, "nobody");
    s.rec.gid = CREDUTL_GID_NOBODY;
    s.rec.sid = CREDUTL_SID_NOBODY;
    return s.bind();
}

// Maps the number to a sid, then the sid to an account. The sid is released on each path,
// including a failed mapping that may have set it.
credutl_passwd_sid_t *pw_by_uid_miss(credutl_uid_t uid) {
    nt_sid_t *sid = nullptr;
    if (nt_uid_to_sid(static_cast<uint32_t>(uid), &sid) != 0 || !sid) {
        nt_free_sid(sid);
        return nullptr;
    }
    const nt_user_info_t *u = nt_get_user_info_by_sid(sid);
    nt_free_sid(sid);
    if (!u) return nullptr;
    credutl_passwd_sid_t *p = build_pw(u);
    enter_pw_sid(&p->usid, p);
    // Filed under the uid that was asked for, so the same request hits next time even if the
    // account maps back to another number.
    enter_pw_id(uid, p);
    return p;
}
// Goes through the same id-to-sid call as users do, since users and groups share one number space
// here, as in id_of().
credutl_group_sid_t *gr_by_gid_miss(credutl_gid_t gid) {
    nt_sid_t *sid = nullptr;
    if (nt_uid_to_sid(static_cast<uint32_t>(gid), &sid) != 0 || !sid) {
        nt_free_sid(sid);
        return nullptr;
    }
    const nt_group_info_t *g = nt_get_group_info_by_sid(sid);
    nt_free_sid(sid);
    if (!g) return nullptr;
    credutl_group_sid_t *r = build_gr(g);
    ntcreds_update_getgrsid_cache(&r->sid, r);
    enter_gr_id(gid, r);
    return r;
}

bool is_nobody_name(const char *name) { return strutl_stricoll(name, "nobody") == 0; }

void prime();

// The process's groups; limit: whether KORVEL_GRP_LIMIT applies.
int get_groups(int n, credutl_sid_t *out, bool limit) {
    if (n == 0) return nt_get_group_sids(0, nullptr);
    // The sign is ignored (INT_MIN included); no more than the process's
    // groups can be written, so the work array never needs more.
    unsigned want = n < 0 ? 0u - static_cast<unsigned>(n) : static_cast<unsigned>(n);
    int total = nt_get_group_sids(0, nullptr);
    if (total < 0) return -1;
    n = want < static_cast<unsigned>(total) ? static_cast<int>(want) : total;
    if (n == 0) return 0;
    std::vector<const nt_sid_t *> sids;
    try {
        sids.resize(static_cast<size_t>(n));
    } catch (const std::bad_alloc &) {
        // Callers report a failure through errno, so running out of memory has to set it like a
        // failed system call would.
        errno = ENOMEM;
        return -1;
    }
    int got = nt_get_group_sids(n, sids.data());
    if (got < 0) return -1;
    // The group list may have grown since it was counted; out has room for n entries and no more.
    if (got > n) got = n;
    char value[32];
    // An empty value is skipped on purpose: strtol() would read it as a complete 0 and drop all
    // groups.
    if (limit && ks_getenv("KORVEL_GRP_LIMIT", value, sizeof value, nullptr) && value[0]) {
        char *end;
        long cap = std::strtol(value, &end, 10);
        // Accepts a plain non-negative number and can only shorten the list. With 40 groups a
        // limit of 10 gives 10, a limit of 100 gives 40, 0 gives none, and "12x" or -1 is ignored.
        if (*end == 0 && cap >= 0 && cap < got) got = static_cast<int>(cap);
    }
    for (int i = 0; i < got; i++) credutl_nt_sid_to_sid(sids[static_cast<size_t>(i)], &out[i]);
    return got;
}

void getgroups_failed() {
    imsg_print(IMSG_TYPE_ERROR, _credutl_ks_msg_table_adr(), 3, imsg_strerror(errno));
}

int whole_credentials(credutl_whole_credentials_t *out, bool limit) {
    // Cleared before anything can fail, so after an error the record has a count of 0 and a null
    // list.
    std::memset(out, 0, sizeof *out);
    int n = get_groups(0, nullptr, limit);
    if (n < 0) {
        getgroups_failed();
        return 1;
    }
    credutl_sid_t *list = nullptr;
    int count = 0;
    if (n > 0) {
        list = static_cast<credutl_sid_t *>(stg_malloc(sizeof(credutl_sid_t) * size_t(n)));
        if (!list) {
            imsg_print(IMSG_TYPE_ERROR, _ks_ks_msg_table_adr(), 15);
            return 1;
        }
        int got = get_groups(n, list, limit);
        if (got < 0) {
            stg_free(list);
            getgroups_failed();
            return 1;
        }
        // The second call can return fewer entries than were counted, through the limit or a
        // change in between; count follows what was filled.
        count = got < n ? got : n;
    }
    out->user = *credutl_getusid();
    out->group = *credutl_getgsid();
    // The primary group already stands in out->group, so its first occurrence is taken out of the
    // list. With 5 entries and a match at index 1, the 3 behind it move down and count becomes 4.
    // The order of the others is kept.
    for (int i = 0; i < count; i++) {
        if (credutl_sid_eq(&list[i], &out->group)) {
            std::memmove(&list[i], &list[i + 1], sizeof(credutl_sid_t) * size_t(count - i - 1));
            --count;
            break;
        }
    }
    // Keeps the rule that a count of 0 goes with a null list, for instance when the primary group
    // was the sole entry.
    if (count == 0 && list) {
        stg_free(list);
        list = nullptr;
    }
    out->count = count;
    out->groups = list;
    return 0;
}

// The short name of a qualified account: the text after the first '\',
// null when there is none or it is "nobody".
const char *short_name(const char *name) {
    const char *bs = std::strchr(name, '\\');
    if (!bs || is_nobody_name(bs + 1)) return nullptr;
    return bs + 1;
}

// Caches one of the process's groups by identity and also under its short name. An existing entry
// for that name is kept, so a group primed earlier or looked up before wins.
void prime_group(const credutl_sid_t *sid) {
    if (credutl_group_sid_t *g = credutl_getgrsid(sid)) {
        const char *s = short_name(g->name);
        name_key k(s);
        unsigned char rec[kGrSize];
        // s points into the thread's result store. lookup() writes to the local rec alone, so s
        // and g are still intact when the entry is made.
        if (s && k.ok && !lookup(C_NAME_GR, k.text, rec)) enter_gr_name(s, g);
        return;
    }
    // The identity has no directory entry. A "nobody" record with the real identity and number is
    // cached so that later lookups find it instead of asking the directory again.
    credutl_group_sid_t placeholder{};
    char nobody[] = "nobody";
    placeholder.name = nobody;
    placeholder.gid = credutl_sid_to_gid(sid);
    placeholder.sid = *sid;
    ntcreds_update_getgrsid_cache(sid, &placeholder);
    enter_gr_id(placeholder.gid, &placeholder);
}

// Fills the name tables for the process's own user and groups, so that a bare "alice" finds
// DOM\alice. If the credentials or the user cannot be obtained, g_primed stays false and the next
// lookup by name tries again. The calls made before the flag is set must not reach
// credutl_getpwnam() or credutl_getgrnam(), which would come back here and ask for the lock
// already held.
void prime() {
    if (g_primed) return;
    kvthread_mutex_lock(&g_prime_lock);
    credutl_whole_credentials_t wc{};
    if (!g_primed && whole_credentials(&wc, true) == 0) {
        if (const credutl_passwd_sid_t *found = credutl_getpwsid(&wc.user)) {
            g_primed = true;
            // The address shows which thread store holds the result. A private copy is taken
            // because home_dir is replaced below; bind() then points the copied record at the
            // copy's own buffers.
            pw_store copy = found == &t_pw_cached.rec ? t_pw_cached : t_pw_built;
            credutl_passwd_sid_t *p = copy.bind();
            const char *s = short_name(p->name);
            name_key k(s);
            unsigned char rec[kPwSize];
            if (s && k.ok && !lookup(C_NAME_PW, k.text, rec)) {
                char home[261];
                // Prefers the process's actual home directory; if it cannot be read, the one from
                // the account record stays.
                if (nt_get_home_dir(home, sizeof home)) p->home_dir = home;
                enter_pw_name(s, p);  // not cached when the home is too long
            }
            prime_group(&wc.group);
            for (int i = 0; i < wc.count; i++) prime_group(&wc.groups[i]);
        }
        // Runs whether or not the user was found, since the group list was allocated in both
        // cases.
        credutl_free_whole_credentials(&wc);
    }
    kvthread_mutex_unlock(&g_prime_lock);
}

void dump_pw_line(const unsigned char *rec) {
    // Unpacks into a local store so that dumping does not overwrite results a caller still holds.
    pw_store s{};
    credutl_passwd_sid_t *p = unpack_pw(rec, s);
    // Two buffers, because both identities are formatted before the single printf() prints them.
    char u[CREDUTL_SID_STR_MAX], g[CREDUTL_SID_STR_MAX];
    std::printf("User: %s UID: %d (0x%x) %s Group: %s GID: %d (0x%x) %s Gecos: %s Home: %s\n",
                p->name, p->uid, static_cast<unsigned>(p->uid), credutl_sid_to_str(&p->usid, u),
                p->group_name, p->gid, static_cast<unsigned>(p->gid),
                credutl_sid_to_str(&p->gsid, g), p->full_name, p->home_dir);
}
void dump_gr_tail(const unsigned char *rec) {
    gr_store s{};
    credutl_group_sid_t *g = unpack_gr(rec, s);
    char t[CREDUTL_SID_STR_MAX];
    std::printf("%s GID: %d (0x%x) %s\n", g->name, g->gid, static_cast<unsigned>(g->gid),
                credutl_sid_to_str(&g->sid, t));
}

}  // namespace

// ---- lookups ----

credutl_passwd_sid_t *credutl_getpwuid(credutl_uid_t uid) {
    unsigned char rec[kPwSize];
    if (lookup(C_UID_PW, &uid, rec)) return unpack_pw(rec, t_pw_cached);
    return pw_by_uid_miss(uid);
}

// Tries the cache, then takes one of two routes: an NT identity is looked up in the directory
// directly, another type is first turned into a number. Null means no such account or a special
// identity.
credutl_passwd_sid_t *credutl_getpwsid(const credutl_sid_t *sid) {
    if (!sid) return nullptr;
    // Copied because sid may point into this thread's own result store, which build_pw()
    // overwrites; the entry made at the end would then be filed under the wrong identity.
    credutl_sid_t key = *sid;
    unsigned char rec[kPwSize];
    if (lookup(C_SID_PW, &key, rec)) return unpack_pw(rec, t_pw_cached);
    if (!sid_ok(sid)) return nullptr;
    credutl_passwd_sid_t *p = nullptr;
    if (sid->type == CREDUTL_SID_TYPE_NT) {
        unsigned char nt[CREDUTL_NT_SID_BUF];
        if (credutl_sid_to_nt_sid(sid, sizeof nt, nt) != 0) return nullptr;
        const nt_user_info_t *u = nt_get_user_info_by_sid(nt);
        if (!u) return nullptr;
        p = build_pw(u);
        enter_pw_id(p->uid, p);
    } else {
        credutl_uid_t uid = credutl_sid_to_uid(sid);
        if (!id_ok(uid)) return nullptr;
        p = pw_by_uid_miss(uid);
        if (!p) return nullptr;
    }
    // pw_by_uid_miss() has filed the account under its own identity. This adds the form the caller
    // used, so both find it.
    enter_pw_sid(&key, p);
    return p;
}

// A hit returns at once; a directory result is entered under its number, its identity and the name
// as given, so later lookups by these can hit.
credutl_passwd_sid_t *credutl_getpwnam(const char *name) {
    if (!name) return nullptr;
    // Must precede the cache lookup, or the first request for the process's own short name would
    // miss the entry that priming adds.
    prime();
    name_key k(name);
    unsigned char rec[kPwSize];
    if (k.ok && lookup(C_NAME_PW, k.text, rec)) return unpack_pw(rec, t_pw_cached);
    if (is_nobody_name(name)) return nobody_pw();
    const nt_user_info_t *u = nt_get_user_info_by_name(name);
    if (!u) return nullptr;
    credutl_passwd_sid_t *p = build_pw(u);
    enter_pw_id(p->uid, p);
    enter_pw_sid(&p->usid, p);
    enter_pw_name(name, p);
    return p;
}

credutl_group_sid_t *credutl_getgrgid(credutl_gid_t gid) {
    unsigned char rec[kGrSize];
    if (lookup(C_GID_GR, &gid, rec)) return unpack_gr(rec, t_gr_cached);
    return gr_by_gid_miss(gid);
}

// Follows the same two routes as credutl_getpwsid(), with group records. It does not call prime(),
// which itself depends on this method.
credutl_group_sid_t *credutl_getgrsid(const credutl_sid_t *sid) {
    if (!sid) return nullptr;
    credutl_sid_t key = *sid;
    unsigned char rec[kGrSize];
    if (lookup(C_SID_GR, &key, rec)) return unpack_gr(rec, t_gr_cached);
    if (!sid_ok(sid)) return nullptr;
    credutl_group_sid_t *g = nullptr;
    if (sid->type == CREDUTL_SID_TYPE_NT) {
        unsigned char nt[CREDUTL_NT_SID_BUF];
        if (credutl_sid_to_nt_sid(sid, sizeof nt, nt) != 0) return nullptr;
        const nt_group_info_t *info = nt_get_group_info_by_sid(nt);
        if (!info) return nullptr;
        g = build_gr(info);
        enter_gr_id(g->gid, g);
    } else {
        // A number that comes out as nobody or don't-care ends the search here, before the
        // directory is asked.
        credutl_gid_t gid = credutl_sid_to_gid(sid);
        if (!id_ok(gid)) return nullptr;
        g = gr_by_gid_miss(gid);
        if (!g) return nullptr;
    }
    ntcreds_update_getgrsid_cache(&key, g);
    return g;
}

// The group counterpart of credutl_getpwnam(), with the same order: prime, cache, the fixed
// "nobody" answer, then the directory.
credutl_group_sid_t *credutl_getgrnam(const char *name) {
    if (!name) return nullptr;
    prime();
    name_key k(name);
    unsigned char rec[kGrSize];
    if (k.ok && lookup(C_NAME_GR, k.text, rec)) return unpack_gr(rec, t_gr_cached);
    if (is_nobody_name(name)) return nobody_gr();
    const nt_group_info_t *info = nt_get_group_info_by_name(name);
    if (!info) return nullptr;
    credutl_group_sid_t *g = build_gr(info);
    enter_gr_id(g->gid, g);
    ntcreds_update_getgrsid_cache(&g->sid, g);
    enter_gr_name(name, g);
    return g;
}

void ntcreds_update_getgrsid_cache(const credutl_sid_t *sid, const credutl_group_sid_t *group) {
    if (!sid_ok(sid) || !gr_fits(group)) return;
    unsigned char rec[kGrSize];
    pack_gr(group, rec);
    credutl_sid_t key = *sid;
    enter(C_SID_GR, &key, rec);
}

void ntcreds_dump_cache() {
    for (int which = 0; which < C_COUNT; which++) {
        const cache_def &d = kCaches[which];
        std::printf("%s\n", d.name);
        phash_t *t = cache(which);
        phash_cursor_t *cursor = nullptr;
        // One byte longer than the widest key, so a name can be terminated even if it fills all
        // 257 bytes.
        unsigned char key[kNameKey + 1] = {};
        // Sized for the larger record; group records use its first 364 bytes.
        std::vector<unsigned char> rec(kPwSize);
        uint32_t ks = d.key == KEY_ID ? 4 : d.key == KEY_NAME ? kNameKey : sizeof(credutl_sid_t);
        bool any = false;
        // The cursor starts null and is advanced by phash_next() until no entry is left. A table
        // that could not be opened is shown as empty.
        while (t && phash_next(t, &cursor, key, ks, rec.data(), d.passwd ? kPwSize : kGrSize)) {
            any = true;
            int32_t id;
            std::memcpy(&id, key, 4);
            char text[CREDUTL_SID_STR_MAX];
            if (d.key == KEY_ID) {
                std::printf("    %d (0x%x) -> ", id, static_cast<unsigned>(id));
            } else if (d.key == KEY_NAME) {
                key[kNameKey] = 0;
                std::printf("    %s -> ", reinterpret_cast<char *>(key));
            } else {
                credutl_sid_t s;
                std::memcpy(&s, key, sizeof s);
                std::printf("    %s -> ", credutl_sid_to_str(&s, text));
            }
            if (d.passwd) dump_pw_line(rec.data());
            else dump_gr_tail(rec.data());
        }
        if (!any) std::printf("    Empty\n");
        std::printf("\n");
    }
    std::fflush(stdout);
}

// Closes the handles and clears the flags, so the next use opens each table again and the next
// lookup by name primes again.
void ntcreds_reset() {
    kvthread_mutex_lock(&g_create_lock);
    for (int i = 0; i < C_COUNT; i++) {
        if (g_table[i]) phash_close(g_table[i]);
        g_table[i] = nullptr;
        g_made[i] = false;
    }
    kvthread_mutex_unlock(&g_create_lock);
    g_primed = false;
}

// ---- the process's identity ----

const credutl_sid_t *credutl_getusid() {
    const nt_sid_t *sid = nullptr;
    if (nt_get_user_sid(&sid) == 1 && sid) credutl_nt_sid_to_sid(sid, &t_usid);
    else t_usid = CREDUTL_SID_NOBODY;
    return &t_usid;
}

const credutl_sid_t *credutl_getgsid() {
    const nt_sid_t *sid = nullptr;
    if (nt_get_primary_group_sid(&sid) == 1 && sid) credutl_nt_sid_to_sid(sid, &t_gsid);
    else t_gsid = CREDUTL_SID_NOBODY;
    return &t_gsid;
}

// Called with n of 0 it gives the number of groups before KORVEL_GRP_LIMIT; a real call may
// therefore fill fewer entries.
int credutl_getgroups(int n, credutl_sid_t *out) { return get_groups(n, out, true); }

int credutl_get_sid_credentials(credutl_sid_credentials_t *out) {
    credutl_sid_t user = *credutl_getusid(), group = *credutl_getgsid();
    credutl_sid_t groups[CREDUTL_MAX_GROUPS];
    // Asking for 32 keeps the result within the local array and the record; further groups are
    // dropped without an error.
    int n = credutl_getgroups(CREDUTL_MAX_GROUPS, groups);
    if (n < 0) {
        getgroups_failed();
        return 1;
    }
    credutl_init_sid_credentials(&user, &group, n, groups, out);
    return 0;
}

int credutl_get_whole_credentials(credutl_whole_credentials_t *out) {
    return whole_credentials(out, true);
}

// Every group of the process: the count always equals the entries filled,
// so the group limit (which shapes only the usual claims) does not apply.
int credutl_get_complete_whole_credentials(credutl_whole_credentials_t *out) {
    return whole_credentials(out, false);
}
