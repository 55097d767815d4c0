// ACL and role-map files: one entry or binding a line, "#" comments, the
// first bad line reported with its number.
#include "lib/tbs/tbs_acl_int.h"
#include "lib/tbs/tbs_acl_utl.h"

#include "include/ks_errno.h"
#include "lib/ks/imsg.h"
#include "lib/ks/strutl.h"
#include "nt/lib/unix_nt.h"

#include <cerrno>
#include <cstring>
#include <string>

using namespace tbs_acl;

namespace {

constexpr size_t LINE_MAX_BYTES = 1024;  // 1023 characters; longer lines read as several

const imsg_msg_table_t *basic() { return _tbs_cmsg_tbs_msg_table_adr(); }

struct file_closer {
    FILE *f;
    ~file_closer() {
        if (f) unix_nt_fclose(f);
    }
};

template <class H, void (*Free)(H *)> struct holder {
    H h = nullptr;
    ~holder() { Free(&h); }
    H release() {
        H r = h;
        h = nullptr;
        return r;
    }
};

// A stripped line without its line end.
char *clean(char *line) {
    size_t n = std::strlen(line);
    while (n && (line[n - 1] == '\n' || line[n - 1] == '\r')) line[--n] = '\0';
    return strutl_strip_whitespace(line, 1, 1);
}

// Feeds every line that is not a comment or empty to fn(line, number);
// the first failing line ends the reading with its status.
template <class Fn> tbs_status_t read_lines(const char *path, bool strip_before_comment, Fn fn) {
    file_closer fc{unix_nt_fopen(path, "r")};
    if (!fc.f) {
        int err = ks_errno_from_host(errno);
        imsg_print(IMSG_TYPE_ERROR, basic(), B_OPEN, path, imsg_strerror(err));
        return tbs_errno2status(err);
    }
    char buf[LINE_MAX_BYTES];
    for (int number = 1; std::fgets(buf, sizeof buf, fc.f); number++) {
        if (!strip_before_comment && buf[0] == '#') continue;
        char *line = clean(buf);
        if (!*line || (strip_before_comment && line[0] == '#')) continue;
        if (tbs_status_t st = fn(line, number)) return st;
    }
    if (std::ferror(fc.f)) {
        int err = ks_errno_from_host(errno);
        imsg_print(IMSG_TYPE_ERROR, basic(), B_READ, path, imsg_strerror(err));
        return tbs_errno2status(err);
    }
    return TBS_ST_OK;
}

template <class Id> struct id_traits;
template <> struct id_traits<tbs_acl_id_t> {
    static tbs_status_t parse(const char *t, tbs_acl_id_t *id) { return tbs_acl_utl_id_from_str(t, id); }
    static tbs_status_t set(tbs_acl_h_t acl, const tbs_acl_id_t *id, tbs_acl_permission_set_t p) {
        return tbs_acl_set_entry(acl, id, p);
    }
    static void free(tbs_acl_id_t *id) { tbs_acl_free_id(id); }
};
template <> struct id_traits<tbs_sid_acl_id_t> {
    static tbs_status_t parse(const char *t, tbs_sid_acl_id_t *id) {
        return tbs_sid_acl_utl_id_from_str(t, id);
    }
    static tbs_status_t set(tbs_sid_acl_h_t acl, const tbs_sid_acl_id_t *id, tbs_acl_permission_set_t p) {
        return tbs_sid_acl_set_entry(acl, id, p);
    }
    static void free(tbs_sid_acl_id_t *id) { tbs_sid_acl_free_id(id); }
};

struct perm_names {
    const tbs_acl_perm_name_t *table;
    int count;
    const tbs_acl_generic_map_t *map;
};

// One stripped entry line: identity, the last blank or tab, permissions.
template <class Id> tbs_status_t entry_line(const char *line, int number, const perm_names &pn,
                                            tbs_acl_t *acl) {
    const char *sep = strutl_strrpbrk(line, " \t");
    std::string id_text = sep ? std::string(line, static_cast<size_t>(sep - line)) : "";
    strutl_strip_whitespace(id_text.data(), 1, 1);
    id_text.resize(std::strlen(id_text.c_str()));
    if (id_text.empty()) {
        print(IMSG_TYPE_ERROR, M_SYNTAX, number);
        print(IMSG_TYPE_ERROR_CONT, M_ACL_FORM);
        return TBS_ST_ERROR;
    }
    Id id{};
    if (tbs_status_t st = id_traits<Id>::parse(id_text.c_str(), &id)) {
        id_traits<Id>::free(&id);
        print(IMSG_TYPE_ERROR, M_PARSE_ID, id_text.c_str(), number);
        return st;
    }
    tbs_acl_permission_set_t perms = 0;
    tbs_status_t st = tbs_acl_utl_perm_set_from_str(sep + 1, pn.table, pn.count, pn.map, &perms);
    if (st) {
        print(IMSG_TYPE_ERROR, M_PARSE_PERMS, sep + 1, number, tbs_strerror(st));
    } else if ((st = id_traits<Id>::set(acl, &id, perms))) {
        print(IMSG_TYPE_ERROR, M_SET_ENTRY, number, tbs_strerror(st));
    }
    id_traits<Id>::free(&id);
    return st;
}

template <class Id, class H>
tbs_status_t parse_file(const char *path, const perm_names &pn, tbs_status_t (*create)(H *),
                        const char *create_name, bool strip_before_comment, H *out) {
    *out = nullptr;
    holder<H, tbs_acl_free> acl;
    if (tbs_status_t st = create(&acl.h)) {
        imsg_print(IMSG_TYPE_ERROR, basic(), B_OP_FAILED, create_name, tbs_strerror(st));
        return st;
    }
    tbs_status_t st = read_lines(path, strip_before_comment, [&](char *line, int number) {
        return entry_line<Id>(line, number, pn, acl.h);
    });
    if (!st) *out = acl.release();
    return st;
}

tbs_status_t binding_error(int number, tbs_status_t st) {
    print(IMSG_TYPE_ERROR, M_BINDING_LINE, number);
    print(IMSG_TYPE_ERROR_CONT, M_ROLEMAP_FORM);
    return st;
}

}  // namespace

tbs_status_t tbs_acl_utl_parse(const char *path, const tbs_acl_perm_name_t *table, int count,
                               const tbs_acl_generic_map_t *map, tbs_acl_h_t *out) {
    return parse_file<tbs_acl_id_t>(path, {table, count, map}, tbs_acl_create, "tbs_acl_create",
                                    false, out);
}

tbs_status_t tbs_sid_acl_utl_parse(const char *path, const tbs_acl_perm_name_t *table, int count,
                                   const tbs_acl_generic_map_t *map, tbs_sid_acl_h_t *out) {
    return parse_file<tbs_sid_acl_id_t>(path, {table, count, map}, tbs_sid_acl_create,
                                        "tbs_sid_acl_create", true, out);
}

tbs_status_t tbs_sid_acl_utl_parse_str(const char *line, int line_number,
                                       const tbs_acl_perm_name_t *table, int count,
                                       const tbs_acl_generic_map_t *map, tbs_sid_acl_h_t acl) {
    char buf[LINE_MAX_BYTES];
    strutl_cpy_buf(buf, line ? line : "", sizeof buf);
    char *l = clean(buf);
    if (!*l) return TBS_ST_OK;
    return entry_line<tbs_sid_acl_id_t>(l, line_number, {table, count, map}, acl);
}

tbs_status_t tbs_rolemap_acl_utl_parse(const char *path, tbs_rolemap_acl_h_t *out) {
    *out = nullptr;
    holder<tbs_rolemap_acl_h_t, tbs_rolemap_acl_free> map;
    if (tbs_status_t st = tbs_rolemap_acl_create(&map.h)) {
        imsg_print(IMSG_TYPE_ERROR, basic(), B_OP_FAILED, "tbs_rolemap_acl_create", tbs_strerror(st));
        return st;
    }
    tbs_status_t st = read_lines(path, true, [&](char *line, int number) -> tbs_status_t {
        char *arrow = std::strstr(line, "-->");
        if (!arrow) return binding_error(number, TBS_ST_ERROR);
        *arrow = '\0';
        const char *sides[2] = {strutl_strip_whitespace(line, 1, 1),
                                strutl_strip_whitespace(arrow + 3, 1, 1)};
        tbs_sid_acl_id_t ids[2] = {};
        tbs_status_t rc = TBS_ST_OK;
        for (int i = 0; i < 2 && !rc; i++)
            if ((rc = tbs_sid_acl_utl_id_from_str(sides[i], &ids[i])))
                print(IMSG_TYPE_ERROR, M_PARSE_ID, sides[i], number);
        if (!rc && (rc = tbs_rolemap_acl_add_role_binding(map.h, &ids[0], &ids[1])))
            binding_error(number, rc);
        tbs_sid_acl_free_id(&ids[0]);
        tbs_sid_acl_free_id(&ids[1]);
        return rc;
    });
    if (!st) *out = map.release();
    return st;
}
