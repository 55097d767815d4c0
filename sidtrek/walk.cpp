/*
 * Reads the objects of a VOB kind by kind into the lists of the run, and later prints those lists
 * as the profile. For each object the walk enters its owner, its group and any user or group named
 * in its ACLs or role bindings into the SID tables, and the record keeps the row numbers it gets
 * back. The tables and the VOB's identity must therefore be set up before the walk, and the
 * profile written after it. Kinds are visited in a fixed order, since some look up records of
 * kinds read earlier. The walk ends at its first failure, after a message.
 */
#include "sidtrek/walk.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "host/vobext/vob_ext.h"
#include "include/ks_errno.h"
#include "lib/ks/imsg.h"
#include "lib/vob/api/vob_calls.h"
#include "lib/vob/api/vob_ob.h"
#include "sidtrek/msgs.h"
#include "sidtrek/sid_tables.h"

namespace {

// Index plus one is the walk position. Kind 13 must come before 5, and 5 before 6 and 8, because
// walk_kind looks up the earlier records. Each kind stands here once, so a kind and its position
// convert both ways.
constexpr vob_mtype_t kOrder[SIDTREK_POSITIONS] = {
    1,  2,  3,  4,  13, 5,  9,  6,  8,  12, 7,  10, 11, 14, 15, 16, 17, 18, 19, 20, 21, 22,
    23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 36, 37, 39, 35, 40, 41, 38, 42, 43, 44};

constexpr size_t kPname = 1024;

constexpr auto say = sidtrek_say;

std::string mtype_name(vob_mtype_t m) { return vob_utl_mtype_to_str(m); }
const char *status_text(tbs_status_t st) { return tbs_strerror(st); }
bool is_unix(const credutl_sid_t &s) { return s.type == CREDUTL_SID_TYPE_UNIX; }
bool is_dontcare(const credutl_sid_t &s) { return s.type == CREDUTL_SID_TYPE_DONTCARE; }

// What the walk keeps across meta types: records by dbid of the kinds
// later kinds look up.
struct walk_state {
    // The pointers lead into the deques of run.lists. Adding at the end of a deque, or removing
    // its last element, leaves references to the other elements valid; a vector here would break
    // them as it grew.
    std::unordered_map<tbs_dbid_t, sidtrek_obj_rec_t *> elem_types, elems;
};

// Keeps the policy's info in the record and adds one entry for each user or group in its ACLs. The
// info stays with the record until the destructor of the lists frees it.
tbs_status_t walk_policy(sidtrek_run_t &run, sidtrek_obj_rec_t &rec) {
    if (tbs_status_t st = vob_policy_get_info(run.vobh, rec.dbid, &rec.policy)) {
        say(IMSG_TYPE_ERROR, ST_ACL_OBJ, status_text(st));
        return 1;
    }
    // Keeps the index within 0 to 3 whatever count the info carries.
    const int n = std::clamp(rec.policy.count, 0, 4);
    for (int i = 0; i < n; ++i) {
        tbs_mtype_sid_acl_t *e = nullptr;
        if (tbs_status_t st = vob_utl_get_obj_acl_from_policy_info(rec.policy.acls[i].mtype, &rec.policy, &e)) {
            say(IMSG_TYPE_ERROR, ST_POLICY_ACE, status_text(st));
            return 1;
        }
        if (e != &rec.policy.acls[i] || !e->acl) continue;  // a kind seen before, or no ACL
        unsigned cursor = 0;
        while (const tbs_acl_cooked_ent_t *ent = tbs_sid_acl_next_entry(e->acl, &cursor)) {
            const tbs_acl_id_kind_t kind = ent->id.kind;
            if (kind != TBS_ACL_ID_KIND_USER && kind != TBS_ACL_ID_KIND_GROUP) continue;
            sidtrek_acl_entry_t a;
            a.kind = kind;
            a.sid = ent->id.sid;
            // Remembers which of the policy's ACLs held the entry, since one record collects the
            // entries of all of them.
            a.position = i;
            a.row = sidtrek_enter_sid(kind == TBS_ACL_ID_KIND_USER ? &run.users : &run.groups, a.sid, 43,
                                      run.opt.nobody);
            rec.entries.push_back(a);
        }
    }
    return 0;
}

// The same for a rolemap, whose identities hang on role bindings: an entry remembers the role's
// name in place of an ACL position. One identity bound to two roles gives two entries.
tbs_status_t walk_rolemap(sidtrek_run_t &run, sidtrek_obj_rec_t &rec) {
    if (tbs_status_t st = vob_rolemap_get_info(run.vobh, rec.dbid, &rec.rolemap)) {
        say(IMSG_TYPE_ERROR, ST_ACL_OBJ, status_text(st));
        return 1;
    }
    unsigned cursor = 0;
    while (const tbs_rolemap_acl_role_binding_t *b =
               tbs_rolemap_acl_next_role_binding(rec.rolemap.bindings, &cursor)) {
        for (uint32_t j = 0; j < b->count; ++j) {
            const tbs_sid_acl_id_t &id = b->ids[j];
            if (id.kind != TBS_ACL_ID_KIND_USER && id.kind != TBS_ACL_ID_KIND_GROUP) continue;
            sidtrek_acl_entry_t a;
            a.kind = id.kind;
            a.sid = id.sid;
            // A std::string must not be built from a null pointer, so a role without a name
            // becomes the empty string.
            a.role = b->role.name ? b->role.name : "";
            a.row = sidtrek_enter_sid(id.kind == TBS_ACL_ID_KIND_USER ? &run.users : &run.groups, a.sid, 44,
                                      run.opt.nobody);
            rec.entries.push_back(a);
        }
    }
    return 0;
}

// The work of one object by its meta type: 0, or 1 after the message.
tbs_status_t walk_kind(sidtrek_run_t &run, walk_state &w, sidtrek_obj_rec_t &rec) {
    const unsigned long dbid = rec.dbid;
    switch (rec.mtype) {
    case 5: {
        rec.flags = 0;
        tbs_dbid_t type = 0;
        if (vob_obj_get_type(run.vobh, rec.dbid, &type)) {
            say(IMSG_TYPE_ERROR, ST_ELEM_TYPE, dbid);
            return 1;
        }
        // The lookup misses when kind 13 was not walked, for instance under a -t range that starts
        // at position 6. The shared flag then stays clear, as it does for a type without a
        // manager.
        auto t = w.elem_types.find(type);
        if (t != w.elem_types.end() && t->second->has_mgr &&
            (t->second->mgr == "text_file_delta" || t->second->mgr == "z_text_file_delta"))
            rec.flags |= SIDTREK_ELEM_SHARED;
        if (run.acl_mode) {
            if (tbs_status_t st = vob_obj_get_rolemap(run.vobh, rec.dbid, 1, 1, &rec.rolemap_dbid)) {
                say(IMSG_TYPE_ERROR, ST_ROLEMAP, dbid, status_text(st));
                return 1;
            }
        }
        w.elems[rec.dbid] = &rec;
        return 0;
    }
    case 6:
    case 8: {
        tbs_dbid_t elem = 0;
        if (vob_ver_get_elem(run.vobh, rec.dbid, &elem)) {
            say(IMSG_TYPE_ERROR, ST_VER_ELEM, dbid);
            return 1;
        }
        auto e = w.elems.find(elem);
        // A null element is allowed: the element kind may lie outside the walked range.
        // fetch_containers then passes 0 as the element's dbid.
        rec.elem = e == w.elems.end() ? nullptr : e->second;
        return 0;
    }
    case 9: rec.flags = 0; return 0;
    case 12: {
        // Pools are collected only for a recovery; otherwise the record with its owner and group
        // is enough.
        if (!run.opt.recover) return 0;
        sidtrek_pool_rec_t p;
        p.dbid = rec.dbid;
        if (vob_pool_get_poolkind(run.vobh, rec.dbid, &p.kind)) {
            say(IMSG_TYPE_ERROR, ST_POOL_KIND, dbid);
            return 1;
        }
        char full[kPname], rel[kPname];
        // The pool's name is asked for twice, with the flag 0 and with 1, and both answers are
        // kept. The buffers live on the stack, so the names are copied into strings below.
        if (vob_pool_get_pname(run.vobh, rec.dbid, 0, sizeof full, full) ||
            vob_pool_get_pname(run.vobh, rec.dbid, 1, sizeof rel, rel)) {
            say(IMSG_TYPE_ERROR, ST_POOL_PNAME, dbid);
            return 1;
        }
        p.full = full;
        p.rel = rel;
        run.pools.push_back(p);
        return 0;
    }
    case 13: {
        char mgr[kPname] = "";
        tbs_dbid_t holder = 0;
        tbs_status_t st = vob_type_find_mgr_name(run.vobh, rec.dbid, &holder, sizeof mgr, mgr);
        // Not found is a normal answer, a type without a manager; it only leaves has_mgr false.
        if (st && st != TBS_ST_NOT_FOUND) {
            say(IMSG_TYPE_ERROR, ST_MGR_NAME, dbid, status_text(st));
            return 1;
        }
        rec.has_mgr = st == 0;
        if (rec.has_mgr) rec.mgr = mgr;
        w.elem_types[rec.dbid] = &rec;
        return 0;
    }
    case 43: return walk_policy(run, rec);
    case 44: return walk_rolemap(run, rec);
    default: return 0;
    }
}

// One meta type: 0, or 1 after the message.
tbs_status_t walk_mtype(sidtrek_run_t &run, walk_state &w, vob_mtype_t m, std::vector<tbs_dbid_t> &ids) {
    // Fetches the dbids of one kind in batches and builds a record for each. Every early return
    // closes the cursor, and aborts the transaction if one is open.
    const std::string name = mtype_name(m);
    if (run.opt.debug) say(IMSG_TYPE_OUTPUT, ST_META_DEBUG, name.c_str(), int(m));
    else say(IMSG_TYPE_OUTPUT, ST_META, name.c_str());
    std::deque<sidtrek_obj_rec_t> &list = run.lists.by_mtype[m];
    unsigned long count = 0;
    ob_cursor_t *cursor = nullptr;
    // With a batch of 2 or more, each fetched batch is read within one transaction. With 0 or 1
    // there is none, and 1 also turns on the notices about single objects further down.
    const bool in_trans = run.batch > 1;
    for (;;) {
        int n = 0;
        if (tbs_status_t st = vob_ob_next_objs(run.vobh, m, &cursor, int(ids.size()), ids.data(), &n)) {
            say(IMSG_TYPE_ERROR, ST_NEXT_OBJS, status_text(st));
            vob_ob_cursor_close(run.vobh, &cursor);
            return 1;
        }
        // An empty fetch opens no transaction, but the loop still goes on if the cursor is open.
        if (n > 0) {
            if (in_trans) {
                if (tbs_status_t st = vob_ob_start_trans(run.vobh, 0)) {
                    say(IMSG_TYPE_ERROR, ST_START_READ, status_text(st));
                    vob_ob_cursor_close(run.vobh, &cursor);
                    return 1;
                }
            }
            for (int i = 0; i < n; ++i) {
                if (ids[i] == 0) continue;  // names no object
                tbs_fstat_db_t f{};
                tbs_status_t st = vob_obj_get_stored_fstat_db(run.vobh, ids[i], &f);
                if (st) say(IMSG_TYPE_ERROR, ST_FSTAT, static_cast<unsigned long>(ids[i]), status_text(st));
                // The record goes into its list before it is filled, because walk_kind may store
                // its address in the lookup maps. A local record copied in later would leave those
                // pointers dangling.
                list.emplace_back();
                sidtrek_obj_rec_t &rec = list.back();
                rec.mtype = m;
                rec.dbid = ids[i];
                if (!st) {
                    // Rows are kept as numbers, so a record needs no pointer into a table that is
                    // still growing.
                    rec.owner_row = sidtrek_enter_sid(&run.users, f.owner, m, run.opt.nobody);
                    rec.group_row = sidtrek_enter_sid(&run.groups, f.group, m, run.opt.nobody);
                    rec.mode = f.words[1];
                    st = walk_kind(run, w, rec);
                }
                // A failed stat or a failed walk_kind ends here. The half-filled record is removed
                // first, so the records that stay in the lists have their owner and group rows
                // set, which the profile relies on when it indexes the tables.
                if (st) {
                    list.pop_back();
                    if (in_trans) vob_ob_abort_trans(run.vobh);
                    vob_ob_cursor_close(run.vobh, &cursor);
                    return 1;
                }
                if (run.batch == 1) {
                    if (run.opt.verbose && (is_unix(f.owner) || is_unix(f.group)))
                        say(IMSG_TYPE_OUTPUT, ST_UNIX_SID, unsigned(ids[i]));
                    if (run.opt.debug && (is_dontcare(f.owner) || is_dontcare(f.group)))
                        say(IMSG_TYPE_ERROR, ST_DONTCARE_SID, unsigned(ids[i]));
                }
                ++count;
            }
            if (in_trans) {
                if (tbs_status_t st = vob_ob_end_trans(run.vobh)) {
                    say(IMSG_TYPE_ERROR, ST_END_READ, status_text(st));
                    vob_ob_abort_trans(run.vobh);
                    vob_ob_cursor_close(run.vobh, &cursor);
                    return 1;
                }
            }
        }
        // The cursor is tested after the batch has been handled: the last objects may arrive
        // together with a null cursor.
        if (!cursor) break;
    }
    say(IMSG_TYPE_OUTPUT, ST_COUNT, count);
    // Only kinds read to their end are added to the total.
    run.total += count;
    return 0;
}

// A profile line's fields of a row.
std::string who(const sidtrek_sid_entry_t &row) { return row.name + "," + sidtrek_sid_text(row.old_sid); }

// The flags tell a name that was fetched but is empty from one that was not fetched; the profile
// prints a field for the first only.
struct fetched {
    std::string src, data;
    bool has_src = false, has_data = false;
};

// The containers of a batch of versions or derived objects.
void fetch_containers(sidtrek_run_t &run, const std::deque<sidtrek_obj_rec_t> &list, size_t from,
                      size_t n, std::vector<fetched> &out) {
    // Looks up container names for list[from] to list[from + n - 1] and puts them in out[0] to
    // out[n - 1]. A list holds a single kind, so its first record decides for the batch, and n
    // must be at least 1. Nothing is returned: an object whose lookup fails simply has no
    // container fields in its profile line.
    const vob_mtype_t m = list[from].mtype;
    if (m != 6 && m != 8 && m != 9) return;
    bool trans = false;
    if (run.batch >= 2) {
        if (tbs_status_t st = vob_ob_start_trans(run.vobh, 0)) say(IMSG_TYPE_ERROR, ST_START_READ, status_text(st));
        else trans = true;
    }
    for (size_t i = 0; i < n; ++i) {
        const sidtrek_obj_rec_t &rec = list[from + i];
        fetched &f = out[i];
        char buf[kPname + 1];
        tbs_status_t st = 0, st2 = 0;
        if (m == 9) {
            st = vob_do_get_data(run.vobh, rec.dbid, 1, kPname, buf);
            if (!st) f.src = buf, f.has_src = true;
        } else {
            const tbs_dbid_t elem = rec.elem ? rec.elem->dbid : 0;
            st = vob_ver_get_source_pname(run.vobh, rec.dbid, elem, 1, kPname, buf);
            if (!st) f.src = buf, f.has_src = true;
            // The data name is read into the same buffer as the source name, which has been copied
            // by then. It is stored with an asterisk at its end, so "c/ab" becomes "c/ab*".
            st2 = vob_ver_get_data_pname(run.vobh, rec.dbid, &TBS_OID_NULL, elem, 1, kPname - 1, buf);
            if (!st2) f.data = std::string(buf) + "*", f.has_data = true;
        }
        // A container that is not found leaves the transaction alone. Any other failure aborts it,
        // and the rest of the batch is read without one; clearing trans keeps the end below from
        // closing it a second time.
        const bool failed = (st && st != TBS_ST_NOT_FOUND) || (st2 && st2 != TBS_ST_NOT_FOUND);
        if (failed && trans) {
            vob_ob_abort_trans(run.vobh);
            trans = false;
        }
    }
    if (trans) {
        if (tbs_status_t st = vob_ob_end_trans(run.vobh)) {
            say(IMSG_TYPE_ERROR, ST_END_READ, status_text(st));
            vob_ob_abort_trans(run.vobh);
        }
    }
}

}  // namespace

// Policies and rolemaps hold memory that belongs to the library, so it is released here by their
// kind. A rolemap is passed on only if it has bindings.
sidtrek_lists_t::~sidtrek_lists_t() {
    for (auto &list : by_mtype) {
        for (sidtrek_obj_rec_t &rec : list) {
            if (rec.mtype == 43) vob_policy_free_info(&rec.policy);
            if (rec.mtype == 44 && rec.rolemap.bindings) vob_rolemap_free_info(&rec.rolemap);
        }
    }
}

void sidtrek_no_memory() { say(IMSG_TYPE_ERROR, ST_NO_MEMORY); }

// Prints a dot once more than 10240 objects have gathered. The count then restarts at 0 and drops
// the excess: with batches of 128, 80 of them make 10240 and print nothing, while the 81st makes
// 10368 and prints. The flush is needed because a dot ends no line.
void sidtrek_progress(sidtrek_run_t &run, unsigned long n) {
    run.progress += n;
    if (run.progress >= 10241) {
        std::fputs(".", stdout);
        std::fflush(stdout);
        run.progress = 0;
    }
}

std::string sidtrek_sid_text(const credutl_sid_t &sid, bool raw) {
    char buf[CREDUTL_SID_STR_MAX];
    return raw ? credutl_sid_to_str_raw(&sid, buf) : credutl_sid_to_str(&sid, buf);
}

// Gives 0 for a position outside 1 to 44. sidtrek_walk_skips treats kind 0 as skipped, so such a
// position does no harm in the walk.
vob_mtype_t sidtrek_walk_mtype(int position) {
    return position >= 1 && position <= SIDTREK_POSITIONS ? kOrder[position - 1] : 0;
}

int sidtrek_walk_position(vob_mtype_t mtype) {
    for (int i = 0; i < SIDTREK_POSITIONS; ++i)
        if (kOrder[i] == mtype) return i + 1;
    return 0;
}

// Below level 7 the walk stops at position 34, the last one before kind 36; at level 7 it stops at
// 42, before kinds 43 and 44.
int sidtrek_default_last_position(int feature_level) {
    return feature_level < 7 ? 34 : feature_level == 7 ? 42 : 44;
}

bool sidtrek_walk_skips(vob_mtype_t m, int feature_level, bool debug) {
    // These kinds are skipped at every level, even under debug.
    if (m == 33 || m == 0 || m == 21 || m == 22 || m == 23 || m == 26) return true;
    // This holds for a range given with -t too: kind 35 at level 6 is skipped although its
    // position was asked for. From level 7 on, kind 28 drops out instead.
    if (feature_level < 7 ? (m >= 35 && m <= 42) : m == 28) return true;
    return !debug && (m == 1 || m == 4 || m == 19 || m == 25);
}

tbs_status_t sidtrek_walk_vob(sidtrek_run_t &run) {
    std::vector<tbs_dbid_t> ids;
    try {
        // A batch size of 0 or 1 still fetches 128 dbids at a time. The size can come from the
        // command line, so a failed allocation is reported and not left to end the program.
        ids.resize(static_cast<size_t>(std::max(128L, run.batch)));
    } catch (const std::bad_alloc &) {
        sidtrek_no_memory();
        return 1;
    }
    // The maps last for this one walk; the records they point to stay in run.lists.
    walk_state w;
    for (int pos = run.opt.first_pos; pos <= run.opt.last_pos; ++pos) {
        const vob_mtype_t m = sidtrek_walk_mtype(pos);
        if (sidtrek_walk_skips(m, run.feature_level, run.opt.debug)) continue;
        if (walk_mtype(run, w, m, ids)) return 1;
    }
    return 0;
}

// Writes the VOB's own identity first, as one ROOT line for the primary group and one for each
// further group, then a line per object. The mode is octal with a leading zero and at least three
// digits, so 493 prints as 0755 and 0 as 0000.
tbs_status_t sidtrek_write_profile(sidtrek_run_t &run, FILE *file) {
    const sidtrek_vob_identity_t &id = run.identity;
    const std::string owner = who(run.users.rows[id.owner_row]);
    std::fprintf(file, "ROOT,%lu,%s,%s,0%03lo,%s\n", 0ul, owner.c_str(), who(run.groups.rows[id.group_row]).c_str(),
                 0ul, run.stg.c_str());
    for (int i = 0; i < id.group_count; ++i)
        std::fprintf(file, "ROOT,%lu,%s,%s,0%03lo,%s\n", 0ul, owner.c_str(),
                     who(run.groups.rows[id.group_rows[i]]).c_str(), 0ul, run.stg.c_str());
    std::vector<fetched> batch;
    const size_t size = sidtrek_batch_room(run, &batch);
    if (!size) return 1;
    // Here the kinds follow their numbers and not the walk order, so kind 5 is written before kind
    // 13.
    for (vob_mtype_t m = 1; m <= SIDTREK_MTYPES; ++m) {
        const std::deque<sidtrek_obj_rec_t> &list = run.lists.by_mtype[m];
        if (list.empty()) continue;
        const std::string name = mtype_name(m);
        for (size_t from = 0; from < list.size(); from += size) {
            const size_t n = std::min(size, list.size() - from);
            // The batch is reused, so its entries are cleared first; otherwise a name from the
            // previous batch could be printed for an object that has none.
            std::fill(batch.begin(), batch.begin() + long(n), fetched{});
            fetch_containers(run, list, from, n, batch);
            for (size_t i = 0; i < n; ++i) {
                const sidtrek_obj_rec_t &rec = list[from + i];
                std::fprintf(file, "%s,%lu,%s,%s,0%03lo", name.c_str(), static_cast<unsigned long>(rec.dbid),
                             who(run.users.rows[rec.owner_row]).c_str(), who(run.groups.rows[rec.group_row]).c_str(),
                             static_cast<unsigned long>(rec.mode));
                if (batch[i].has_src) std::fprintf(file, ",%s", batch[i].src.c_str());
                if (batch[i].has_data) std::fprintf(file, ",%s", batch[i].data.c_str());
                std::fputc('\n', file);
            }
            sidtrek_progress(run, n);
        }
    }
    // The results of the single writes are not checked. The stream remembers an error, so one test
    // after the flush catches them all, and EIO stands in when errno is 0.
    if (std::fflush(file) != 0 || std::ferror(file)) return ks_errno_from_host(errno ? errno : EIO);
    return 0;
}
