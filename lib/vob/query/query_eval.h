// Evaluation of a parsed query on one element ("vob/query"): the element
// itself (kind 1), its branches (2), versions (3) or one version (4).
// Each node generates objects into the result set or filters the set
// built so far.  The result set keeps slot order (removals leave empty
// slots, additions take the first empty one) and a hash index beside the
// slots, so a membership test is O(1).  The branch and version universes
// are built once per evaluation and shared by the scratch states of the
// logical operators.  One read transaction holds the evaluation; the
// restart record may hand it back between objects and batches.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <unordered_map>
#include <vector>

#include "lib/vob/handle/ob_frame.h"
#include "lib/vob/query/query_parse.h"
#include "lib/vob/model/utl_restart.h"

enum { QUERY_FILTER = 0, QUERY_GENERATE = 1 };

// The result set: slots in order (0: empty) and the index of the filled.
class query_set_t {
public:
    bool contains(tbs_dbid_t obj) const { return index_.count(obj) != 0; }
    void add(tbs_dbid_t obj);
    void remove(tbs_dbid_t obj);
    void clear();
    int num_ents() const { return static_cast<int>(slots_.size()); }
    int num_objs() const { return static_cast<int>(index_.size()); }
    // The filled slots in order.
    std::vector<tbs_dbid_t> objects() const;
    const std::vector<tbs_dbid_t> &slots() const { return slots_; }
    // Called with each object newly added (the traced kind check).
    std::function<void(tbs_dbid_t)> on_add;

private:
    std::vector<tbs_dbid_t> slots_;
    std::unordered_map<tbs_dbid_t, size_t> index_;
    std::set<size_t> free_;
};

struct query_universes_t {
    bool have_branches = false, have_versions = false;
    std::vector<tbs_dbid_t> element, branches, versions;
};

struct query_state_t {
    query_t *query;
    int qkind;
    vobinfo_t *vobh;
    tbs_dbid_t elem;
    tbs_dbid_t branch;
    tbs_dbid_t ver;
    query_universes_t *univ;
    query_set_t *set;
    utl_transaction_restart_t *restart;
    db_handle_t **dbh;  // the evaluation's read transaction
};

// max: -1 for every selected object, else at most that many; below -1 is
// refused (1001, nothing returned).
tbs_status_t query_eval(query_t *query, vobinfo_t *vobh, tbs_dbid_t elem, tbs_dbid_t obj, int qkind,
                        int max, stg_area_t *result_area, tbs_dbid_t **objs, int *n);

// For the operators.
tbs_status_t query_eval_node(query_state_t *s, const query_node_t *node, int mode);
tbs_status_t query_restart_check(query_state_t *s);
tbs_status_t query_branch_universe(query_state_t *s, const std::vector<tbs_dbid_t> **out);
tbs_status_t query_version_universe(query_state_t *s, const std::vector<tbs_dbid_t> **out);
// A branch's versions in order, then the element's checkouts on it.
tbs_status_t query_branch_versions(query_state_t *s, tbs_dbid_t branch, std::vector<tbs_dbid_t> *out);
// The kind's universe: the element, the branch or the version universe.
tbs_status_t query_kind_universe(query_state_t *s, const std::vector<tbs_dbid_t> **out);
// The two generic forms; pred(obj, &true) decides one object.
template <class Pred>
tbs_status_t query_object_predicate(query_state_t *s, int mode, Pred pred);
tbs_status_t query_element_predicate(query_state_t *s, int mode, bool value);
// Internal error "Unexpected error." (1001).
tbs_status_t query_unexpected(int line);
// Prints a message of the "vob/query" table as an error.
void query_print(int type, int index, ...);

template <class Pred>
tbs_status_t query_object_predicate(query_state_t *s, int mode, Pred pred) {
    if (mode == QUERY_FILTER) {
        for (tbs_dbid_t obj : s->set->objects()) {
            if (tbs_status_t st = query_restart_check(s)) return st;
            bool ok = false;
            if (tbs_status_t st = pred(obj, &ok)) return st;
            if (!ok) s->set->remove(obj);
        }
        return 0;
    }
    const std::vector<tbs_dbid_t> *all = nullptr;
    if (tbs_status_t st = query_kind_universe(s, &all)) return st;
    for (tbs_dbid_t obj : *all) {
        if (tbs_status_t st = query_restart_check(s)) return st;
        bool ok = false;
        if (tbs_status_t st = pred(obj, &ok)) return st;
        if (ok) s->set->add(obj);
    }
    return 0;
}

// Parses the text, evaluates it on the element (object: null, a branch or
// a version) and frees the parsed query on every path.
tbs_status_t elem_eval_query(vobinfo_t *vobh, tbs_dbid_t elem, tbs_dbid_t obj, const char *text,
                             int qkind, int max, stg_area_t *result_area, tbs_dbid_t **objs, int *n);
