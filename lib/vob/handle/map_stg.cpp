/*
 * Names, creates, reads and checks the contents of a VOB storage directory, and lists its entries
 * and pools. Nearly every path comes from the directory's pathname joined to a leaf, with one item
 * table giving the leaves both for lookups by number and for classifying directory entries. The
 * identity files share one writer and one reader, and thin wrappers convert between text and
 * binary ids. Pool paths go through the handle's pool maps first and fall back to the kind's
 * directory under the storage directory. Functions return 0 or a status; listings are heap arrays
 * the caller must free, while single names are borrowed from static storage or from the handle.
 */
#include "lib/vob/handle/map_stg.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/fmode.h"
#include "platform/poolmap.h"
#include "include/ks_errno.h"
#include "lib/ks/fileutl.h"
#include "lib/ks/fileutl_name.h"
#include "lib/ks/credutl.h"
#include "lib/ks/imsg.h"
#include "lib/ks/server_id_nt.h"
#include "lib/ks/stg.h"
#include "lib/vob/handle/map_getters.h"
#include "lib/vob/handle/map_msgs.h"
#include "lib/vob/handle/map_props.h"
#include "lib/vob/handle/map_register.h"
#include "lib/vob/names/vob_hook.h"
#include "lib/vob/handle/map_hooks.h"

namespace {

// Pairs an item number with its path relative to the storage directory. The numbers have gaps, so
// the table is searched by value and never indexed.
struct item_name {
    int item;
    const char *leaf;
};
constexpr item_name kItems[] = {
    {1, "db"},           {2, "db/logs"},         {3, "c"},
    {4, "d"},            {5, "s"},               {9, "db.reformat"},
    {10, "dump.done"},   {11, "dump.inprog"},    {12, "vob_oid"},
    {13, "replica_uuid"}, {15, ".pid"},          {16, ".pid_admin"},
    {17, "identity.sd"}, {18, "evtprune_params"}, {19, "poold.conf"},
    {20, "groups.sd"},   {21, "setup_log"},      {22, "admin"},
    {23, "admin/vob_space"}, {24, "admin/do_space"}, {25, ".fxadm_acls"},
    {27, ".hostname"},   {28, "admin/smsettings.conf"},
};

// Indexed by pool kind: 1 gives 's', 2 gives 'd', 3 gives 'c'. Slot 0 is no kind, so callers must
// range-check before indexing.
const char kPoolLetters[4] = {0, 's', 'd', 'c'};

// Holds the last full pathname built by map_get_stg_item_name; the next such call overwrites it,
// so a caller that needs the name longer must copy it.
char g_item_name[1024];

// A host errno is first turned into the library's own error number, because the status conversion
// and the message text both work from that number.
tbs_status_t errno_status(int err) { return tbs_errno2status(ks_errno_from_host(err)); }

const char *err_text(int err) { return imsg_strerror(ks_errno_from_host(err)); }

std::string join(const char *dir, const char *leaf) { return std::string(dir) + "/" + leaf; }

// Writes text and a newline to stg/leaf. The file is created with its owner first, then filled
// through a stdio stream, and made read-only last, once the stream is closed. A failure midway
// returns an error and leaves the file behind.
tbs_status_t make_identity_file(const char *stg, const char *leaf, const std::string &text,
                                bool replica) {
    const int mode = static_cast<int>(tbs_fmode_t_to_mode_t(tbs_umask_fmode(0664)));
    credutl_sid_credentials_t ids{};
    if (vob_call("credutl_get_sid_credentials", [&] { return credutl_get_sid_credentials(&ids); }))
        return TBS_ST_ERROR;
    std::string path = join(stg, leaf);
    int e = server_create_fsobj(path.c_str(), &ids, mode, 0);
    if (e) {
        // The replica file gets an extra message about ownership ahead of the general open error.
        if (replica) map__error(MAP_REPLICA_OWNER);
        map__tbs_error(MAP_B_OPEN_FILE, path.c_str(), err_text(e));
        return TBS_ST_ERROR;
    }
    FILE *f = std::fopen(path.c_str(), "w");
    if (!f) {
        map__tbs_error(MAP_B_OPEN_FILE, path.c_str(), err_text(errno));
        return TBS_ST_ERROR;
    }
    // The flush pushes the buffered line out here, so a full disk is reported as a write failure
    // and not as a close failure.
    if (std::fprintf(f, "%s\n", text.c_str()) < 0 || std::fflush(f) != 0) {
        map__tbs_error(MAP_B_WRITE_FILE, path.c_str(), err_text(errno));
        std::fclose(f);
        return TBS_ST_ERROR;
    }
    if (std::fclose(f) != 0) {
        map__tbs_error(MAP_B_CLOSE_FILE, path.c_str(), err_text(errno));
        return TBS_ST_ERROR;
    }
    server_protect_fsobj(path.c_str(), &ids, 0777, 0444);
    return 0;
}

// Reads one identity token of stg/leaf into text (at most 50 characters).
tbs_status_t read_identity_file(const char *stg, const char *leaf, int quiet, bool replica,
                                char *text) {
    // The directory is checked before the file so that a bad storage path and a directory without
    // the identity file give different messages.
    struct stat sb;
    if (stat(stg, &sb) != 0) {
        // errno is saved at once because the message calls that follow may change it before the
        // status is computed.
        int e = errno;
        if (!quiet) {
            map__tbs_error(MAP_B_ACCESS, stg, err_text(e));
            map__error(MAP_VOB_NOT_FOUND, stg);
        }
        return errno_status(e);
    }
    std::string path = join(stg, leaf);
    if (access(path.c_str(), R_OK) != 0) {
        int e = errno;
        if (!quiet) {
            map__error(replica ? MAP_NO_REPLICA_ID : MAP_NOT_A_VOB, stg);
            map__error(MAP_VOB_NOT_FOUND, stg);
        }
        // A missing replica_uuid keeps its errno status so the caller can tell why, while a
        // missing vob_oid is just the general error: the directory is then not taken for a VOB.
        return replica ? errno_status(e) : TBS_ST_ERROR;
    }
    FILE *f = std::fopen(path.c_str(), "r");
    if (!f) {
        int e = errno;
        if (!quiet) {
            map__tbs_error(MAP_B_OPEN_FILE, path.c_str(), err_text(e));
            map__error(MAP_VOB_NOT_FOUND, stg);
        }
        return errno_status(e);
    }
    // One token of at most 50 characters; a longer one is not a token.
    char buf[64] = "";
    errno = 0;
    // The width is one more than the limit, so an overlong token can be recognised: 50 characters
    // read as 50 and pass, while 51 or more read as 51 and set too_long. The 64-byte buffer holds
    // either with its terminator.
    int n = std::fscanf(f, "%51s", buf);
    int e = errno;
    bool read_error = std::ferror(f) != 0;
    bool too_long = n == 1 && std::strlen(buf) > 50;
    // A close failure counts only after a good read; otherwise the earlier read problem is the one
    // reported.
    if (std::fclose(f) != 0 && !read_error && n == 1) {
        int ce = errno;
        if (!quiet) {
            map__tbs_error(MAP_B_CLOSE_FILE, path.c_str(), err_text(ce));
            map__error(MAP_VOB_NOT_FOUND, stg);
        }
        return errno_status(ce);
    }
    if (read_error || n != 1) {
        if (!quiet) {
            // An empty or blank file sets no stream error, so errno says nothing useful; EIO
            // stands in for the message and the general error is returned.
            map__tbs_error(MAP_B_READ_FILE, path.c_str(), err_text(read_error ? e : EIO));
            map__error(MAP_VOB_NOT_FOUND, stg);
        }
        return read_error ? errno_status(e) : TBS_ST_ERROR;
    }
    // The token is shortened only so the caller can show it in its message. Return value 1 is a
    // private code for "too long", which the callers turn into TBS_ST_ERROR. text, which must have
    // room for 64 bytes, is filled only when 0 or 1 is returned.
    if (too_long) buf[50] = 0;
    std::snprintf(text, 64, "%s", buf);
    return too_long ? 1 : 0;
}

}  // namespace

// An unknown item is reported and yields an empty string, so *leaf can be used whatever the
// result. The string belongs to the table and must not be freed.
tbs_status_t map_get_stg_item_leaf_name(int item, const char **leaf) {
    for (const item_name &i : kItems)
        if (i.item == item) {
            *leaf = i.leaf;
            return 0;
        }
    map__error(MAP_NO_ITEM_NAME, item);
    *leaf = "";
    return TBS_ST_NOT_FOUND;
}

// Gives the bare leaf, or the full pathname under either the server's or the handle's own view of
// the storage directory. The full form lives in the shared static buffer.
tbs_status_t map_get_stg_item_name(vobinfo_t *vobh, int item, int leaf_only, int server_side,
                                   const char **name) {
    *name = "";
    if (tbs_status_t st = map__validate(vobh)) return st;
    const char *leaf = nullptr;
    if (tbs_status_t st = map_get_stg_item_leaf_name(item, &leaf)) return st;
    if (leaf_only) {
        *name = leaf;
        return 0;
    }
    const char *dir = nullptr;
    if (server_side) {
        const char *host = nullptr;
        if (tbs_status_t st = map_get_fsname(vobh, &host, &dir)) return st;
        // The lookup can succeed without giving a directory, and formatting a null pointer below
        // would be undefined.
        if (!dir) return TBS_ST_ERROR;
    } else if (tbs_status_t st = map_get_stg_pname(vobh, &dir)) {
        return st;
    }
    // snprintf returns the length it needed, so 1023 characters fit with the terminator and 1024
    // or more give 1084. *name is still the empty string then, not the cut path.
    if (std::snprintf(g_item_name, sizeof g_item_name, "%s%c%s", dir, '/', leaf) >=
        static_cast<int>(sizeof g_item_name))
        return 1084;
    *name = g_item_name;
    return 0;
}

// The letter comes from static storage and the pathname from the handle, so neither is the
// caller's to free.
tbs_status_t map_get_pool_dir_pname(vobinfo_t *vobh, int poolkind, int letter_only,
                                    const char **pname) {
    *pname = nullptr;
    if (tbs_status_t st = map__validate(vobh)) return st;
    if (poolkind < 1 || poolkind > 3) {
        MAP_TBS_INT_ERROR(MAP_B_UNEXPECTED);
        return TBS_ST_ERROR;
    }
    static const char *letters[4] = {"", "s", "d", "c"};
    if (letter_only) {
        *pname = letters[poolkind];
        return 0;
    }
    // The pathname is built on first use and kept in the handle, so later calls for the same kind
    // return the stored string.
    if (!vobh->pool_dir_pnames[poolkind]) {
        const char *stg = nullptr;
        if (tbs_status_t st = map_get_stg_pname(vobh, &stg)) return st;
        map__set_string(&vobh->pool_dir_pnames[poolkind], join(stg, letters[poolkind]).c_str());
    }
    *pname = vobh->pool_dir_pnames[poolkind];
    return 0;
}

// Resolves a pool name to a pathname in buf. For kind 2 and pool "p1" the relative name is "d/p1";
// with vrel_only that is the answer, otherwise the pool maps are asked for it, and failing that
// the result is the storage directory plus "/d/p1".
tbs_status_t map_get_pool_pname(vobinfo_t *vobh, int poolkind, const char *pool, int vrel_only,
                                size_t size, char *buf) {
    const char *letter = nullptr;
    if (tbs_status_t st = map_get_pool_dir_pname(vobh, poolkind, 1, &letter)) return st;
    std::string vrel = join(letter, pool);
    if (vrel_only) {
        // An equal size is refused too, because the terminator needs one more byte.
        if (vrel.size() >= size) return 1084;
        std::memcpy(buf, vrel.c_str(), vrel.size() + 1);
        return 0;
    }
    tbs_status_t st = poolmap_translate_poolname(vobh->poolmap_count, vobh->poolmap_names,
                                                 vobh->poolmap_pnames, vrel.c_str(), size, buf);
    // Only "not found" leads on to the local directory. A success or any other failure, such as a
    // mapped path too long for buf, is final.
    if (st != TBS_ST_NOT_FOUND) return st;
    const char *dir = nullptr;
    if (tbs_status_t st = map_get_pool_dir_pname(vobh, poolkind, 0, &dir)) return st;
    std::string full = join(dir, pool);
    if (full.size() >= size) return 1084;
    std::memcpy(buf, full.c_str(), full.size() + 1);
    return 0;
}

// Copies the count and the two array pointers, not the strings. The result is a view of the
// handle's maps and must not be freed or used after they change.
tbs_status_t map_get_poolmaps(vobinfo_t *vobh, map_poolmaps_t *maps) {
    if (tbs_status_t st = map__validate(vobh)) return st;
    *maps = {vobh->poolmap_count, vobh->poolmap_names, vobh->poolmap_pnames};
    return 0;
}

tbs_status_t map_get_pool_mapping(const map_poolmaps_t *maps, const char *pool, size_t size,
                                  char *buf) {
    return poolmap_translate_poolname(maps->count, maps->names, maps->pnames, pool, size, buf);
}

tbs_status_t map_translate_vrel_pathname(const map_poolmaps_t *maps, const char *vrel,
                                         size_t size, char *buf) {
    tbs_status_t st = poolmap_translate_pathname(maps->count, maps->names, maps->pnames, vrel, size, buf);
    // No map applies: an empty result.
    if (st == TBS_ST_NOT_FOUND) {
        if (size > 0) buf[0] = '\0';
        return 0;
    }
    return st;
}

// Walks the pool objects in batches of ten, filters them by kind and collects their pathnames.
// Past validation an array is handed out even when the status is an error, holding what was
// gathered so far, so the caller must free it in both cases.
tbs_status_t map_get_all_pools_pnames(vobinfo_t *vobh, int nkinds, const int *kinds,
                                      int *count, char ***pnames) {
    *count = 0;
    *pnames = nullptr;
    if (tbs_status_t st = map__validate(vobh)) return st;
    std::vector<std::string> out;
    ob_cursor_t *cursor = nullptr;
    tbs_status_t result = 0;
    for (;;) {
        tbs_dbid_t batch[10];
        int n = 0;
        if (map__upcalls().ob_next_objs(vobh, 12, &cursor, 10, batch, &n) != 0) {
            result = TBS_ST_ERROR;
            break;
        }
        for (int i = 0; i < n && result == 0; ++i) {
            if (nkinds > 0) {
                int kind = 0;
                if ((result = map_pool_get_poolkind(vobh, batch[i], &kind))) break;
                bool wanted = false;
                for (int k = 0; k < nkinds; ++k) wanted |= kinds[k] == kind;
                if (!wanted) continue;
            }
            char buf[1024];
            if ((result = map__upcalls().pool_get_pname(vobh, batch[i], 0, sizeof buf, buf))) break;
            out.emplace_back(buf);
        }
        // The test comes after the batch is used, because a last batch can arrive together with a
        // null cursor.
        if (result || n == 0 || cursor == nullptr) break;
    }
    // A cursor is still open when the loop stopped on an error, so it is closed on the way out.
    if (cursor) ob_cursor_close(vobh, &cursor);
    // The extra slot keeps the request above zero bytes when no pool matched.
    auto **arr = static_cast<char **>(stg_malloc(sizeof(char *) * (out.size() + 1)));
    for (size_t i = 0; i < out.size(); ++i) arr[i] = stg_strdup(out[i].c_str());
    *pnames = arr;
    *count = static_cast<int>(out.size());
    return result;
}

// Takes the count given with the array, since the array has no end marker. Null is accepted, which
// covers outputs that were never filled.
void map_free_strings(char **strings, int count) {
    if (!strings) return;
    for (int i = 0; i < count; ++i) stg_free(strings[i]);
    stg_free(strings);
}

tbs_status_t map_make_vob_oid_file(const char *stg, const tbs_oid_t *oid) {
    char text[TBS_UUID_STR_SIZE];
    return make_identity_file(stg, "vob_oid", tbs_oid_to_str(oid, text), false);
}

tbs_status_t map_make_replica_uuid_file(const char *stg, const tbs_uuid_t *uuid) {
    char text[TBS_UUID_STR_SIZE];
    return make_identity_file(stg, "replica_uuid", tbs_uuid_to_str(uuid, text), true);
}

// Reads the token and parses it. Quiet suppresses the messages but does not change the status.
tbs_status_t map_read_vob_oid(const char *stg, int quiet, tbs_oid_t *oid) {
    *oid = TBS_OID_NULL;
    char text[64];
    tbs_status_t st = read_identity_file(stg, "vob_oid", quiet, false, text);
    // Both cases end in the same message, and in both text has been filled. On any other failure
    // text is unset, so it must not be used there. The oid is reset in case the parse had already
    // stored something.
    if (st == 1 || (st == 0 && tbs_str_to_oid(text, oid) != 0)) {
        *oid = TBS_OID_NULL;
        if (!quiet) {
            map__error(MAP_BAD_VOB_FILE, text);
            map__error(MAP_VOB_NOT_FOUND, stg);
        }
        return TBS_ST_ERROR;
    }
    return st;
}

tbs_status_t map_read_replica_uuid(const char *stg, int quiet, tbs_uuid_t *uuid) {
    *uuid = TBS_UUID_NULL;
    char text[64];
    tbs_status_t st = read_identity_file(stg, "replica_uuid", quiet, true, text);
    if (st == 1 || (st == 0 && tbs_str_to_uuid(text, uuid) != 0)) {
        *uuid = TBS_UUID_NULL;
        if (!quiet) {
            map__error(MAP_BAD_VOB_FILE, text);
            map__error(MAP_VOB_NOT_FOUND, stg);
        }
        return TBS_ST_ERROR;
    }
    return st;
}

tbs_status_t map_stg_pname_to_vob_uuid(const char *stg, tbs_oid_t *oid) {
    return map_read_vob_oid(stg, 0, oid);
}

tbs_status_t map_stg_pname_to_replica_uuid(const char *stg, tbs_uuid_t *uuid) {
    return map_read_replica_uuid(stg, 0, uuid);
}

// Tests whether stg exists and has a readable vob_oid file, without reading it. Denied access
// gives 1063, so callers can tell "may not look" from "not there"; other failures give "not
// found".
tbs_status_t map_vrfy_stg_dir(const char *stg) {
    struct stat sb;
    if (stat(stg, &sb) != 0) {
        int e = errno;
        map__trace(1, "map_vrfy_stg_dir: Unable to stat vob-stg-dir \"%s\": %s.\n", stg, err_text(e));
        if (e == EACCES) {
            map__tbs_error(MAP_B_ACCESS, stg, err_text(e));
            return 1063;
        }
        return TBS_ST_NOT_FOUND;
    }
    std::string def = join(stg, "vob_oid");
    if (access(def.c_str(), R_OK) != 0) {
        int e = errno;
        map__trace(1, "map_vrfy_stg_dir: Unable to access vob definition file \"%s\": %s.\n",
                   def.c_str(), err_text(e));
        return e == EACCES ? 1063 : TBS_ST_NOT_FOUND;
    }
    return 0;
}

// The verdict is meaningful only when 0 is returned. It starts at 1, so a path that is no storage
// directory returns 0 with verdict 1, while denied access or an unreadable identity file returns
// an error.
tbs_status_t map_vrfy_stg_path(const char *stg, const tbs_oid_t *want_oid,
                               const tbs_uuid_t *want_replica, int *verdict, tbs_oid_t *oid,
                               tbs_uuid_t *replica) {
    *oid = TBS_OID_NULL;
    *replica = TBS_UUID_NULL;
    *verdict = 1;
    if (tbs_status_t st = map_vrfy_stg_dir(stg)) return st == 1063 ? st : 0;
    if (tbs_status_t st = map_read_vob_oid(stg, 0, oid)) return st;
    if (tbs_status_t st = map_read_replica_uuid(stg, 0, replica)) return st;
    *verdict = 0;
    // An expected id that is a null pointer or the null value is not compared. With both left out,
    // any storage directory whose ids can be read gets verdict 0. On verdict 2 the ids found stay
    // in the outputs.
    if ((want_oid && !tbs_oid_eq(want_oid, &TBS_OID_NULL) && !tbs_oid_eq(want_oid, oid)) ||
        (want_replica && !tbs_uuid_eq(want_replica, &TBS_UUID_NULL) &&
         !tbs_uuid_eq(want_replica, replica)))
        *verdict = 2;
    return 0;
}

// Skips lines starting with '#', then parses the first other line as the record. The stream stays
// open and belongs to the caller.
tbs_status_t map__read_pool_id(FILE *f, const char *name, map_pool_id_t *id) {
    *id = {};
    char line[514];
    for (;;) {
        // Cleared so that a read error that sets no errno falls back to EIO and not to a stale
        // value.
        errno = 0;
        if (!std::fgets(line, sizeof line, f)) {
            if (std::ferror(f)) {
                int e = errno ? errno : EIO;
                map__error(MAP_POOL_ID_READ, name, err_text(e));
                return errno_status(e);
            }
            map__error(MAP_POOL_ID_EOF, name);
            return TBS_ST_ERROR;
        }
        // fgets stores at most 513 characters here, so a line over the limit, newline counted,
        // shows as 513 and is refused. The check precedes the '#' test, so an overlong comment
        // line is refused as well.
        size_t n = std::strlen(line);
        // A line of more than 512 bytes is refused, never read in parts.
        if (n > 512 || (n == 513 && line[512] != '\n')) {
            map__error(MAP_POOL_ID_READ, name, err_text(E2BIG));
            return errno_status(E2BIG);
        }
        if (line[0] != '#') break;
    }
    // Each field can hold 512 characters and a terminator, matching the widths in the format, so
    // no part of an accepted line can overflow one.
    char kind[513], pool[513], replica[513], vob[513];
    if (std::sscanf(line, "poolkind=%512s pool_oid=%512s replica_uuid=%512s vob_oid=%512s", kind,
                    pool, replica, vob) < 4) {
        map__error(MAP_POOL_ID_SHORT, name);
        return TBS_ST_ERROR;
    }
    // The record is built in a local and copied out only when all four fields have parsed, so a
    // failure leaves *id zeroed.
    map_pool_id_t r{};
    if (!std::strcmp(kind, "s")) r.poolkind = 1;
    else if (!std::strcmp(kind, "c")) r.poolkind = 3;
    else if (!std::strcmp(kind, "d")) r.poolkind = 2;
    else {
        map__error(MAP_POOL_ID_KIND, kind, name);
        return TBS_ST_ERROR;
    }
    if (tbs_status_t st = tbs_str_to_oid(pool, &r.pool_oid)) {
        map__error(MAP_POOL_ID_OID, pool, name);
        return st;
    }
    if (tbs_status_t st = tbs_str_to_uuid(replica, &r.replica_uuid)) {
        map__error(MAP_POOL_ID_REPLICA, replica, name);
        return st;
    }
    if (tbs_status_t st = tbs_str_to_oid(vob, &r.vob_oid)) {
        map__error(MAP_POOL_ID_VOB, vob, name);
        return st;
    }
    *id = r;
    return 0;
}

// Separates two kinds of failure: a file that cannot be opened returns 0 with the reason in
// *status, while a file that opens but is malformed returns the error itself.
tbs_status_t map_get_pool_stg_id_info(vobinfo_t *, const char *pool_dir, map_pool_id_t *id,
                                      tbs_status_t *status) {
    *id = {};
    *status = 0;
    std::string path = join(pool_dir, "pool_id");
    if (path.size() >= 1024) return 1084;
    FILE *f = std::fopen(path.c_str(), "r");
    if (!f) {
        *status = errno_status(errno);
        return 0;
    }
    tbs_status_t st = map__read_pool_id(f, path.c_str(), id);
    std::fclose(f);
    return st;
}

// Writes a one-line record in the form map__read_pool_id expects, so the field names and their
// order must stay the same in both.
tbs_status_t map_set_pool_stg_id_info(vobinfo_t *vobh, tbs_dbid_t pool, const char *path) {
    if (tbs_status_t st = map__validate(vobh)) return st;
    int kind = 0;
    if (tbs_status_t st = map_pool_get_poolkind(vobh, pool, &kind)) return st;
    if (kind < 1 || kind > 3) {
        MAP_TBS_INT_ERROR(MAP_B_UNEXPECTED);
        return TBS_ST_ERROR;
    }
    tbs_oid_t pool_oid, vob_oid;
    tbs_uuid_t replica;
    // All ids are fetched before the file is opened, because opening with "w+" empties it; a
    // failed lookup thus leaves an existing file as it was.
    if (tbs_status_t st = map_obj_get_oid(vobh, pool, &pool_oid)) return st;
    if (tbs_status_t st = map_get_replica_uuid(vobh, &replica)) return st;
    if (tbs_status_t st = map_get_vob_oid(vobh, &vob_oid)) return st;
    FILE *f = std::fopen(path, "w+");
    if (!f) {
        int e = errno;
        map__tbs_error(MAP_B_OPEN_FILE, path, err_text(e));
        return errno_status(e);
    }
    // Three buffers are needed because all three strings must exist at once for the single fprintf
    // call.
    char a[TBS_UUID_STR_SIZE], b[TBS_UUID_STR_SIZE], c[TBS_UUID_STR_SIZE];
    if (std::fprintf(f, "poolkind=%c pool_oid=%s replica_uuid=%s vob_oid=%s\n", kPoolLetters[kind],
                     tbs_oid_to_str(&pool_oid, a), tbs_uuid_to_str(&replica, b),
                     tbs_oid_to_str(&vob_oid, c)) < 0 ||
        std::fflush(f) != 0) {
        int e = errno;
        map__tbs_error(MAP_B_WRITE_FILE, path, err_text(e));
        std::fclose(f);
        return errno_status(e);
    }
    std::fclose(f);
    return 0;
}

// Gathers candidate pools first, mapped ones ahead of local directories, then probes each for its
// status and pool_id record.
tbs_status_t map_get_pool_stg_info(vobinfo_t *vobh, int poolkind, int *count,
                                   map_pool_stg_t **pools) {
    *count = 0;
    *pools = nullptr;
    const char *letter = nullptr, *dir = nullptr, *stg = nullptr;
    if (tbs_status_t st = map_get_pool_dir_pname(vobh, poolkind, 1, &letter)) return st;
    if (tbs_status_t st = map_get_pool_dir_pname(vobh, poolkind, 0, &dir)) return st;
    if (tbs_status_t st = map_get_stg_pname(vobh, &stg)) return st;
    struct rec {
        std::string name, pname;
        int remote;
    };
    std::vector<rec> recs;
    for (int i = 0; i < vobh->poolmap_count; ++i)
        if (fileutl_pname_equal_or_parent(letter, vobh->poolmap_names[i])) {
            // Trailing separators of either style are dropped, so a map entry "s/p1/" is listed as
            // "s/p1", like a local pool.
            std::string n = vobh->poolmap_names[i];
            while (!n.empty() && (n.back() == '/' || n.back() == '\\')) n.pop_back();
            recs.push_back({n, vobh->poolmap_pnames[i], 1});
        }
    fileutl_scan_t *scan = nullptr;
    int e = 0;
    if (fileutl_scan_tree_begin(dir, FILEUTL_SCAN_DIRS_ONE_LEVEL, &scan, &e) != 0) {
        map__error(MAP_POOL_DIR, dir, err_text(e));
        return TBS_ST_ERROR;
    }
    // Cuts the storage directory and its slash off a scanned path: with stg "/v/x" skip is 5, and
    // "/v/x/s/p1" becomes "s/p1".
    const size_t skip = std::strlen(stg) + 1;
    for (;;) {
        const char *path = nullptr, *leaf = nullptr;
        if (fileutl_scan_tree_next(scan, &path, &leaf, &e) != 0) {
            // The scan has to be ended on this path too, before the error leaves the function.
            fileutl_scan_tree_end(scan);
            map__error(MAP_POOL_DIR, dir, err_text(e));
            return TBS_ST_ERROR;
        }
        if (!path) break;
        recs.push_back({std::strlen(path) > skip ? path + skip : path, path, 0});
    }
    fileutl_scan_tree_end(scan);
    auto *out = static_cast<map_pool_stg_t *>(stg_malloc(sizeof(map_pool_stg_t) * (recs.size() + 1)));
    size_t made = 0;
    for (const rec &r : recs) {
        // The entry is counted and filled, with a null pool_id, before anything can fail, so the
        // cleanup below frees exactly the entries that exist.
        map_pool_stg_t &p = out[made++];
        p = {stg_strdup(r.name.c_str()), stg_strdup(r.pname.c_str()), r.remote, 0, nullptr};
        // A pool directory that cannot be reached stays in the list with its status, so one lost
        // pool does not hide the others.
        if (access(r.pname.c_str(), F_OK) != 0) {
            p.status = errno_status(errno);
            continue;
        }
        map_pool_id_t id;
        tbs_status_t status = 0;
        // A pool_id file that opens but cannot be parsed ends the whole listing, and everything
        // built so far is released.
        if (tbs_status_t st = map_get_pool_stg_id_info(vobh, r.pname.c_str(), &id, &status)) {
            map_free_pool_stg_info(out, static_cast<int>(made));
            return st;
        }
        if (status == 0) {
            p.pool_id = static_cast<map_pool_id_t *>(stg_malloc(sizeof id));
            *p.pool_id = id;
        } else if (status != 1052) {
            p.status = status;
        }
    }
    *pools = out;
    *count = static_cast<int>(made);
    return 0;
}

// Entries without a record pass a null pool_id to stg_free.
void map_free_pool_stg_info(map_pool_stg_t *pools, int count) {
    if (!pools) return;
    for (int i = 0; i < count; ++i) {
        stg_free(pools[i].name);
        stg_free(pools[i].pname);
        stg_free(pools[i].pool_id);
    }
    stg_free(pools);
}

// Copies the mapped pathnames without looking at the disk. The strings are the caller's own and
// fit map_free_strings; the status array is freed separately.
tbs_status_t map_get_remotepool_stg_info(vobinfo_t *vobh, char ***pnames, int *count,
                                         tbs_status_t **statuses) {
    *pnames = nullptr;
    *count = 0;
    *statuses = nullptr;
    if (tbs_status_t st = map__validate(vobh)) return st;
    const int n = vobh->poolmap_count;
    auto **p = static_cast<char **>(stg_malloc(sizeof(char *) * (n + 1)));
    auto *s = static_cast<tbs_status_t *>(stg_malloc(sizeof(tbs_status_t) * (n + 1)));
    for (int i = 0; i < n; ++i) {
        p[i] = stg_strdup(vobh->poolmap_pnames[i]);
        s[i] = 0;
    }
    *pnames = p;
    *statuses = s;
    *count = n;
    return 0;
}

namespace {

// The kind of a storage entry.
int entry_kind(const char *name) {
    // Items for exact matching. Those whose leaf contains '/' are left out, since a directory
    // entry cannot match them, and so is item 21, which is matched by prefix below.
    static const int listed[] = {1, 3, 4, 5, 12, 9, 10, 13, 15, 19, 16, 17, 18, 11, 22, 25, 20, 27};
    for (int item : listed) {
        const char *leaf = nullptr;
        for (const item_name &i : kItems)
            if (i.item == item) leaf = i.leaf;
        if (leaf && !std::strcmp(leaf, name)) return item;
    }
    // Prefixes are tried only after the exact names: "setup_log.1" gives 21 and "db.old" gives 14,
    // while "db" and "db.reformat" have already matched as 1 and 9. Testing prefixes first would
    // turn both into 14.
    if (!std::strncmp(name, "setup_log", 9)) return 21;
    if (!std::strncmp(name, "db", 2)) return 14;
    return 0;
}

// The entries of dir but "." and "..": false (message 73) when it cannot
// be opened.
bool read_dir(const std::string &dir, std::vector<std::string> *names) {
    DIR *d = opendir(dir.c_str());
    if (!d) {
        map__tbs_error(MAP_B_OPEN_DIR, dir.c_str(), err_text(errno));
        return false;
    }
    // Each name is copied into a string because a later readdir may reuse the entry.
    while (dirent *e = readdir(d))
        if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..")) names->push_back(e->d_name);
    closedir(d);
    return true;
}

}  // namespace

// Lists the top-level entries with their kinds, then the entries below c, d and s, marked as pools
// when the VOB's pool objects name them. The heap arrays are built last, so the early error
// returns have nothing to free.
tbs_status_t map_get_stg_info(vobinfo_t *vobh, char ***names, int *count, int **kinds) {
    *names = nullptr;
    *count = 0;
    *kinds = nullptr;
    if (tbs_status_t st = map__validate(vobh)) return st;
    if (!vobh->stg_pname) {
        MAP_TBS_INT_ERROR(MAP_B_BAD_ARGS, "map_get_stg_info");
        return TBS_ST_ERROR;
    }
    std::vector<std::string> top;
    if (!read_dir(vobh->stg_pname, &top)) return TBS_ST_ERROR;
    std::vector<std::pair<std::string, int>> out;
    for (const std::string &n : top) out.emplace_back(n, entry_kind(n.c_str()));
    // The pools' pathnames (all kinds); a failed listing counts every
    // pool-kind entry as a pool.
    std::vector<std::string> pools;
    bool listed = false;
    {
        ob_cursor_t *cursor = nullptr;
        tbs_dbid_t batch[10];
        int n = 0;
        if (map__upcalls().ob_next_objs(vobh, 12, &cursor, 10, batch, &n) == 0) {
            listed = true;
            for (;;) {
                for (int i = 0; i < n; ++i) {
                    char buf[1024];
                    if (map__upcalls().pool_get_pname(vobh, batch[i], 0, sizeof buf, buf) != 0) {
                        // A failure partway also clears the flag, because an incomplete list would
                        // mark real pools as unknown entries.
                        listed = false;
                        break;
                    }
                    pools.emplace_back(buf);
                }
                if (!listed || n == 0 || cursor == nullptr) break;
                if (map__upcalls().ob_next_objs(vobh, 12, &cursor, 10, batch, &n) != 0) {
                    listed = false;
                    break;
                }
            }
        }
        if (cursor) ob_cursor_close(vobh, &cursor);
    }
    const char letters[3] = {'c', 'd', 's'};
    // Runs parallel to letters, so 'c' gives 6, 'd' 7 and 's' 8. This order differs from the
    // numbering of the pool kinds.
    const int pool_kinds[3] = {6, 7, 8};
    for (int k = 0; k < 3; ++k) {
        std::string dir = std::string(vobh->stg_pname) + "/" + letters[k];
        std::vector<std::string> entries;
        // Each of the three directories must open; one that does not fails the whole listing.
        if (!read_dir(dir, &entries)) return TBS_ST_ERROR;
        for (const std::string &e : entries) {
            std::string rel = std::string(1, letters[k]) + "/" + e;
            bool is_pool = !listed;
            // A pool may be named relative to the VOB or by full pathname, so both forms are
            // compared. With storage "/v" and entry "p1" below s, either "s/p1" or "/v/s/p1" gives
            // kind 8; no match gives 0.
            for (const std::string &p : pools)
                if (p == rel || p == dir + "/" + e) is_pool = true;
            out.emplace_back(rel, is_pool ? pool_kinds[k] : 0);
        }
    }
    auto **n = static_cast<char **>(stg_malloc(sizeof(char *) * (out.size() + 1)));
    auto *kd = static_cast<int *>(stg_malloc(sizeof(int) * (out.size() + 1)));
    for (size_t i = 0; i < out.size(); ++i) {
        n[i] = stg_strdup(out[i].first.c_str());
        kd[i] = out[i].second;
    }
    *names = n;
    *kinds = kd;
    *count = static_cast<int>(out.size());
    return 0;
}

// The count must be the one returned with the arrays, as names has no end marker.
void map_free_stg_info(char **names, int count, int *kinds) {
    for (int i = 0; i < count; ++i) stg_free(names[i]);
    stg_free(names);
    stg_free(kinds);
}
