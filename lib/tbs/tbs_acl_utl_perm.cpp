// Permission texts: sets to comma lists of names and back, the generic
// rights compressed and expanded through a generic map, and the names each
// generic right stands for.
#include "lib/tbs/tbs_acl_int.h"
#include "lib/tbs/tbs_acl_utl.h"

#include "lib/ks/imsg.h"
#include "lib/ks/strutl.h"
#include "lib/ks/strutl_text.h"

#include <cstring>
#include <string>
#include <vector>

using namespace tbs_acl;

namespace {

constexpr strutl_flag_tbl_t builtin_names[] = {
    {"SpecificOther", TBS_ACL_PERM_SPECIFIC_OTHER}, {"Delete", TBS_ACL_PERM_DELETE},
    {"AclRead", TBS_ACL_PERM_ACL_READ},           {"AclWrite", TBS_ACL_PERM_ACL_WRITE},
    {"StandardOther", TBS_ACL_PERM_STANDARD_OTHER}, {"Reserved", TBS_ACL_PERM_RESERVED},
    {"Full", TBS_ACL_PERM_GENERIC_ALL},            {"Execute", TBS_ACL_PERM_GENERIC_EXECUTE},
    {"Read", TBS_ACL_PERM_GENERIC_READ},           {"Change", TBS_ACL_PERM_GENERIC_WRITE},
    {"GenericOther", TBS_ACL_PERM_GENERIC_OTHER},
};

// The caller's rows, then the built-in ones.
std::vector<strutl_flag_tbl_t> joined(const tbs_acl_perm_name_t *table, int count) {
    std::vector<strutl_flag_tbl_t> rows;
    int n = count < 0 ? 0 : count > TBS_ACL_PERM_NAMES_MAX ? TBS_ACL_PERM_NAMES_MAX : count;
    for (int i = 0; table && i < n; i++) rows.push_back({table[i].name ? table[i].name : "", table[i].bits});
    rows.insert(rows.end(), std::begin(builtin_names), std::end(builtin_names));
    return rows;
}

struct generic_right {
    const char *name;
    tbs_acl_permission_set_t bit;
    tbs_acl_permission_set_t tbs_acl_generic_map_t::*expansion;
    tbs_acl_generic_child_t tbs_acl_generic_child_map_t::*child;
};
// In the order they are compressed and expanded.
constexpr generic_right generic_rights[] = {
    {"Full", TBS_ACL_PERM_GENERIC_ALL, &tbs_acl_generic_map_t::full, &tbs_acl_generic_child_map_t::full},
    {"Change", TBS_ACL_PERM_GENERIC_WRITE, &tbs_acl_generic_map_t::change, &tbs_acl_generic_child_map_t::change},
    {"Read", TBS_ACL_PERM_GENERIC_READ, &tbs_acl_generic_map_t::read, &tbs_acl_generic_child_map_t::read},
    {"Execute", TBS_ACL_PERM_GENERIC_EXECUTE, &tbs_acl_generic_map_t::execute, &tbs_acl_generic_child_map_t::execute},
};

tbs_acl_generic_map_t map_or_zero(const tbs_acl_generic_map_t *map) { return map ? *map : tbs_acl_generic_map_t{}; }

tbs_acl_permission_set_t expand(tbs_acl_permission_set_t set, const tbs_acl_generic_map_t &map) {
    for (const generic_right &g : generic_rights)
        if (set & g.bit) set = (set & ~g.bit) | map.*g.expansion;
    return set;
}

tbs_acl_permission_set_t compress(tbs_acl_permission_set_t set, const tbs_acl_generic_map_t &map) {
    for (const generic_right &g : generic_rights) {
        tbs_acl_permission_set_t e = map.*g.expansion;
        if (e && (set & e) == e) set = (set & ~e) | g.bit;
    }
    return set;
}

// Adds (or removes) the rights a comma list names.  1072 for an unknown
// name, *set then unchanged.
tbs_status_t apply(const char *text, const std::vector<strutl_flag_tbl_t> &rows,
                   const tbs_acl_generic_map_t &map, bool add, tbs_acl_permission_set_t *set) {
    if (!text || !*text) return TBS_ST_OK;
    tbs_acl_permission_set_t s = expand(*set, map);
    std::vector<char> copy(text, text + std::strlen(text) + 1);
    for (char *tok = strutl_tokenize(copy.data(), ","); tok; tok = strutl_tokenize(nullptr, ",")) {
        const strutl_flag_tbl_t *row = nullptr;
        for (const strutl_flag_tbl_t &r : rows)
            if (strutl_stricoll(tok, r.name) == 0) {
                row = &r;
                break;
            }
        if (!row) {
            print(IMSG_TYPE_ERROR, M_PERMISSION, tok);
            return ST_INVALID;
        }
        tbs_acl_permission_set_t bits = expand(row->bits, map);
        s = add ? s | bits : s & ~bits;
    }
    *set = s;
    return TBS_ST_OK;
}

// Rows walked in order, each row's bits leaving the value whether named or
// not: the rows named (with the bits they took) and what no row took.
struct named_rows {
    std::vector<strutl_flag_tbl_t> rows;
    tbs_acl_permission_set_t taken = 0, left;
    named_rows(tbs_acl_permission_set_t value, const std::vector<strutl_flag_tbl_t> &all,
               bool whole_rows) : left(value) {
        for (const strutl_flag_tbl_t &r : all) {
            bool named = whole_rows ? r.bits && (r.bits & ~left) == 0 : (r.bits & left) != 0;
            if (named) {
                rows.push_back({r.name, r.bits & left});
                taken |= r.bits & left;
            }
            left &= ~r.bits;
        }
    }
};

void free_child(tbs_acl_generic_child_t *c) {
    stg_free(c->name);
    for (uint32_t i = 0; i < c->count; i++) stg_free(c->names[i]);
    stg_free(c->names);
    *c = {};
}

}  // namespace

const char *tbs_acl_utl_perm_set_to_str(tbs_acl_permission_set_t perms,
                                        const tbs_acl_perm_name_t *table, int count,
                                        const tbs_acl_generic_map_t *map) {
    tbs_acl_permission_set_t set = compress(perms, map_or_zero(map));
    named_rows n(set, joined(table, count), false);
    return strutl_flags_to_str(set, ",", n.rows.data(), static_cast<int>(n.rows.size()));
}

tbs_status_t tbs_acl_utl_perm_set_from_str(const char *text, const tbs_acl_perm_name_t *table,
                                           int count, const tbs_acl_generic_map_t *map,
                                           tbs_acl_permission_set_t *out) {
    return tbs_acl_utl_perm_set_from_combined_strings(text, nullptr, table, count, map, out);
}

tbs_status_t tbs_acl_utl_perm_set_from_combined_strings(const char *add_text,
                                                        const char *remove_text,
                                                        const tbs_acl_perm_name_t *table,
                                                        int count,
                                                        const tbs_acl_generic_map_t *map,
                                                        tbs_acl_permission_set_t *out) {
    std::vector<strutl_flag_tbl_t> rows = joined(table, count);
    tbs_acl_generic_map_t m = map_or_zero(map);
    tbs_acl_permission_set_t set = 0;
    if (tbs_status_t st = apply(add_text, rows, m, true, &set)) return st;
    if (tbs_status_t st = apply(remove_text, rows, m, false, &set)) return st;
    *out = set;
    return TBS_ST_OK;
}

tbs_status_t tbs_acl_utl_get_generic_child_map(const tbs_acl_perm_name_t *table, int count,
                                               const tbs_acl_generic_map_t *map,
                                               tbs_acl_generic_child_map_t *out) {
    *out = {};
    std::vector<strutl_flag_tbl_t> rows = joined(table, count);
    tbs_acl_generic_map_t m = map_or_zero(map);
    for (const generic_right &g : generic_rights) {
        tbs_acl_permission_set_t e = m.*g.expansion;
        if (!e) continue;
        named_rows n(e, rows, true);
        char **list = nullptr;
        int len = 0;
        strutl_flags_to_str_list(n.taken | n.left, n.rows.data(), static_cast<int>(n.rows.size()),
                                 &list, &len);
        tbs_acl_generic_child_t &c = out->*g.child;
        c.name = stg_strdup(g.name);
        c.names = len ? static_cast<char **>(stg_malloc(sizeof(char *) * size_t(len))) : nullptr;
        bool ok = c.name && (!len || c.names);
        for (int i = 0; ok && i < len; i++) ok = (c.names[c.count++] = stg_strdup(list[i])) != nullptr;
        strutl_flags_str_list_free(list, len);
        if (!ok) {
            tbs_acl_free_generic_child_map(out);
            return no_memory();
        }
    }
    return TBS_ST_OK;
}

void tbs_acl_free_generic_child_map(tbs_acl_generic_child_map_t *map) {
    if (!map) return;
    for (const generic_right &g : generic_rights) free_child(&(map->*g.child));
}
