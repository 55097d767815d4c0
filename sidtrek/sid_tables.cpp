#include "sidtrek/sid_tables.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "include/ks_errno.h"
#include "lib/ks/imsg.h"
#include "nt/lib/nt_groups.h"
#include "nt/lib/nt_sid.h"
#include "sidtrek/msgs.h"

namespace {

constexpr size_t kLineMax = 4096;
constexpr const char kUnknown[] = "Account Unknown";

bool is_nobody(const credutl_sid_t &s) { return s.type == CREDUTL_SID_TYPE_NOBODY; }
bool is_dontcare(const credutl_sid_t &s) { return s.type == CREDUTL_SID_TYPE_DONTCARE; }
bool eq(const credutl_sid_t &a, const credutl_sid_t &b) { return credutl_sid_eq(&a, &b) != 0; }

// The account name of a SID, or none.
bool account_name(const credutl_sid_t &sid, bool is_group, std::string *name) {
    if (is_group) {
        const credutl_group_sid_t *g = credutl_getgrsid(&sid);
        if (!g || !g->name) return false;
        *name = g->name;
    } else {
        const credutl_passwd_sid_t *p = credutl_getpwsid(&sid);
        if (!p || !p->name) return false;
        *name = p->name;
    }
    return true;
}

// The account of a name: its SID and its name as the directory gives it.
bool account_by_name(const std::string &name, bool is_group, credutl_sid_t *sid, std::string *full) {
    if (is_group) {
        const credutl_group_sid_t *g = credutl_getgrnam(name.c_str());
        if (!g) return false;
        *sid = g->gsid;
        *full = g->name ? g->name : name;
    } else {
        const credutl_passwd_sid_t *p = credutl_getpwnam(name.c_str());
        if (!p) return false;
        *sid = p->usid;
        *full = p->name ? p->name : name;
    }
    return true;
}

sidtrek_sid_entry_t nobody_row() {
    sidtrek_sid_entry_t r;
    r.name = sidtrek_sid_text(CREDUTL_SID_NOBODY);
    return r;
}

// The fields of a line: split at commas (and line feeds), runs of
// separators counting as one.
std::vector<std::string> fields_of(const std::string &line) {
    std::vector<std::string> out;
    std::string cur;
    for (char c : line) {
        if (c == ',' || c == '\n') {
            if (!cur.empty()) out.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (!cur.empty()) out.push_back(cur);
    return out;
}

const sidtrek_sid_entry_t *find(const sidtrek_sid_table_t &t, const credutl_sid_t &old) {
    for (const sidtrek_sid_entry_t &r : t.rows)
        if (eq(r.old_sid, old)) return &r;
    return nullptr;
}

// Whether a mapped row of t has sid as its target.
bool targets(const sidtrek_sid_table_t &t, const credutl_sid_t &sid) {
    for (const sidtrek_sid_entry_t &r : t.rows)
        if (r.mapped && eq(r.new_sid, sid)) return true;
    return false;
}

void debug_illegal(bool debug, const std::string &old_name, const credutl_sid_t &old,
                   const std::string &new_name, const credutl_sid_t &target) {
    if (!debug) return;
    imsg_print(IMSG_TYPE_ERROR, sidtrek_msgs(), ST_ILLEGAL, old_name.c_str(), sidtrek_sid_text(old).c_str(),
               new_name.c_str(), sidtrek_sid_text(target).c_str());
}

// A mapping a line entered: its line number and its two SIDs.
struct map_line {
    int line = 0;
    credutl_sid_t from{}, onto{};
};

// The mapped lines read so far, by the raw text of the SID each maps from
// and (but for DELETE, whose target is the VOB owner's or group's) onto,
// per table (users 0, groups 1): a line mapping onto a SID that another
// maps from is a chain, in either order.
struct chain_guard {
    std::unordered_map<std::string, map_line> from[2], onto[2];
    bool chained = false;
    map_line first, second;  // the two lines of the first chain

    void enter(bool is_group, const map_line &l, bool to_nobody) {
        const std::string f = sidtrek_sid_text(l.from, true), o = sidtrek_sid_text(l.onto, true);
        auto &from_t = from[is_group ? 1 : 0];
        auto &onto_t = onto[is_group ? 1 : 0];
        if (!chained) {
            if (auto it = onto_t.find(f); it != onto_t.end()) found(it->second, l);
            else if (auto jt = to_nobody ? from_t.end() : from_t.find(o); jt != from_t.end()) found(l, jt->second);
        }
        from_t.emplace(f, l);
        if (!to_nobody) onto_t.emplace(o, l);
    }
    // a maps onto what b maps from; the earlier line first.
    void found(const map_line &a, const map_line &b) {
        chained = true;
        first = a.line < b.line ? a : b;
        second = a.line < b.line ? b : a;
    }
};

// One line of the mapping file (its number: line_no).
void read_line(const std::string &raw, int line_no, const credutl_sid_credentials_t &ids, bool debug,
               sidtrek_sid_table_t *user_map, sidtrek_sid_table_t *group_map, chain_guard *chains) {
    std::string line = raw.substr(0, raw.find_first_of("\r\n"));
    if (line.empty()) return;
    const std::vector<std::string> f = fields_of(line);
    if (f.size() < 4 || f[0][0] == '#') return;
    const std::string &old_name = f[0], &type = f[1], &new_name = f[3];
    bool is_group;
    if (type == "USER") is_group = false;
    else if (type == "GROUP" || type == "GLOBALGROUP" || type == "LOCALGROUP" || type == "LOCALGROUPONDC")
        is_group = true;
    else
        return;
    credutl_sid_t old{};
    if (!sidtrek_parse_sid(f[2].c_str(), &old)) return;
    credutl_sid_t target{};
    std::string target_name;
    const bool ignore = new_name == "IGNORE", del = new_name == "DELETE";
    if (ignore || del) {
        target = ignore ? CREDUTL_SID_DONTCARE : CREDUTL_SID_NOBODY;
        target_name = new_name;
        if (del && eq(old, is_group ? ids.group : ids.user)) {
            if (debug) imsg_print(IMSG_TYPE_ERROR, sidtrek_msgs(), is_group ? ST_ILLEGAL_GROUP : ST_ILLEGAL_OWNER);
            return;
        }
    } else if (f.size() >= 6) {
        if (!sidtrek_parse_sid(f[5].c_str(), &target)) return;
        if ((is_nobody(target) || is_dontcare(target)) && !debug) return;
        if (!account_name(target, is_group, &target_name)) {
            if (!debug) return;
            target_name = new_name;
        }
    } else {
        if (!account_by_name(new_name, is_group, &target, &target_name)) return;
        if (is_nobody(target) || is_dontcare(target)) return;
    }
    // A row whose dump line would be longer than a line the reader takes
    // would not read back: the line is skipped as an overlong one is.
    const bool maps = !eq(target, old) && !is_dontcare(target);
    for (bool raw : {false, true}) {
        const size_t sids = sidtrek_sid_text(old, raw).size() + (maps ? sidtrek_sid_text(target, raw).size() : 0);
        if (old_name.size() + (maps ? target_name.size() : 0) + sids + 2 * sizeof "GROUP" + 32 > kLineMax) return;
    }
    sidtrek_sid_table_t *map = is_group ? group_map : user_map;
    if (targets(*map, old)) debug_illegal(debug, old_name, old, target_name, target);
    if (maps) chains->enter(is_group, {line_no, old, target}, is_nobody(target));
    sidtrek_sid_entry_t *row = nullptr;
    for (sidtrek_sid_entry_t &r : map->rows)
        if (eq(r.old_sid, old)) row = &r;
    if (row) {
        ++row->count;
    } else {
        map->rows.emplace_back();
        row = &map->rows.back();
        row->count = 1;
        row->old_sid = old;
    }
    row->name = old_name;
    row->new_name = target_name;
    row->new_sid = target;
    row->mapped = !eq(target, old) && !is_dontcare(target);
}

// The row mapped to row 2's target.
void map_to_vob_row(sidtrek_sid_table_t *t, sidtrek_sid_entry_t *row) {
    const sidtrek_sid_entry_t &vob = t->rows[SIDTREK_ROW_VOB];
    row->new_sid = sidtrek_target(vob);
    row->new_name = vob.mapped ? vob.new_name : vob.name;
    row->mapped = 1;
}

}  // namespace

const credutl_sid_t &sidtrek_target(const sidtrek_sid_entry_t &row) {
    return row.mapped ? row.new_sid : row.old_sid;
}

int sidtrek_enter_sid(sidtrek_sid_table_t *table, const credutl_sid_t &sid, vob_mtype_t mtype,
                      bool nobody) {
    const bool own_kind = mtype == 1 || mtype == 3 || mtype == 4 || mtype == 6 || mtype == 8 || mtype == 11;
    if (is_nobody(sid) && (own_kind || !nobody)) {
        ++table->rows[SIDTREK_ROW_NOBODY].count;
        return SIDTREK_ROW_NOBODY;
    }
    for (size_t i = 1; i < table->rows.size(); ++i) {
        if (eq(table->rows[i].old_sid, sid)) {
            ++table->rows[i].count;
            return static_cast<int>(i);
        }
    }
    sidtrek_sid_entry_t r;
    r.count = 1;
    r.old_sid = sid;
    table->rows.push_back(r);
    return static_cast<int>(table->rows.size() - 1);
}

void sidtrek_init_tables(const credutl_sid_credentials_t &ids, bool nobody,
                         sidtrek_sid_table_t *users, sidtrek_sid_table_t *groups,
                         sidtrek_vob_identity_t *identity) {
    for (sidtrek_sid_table_t *t : {users, groups}) {
        t->rows.clear();
        t->rows.push_back(nobody_row());
        t->rows.push_back(nobody_row());
        sidtrek_sid_entry_t vob;
        vob.count = 1;
        vob.old_sid = t == users ? ids.user : ids.group;
        t->rows.push_back(vob);
    }
    *identity = sidtrek_vob_identity_t{};
    const int n = ids.count < 0 ? 0 : ids.count > CREDUTL_MAX_GROUPS ? CREDUTL_MAX_GROUPS : ids.count;
    for (int i = 0; i < n; ++i) identity->group_rows[identity->group_count++] = sidtrek_enter_sid(groups, ids.groups[i], 0, nobody);
}

namespace {

bool parse_sid_form(const char *text, credutl_sid_t *sid) {
    if ((text[0] == 'S' || text[0] == 's') && text[1] == '-') {
        std::string upper = text;
        upper[0] = 'S';
        nt_sid_t *nt = nullptr;
        if (nt_str_to_sid(upper.c_str(), &nt) != 0 || !nt) return false;
        const bool fits = nt_sid_length(nt) <= size_t(CREDUTL_SID_BODY);
        if (fits) credutl_nt_sid_to_sid(nt, sid);
        nt_free_sid(nt);
        return fits && sid->type == CREDUTL_SID_TYPE_NT;
    }
    return credutl_str_to_sid(text, sid) == 0;
}

bool same_sid(const credutl_sid_t &a, const credutl_sid_t &b) { return credutl_sid_eq(&a, &b) != 0; }

}  // namespace

// The SID as its printed forms read it back: one that prints as another
// (a NOBODY or DONTCARE with body bytes) is that other one; one whose forms
// do not read back alike is not taken.
bool sidtrek_parse_sid(const char *text, credutl_sid_t *sid) {
    credutl_sid_t got{};
    if (!parse_sid_form(text, &got)) return false;
    credutl_sid_t shown{}, raw{};
    if (!parse_sid_form(sidtrek_sid_text(got).c_str(), &shown) ||
        !parse_sid_form(sidtrek_sid_text(shown, true).c_str(), &raw) || !same_sid(shown, raw))
        return false;
    credutl_sid_t again{};
    if (!parse_sid_form(sidtrek_sid_text(shown).c_str(), &again) || !same_sid(again, shown)) return false;
    *sid = shown;
    return true;
}

tbs_status_t sidtrek_read_map_text(const char *text, size_t size, const std::string &name,
                                   const credutl_sid_credentials_t &ids, bool debug,
                                   sidtrek_sid_table_t *user_map, sidtrek_sid_table_t *group_map) {
    chain_guard chains;
    size_t at = 0;
    for (int line_no = 1; at < size; ++line_no) {
        const void *nl = std::memchr(text + at, '\n', size - at);
        const size_t end = nl ? static_cast<size_t>(static_cast<const char *>(nl) - text) : size;
        // A NUL ends the line's text, as it ends a line read into a buffer.
        std::string line(text + at, end - at);
        line = line.substr(0, std::strlen(line.c_str()));
        if (end - at <= kLineMax) read_line(line, line_no, ids, debug, user_map, group_map, &chains);
        if (chains.chained) {
            const map_line &a = chains.first, &b = chains.second;
            imsg_print(IMSG_TYPE_ERROR, sidtrek_msgs(), ST_CHAINED, name.c_str(), a.line,
                       sidtrek_sid_text(a.from).c_str(), sidtrek_sid_text(a.onto).c_str(), b.line,
                       sidtrek_sid_text(b.from).c_str(), sidtrek_sid_text(b.onto).c_str());
            user_map->rows.clear();
            group_map->rows.clear();
            return TBS_ST_ERROR;
        }
        at = end + 1;
    }
    return 0;
}

tbs_status_t sidtrek_read_map_file(const std::string &path, const credutl_sid_credentials_t &ids,
                                   bool debug, sidtrek_sid_table_t *user_map,
                                   sidtrek_sid_table_t *group_map) {
    user_map->rows.clear();
    group_map->rows.clear();
    if (path.empty()) return 0;
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) {
        const tbs_status_t st = ks_errno_from_host(errno);
        imsg_print(IMSG_TYPE_ERROR, sidtrek_msgs(), ST_OPEN_MAPFILE, path.c_str(), imsg_strerror(st));
        return st;
    }
    std::string text;
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    std::fclose(f);
    if (tbs_status_t st = sidtrek_read_map_text(text.data(), text.size(), path, ids, debug, user_map, group_map))
        return st;
    if (debug) {
        imsg_print(IMSG_TYPE_ERROR, sidtrek_msgs(), ST_USER_MAP_HEAD);
        sidtrek_write_dump(stderr, *user_map, false, false, true);
        imsg_print(IMSG_TYPE_ERROR, sidtrek_msgs(), ST_GROUP_MAP_HEAD);
        sidtrek_write_dump(stderr, *group_map, true, false, true);
        std::fputs("\n", stderr);
    }
    return 0;
}

void sidtrek_resolve_table(sidtrek_sid_table_t *table, const sidtrek_sid_table_t &map,
                           bool is_group, bool sidhistory, bool unknown, bool debug) {
    for (size_t i = SIDTREK_ROW_VOB; i < table->rows.size(); ++i) {
        sidtrek_sid_entry_t &row = table->rows[i];
        if (is_dontcare(row.old_sid)) continue;
        const bool named = account_name(row.old_sid, is_group, &row.name);
        if (!named) row.name = kUnknown;
        if (const sidtrek_sid_entry_t *e = find(map, row.old_sid)) {
            if (!e->mapped) continue;  // IGNORE
            if (is_nobody(e->new_sid)) {
                if (i != SIDTREK_ROW_VOB) map_to_vob_row(table, &row);
            } else {
                row.new_sid = e->new_sid;
                row.new_name = e->new_name;
                row.mapped = 1;
            }
            continue;
        }
        if (!named) {
            if (unknown && i != SIDTREK_ROW_VOB) map_to_vob_row(table, &row);
            continue;
        }
        if (!sidhistory) continue;
        credutl_sid_t now{};
        std::string full;
        if (!account_by_name(row.name, is_group, &now, &full) || eq(now, row.old_sid) || is_nobody(now) ||
            is_dontcare(now))
            continue;
        if (targets(map, row.old_sid)) {
            if (debug)
                imsg_print(IMSG_TYPE_ERROR, sidtrek_msgs(), ST_ILLEGAL_HISTORY, row.name.c_str(),
                           sidtrek_sid_text(row.old_sid).c_str(), sidtrek_sid_text(now).c_str());
            continue;
        }
        row.new_sid = now;
        row.new_name = row.name;
        row.mapped = 1;
    }
    if (table->rows.size() > SIDTREK_ROW_VOB) map_to_vob_row(table, &table->rows[SIDTREK_ROW_NOBODY_MAPPED]);
}

int sidtrek_write_dump(FILE *file, const sidtrek_sid_table_t &table, bool is_group, bool raw,
                       bool debug) {
    const char *type = is_group ? "GROUP" : "USER";
    int written = 0;
    for (const sidtrek_sid_entry_t &r : table.rows) {
        if (!debug && (r.count == 0 || is_dontcare(r.old_sid) || (is_nobody(r.old_sid) && is_nobody(r.new_sid))))
            continue;
        std::fprintf(file, "%s,%s,%s,", r.name.c_str(), type, sidtrek_sid_text(r.old_sid, raw).c_str());
        if (r.mapped)
            std::fprintf(file, "%s,%s,%s", r.new_name.c_str(), type, sidtrek_sid_text(r.new_sid, raw).c_str());
        else
            std::fprintf(file, "%s,,", "IGNORE");
        std::fprintf(file, ",%lu\n", static_cast<unsigned long>(r.count));
        ++written;
    }
    return written;
}

tbs_status_t sidtrek_check_admin_group(const sidtrek_sid_table_t &groups) {
    const nt_sid_t *admins = nt_get_enum_sid(1);
    if (!admins) {
        imsg_print(IMSG_TYPE_ERROR, sidtrek_msgs(), ST_NO_PRIV_GROUP, nt_get_korvel_group_name());
        return TBS_ST_ERROR;
    }
    credutl_sid_t sid{};
    credutl_nt_sid_to_sid(admins, &sid);
    for (const sidtrek_sid_entry_t &r : groups.rows) {
        if (r.mapped && eq(r.old_sid, sid)) {
            imsg_print(IMSG_TYPE_ERROR, sidtrek_msgs(), ST_PRIV_GROUP, nt_get_korvel_group_name());
            return TBS_ST_ERROR;
        }
    }
    return 0;
}
