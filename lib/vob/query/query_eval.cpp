/*
 * Evaluates a parsed query tree over one element, or over a single branch or version of it, and
 * returns the ids that match. query_eval opens the read transaction, builds the state every step
 * shares and starts query_eval_node at the root. Each node runs in one of two modes: generating
 * adds its matches to the state's set, filtering removes from that set what does not match. The
 * logical operators combine their operands through these modes, using scratch sets where the
 * shared one must not be disturbed. Negation and whole-element predicates draw their candidates
 * from universes, which are listed on first need and kept until the evaluation ends.
 */
#include "lib/vob/query/query_eval.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <string>

#include "lib/ks/imsg.h"
#include "lib/vob/model/branch.h"
#include "lib/vob/model/elem.h"
#include "lib/vob/handle/map_getters.h"
#include "lib/vob/handle/map_msgs.h"
#include "lib/vob/model/obj_ident.h"
#include "lib/vob/query/query_ops.h"
#include "lib/vob/model/ver_ckout.h"
#include "lib/vob/model/ver_ident.h"
#include "lib/vob/names/vob_msg_tables.h"

namespace {

constexpr const char *kMod = "vob/query";
enum { M_MANY_VERSIONS = 1, M_STR_PAIR = 7, M_INT_PAIR = 8 };

// The object types taken as versions, both for the starting object and in the trace check of added
// objects.
bool is_version_kind(vob_mtype_t m) { return m == 8 || m == 3 || m == 6; }

// Logs under the caller's function name and line, and returns the error status so that a check can
// return the call directly.
tbs_status_t bad_args(const char *fn, int line) {
    tbs_log_int_error("vob", _tbs_cmsg_tbs_msg_table_adr(), MAP_B_BAD_ARGS, __FILE__, line,
                      nullptr, fn);
    return TBS_ST_ERROR;
}

// Every batch of a cursor accessor, each entry to each(); the cursor is
// closed on every exit.
template <class Next, class Each>
tbs_status_t each_batch(query_state_t *s, int max, Next next, Each each) {
    // The accessor sets and clears the cursor. It is tested only after a batch has been handled,
    // so entries that arrive together with a null cursor are still passed on.
    ob_cursor_t *cursor = nullptr;
    std::vector<tbs_dbid_t> buf(static_cast<size_t>(max));
    do {
        // The restart check comes before every read, also with a cursor already open, so a long
        // scan is not tied to one check at its start.
        tbs_status_t st = query_restart_check(s);
        int n = 0;
        if (!st) st = next(&cursor, max, buf.data(), &n);
        for (int i = 0; !st && i < n; ++i) st = each(buf[static_cast<size_t>(i)]);
        if (st) {
            ob_cursor_close(s->vobh, &cursor);
            return st;
        }
    } while (cursor);
    return 0;
}

// The element's checked-out versions (on branch, when given), in order
// (dbid: the branch, dbid2: the checked-out version).
tbs_status_t ckouts(query_state_t *s, tbs_dbid_t branch, std::vector<tbs_dbid_t> *out) {
    ob_cursor_t *cursor = nullptr;
    do {
        vob_ckout_info_t infos[4];
        int n = 0;
        tbs_status_t st = query_restart_check(s);
        if (!st) st = elem_next_ckouts(s->vobh, s->elem, &cursor, 4, infos, &n);
        if (st) {
            ob_cursor_close(s->vobh, &cursor);
            return st;
        }
        // Branch 0 means no restriction: the checked-out versions of every branch of the element
        // are taken.
        for (int i = 0; i < n; ++i)
            if (!branch || infos[i].dbid == branch) out->push_back(infos[i].dbid2);
    } while (cursor);
    return 0;
}

// The versions of branch and, after each, those of the branches sprouting
// from it, depth first (an explicit stack: no recursion on deep trees).
tbs_status_t version_tree(query_state_t *s, tbs_dbid_t main, std::vector<tbs_dbid_t> *out) {
    // One level of the walk. The position next lets a frame resume where it stopped once the
    // frames pushed above it are used up.
    struct frame {
        std::vector<tbs_dbid_t> items;  // versions of a branch, or branches
        size_t next;
        bool branches;
    };
    std::vector<frame> stack;
    stack.push_back({{main}, 0, true});
    while (!stack.empty()) {
        frame &f = stack.back();
        if (f.next >= f.items.size()) {
            stack.pop_back();
            continue;
        }
        // The item is copied and next advanced before anything is pushed: a push may move the
        // frames, after which f must not be used.
        tbs_dbid_t obj = f.items[f.next++];
        std::vector<tbs_dbid_t> found;
        if (f.branches) {
            tbs_status_t st = each_batch(s, 8, [&](ob_cursor_t **c, int m, tbs_dbid_t *b, int *n) {
                return branch_next_vers(s->vobh, obj, c, m, b, n);
            }, [&](tbs_dbid_t v) { found.push_back(v); return tbs_status_t(0); });
            if (st) return st;
            stack.push_back({std::move(found), 0, false});
        } else {
            // A version is listed before the branches that sprout from it, and those before the
            // next version. With versions 1 and 2 on the main branch and version 3 on a branch off
            // 1, the order is 1, 3, 2.
            out->push_back(obj);
            tbs_status_t st = each_batch(s, 8, [&](ob_cursor_t **c, int m, tbs_dbid_t *b, int *n) {
                return ver_next_sub_branches(s->vobh, obj, c, m, b, n);
            }, [&](tbs_dbid_t b) { found.push_back(b); return tbs_status_t(0); });
            if (st) return st;
            if (!found.empty()) stack.push_back({std::move(found), 0, true});
        }
    }
    return 0;
}

void dump_pair_str(std::string *out, const char *name, const char *value) {
    char buf[4096];
    imsg_snprintf(buf, sizeof buf, _query_vob_msg_table_adr(), M_STR_PAIR, name, value);
    *out += buf;
}

// The message takes an int, so of a wider value, such as a pointer, only the low part is shown.
void dump_pair_int(std::string *out, const char *name, long value) {
    char buf[256];
    imsg_snprintf(buf, sizeof buf, _query_vob_msg_table_adr(), M_INT_PAIR, name, int(value));
    *out += buf;
}

void dump_entries(const query_state_t *s, std::string *out) {
    dump_pair_int(out, "num_ents", s->set->num_ents());
    *out += ", ";
    dump_pair_int(out, "num_objs", s->set->num_objs());
    *out += "\n";
    for (tbs_dbid_t obj : s->set->objects()) *out += std::to_string(obj) + " ";
    *out += "\n\n";
}

// Without a node it prints the whole query and the starting state; with one, just that node. Both
// end with the contents of the state's set, which for a scratch state is the scratch set.
void trace_dump(const query_state_t *s, const query_node_t *node) {
    std::string out;
    if (!node) {
        dump_pair_str(&out, "expr", s->query->expr);
        out += ", ";
        dump_pair_int(&out, "expr_ix", static_cast<long>(s->query->expr_ix));
        out += ", ";
        dump_pair_int(&out, "area", static_cast<long>(reinterpret_cast<intptr_t>(s->query->area)));
        out += ", ";
        dump_pair_int(&out, "error", s->query->error);
        out += "\n";
        query_format_tree(s->query->root, &out);
        dump_pair_int(&out, "qkind", s->qkind);
        out += ", ";
        dump_pair_int(&out, "vobh", static_cast<long>(reinterpret_cast<intptr_t>(s->vobh)));
        out += ", ";
        dump_pair_int(&out, "elem", static_cast<long>(s->elem));
        out += ", ";
        dump_pair_int(&out, "branch", static_cast<long>(s->branch));
        out += ", ";
        dump_pair_int(&out, "ver", static_cast<long>(s->ver));
        out += "\n";
    } else {
        // A copy is changed, not the tree: with argc 0 a logical operator prints without its
        // operands, which were traced by their own evaluation before it.
        query_node_t one = *node;
        if (query_op_row(node->op) && query_op_row(node->op)->logical) one.argc = 0;
        query_format_tree(&one, &out);
    }
    dump_entries(s, &out);
    if (!node) imsg_print_shared(IMSG_TYPE_TRACE, kMod, "%s", -1, "parse/query info:\n");
    imsg_print_shared(IMSG_TYPE_OUTPUT, kMod, "%s", -1, out.c_str());
}

// A scratch state over an empty set of its own.
struct scratch {
    // The copied state shares the universes, restart record and transaction with the original;
    // only the set differs. The state points at the set beside it, so a scratch must not be
    // copied. Its set has no on_add hook, so the trace check sees an object only when it reaches
    // the outer set.
    query_set_t set;
    query_state_t state;
    explicit scratch(const query_state_t *s) : state(*s) { state.set = &set; }
};

tbs_status_t eval_and(query_state_t *s, const query_node_t *node, int mode) {
    const query_node_t *a = node->args[0].node, *b = node->args[1].node;
    // The operand with the lower operator number goes first. An intersection is the same either
    // way round, so only the work done can differ.
    if (b->op < a->op) std::swap(a, b);
    if (mode == QUERY_GENERATE) {
        // The caller's set may already hold matches of an enclosing OR, which filtering in place
        // would remove. For A or (B and C), with A giving 10, B giving 20 and 30, and C keeping
        // 30, the scratch set ends as 30 and the caller's as 10, 30.
        scratch sc(s);
        if (tbs_status_t st = query_eval_node(&sc.state, a, QUERY_GENERATE)) return st;
        // Nothing is left to filter, so the second operand is not evaluated at all.
        if (sc.set.num_objs() > 0)
            if (tbs_status_t st = query_eval_node(&sc.state, b, QUERY_FILTER)) return st;
        for (tbs_dbid_t obj : sc.set.objects()) s->set->add(obj);
        return 0;
    }
    if (tbs_status_t st = query_eval_node(s, a, QUERY_FILTER)) return st;
    if (s->set->num_objs() > 0) return query_eval_node(s, b, QUERY_FILTER);
    return 0;
}

// Generating simply runs both operands into the same set, since add ignores an object that is
// already there.
tbs_status_t eval_or(query_state_t *s, const query_node_t *node, int mode) {
    const query_node_t *a = node->args[0].node, *b = node->args[1].node;
    if (mode == QUERY_GENERATE) {
        if (tbs_status_t st = query_eval_node(s, a, QUERY_GENERATE)) return st;
        return query_eval_node(s, b, QUERY_GENERATE);
    }
    // Filtering by one operand after the other would give an intersection, so the union is built
    // aside first. With 1, 2, 3 in the set and operands giving 1 and 3, 4, object 2 is removed,
    // and 4 is not added.
    scratch sc(s);
    if (tbs_status_t st = query_eval_node(&sc.state, a, QUERY_GENERATE)) return st;
    if (tbs_status_t st = query_eval_node(&sc.state, b, QUERY_GENERATE)) return st;
    for (tbs_dbid_t obj : s->set->objects())
        if (!sc.set.contains(obj)) s->set->remove(obj);
    return 0;
}

// The operand is generated in full even when filtering, then subtracted from the universe of the
// query's kind. With universe 1, 2, 3 and operand 2 the complement is 1, 3; filtering a set of 2,
// 3 then leaves 3.
tbs_status_t eval_not(query_state_t *s, const query_node_t *node, int mode) {
    scratch sc(s);
    if (tbs_status_t st = query_eval_node(&sc.state, node->args[0].node, QUERY_GENERATE)) return st;
    const std::vector<tbs_dbid_t> *all = nullptr;
    if (tbs_status_t st = query_kind_universe(s, &all)) return st;
    query_set_t complement;
    for (tbs_dbid_t obj : *all)
        if (!sc.set.contains(obj)) complement.add(obj);
    if (mode == QUERY_GENERATE) {
        for (tbs_dbid_t obj : complement.objects()) s->set->add(obj);
    } else {
        for (tbs_dbid_t obj : s->set->objects())
            if (!complement.contains(obj)) s->set->remove(obj);
    }
    return 0;
}

// Kind 4: one version remains.
tbs_status_t reduce_to_one(query_state_t *s) {
    tbs_dbid_t best = 0;
    vob_ver_num_t best_num = 0;
    int count = 0;
    for (tbs_dbid_t obj : s->set->objects()) {
        int out = 0;
        if (tbs_status_t st = ver_is_checked_out(s->vobh, obj, &out)) return st;
        // Checked-out versions are passed over and do not count towards the limit of one below.
        if (out) continue;
        if (s->branch) {
            vob_ver_num_t num = 0;
            if (tbs_status_t st = ver_get_ver_num(s->vobh, obj, &num)) return st;
            // On a given branch the highest version number wins, compared unsigned: of 3, 7 and 5
            // it is 7. On equal numbers the later object in set order is kept.
            if (!best || static_cast<uint32_t>(num) >= static_cast<uint32_t>(best_num)) {
                best = obj;
                best_num = num;
            }
        } else {
            // Without a branch, numbers are not compared; a second candidate makes the query
            // ambiguous and fails it, with a message that carries the expression.
            if (++count > 1) {
                query_print(IMSG_TYPE_ERROR, M_MANY_VERSIONS, s->query->expr);
                return TBS_ST_ERROR;
            }
            best = obj;
        }
    }
    // When no candidate was left, the set stays empty and the call still succeeds.
    s->set->clear();
    if (best) s->set->add(best);
    return 0;
}

}  // namespace

// Slots hold the objects, index_ maps an object to its slot and free_ lists the empty slots. Zero
// marks an empty slot, so an added id must be nonzero. Freed slots are refilled before the vector
// grows: after adding 5, 6, 7, removing 6 and adding 9, the order is 5, 9, 7.
void query_set_t::add(tbs_dbid_t obj) {
    if (contains(obj)) return;
    if (on_add) on_add(obj);
    size_t slot;
    if (!free_.empty()) {
        slot = *free_.begin();
        free_.erase(free_.begin());
        slots_[slot] = obj;
    } else {
        slot = slots_.size();
        slots_.push_back(obj);
    }
    index_.emplace(obj, slot);
}

// The other objects keep their slots, so their index entries stay valid; an absent object is
// ignored.
void query_set_t::remove(tbs_dbid_t obj) {
    auto it = index_.find(obj);
    if (it == index_.end()) return;
    slots_[it->second] = 0;
    free_.insert(it->second);
    index_.erase(it);
}

// The slots are kept for reuse. Those already zero are in free_ from their removal and need no
// second entry.
void query_set_t::clear() {
    for (size_t i = 0; i < slots_.size(); ++i) {
        if (slots_[i]) free_.insert(i);
        slots_[i] = 0;
    }
    index_.clear();
}

// Returns a copy in slot order, which lets the filtering loops remove objects from the set while
// they walk the list.
std::vector<tbs_dbid_t> query_set_t::objects() const {
    std::vector<tbs_dbid_t> out;
    out.reserve(index_.size());
    for (tbs_dbid_t obj : slots_)
        if (obj) out.push_back(obj);
    return out;
}

void query_print(int type, int index, ...) {
    va_list ap;
    va_start(ap, index);
    imsg_print_sharedv(type, kMod, _query_vob_msg_table_adr(), index, ap);
    va_end(ap);
}

tbs_status_t query_unexpected(int line) {
    tbs_log_int_error(kMod, _tbs_cmsg_tbs_msg_table_adr(), MAP_B_UNEXPECTED, __FILE__, line, nullptr);
    return TBS_ST_ERROR;
}

tbs_status_t query_restart_check(query_state_t *s) {
    return utl_restart_trans(s->restart, s->vobh, s->dbh);
}

// A given branch is a universe of one: its sub-branches are not included.
tbs_status_t query_branch_universe(query_state_t *s, const std::vector<tbs_dbid_t> **out) {
    query_universes_t *u = s->univ;
    if (!u->have_branches) {
        if (s->branch) {
            u->branches.push_back(s->branch);
        } else {
            tbs_dbid_t main = 0;
            if (tbs_status_t st = elem_get_main_branch(s->vobh, s->elem, &main)) return st;
            // Depth first: each branch, then its sub-branches.
            std::vector<tbs_dbid_t> todo{main};
            while (!todo.empty()) {
                tbs_dbid_t b = todo.back();
                todo.pop_back();
                u->branches.push_back(b);
                std::vector<tbs_dbid_t> subs;
                tbs_status_t st = each_batch(s, 8, [&](ob_cursor_t **c, int m, tbs_dbid_t *o, int *n) {
                    return branch_next_sub_branches(s->vobh, b, c, m, o, n);
                }, [&](tbs_dbid_t sub) { subs.push_back(sub); return tbs_status_t(0); });
                if (st) {
                    // The flag is still unset here, so a later call would list again; leftovers of
                    // this attempt would then appear twice.
                    u->branches.clear();
                    return st;
                }
                // Pushed in reverse because the back is taken next: sub-branches 21 and 22 go in
                // as 22, 21, and 21 with everything below it comes before 22.
                todo.insert(todo.end(), subs.rbegin(), subs.rend());
            }
        }
        u->have_branches = true;
    }
    *out = &u->branches;
    return 0;
}

// Appends to out, first the branch's versions and then its checked-out ones. After a failure out
// may hold a part of them, so the caller must discard it.
tbs_status_t query_branch_versions(query_state_t *s, tbs_dbid_t branch, std::vector<tbs_dbid_t> *out) {
    tbs_status_t st = each_batch(s, 8, [&](ob_cursor_t **c, int m, tbs_dbid_t *o, int *n) {
        return branch_next_vers(s->vobh, branch, c, m, o, n);
    }, [&](tbs_dbid_t v) { out->push_back(v); return tbs_status_t(0); });
    if (st) return st;
    return ckouts(s, branch, out);
}

tbs_status_t query_version_universe(query_state_t *s, const std::vector<tbs_dbid_t> **out) {
    query_universes_t *u = s->univ;
    if (!u->have_versions) {
        tbs_status_t st = 0;
        // The narrowest starting point decides: a given version stands alone, then a given branch,
        // then the whole element.
        if (s->ver) {
            u->versions.push_back(s->ver);
        } else if (s->branch) {
            st = query_branch_versions(s, s->branch, &u->versions);
        } else {
            tbs_dbid_t main = 0;
            st = elem_get_main_branch(s->vobh, s->elem, &main);
            if (!st) st = version_tree(s, main, &u->versions);
            // Checkouts of all branches follow the tree. Should a version turn up twice, the list
            // keeps both but the result set takes it once.
            if (!st) st = ckouts(s, 0, &u->versions);
        }
        if (st) {
            u->versions.clear();
            return st;
        }
        u->have_versions = true;
    }
    *out = &u->versions;
    return 0;
}

// The list returned belongs to the state's universes and is valid only as long as they are.
tbs_status_t query_kind_universe(query_state_t *s, const std::vector<tbs_dbid_t> **out) {
    switch (s->qkind) {
    case 1:
        // For elements there is no separate flag: the empty list itself means not yet filled.
        if (s->univ->element.empty()) s->univ->element.push_back(s->elem);
        *out = &s->univ->element;
        return 0;
    case 2: return query_branch_universe(s, out);
    case 3: case 4: return query_version_universe(s, out);
    default: return query_unexpected(__LINE__);
    }
}

// The predicate has one answer for the whole element, so it holds for every candidate or for none.
// When generating, a false answer must leave the set alone, since the other side of an OR may have
// filled it.
tbs_status_t query_element_predicate(query_state_t *s, int mode, bool value) {
    if (mode == QUERY_FILTER) {
        if (!value) s->set->clear();
        return 0;
    }
    if (!value) return 0;
    const std::vector<tbs_dbid_t> *all = nullptr;
    if (tbs_status_t st = query_kind_universe(s, &all)) return st;
    for (tbs_dbid_t obj : *all) s->set->add(obj);
    return 0;
}

// Generating may only add to the state's set and filtering may only remove from it. The logical
// operators follow this rule and depend on query_eval_op doing the same.
tbs_status_t query_eval_node(query_state_t *s, const query_node_t *node, int mode) {
    if (!node || node->op < 1 || node->op > QUERY_NUM_OPS) return query_unexpected(__LINE__);
    if (s->qkind < 1 || s->qkind > 4) return query_unexpected(__LINE__);
    tbs_status_t st;
    switch (node->op) {
    case QUERY_OP_AND: st = eval_and(s, node, mode); break;
    case QUERY_OP_OR: st = eval_or(s, node, mode); break;
    case QUERY_OP_NOT: st = eval_not(s, node, mode); break;
    default: st = query_eval_op(s, node, mode); break;
    }
    // The trace follows the evaluation, so operands appear before their operator, each with the
    // set as it then stood.
    if (!st && imsg_should_trace(kMod, 2)) trace_dump(s, node);
    return st;
}

tbs_status_t query_eval(query_t *query, vobinfo_t *vobh, tbs_dbid_t elem, tbs_dbid_t obj, int qkind,
                        int max, stg_area_t *result_area, tbs_dbid_t **objs, int *n) {
    const char *fn = "query_eval";
    ob__entry_trace(kMod, fn);
    if (objs) *objs = nullptr;
    if (n) *n = 0;
    // The maximum is -1 (all) or a count.
    if (!query || !objs || !n || max < -1) return bad_args(fn, __LINE__);
    // Outlives everything declared below it, including the restart guard, because locals are
    // destroyed in reverse order.
    ob_read_tx tx(vobh);
    auto fail = [&](tbs_status_t st, int line) {
        if (imsg_should_trace(kMod, 1) && st == TBS_ST_NOT_FOUND)
            imsg_print_shared(IMSG_TYPE_TRACE, kMod, "%s", -1, "Aborting due to 'not found' status\n");
        return ob__failure(vobh, &tx.dbh, kMod, fn, __FILE__, line, 0, st);
    };
    if (tbs_status_t st = tx.start()) return fail(st, __LINE__);
    tbs_dbid_t branch = 0, ver = 0;
    // Object 0 queries the whole element. A branch is accepted for kinds 2 to 4 and a version for
    // 3 and 4; other combinations fail as bad arguments.
    if (obj) {
        vob_mtype_t m = 0;
        if (tbs_status_t st = map_obj_get_mtype(vobh, obj, &m)) return fail(st, __LINE__);
        if (m == 11 && qkind >= 2 && qkind <= 4) branch = obj;
        else if (is_version_kind(m) && (qkind == 3 || qkind == 4)) ver = obj;
        else return fail(bad_args(fn, __LINE__), __LINE__);
    }
    utl_transaction_restart_t *restart = nullptr;
    if (tbs_status_t st = utl_setup_transaction_restart(0, 0, &restart)) return fail(st, __LINE__);
    // Frees the restart record on each of the many returns that follow.
    struct restart_guard {
        utl_transaction_restart_t *r;
        ~restart_guard() { utl_free_transaction_restart(r); }
    } guard{restart};
    // These checks cost extra reads and run only when tracing. Otherwise the caller must see to it
    // that elem is an element and that obj belongs to it.
    if (imsg_should_trace(kMod, 1)) {
        vob_mtype_t m = 0;
        if (!elem) return fail(bad_args(fn, __LINE__), __LINE__);
        if (tbs_status_t st = map_obj_get_mtype(vobh, elem, &m)) return fail(st, __LINE__);
        if (m != 5 && m != 2) return fail(ob__kind_not_supported(kMod, fn, m, __FILE__, __LINE__), __LINE__);
        if (obj) {
            tbs_dbid_t of = 0;
            if (tbs_status_t st = obj_get_elem(vobh, obj, &of)) return fail(st, __LINE__);
            if (of != elem) return fail(bad_args(fn, __LINE__), __LINE__);
        }
    }
    query_set_t set;
    if (imsg_should_trace(kMod, 1))
        set.on_add = [vobh, qkind](tbs_dbid_t obj) {
            // An object of another kind than the query's is logged, and added all the same.
            vob_mtype_t m = 0;
            if (map_obj_get_mtype(vobh, obj, &m) != 0) return;
            bool fits = qkind == 1 ? (m == 5 || m == 2) : qkind == 2 ? m == 11 : is_version_kind(m);
            if (!fits) bad_args("query_add_obj", __LINE__);
        };
    query_universes_t univ;
    // Filled by position, so the order must match the fields of query_state_t. It points at locals
    // and must not outlive this call.
    query_state_t s{query, qkind, vobh, elem, branch, ver, &univ, &set, restart, &tx.dbh};
    if (imsg_should_trace(kMod, 2)) trace_dump(&s, nullptr);
    if (tbs_status_t st = query_eval_node(&s, query->root, QUERY_GENERATE)) return fail(st, __LINE__);
    if (qkind == 4)
        if (tbs_status_t st = reduce_to_one(&s)) return fail(st, __LINE__);
    std::vector<tbs_dbid_t> found = set.objects();
    int count = static_cast<int>(found.size());
    // The cut comes after the reduction for kind 4 and keeps the first objects in set order: 5
    // found with a maximum of 2 gives the first 2. A maximum of 0 gives a null array and count 0,
    // like a query without matches.
    if (max != -1 && count > max) count = max;
    tbs_dbid_t *out = nullptr;
    if (count > 0) {
        out = static_cast<tbs_dbid_t *>(stg_alloc(result_area, sizeof(tbs_dbid_t) * count));
        std::copy(found.begin(), found.begin() + count, out);
    }
    // The results are handed out only after the transaction has ended well. On failure a heap
    // array is freed here, while memory from another area stays with that area.
    if (tbs_status_t st = tx.end()) {
        if (out && result_area == STG_AREA_HEAP) stg_free(out);
        return fail(st, __LINE__);
    }
    *objs = out;
    *n = count;
    return 0;
}

tbs_status_t elem_eval_query(vobinfo_t *vobh, tbs_dbid_t elem, tbs_dbid_t obj, const char *text,
                             int qkind, int max, stg_area_t *result_area, tbs_dbid_t **objs, int *n) {
    const char *fn = "elem_eval_query";
    ob__entry_trace("vob/elem", fn);
    // Cleared before the first check, so the early returns below also leave a null array and count
    // 0.
    if (objs) *objs = nullptr;
    if (n) *n = 0;
    if (!elem) return bad_args(fn, __LINE__);
    constexpr vob_mtype_t kinds[] = {5, 2};
    if (tbs_status_t st = ob__debug_kind_check(vobh, "vob/elem", fn, elem, kinds, 2, __FILE__, __LINE__))
        return st;
    query_t *q = nullptr;
    if (tbs_status_t st = query_parse(text ? text : "", &q)) return st;
    tbs_status_t st = query_eval(q, vobh, elem, obj, qkind, max, result_area, objs, n);
    // The tree can go whatever the evaluation returned: the ids were copied into memory from
    // result_area and do not refer to it.
    query_free(&q);
    return st;
}
