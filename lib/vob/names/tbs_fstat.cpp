#include "lib/vob/names/tbs_fstat.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

tbs_status_t tbs_fstat_cvt_to_full(const tbs_fstat_db_t *db, tbs_fstat_full_t *full) {
    if (!db || !full) return TBS_ST_INVALID_ARGUMENT;
    tbs_fstat_full_t f{};
    f.type = db->words[0];
    f.mode = db->words[1];
    f.words[0] = db->words[2];
    f.words[1] = db->words[3];
    f.owner = db->owner;
    f.group = db->group;
    f.size = db->size;
    f.word = db->word;
    std::memcpy(f.times, db->times, sizeof f.times);
    *full = f;
    return 0;
}

tbs_status_t tbs_fstat_cvt_from_full(const tbs_fstat_full_t *full, tbs_fstat_db_t *db) {
    if (!db || !full) return TBS_ST_INVALID_ARGUMENT;
    tbs_fstat_db_t d{};
    d.words[0] = full->type;
    d.words[1] = full->mode;
    d.words[2] = full->words[0];
    d.words[3] = full->words[1];
    d.owner = full->owner;
    d.group = full->group;
    d.size = full->size;
    d.word = full->word;
    std::memcpy(d.times, full->times, sizeof d.times);
    *db = d;
    return 0;
}

tbs_status_t tbs_fstat_cvt_from_db(const tbs_fstat_db_t *db, int flag, tbs_fstat_t *out) {
    if (!db || !out || (flag != 0 && flag != 1)) return TBS_ST_INVALID_ARGUMENT;
    if (db->size > UINT32_MAX && flag == 1) return tbs_errno2status(EOVERFLOW);
    tbs_fstat_t s{};
    for (int i = 0; i < 4; ++i) s.words[i] = db->words[i];
    s.words[4] = uint32_t(credutl_sid_to_unix_uid(&db->owner));
    s.words[5] = uint32_t(credutl_sid_to_unix_gid(&db->group));
    s.words[6] = db->size > UINT32_MAX ? UINT32_MAX : uint32_t(db->size);
    s.words[7] = db->word;
    for (int i = 0; i < 3; ++i) s.times[i] = db->times[i];
    *out = s;
    return 0;
}

namespace {

tbs_timeval_t tv(const struct timespec &t) {
    return {int32_t(t.tv_sec), int32_t(t.tv_nsec / 1000)};
}

uint32_t kind_of(mode_t m) {
    if (S_ISDIR(m)) return 2;
    if (S_ISLNK(m)) return 5;
    return 1;
}

}  // namespace

void tbs_fstat_db_from_stat(const struct stat *st, tbs_fstat_db_t *out) {
    *out = tbs_fstat_db_t{};
    out->words[0] = kind_of(st->st_mode);
    out->words[1] = uint32_t(st->st_mode & 07777);
    out->owner = credutl_sid_unix(uint32_t(st->st_uid), CREDUTL_SID_UNIX_UID);
    out->group = credutl_sid_unix(uint32_t(st->st_gid), CREDUTL_SID_UNIX_GID);
    out->size = uint64_t(st->st_size);
    out->times[0] = tv(st->st_mtim);
    out->times[1] = tv(st->st_atim);
    out->times[2] = tv(st->st_ctim);
    out->times[3] = tv(st->st_mtim);
}

int tbs_get_fstat_db(const char *path, int option, tbs_fstat_db_t *out, int *err) {
    *out = tbs_fstat_db_t{};
    int e = 0;
    struct stat st;
    if (!path || (option != 0 && option != 1)) e = EINVAL;
    else if (lstat(path, &st) != 0) e = errno;
    if (e) {
        if (err) *err = e;
        return -1;
    }
    tbs_fstat_db_from_stat(&st, out);
    if (err) *err = 0;
    return 0;
}
