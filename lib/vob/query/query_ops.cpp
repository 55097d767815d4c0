/*
 * Evaluates the leaf operators of a query: query_eval_op picks a handler by the node's op, and the
 * handler either adds matching objects to the shared result set or drops failing ones from it. A
 * handler first resolves the names in its arguments, and a type name that does not resolve selects
 * nothing instead of failing. Tests on the element as a whole end in query_element_predicate;
 * tests that can differ per object mostly go through query_object_predicate. Where a database
 * cursor can list the matches directly, generating uses walk, which also gives the restart check
 * its chance before each batch. The kind of the query (element, branch, version) decides what a
 * match is turned into before it enters the set.
 */
#include "lib/vob/query/query_ops.h"

#include <atomic>
#include <cstring>
#include <string>

#include "lib/db/api/db1.h"
#include "lib/ks/date.h"
#include "lib/ks/imsg.h"
#include "lib/vob/model/attype.h"
#include "lib/vob/model/branch.h"
#include "lib/vob/query/brpath.h"
#include "lib/vob/model/brtype.h"
#include "lib/vob/model/elem.h"
#include "lib/vob/model/event.h"
#include "lib/vob/model/hlink.h"
#include "lib/vob/model/lbtype.h"
#include "lib/vob/handle/map_getters.h"
#include "lib/vob/model/obj_attrs.h"
#include "lib/vob/model/obj_events.h"
#include "lib/vob/model/obj_hlinks.h"
#include "lib/vob/model/obj_ident.h"
#include "lib/vob/pools/pool.h"
#include "lib/vob/model/val.h"
#include "lib/vob/model/ver_ckout.h"
#include "lib/vob/model/ver_ident.h"
#include "lib/vob/names/vob_hook.h"

namespace {

constexpr const char *kMod = "vob/query";
enum { M_INVALID = 0, M_UNKNOWN_OP = 3, M_NEEDS_MERGE = 11 };

// Shared by all evaluations in the process, so the needs-merge warning is printed once per process
// and not once per element.
std::atomic<bool> g_needs_merge_warned{false};

// The mtypes treated as versions when reading creation events and hyperlink targets; anything else
// there is skipped.
bool is_version_kind(vob_mtype_t m) { return m == 8 || m == 3 || m == 6; }

// The type of name (mtype); *found false when it does not resolve.
tbs_status_t resolve(query_state_t *s, vob_mtype_t mtype, const char *name, tbs_dbid_t *type,
                     bool *found) {
    *type = 0;
    // Callers must look at the returned status first and at found second: a name that is not found
    // comes back as status 0 with found false, while a real failure comes back as a status.
    tbs_status_t st = map_obj_resolve_name(s->vobh, mtype, name, type);
    *found = st == 0;
    return st == TBS_ST_NOT_FOUND ? 0 : st;
}

// The node selects nothing.
tbs_status_t nothing(query_state_t *s, int mode) {
    // Filtering must empty the set, since no object passes. Generating leaves it alone, because
    // objects already there may come from another node.
    if (mode == QUERY_FILTER) s->set->clear();
    return 0;
}

// Every batch of a cursor accessor; each(obj, &stop) may stop early.  The
// cursor is closed on every exit.
template <class Next, class Each>
tbs_status_t walk(query_state_t *s, int max, Next next, Each each) {
    // A null cursor starts the walk, and the accessor leaves it null again after its last batch,
    // which is what ends the loop.
    ob_cursor_t *cursor = nullptr;
    // The accessor fills this buffer, so max must not exceed 32; the callers pass 1, 4, 8 or 32.
    tbs_dbid_t buf[32];
    do {
        // The check runs before the accessor and its status is kept in st, so a failed check skips
        // the fetch and still reaches the close below.
        tbs_status_t st = query_restart_check(s);
        int n = 0;
        if (!st) st = next(&cursor, max, buf, &n);
        bool stop = false;
        for (int i = 0; !st && !stop && i < n; ++i) st = each(buf[i], &stop);
        if (st || stop) {
            // A failure of the walk outranks a failure of the close; the close status is returned
            // only after an early stop without error.
            tbs_status_t cst = ob_cursor_close(s->vobh, &cursor);
            return st ? st : cst;
        }
    } while (cursor);
    return 0;
}

// The number is that of a well-known object, a different numbering from the mtype given to
// resolve: 13 here yields a hyperlink type, while op_eltype passes 13 as the mtype of element
// types.
tbs_status_t wk(query_state_t *s, vob_wkobj_t number, tbs_dbid_t *obj) {
    return map_get_wk_obj(s->vobh, number, obj);
}

// ---- element predicates ----

tbs_status_t op_eltype(query_state_t *s, const query_node_t *n, int mode) {
    tbs_dbid_t type = 0, own = 0;
    bool found = false;
    if (tbs_status_t st = resolve(s, 13, n->args[0].text, &type, &found)) return st;
    if (!found) return nothing(s, mode);
    if (tbs_status_t st = map_obj_get_type(s->vobh, s->elem, &own)) return st;
    return query_element_predicate(s, mode, own == type);
}

tbs_status_t op_pool(query_state_t *s, const query_node_t *n, int mode) {
    tbs_dbid_t pool = 0, held = 0;
    bool found = false;
    if (tbs_status_t st = resolve(s, 12, n->args[0].text, &pool, &found)) return st;
    if (!found) return nothing(s, mode);
    // The element is asked for its pool of one particular kind, so the kind of the named pool must
    // be known before the two can be compared.
    int kind = 0;
    if (tbs_status_t st = pool_get_poolkind(s->vobh, pool, &kind)) return st;
    if (tbs_status_t st = elem_get_pool(s->vobh, s->elem, kind, &held)) return st;
    return query_element_predicate(s, mode, held == pool);
}

tbs_status_t op_needs_merge(query_state_t *s, const query_node_t *n, int mode) {
    // exchange returns the old value, so when several threads get here together just one of them
    // sees false and prints.
    if (!g_needs_merge_warned.exchange(true)) query_print(IMSG_TYPE_WARNING, M_NEEDS_MERGE);
    tbs_dbid_t from = 0, to = 0;
    tbs_status_t st = elem_get_branch(s->vobh, s->elem, n->args[0].text, &from);
    if (!st) st = elem_get_branch(s->vobh, s->elem, n->args[1].text, &to);
    // A branch that the element lacks, or the same branch given twice, means there is nothing to
    // merge: the answer is false, not an error. This must come before the general status check,
    // which would return the not-found status.
    if (st == TBS_ST_NOT_FOUND || (!st && from == to)) return query_element_predicate(s, mode, false);
    if (st) return st;
    tbs_dbid_t hltype = 0;
    if ((st = wk(s, 13, &hltype))) return st;
    ob_read_tx tx(s->vobh);
    const char *fn = "query_eval_op_needs_merge";
    if ((st = tx.start())) return ob__failure(s->vobh, &tx.dbh, kMod, fn, __FILE__, __LINE__, 0, st);
    tbs_dbid_t arrow = 0;
    db_status_t r = vob_call("db_branch_find_merge", [&] {
        return db_branch_find_merge(tx.dbh, hltype, from, to, &arrow);
    });
    // Status 2 is an expected answer here and not a failure: it makes the predicate true, while 0,
    // with an arrow delivered, makes it false.
    if (r != 0 && r != 2) return ob__failure(s->vobh, &tx.dbh, kMod, fn, __FILE__, __LINE__, r, 0);
    // The transaction is ended before the result set is touched, so a failure to end it leaves the
    // set unchanged.
    if ((st = tx.end())) return ob__failure(s->vobh, &tx.dbh, kMod, fn, __FILE__, __LINE__, 0, st);
    return query_element_predicate(s, mode, r == 2);
}

tbs_status_t op_trtype(query_state_t *s, const query_node_t *n, int mode) {
    tbs_dbid_t type = 0;
    bool found = false;
    if (tbs_status_t st = resolve(s, 17, n->args[0].text, &type, &found)) return st;
    if (!found) return nothing(s, mode);
    // The trigger type may be attached in either of two ways, selected by the flag 1 or 0. One hit
    // is enough, so the second lookup runs only when the first finds nothing.
    int has = 0;
    if (tbs_status_t st = obj_has_trigger(s->vobh, s->elem, type, 1, &has)) return st;
    if (!has)
        if (tbs_status_t st = obj_has_trigger(s->vobh, s->elem, type, 0, &has)) return st;
    return query_element_predicate(s, mode, has != 0);
}

// ---- branch types ----

tbs_status_t op_brtype(query_state_t *s, const query_node_t *n, int mode) {
    tbs_dbid_t type = 0;
    bool found = false;
    if (tbs_status_t st = resolve(s, 14, n->args[0].text, &type, &found)) return st;
    if (!found) return nothing(s, mode);
    auto next = [&](ob_cursor_t **c, int m, tbs_dbid_t *o, int *k) {
        return brtype_next_objs(s->vobh, type, s->elem, c, m, o, k);
    };
    // For an element query the first branch of the type settles the answer, so fetching more than
    // one would be wasted work.
    int batch = s->qkind == 1 ? 1 : 4;
    if (mode == QUERY_GENERATE) {
        return walk(s, batch, next, [&](tbs_dbid_t b, bool *stop) -> tbs_status_t {
            if (s->qkind == 1) {
                s->set->add(s->elem);
                *stop = true;
            } else if (s->qkind == 2) {
                if (!s->branch || b == s->branch) s->set->add(b);
            } else {
                // The cursor covers the whole element, so branches outside the query's scope have
                // to be dropped here.
                if (s->branch && b != s->branch) return 0;
                std::vector<tbs_dbid_t> vers;
                // With a single version in scope, its own branch is compared instead of listing
                // the versions of b. Example: version 70 on branch 7 is added when the cursor
                // reaches b = 7 and ignored for b = 8.
                if (s->ver) {
                    tbs_dbid_t vb = 0;
                    if (tbs_status_t st = map_ver_get_branch(s->vobh, s->ver, &vb)) return st;
                    if (vb == b) s->set->add(s->ver);
                    return 0;
                }
                if (tbs_status_t st = query_branch_versions(s, b, &vers)) return st;
                for (tbs_dbid_t v : vers) s->set->add(v);
            }
            return 0;
        });
    }
    // An element query can hold nothing but the element, so the filter needs one answer for the
    // whole set: keep it if any branch has the type, else clear it.
    if (s->qkind == 1) {
        bool any = false;
        tbs_status_t st = walk(s, 1, next, [&](tbs_dbid_t, bool *stop) {
            any = *stop = true;
            return tbs_status_t(0);
        });
        if (st) return st;
        if (!any) s->set->clear();
        return 0;
    }
    return query_object_predicate(s, mode, [&](tbs_dbid_t obj, bool *ok) -> tbs_status_t {
        // In a branch query the object is the branch itself; a version is first mapped to its
        // branch, whose type is then compared.
        tbs_dbid_t b = obj, t = 0;
        if (s->qkind != 2)
            if (tbs_status_t st = map_ver_get_branch(s->vobh, obj, &b)) return st;
        if (tbs_status_t st = map_obj_get_type(s->vobh, b, &t)) return st;
        *ok = t == type;
        return 0;
    });
}

// ---- versions and labels ----

// The object of version v for the kind; 0 when v does not count.
tbs_status_t kind_object(query_state_t *s, tbs_dbid_t v, tbs_dbid_t *obj) {
    *obj = 0;
    if (s->qkind == 1) {
        *obj = s->elem;
        return 0;
    }
    // Several versions of one branch map to the same object here, so callers may hand the set the
    // same branch more than once.
    if (s->qkind == 2) return ver_get_branch(s->vobh, v, obj);
    *obj = v;
    return 0;
}

tbs_status_t op_version(query_state_t *s, const query_node_t *n, int mode) {
    tbs_dbid_t v = 0;
    tbs_status_t st = elem_idstr_to_version(s->vobh, s->elem, n->args[0].text, &v);
    // An id that matches no version is not an error. The code goes on with v at 0, and the node
    // selects nothing.
    if (st && st != TBS_ST_NOT_FOUND) return st;
    // The id is looked up in the whole element, so a version outside the query's version or branch
    // must be discarded before it can enter the set.
    if (v && s->ver && v != s->ver) v = 0;
    if (v && s->branch) {
        tbs_dbid_t b = 0;
        if ((st = ver_get_branch(s->vobh, v, &b))) return st;
        if (b != s->branch) v = 0;
    }
    tbs_dbid_t obj = 0;
    if (v)
        if ((st = kind_object(s, v, &obj))) return st;
    if (mode == QUERY_FILTER) {
        // Filtering by one version leaves at most one object. Membership has to be read before the
        // clear, which would lose it. Example: a set of 5, 7, 9 and object 7 gives just 7; object
        // 4 gives an empty set.
        bool had = obj && s->set->contains(obj);
        s->set->clear();
        if (had) s->set->add(obj);
    } else if (obj) {
        s->set->add(obj);
    }
    return 0;
}

tbs_status_t op_lbtype_sub(query_state_t *s, const query_node_t *n, int mode) {
    tbs_dbid_t type = 0;
    bool found = false;
    if (tbs_status_t st = resolve(s, 20, n->args[0].text, &type, &found)) return st;
    if (!found) return nothing(s, mode);
    // Walks the versions that carry the label inside scope, which may be the element or one of its
    // branches. Both the generating and the filtering path below use it.
    auto labelled_in = [&](tbs_dbid_t scope, int batch, auto each) {
        return walk(s, batch, [&](ob_cursor_t **c, int m, tbs_dbid_t *o, int *k) {
            return lbtype_next_objs(s->vobh, type, scope, 0, c, m, o, k);
        }, each);
    };
    if (mode == QUERY_GENERATE) {
        // A single version is asked directly, which avoids walking all labelled versions of its
        // branch.
        if (s->ver) {
            int has = 0;
            if (tbs_status_t st = ver_has_label(s->vobh, s->ver, type, &has)) return st;
            if (has) s->set->add(s->ver);
            return 0;
        }
        tbs_dbid_t scope = s->branch ? s->branch : s->elem;
        return labelled_in(scope, s->qkind == 1 ? 1 : 4, [&](tbs_dbid_t v, bool *stop) -> tbs_status_t {
            tbs_dbid_t obj = 0;
            if (tbs_status_t st = kind_object(s, v, &obj)) return st;
            s->set->add(obj);
            *stop = s->qkind == 1;
            return 0;
        });
    }
    return query_object_predicate(s, mode, [&](tbs_dbid_t obj, bool *ok) -> tbs_status_t {
        // A version is asked for the label itself. For the other kinds the object is the element
        // or a branch, so it serves as the scope, and the first labelled version found inside it
        // is enough.
        if (s->qkind >= 3) {
            int has = 0;
            if (tbs_status_t st = ver_has_label(s->vobh, obj, type, &has)) return st;
            *ok = has != 0;
            return 0;
        }
        return labelled_in(obj, 1, [&](tbs_dbid_t, bool *stop) {
            *ok = *stop = true;
            return tbs_status_t(0);
        });
    });
}

tbs_status_t op_lbtype(query_state_t *s, const query_node_t *n, int mode) {
    // Labels sit on versions, so the plain form matches no element or branch. The _sub form is the
    // one that looks at the versions inside them.
    if (s->qkind <= 2) return nothing(s, mode);
    return op_lbtype_sub(s, n, mode);
}

// ---- creation ----

// The object predicate test(creation event); an object without one fails.
template <class Test>
tbs_status_t creation_test(query_state_t *s, int mode, Test test) {
    return query_object_predicate(s, mode, [&](tbs_dbid_t obj, bool *ok) -> tbs_status_t {
        vob_event_info_t info{};
        tbs_status_t st = obj_find_event(s->vobh, obj, 1, STG_AREA_HEAP, nullptr, &info);
        // ok was set to false by query_object_predicate, so returning 0 here counts as a failed
        // test, not as an error.
        if (st == TBS_ST_NOT_FOUND) return 0;
        if (st) return st;
        *ok = test(info);
        // The event's strings are released here, so a test must not keep pointers into info beyond
        // its own call.
        return event_info_free(s->vobh, &info);
    });
}

tbs_status_t op_created_since(query_state_t *s, const query_node_t *n, int mode) {
    int64_t since = 0;
    // A date that cannot be parsed stops the whole evaluation with an error, after printing the
    // text and the accepted formats; it is not treated as an empty selection.
    if (date_str_to_time(n->args[0].text, &since) != 0) {
        query_print(IMSG_TYPE_ERROR, M_INVALID, n->args[0].text);
        imsg_print_shared(IMSG_TYPE_OUTPUT, kMod, "%s", -1, date_usage_date_time());
        return TBS_ST_ERROR;
    }
    uint32_t limit = static_cast<uint32_t>(since);
    // Branches and versions are generated from the element's event list in one pass, instead of
    // looking up a creation event for each object. An element query has just one object, so it
    // takes the general path at the end, as filtering does.
    if (mode == QUERY_GENERATE && s->qkind >= 2) {
        ob_cursor_t *cursor = nullptr;
        bool older = false;
        do {
            vob_event_long_info_t events[32];
            int k = 0;
            tbs_status_t st = query_restart_check(s);
            if (!st) st = elem_next_long_events(s->vobh, s->elem, &cursor, 32, events, &k);
            for (int i = 0; !st && i < k && !older; ++i) {
                const vob_event_long_info_t &e = events[i];
                // The first event older than the limit ends the walk, which relies on events
                // arriving newest first. Example: with limit 100 and times 130, 110, 90, the first
                // two are considered and the walk ends at 90. A time equal to the limit still
                // counts, as in the predicate below.
                if (static_cast<uint32_t>(e.time.tv_sec) < limit) {
                    older = true;
                    break;
                }
                // Only creation events matter, but the age test above applies to events of every
                // kind, so the walk can also stop at one that is not a creation.
                if (e.kind != 1) continue;
                if (s->qkind == 2) {
                    // The mtype 11 marks a branch, and dbid2 is the object that was created.
                    if (e.mtype == 11) s->set->add(e.dbid2);
                    continue;
                }
                if (!is_version_kind(e.mtype)) continue;
                if (s->ver && e.dbid2 != s->ver) continue;
                if (s->branch) {
                    tbs_dbid_t b = 0;
                    // The break leaves only the inner loop; st carries the failure to the check
                    // below, which closes the cursor.
                    if ((st = ver_get_branch(s->vobh, e.dbid2, &b))) break;
                    if (b != s->branch) continue;
                }
                s->set->add(e.dbid2);
            }
            if (st || older) {
                tbs_status_t cst = ob_cursor_close(s->vobh, &cursor);
                return st ? st : cst;
            }
        } while (cursor);
        return 0;
    }
    return creation_test(s, mode, [&](const vob_event_info_t &e) {
        return static_cast<uint32_t>(e.time.tv_sec) >= limit;
    });
}

tbs_status_t op_created_by(query_state_t *s, const query_node_t *n, int mode) {
    return creation_test(s, mode, [&](const vob_event_info_t &e) {
        // The name must match exactly, including case, and an event without a name fails.
        return e.str1 && std::strcmp(e.str1, n->args[0].text) == 0;
    });
}

// ---- attributes ----

struct attr_test {
    // One attribute test with the converted value it compares against. The destructor frees that
    // value on every return path, so the struct must be passed by reference: a copy would free the
    // same value twice.
    tbs_dbid_t attype = 0;
    int op = 0;  // 0: the has-attribute test
    vob_value_t value{};
    bool has_value = false;
    ~attr_test() {
        if (has_value) val_free_value(&value);
    }
};

// The attribute comparison of one object.
tbs_status_t compare(query_state_t *s, const attr_test &t, tbs_dbid_t obj, bool *ok) {
    *ok = false;
    vob_value_t v{};
    tbs_status_t st = obj_get_attr(s->vobh, obj, t.attype, STG_AREA_HEAP, &v);
    // An object without the attribute fails every comparison, including "not equal".
    if (st == TBS_ST_NOT_FOUND) return 0;
    if (st) return st;
    int cmp = 0;
    st = val_cmp_value(&v, &t.value, &cmp);
    // Freed before the status is looked at, so a failed comparison does not leak the value.
    val_free_value(&v);
    if (st) return st;
    // The stored value is the left operand: "less than" holds when the object's value orders
    // before the one in the query.
    switch (t.op) {
    case QUERY_OP_EQ: *ok = cmp == 0; break;
    case QUERY_OP_NE: *ok = cmp != 0; break;
    case QUERY_OP_LT: *ok = cmp < 0; break;
    case QUERY_OP_LE: *ok = cmp <= 0; break;
    case QUERY_OP_GT: *ok = cmp > 0; break;
    case QUERY_OP_GE: *ok = cmp >= 0; break;
    default: break;
    }
    return 0;
}

// The test of one object: has the attribute, has the value (==), or the
// comparison.
tbs_status_t own_test(query_state_t *s, const attr_test &t, tbs_dbid_t obj, bool *ok) {
    // The has-attribute and equality tests are answered by a direct lookup; the other operators
    // need the stored value and go through compare.
    int has = 0;
    tbs_status_t st;
    if (!t.op) st = obj_has_attr(s->vobh, obj, t.attype, &has);
    else if (t.op == QUERY_OP_EQ) st = obj_has_attr_value(s->vobh, obj, t.attype, &t.value, &has);
    else return compare(s, t, obj, ok);
    *ok = has != 0;
    return st;
}

// The objects within scope that count for the test; each(obj, &stop).
template <class Each>
tbs_status_t counting_within(query_state_t *s, const attr_test &t, tbs_dbid_t scope, int batch, Each each) {
    // The cursors can select by attribute type or by exact value, but not by order. For the
    // remaining operators the walk therefore covers all holders of the attribute and compares
    // each. Example: "greater than 5" over objects holding 3 and 7 passes only the 7 on to each.
    bool compared = t.op && t.op != QUERY_OP_EQ;
    auto visit = [&](tbs_dbid_t obj, bool *stop) -> tbs_status_t {
        if (compared) {
            bool ok = false;
            if (tbs_status_t st = compare(s, t, obj, &ok)) return st;
            if (!ok) return 0;
        }
        return each(obj, stop);
    };
    if (t.op == QUERY_OP_EQ)
        return walk(s, batch, [&](ob_cursor_t **c, int m, tbs_dbid_t *o, int *k) {
            return attype_val_next_objs(s->vobh, t.attype, &t.value, scope, 0, c, m, o, k);
        }, visit);
    return walk(s, batch, [&](ob_cursor_t **c, int m, tbs_dbid_t *o, int *k) {
        return attype_next_objs(s->vobh, t.attype, scope, c, m, o, k);
    }, visit);
}

tbs_status_t attr_family(query_state_t *s, const char *name, int op, const char *value, int mode) {
    attr_test t;
    t.op = op;
    bool found = false;
    if (tbs_status_t st = resolve(s, 15, name, &t.attype, &found)) return st;
    if (!found) return nothing(s, mode);
    if (value) {
        vob_vtype_t vtype = 0;
        if (tbs_status_t st = attype_get_vtype(s->vobh, t.attype, &vtype)) return st;
        if (tbs_status_t st = val_str_to_value(vtype, value, STG_AREA_HEAP, &t.value)) return st;
        // Set only after the conversion succeeded, so the destructor does not free a value that
        // was never filled.
        t.has_value = true;
    }
    // In an element query the first object from the cursor decides a has or equality test, so a
    // batch of 1 is enough. With the other operators that object may fail the comparison, so full
    // batches are fetched.
    bool simple = !op || op == QUERY_OP_EQ;
    int batch = (s->qkind == 1 && simple) ? 1 : 32;
    if (mode == QUERY_GENERATE) {
        // The element matches through its own attribute, that of a branch, or that of a version,
        // tried in this order; the first hit ends the work.
        if (s->qkind == 1) {
            bool ok = false;
            if (tbs_status_t st = own_test(s, t, s->elem, &ok)) return st;
            if (ok) {
                s->set->add(s->elem);
                return 0;
            }
        }
        if (s->qkind <= 2) {
            const std::vector<tbs_dbid_t> *branches = nullptr;
            if (tbs_status_t st = query_branch_universe(s, &branches)) return st;
            for (tbs_dbid_t b : *branches) {
                bool ok = false;
                if (tbs_status_t st = own_test(s, t, b, &ok)) return st;
                if (!ok) continue;
                // A branch hit stands for the element in an element query, which is then finished.
                // In a branch query the branch itself is added and the loop goes on.
                s->set->add(s->qkind == 1 ? s->elem : b);
                if (s->qkind == 1) return 0;
            }
        }
        // With a single version in scope no cursor is needed: the version is tested directly and
        // then mapped to the object of the query's kind.
        if (s->ver) {
            bool ok = false;
            tbs_status_t st = t.has_value ? compare(s, t, s->ver, &ok) : own_test(s, t, s->ver, &ok);
            if (st) return st;
            if (ok) {
                tbs_dbid_t obj = 0;
                if ((st = kind_object(s, s->ver, &obj))) return st;
                s->set->add(obj);
            }
            return 0;
        }
        tbs_dbid_t scope = s->branch ? s->branch : s->elem;
        return counting_within(s, t, scope, batch, [&](tbs_dbid_t obj, bool *stop) -> tbs_status_t {
            tbs_dbid_t add = obj;
            if (s->qkind == 1) {
                add = s->elem;
                *stop = true;
            } else if (s->qkind == 2) {
                // The cursor can return branches as well as versions. A branch is added as it is,
                // and a version is replaced by its branch.
                vob_mtype_t m = 0;
                if (tbs_status_t st = map_obj_get_mtype(s->vobh, obj, &m)) return st;
                if (m != 11)
                    if (tbs_status_t st = ver_get_branch(s->vobh, obj, &add)) return st;
            }
            s->set->add(add);
            return 0;
        });
    }
    // Fetched once before the filter starts. Only an element query needs it, to test the branches
    // after the element itself and the objects within it.
    const std::vector<tbs_dbid_t> *branches = nullptr;
    if (s->qkind == 1)
        if (tbs_status_t st = query_branch_universe(s, &branches)) return st;
    return query_object_predicate(s, mode, [&](tbs_dbid_t obj, bool *ok) -> tbs_status_t {
        if (tbs_status_t st = own_test(s, t, obj, ok)) return st;
        // A version has nothing inside it, so its own attribute is the final answer. An element or
        // branch goes on to the objects it contains.
        if (*ok || s->qkind >= 3) return 0;
        tbs_status_t st = counting_within(s, t, obj, batch, [&](tbs_dbid_t, bool *stop) {
            *ok = *stop = true;
            return tbs_status_t(0);
        });
        // A branch is decided once its contents have been searched; only the element still has its
        // branches to try.
        if (st || *ok || s->qkind != 1) return st;
        for (tbs_dbid_t b : *branches) {
            if ((st = own_test(s, t, b, ok))) return st;
            if (*ok) break;
        }
        return 0;
    });
}

tbs_status_t op_compare(query_state_t *s, const query_node_t *n, int mode) {
    // For elements and branches the plain comparison looks only at the object's own attribute, not
    // at what lies inside it; op_attr_sub is the form that searches inside. For versions the two
    // mean the same and share attr_family.
    if (s->qkind >= 3) return attr_family(s, n->args[0].text, n->op, n->args[1].text, mode);
    attr_test t;
    t.op = n->op;
    bool found = false;
    if (tbs_status_t st = resolve(s, 15, n->args[0].text, &t.attype, &found)) return st;
    if (!found) return nothing(s, mode);
    vob_vtype_t vtype = 0;
    if (tbs_status_t st = attype_get_vtype(s->vobh, t.attype, &vtype)) return st;
    if (tbs_status_t st = val_str_to_value(vtype, n->args[1].text, STG_AREA_HEAP, &t.value)) return st;
    t.has_value = true;
    return query_object_predicate(s, mode, [&](tbs_dbid_t obj, bool *ok) { return compare(s, t, obj, ok); });
}

tbs_status_t op_attype(query_state_t *s, const query_node_t *n, int mode) {
    // Split as in op_compare: the plain form asks an element or branch about its own attribute
    // only.
    if (s->qkind >= 3) return attr_family(s, n->args[0].text, 0, nullptr, mode);
    tbs_dbid_t type = 0;
    bool found = false;
    if (tbs_status_t st = resolve(s, 15, n->args[0].text, &type, &found)) return st;
    if (!found) return nothing(s, mode);
    return query_object_predicate(s, mode, [&](tbs_dbid_t obj, bool *ok) -> tbs_status_t {
        int has = 0;
        tbs_status_t st = obj_has_attr(s->vobh, obj, type, &has);
        *ok = has != 0;
        return st;
    });
}

tbs_status_t op_attr_sub(query_state_t *s, const query_node_t *n, int mode) {
    // The operator arrives as text, so it is checked here while the query runs; an unknown one is
    // an error, even if the attribute type does not exist.
    int op = query_op_lookup(n->args[1].text);
    if (!op) {
        query_print(IMSG_TYPE_ERROR, M_UNKNOWN_OP, n->args[1].text);
        return TBS_ST_ERROR;
    }
    return attr_family(s, n->args[0].text, op, n->args[2].text, mode);
}

// ---- hyperlinks ----

tbs_status_t op_hltype(query_state_t *s, const query_node_t *n, int mode) {
    const char *dir = n->argc > 1 ? n->args[1].text : nullptr;
    // Without a direction a link at either end counts. "->" keeps only the lookup with flag 1,
    // "<-" only the one with flag 0.
    bool from = true, to = true;
    if (dir) {
        if (std::strcmp(dir, "->") == 0) to = false;
        else if (std::strcmp(dir, "<-") == 0) from = false;
        else {
            query_print(IMSG_TYPE_ERROR, M_UNKNOWN_OP, dir);
            return TBS_ST_ERROR;
        }
    }
    tbs_dbid_t type = 0;
    bool found = false;
    if (tbs_status_t st = resolve(s, 16, n->args[0].text, &type, &found)) return st;
    if (!found) return nothing(s, mode);
    return query_object_predicate(s, mode, [&](tbs_dbid_t obj, bool *ok) -> tbs_status_t {
        int has = 0;
        if (from)
            if (tbs_status_t st = obj_has_hlink(s->vobh, obj, type, 1, &has)) return st;
        if (!has && to)
            if (tbs_status_t st = obj_has_hlink(s->vobh, obj, type, 0, &has)) return st;
        *ok = has != 0;
        return 0;
    });
}

// A branch pathname, else a version id; *found false on 1002.
tbs_status_t branch_or_version(query_state_t *s, const char *text, tbs_dbid_t *branch,
                               tbs_dbid_t *ver, bool *found) {
    *branch = *ver = 0;
    *found = true;
    // The branch reading is tried first, so a text valid as both is taken as a branch. When found
    // is true and the status is 0, one of the two ids is set, and callers use ver to tell which.
    tbs_status_t st = elem_get_branch(s->vobh, s->elem, text, branch);
    if (st != TBS_ST_NOT_FOUND) return st;
    st = elem_idstr_to_version(s->vobh, s->elem, text, ver);
    if (st == TBS_ST_NOT_FOUND) {
        *found = false;
        return 0;
    }
    return st;
}

tbs_status_t op_merge(query_state_t *s, const query_node_t *n, int mode) {
    tbs_dbid_t from_b = 0, from_v = 0, to_b = 0, to_v = 0;
    bool f1 = false, f2 = false;
    if (tbs_status_t st = branch_or_version(s, n->args[0].text, &from_b, &from_v, &f1)) return st;
    if (tbs_status_t st = branch_or_version(s, n->args[1].text, &to_b, &to_v, &f2)) return st;
    // A side that names neither a branch nor a version makes the predicate false instead of
    // failing the query.
    if (!f1 || !f2) return query_element_predicate(s, mode, false);
    tbs_dbid_t hltype = 0;
    if (tbs_status_t st = wk(s, 13, &hltype)) return st;
    // A source given as a branch stands for all its versions, checkouts included, so a merge from
    // any of them counts.
    std::vector<tbs_dbid_t> froms;
    if (from_v) froms.push_back(from_v);
    else if (tbs_status_t st = query_branch_versions(s, from_b, &froms)) return st;
    bool merged = false;
    for (tbs_dbid_t v : froms) {
        tbs_status_t st = walk(s, 8, [&](ob_cursor_t **c, int m, tbs_dbid_t *o, int *k) {
            return obj_next_hlinks(s->vobh, v, hltype, 1, c, m, o, k);
        }, [&](tbs_dbid_t arrow, bool *stop) -> tbs_status_t {
            stg_area_t *area = stg_create_area(1024);
            vob_hlink_info_t info{};
            tbs_status_t r = hlink_hlinkh_get_info(s->vobh, arrow, area, 0, &info);
            bool hit = false;
            // Only links that end in this same vob can match, because the ids compared below
            // belong to it.
            if (!r && info.to_vobh == s->vobh && info.to) {
                if (to_v) {
                    hit = info.to == to_v;
                } else {
                    vob_mtype_t m = 0;
                    tbs_dbid_t b = 0;
                    r = map_obj_get_mtype(s->vobh, info.to, &m);
                    if (!r && is_version_kind(m)) r = ver_get_branch(s->vobh, info.to, &b);
                    // A target branch matches when the link ends at any version on it. Example:
                    // with to_b = 7, a link to a version on branch 7 is a hit, and one to a
                    // version on branch 8 is not. The check of r keeps a failed lookup from
                    // counting as a hit.
                    hit = !r && is_version_kind(m) && b == to_b;
                }
            }
            // The link's data lives in this area, so hit is worked out first. No return comes
            // before this point, which means the area is released on failures too.
            stg_delete_area(&area);
            if (hit) merged = *stop = true;
            return r;
        });
        if (st) return st;
        if (merged) break;
    }
    return query_element_predicate(s, mode, merged);
}

}  // namespace

// The comparison operators share one handler, which reads the operator from the node again. An op
// without a case here ends in the internal error, so a new leaf operator needs a case as well as a
// handler.
tbs_status_t query_eval_op(query_state_t *s, const query_node_t *n, int mode) {
    switch (n->op) {
    case QUERY_OP_ELTYPE: return op_eltype(s, n, mode);
    case QUERY_OP_POOL: return op_pool(s, n, mode);
    case QUERY_OP_NEEDS_MERGE: return op_needs_merge(s, n, mode);
    case QUERY_OP_TRTYPE: return op_trtype(s, n, mode);
    case QUERY_OP_BRTYPE: return op_brtype(s, n, mode);
    case QUERY_OP_VERSION: return op_version(s, n, mode);
    case QUERY_OP_LBTYPE: return op_lbtype(s, n, mode);
    case QUERY_OP_LBTYPE_SUB: return op_lbtype_sub(s, n, mode);
    case QUERY_OP_CREATED_SINCE: return op_created_since(s, n, mode);
    case QUERY_OP_ATTYPE_SUB: return attr_family(s, n->args[0].text, 0, nullptr, mode);
    case QUERY_OP_ATTR_SUB: return op_attr_sub(s, n, mode);
    case QUERY_OP_ATTYPE: return op_attype(s, n, mode);
    case QUERY_OP_CREATED_BY: return op_created_by(s, n, mode);
    case QUERY_OP_EQ: case QUERY_OP_NE: case QUERY_OP_LT: case QUERY_OP_LE: case QUERY_OP_GT:
    case QUERY_OP_GE:
        return op_compare(s, n, mode);
    case QUERY_OP_HLTYPE: return op_hltype(s, n, mode);
    case QUERY_OP_MERGE: return op_merge(s, n, mode);
    default: return query_unexpected(__LINE__);
    }
}
