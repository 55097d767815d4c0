// Text forms of ACLs: identity texts ("kind:qualifier"), permission texts
// (comma lists of names from a caller table followed by the built-in
// names, with the generic rights expanded through a generic map), ACL and
// role-map files, and listings to standard output, streams and message
// lists.
//
// Per-thread results: the kind text of an unknown kind and the permission
// text stay valid until the same thread's next call of the same kind.
// Parsers stop at the first bad line with its number and hand back nothing
// partial.  Files may end their lines with LF or CRLF.
#pragma once

#include "lib/tbs/tbs_acl.h"

#include <cstdio>

struct imsg_list_t;

// One object-specific right of the caller's table.
struct tbs_acl_perm_name_t {
    const char *name;
    tbs_acl_permission_set_t bits;
};
// A caller's table joins the 11 built-in names in one table of 64 rows at
// most, so rows beyond the 53rd are not used.
inline constexpr int TBS_ACL_PERM_NAMES_MAX = 53;

// Expansions of the generic rights; 0: no expansion.
struct tbs_acl_generic_map_t {
    tbs_acl_permission_set_t read;     // "Read"
    tbs_acl_permission_set_t change;   // "Change"
    tbs_acl_permission_set_t execute;  // "Execute"
    tbs_acl_permission_set_t full;     // "Full"
};
// The names a generic right expands to (all zero when it has none).
struct tbs_acl_generic_child_t {
    char *name;
    uint32_t count;
    char **names;
};
struct tbs_acl_generic_child_map_t {
    tbs_acl_generic_child_t read, change, execute, full;
};

// ---- identities ----
// "<id-kind-none>", "User", ... "Role" for 0 to 7; otherwise the text of
// ACL message 0 in the calling thread's buffer.
const char *tbs_acl_utl_id_kind_to_str(tbs_acl_id_kind_t kind);
// Into buffer (size bytes): 1072 for a kind without text, 1084 when the
// text does not fit.
tbs_status_t tbs_acl_utl_id_qual_to_str(const tbs_acl_id_t *id, size_t size, char *buffer);
tbs_status_t tbs_sid_acl_utl_id_qual_to_str(const tbs_sid_acl_id_t *id, size_t size, char *buffer);
tbs_status_t tbs_acl_utl_id_to_str(const tbs_acl_id_t *id, size_t size, char *buffer);
tbs_status_t tbs_sid_acl_utl_id_to_str(const tbs_sid_acl_id_t *id, size_t size, char *buffer);
// Parses "kind:qualifier" into a cleared identity that owns its strings
// afterwards.  The SID form has no Domain and looks accounts up (1001 for
// an unknown one).
tbs_status_t tbs_acl_utl_id_from_str(const char *text, tbs_acl_id_t *id);
tbs_status_t tbs_sid_acl_utl_id_from_str(const char *text, tbs_sid_acl_id_t *id);

// ---- permission sets ----
// In the calling thread's flag-text buffer.
const char *tbs_acl_utl_perm_set_to_str(tbs_acl_permission_set_t perms,
                                        const tbs_acl_perm_name_t *table, int count,
                                        const tbs_acl_generic_map_t *map);
// 1072 (message printed, *out unchanged) for an unknown name.
tbs_status_t tbs_acl_utl_perm_set_from_str(const char *text, const tbs_acl_perm_name_t *table,
                                           int count, const tbs_acl_generic_map_t *map,
                                           tbs_acl_permission_set_t *out);
tbs_status_t tbs_acl_utl_perm_set_from_combined_strings(const char *add_text,
                                                        const char *remove_text,
                                                        const tbs_acl_perm_name_t *table,
                                                        int count,
                                                        const tbs_acl_generic_map_t *map,
                                                        tbs_acl_permission_set_t *out);
tbs_status_t tbs_acl_utl_get_generic_child_map(const tbs_acl_perm_name_t *table, int count,
                                               const tbs_acl_generic_map_t *map,
                                               tbs_acl_generic_child_map_t *out);
void tbs_acl_free_generic_child_map(tbs_acl_generic_child_map_t *map);

// ---- files ----
// One entry a line: identity text, blank or tab, permission text; lines
// starting with "#" are comments (the SID form strips blanks first).
tbs_status_t tbs_acl_utl_parse(const char *path, const tbs_acl_perm_name_t *table, int count,
                               const tbs_acl_generic_map_t *map, tbs_acl_h_t *out);
tbs_status_t tbs_sid_acl_utl_parse(const char *path, const tbs_acl_perm_name_t *table, int count,
                                   const tbs_acl_generic_map_t *map, tbs_sid_acl_h_t *out);
tbs_status_t tbs_sid_acl_utl_parse_str(const char *line, int line_number,
                                       const tbs_acl_perm_name_t *table, int count,
                                       const tbs_acl_generic_map_t *map, tbs_sid_acl_h_t acl);
// One binding a line: "Role:name --> kind:qualifier".
tbs_status_t tbs_rolemap_acl_utl_parse(const char *path, tbs_rolemap_acl_h_t *out);

// ---- listings ----
tbs_status_t tbs_acl_utl_print(tbs_acl_h_t acl, const tbs_acl_perm_name_t *table, int count,
                               const tbs_acl_generic_map_t *map);
tbs_status_t tbs_sid_acl_utl_print(tbs_sid_acl_h_t acl, const tbs_acl_perm_name_t *table,
                                   int count, const tbs_acl_generic_map_t *map);
tbs_status_t tbs_sid_acl_utl_print_indent(tbs_sid_acl_h_t acl, const tbs_acl_perm_name_t *table,
                                          int count, const tbs_acl_generic_map_t *map,
                                          int indent);
tbs_status_t tbs_sid_acl_utl_output(FILE *stream, tbs_sid_acl_h_t acl,
                                    const tbs_acl_perm_name_t *table, int count,
                                    const tbs_acl_generic_map_t *map);
tbs_status_t tbs_acl_to_imsg_list(tbs_acl_h_t acl, const tbs_acl_perm_name_t *table, int count,
                                  const tbs_acl_generic_map_t *map, imsg_list_t *list);
tbs_status_t tbs_sid_acl_to_imsg_list(tbs_sid_acl_h_t acl, const tbs_acl_perm_name_t *table,
                                      int count, const tbs_acl_generic_map_t *map,
                                      imsg_list_t *list);
tbs_status_t tbs_rolemap_acl_utl_print(tbs_rolemap_acl_h_t map);
tbs_status_t tbs_rolemap_acl_utl_output(FILE *stream, tbs_rolemap_acl_h_t map);
