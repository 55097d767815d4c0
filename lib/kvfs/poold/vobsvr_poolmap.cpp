// poold's pool maps: loading from the VOB tag entry and translation.
#include "lib/kvfs/poold/vobsvr_poolmap.h"

#include <cstring>

#include "host/platform/poolmap.h"
#include "lib/hubd/client/rgy.h"
#include "lib/ks/fileutl_name.h"
#include "lib/ks/imsg.h"
#include "lib/ks/server_id_nt.h"
#include "lib/ks/stg.h"
#include "lib/kvfs/poold/vobsvr.h"
#include "nt/lib/ntpfxmap.h"

namespace {

constexpr int M_NO_MOUNT_OPTIONS = 42;
constexpr size_t kPathSize = 1024;

struct maps {
    stg_area_t *area = nullptr;
    int count = 0;
    char **names = nullptr;
    char **pnames = nullptr;
};
maps g_maps;

const imsg_msg_table_t *msgs() { return _vobsvr_svr_msg_table_adr(); }
const imsg_msg_table_t *tbs() { return _tbs_cmsg_tbs_msg_table_adr(); }

void failed(const char *op, tbs_status_t st) {
    imsg_print(IMSG_TYPE_ERROR, tbs(), 46, op, tbs_strerror(st));
}

void drop() {
    if (g_maps.area) stg_delete_area(&g_maps.area);
    g_maps = maps{};
}

size_t name_length(const char *name) {
    size_t n = std::strlen(name);
    while (n > 0 && (name[n - 1] == '/' || name[n - 1] == '\\')) --n;
    return n;
}

}  // namespace

tbs_status_t vobsvr_poolmaps_set(const char *options) {
    drop();
    if (!options || !*options) return 0;
    int n = 0;
    char **names = nullptr, **pnames = nullptr;
    if (int st = poolmap_crack_mntopts(options, &n, &names, &pnames)) {
        poolmap_free(names);
        return st;
    }
    if (n == 0) return 0;
    g_maps.area = stg_create_area(kPathSize);
    if (!g_maps.area) {
        poolmap_free(names);
        return 1062;
    }
    g_maps.names = static_cast<char **>(stg_alloc(g_maps.area, sizeof(char *) * n));
    g_maps.pnames = static_cast<char **>(stg_alloc(g_maps.area, sizeof(char *) * n));
    for (int i = 0; i < n; ++i) {
        g_maps.names[i] = stg_area_strdup(g_maps.area, names[i]);
        // A buffer of the full size: the drive-prefix map may lengthen it.
        g_maps.pnames[i] = static_cast<char *>(stg_alloc(g_maps.area, kPathSize));
        std::strncpy(g_maps.pnames[i], pnames[i], kPathSize - 1);
        g_maps.pnames[i][kPathSize - 1] = '\0';
        ntpfxmap_convert(g_maps.pnames[i], kPathSize);
        if (fileutl_is_unc_pn(g_maps.pnames[i])) server_enable_network_write(1);
    }
    g_maps.count = n;
    poolmap_free(names);
    return 0;
}

int vobsvr_poolmaps_count() { return g_maps.count; }

tbs_status_t vobsvr_poolmaps_load(const tbs_uuid_t &replica) {
    drop();
    const char *region = nullptr;
    if (tbs_status_t st = rgy_get_default_region(&region)) return st;
    rgy_cursor_t *cursor = nullptr;
    rgy_entry_t *entry = nullptr;
    int found = 0;
    tbs_status_t st = rgy_findbyuuid_entry(RGY_DB_VOB_TAG, nullptr, region, RGY_ITEM_VOB_REPLICA,
                                           &replica, &cursor, 1, &entry, &found);
    if (st != 0 && st != TBS_ST_NOT_FOUND) {
        failed("rgy_findbyuuid_entry", st);
        if (cursor) rgy_close_cursor(&cursor);
        return 1001;
    }
    char options[kPathSize] = "";
    tbs_status_t got = TBS_ST_NOT_FOUND;
    if (st != 0 || found == 0 || !entry) {
        imsg_print(IMSG_TYPE_WARNING, msgs(), M_NO_MOUNT_OPTIONS, tbs_strerror(TBS_ST_NOT_FOUND));
    } else {
        got = rgy_getstring_from_entry(entry, RGY_ITEM_MOUNT_OPTIONS, sizeof options, options);
        if (got) imsg_print(IMSG_TYPE_WARNING, msgs(), M_NO_MOUNT_OPTIONS, tbs_strerror(got));
        if (tbs_status_t d = rgy_delete_entry(&entry)) failed("rgy_delete_entry", d);
    }
    if (cursor)
        if (tbs_status_t c = rgy_close_cursor(&cursor)) failed("rgy_close_cursor", c);
    if (got == TBS_ST_NOT_FOUND) return 0;
    if (got) return got;
    return vobsvr_poolmaps_set(options);
}

tbs_status_t vobsvr_poolmaps_translate(const char *pname, std::string *root, std::string *rest) {
    root->clear();
    rest->clear();
    if (g_maps.count == 0) return TBS_ST_NOT_FOUND;
    char buf[kPathSize];
    int st = poolmap_translate_pathname(g_maps.count, g_maps.names, g_maps.pnames, pname,
                                        sizeof buf, buf);
    if (st == TBS_ST_NOT_FOUND) return st;
    if (st) {
        failed("poolmap_translate_pathname", st);
        return st;
    }
    // The map the translation took: the first of the longest names.
    int best = -1;
    size_t best_len = 0;
    char one[kPathSize];
    for (int i = 0; i < g_maps.count; ++i) {
        const size_t n = name_length(g_maps.names[i]);
        if (n > best_len && poolmap_translate_pathname(1, g_maps.names + i, g_maps.pnames + i,
                                                       pname, sizeof one, one) == 0) {
            best = i;
            best_len = n;
        }
    }
    const size_t root_len = best < 0 ? 0 : std::strlen(g_maps.pnames[best]);
    if (best < 0 || std::strncmp(buf, g_maps.pnames[best], root_len) != 0) {
        failed("poolmap_translate_pathname", 1001);
        return 1001;
    }
    *root = g_maps.pnames[best];
    *rest = buf + root_len;
    return 0;
}
