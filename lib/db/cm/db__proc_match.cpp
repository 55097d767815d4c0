/*
 * Decides which stored process rules and actions answer an operation on an activity. A rule search
 * walks from each given activity up its parents, reads the definition uuid and state of each, and
 * then either scans the selector key for candidate rules or evaluates the whole definition in
 * position order. Evaluation combines item selectors, a postfix condition, the state list and the
 * performer filter, over one request that holds the caller's arrays and a cached wildcard user.
 * The action search takes rule entries as input, so it follows a rule search. Results are arrays
 * behind a hidden header and go back through the free functions at the end.
 */
#include "lib/db/cm/db__proc_match.h"

#include <climits>
#include <cstring>
#include <vector>

#include "lib/db/cm/db__activity.h"
#include "lib/db/core/db__key_resume.h"
#include "lib/db/core/db__obj.h"
#include "lib/db/cm/db__proc.h"
#include "lib/db/cm/db__proc_xdr.h"
#include "lib/db/cm/db__role.h"
#include "lib/db/engine/dbe_key.h"
#include "lib/db/engine/dbe_record.h"
#include "lib/db/engine/dbe_set.h"
#include "lib/db/engine/dbe_status.h"
#include "lib/ks/fileutl.h"
#include "lib/ks/hash.h"
#include "lib/ks/stg.h"

namespace {

constexpr const char *kSrc = DB__SRC_PROC;
// A performer entry or role member equal to this object's dbid matches whichever user is asked
// about.
constexpr int32_t kWkEveryUser = 41;
constexpr vob_mtype_t kCgActivity = 28;
// A selector stored with this operation serves ordinary operations too, which is why the selective
// search makes a second scan for it.
constexpr uint32_t kAnyOperation = 1;
// Starting capacities. Growth doubles them, so a rule array goes 10, 20, 40 and an action array 1,
// 2, 4.
constexpr uint32_t kRuleRoom = 10, kActionRoom = 1;

template <class S>
using rule_t = typename S::PROC_RULE_t;

// ---- growable result arrays ----

fileutl_vec_head_t *head_of(void *first) { return static_cast<fileutl_vec_head_t *>(first) - 1; }

// The capacity header lies directly before element 0 and the caller gets the address after it.
// Such a pointer must be released through array_free, since the allocation starts at the header.
template <class T>
T *array_new(db_handle_t *, uint32_t room) {
    auto *head = static_cast<fileutl_vec_head_t *>(stg_malloc(sizeof(fileutl_vec_head_t) + sizeof(T) * room));
    if (!head) db__err_fatal(kSrc, __LINE__);
    *head = {room, uint32_t(sizeof(T)), STG_AREA_HEAP, nullptr};
    return reinterpret_cast<T *>(head + 1);
}

// Room for need elements: the larger of twice the capacity and need.
template <class T>
void array_reserve(T **a, uint32_t need) {
    // The array must come from array_new: a null pointer has no header to step back to.
    fileutl_vec_head_t *head = head_of(*a);
    if (need <= head->capacity) return;
    uint32_t room = head->capacity * 2 > need ? head->capacity * 2 : need;
    auto *grown = static_cast<fileutl_vec_head_t *>(stg_malloc(sizeof(fileutl_vec_head_t) + sizeof(T) * room));
    if (!grown) db__err_fatal(kSrc, __LINE__);
    *grown = {room, uint32_t(sizeof(T)), STG_AREA_HEAP, nullptr};
    // Copies the full old capacity, not just the used elements, because the header does not record
    // a count. Elements are moved as raw bytes, so T must be trivially copyable.
    std::memcpy(grown + 1, *a, sizeof(T) * head->capacity);
    stg_free(head);
    *a = reinterpret_cast<T *>(grown + 1);
}

// Inserts v before index at, which must lie in 0..*count; at == *count appends. v must not refer
// to an element of the same array, since growing frees the old block before v is read.
template <class T>
void array_insert(T **a, int32_t *count, int32_t at, const T &v) {
    array_reserve(a, uint32_t(*count) + 1);
    std::memmove(*a + at + 1, *a + at, sizeof(T) * size_t(*count - at));
    (*a)[at] = v;
    // Raised only once the element is in place, so a cleanup that runs on an early exit sees just
    // complete elements.
    ++*count;
}

// Accepts null, and releases only blocks whose header says they came from the heap.
template <class T>
void array_free(T *a) {
    if (a && head_of(a)->area == STG_AREA_HEAP) stg_free(head_of(a));
}

// A result array handed to the caller only when the call ends normally.
template <class T>
struct array_out {
    T **a;
    int32_t *count;
    void (*free)(int32_t, T *);
    bool keep = false;
    // Runs on each way out of the scope. Without keep it frees what was gathered so far and leaves
    // the caller a null array with count 0. The count goes to the free function because action
    // entries own decoded data that is released one by one.
    ~array_out() {
        if (keep) return;
        free(*count, *a);
        *a = nullptr;
        *count = 0;
    }
};

// ---- one request ----

struct request {
    db_handle_t *h;
    tbs_dbid_t every_user = 0;  // well-known object 41, looked up once
    bool looked_up = false;
    // The arrays from here on are borrowed from the caller and must outlive the request. A guide
    // search leaves them empty, so item and relation terms come out false there.
    const db_process_item_t *items = nullptr;
    int32_t n_items = 0;
    const tbs_dbid_t *orig = nullptr;
    const vob_procdef_orig_act_flags_t *flags = nullptr;
    int32_t n_orig = 0;
};

// Looks the wildcard user up on first use and keeps it for the rest of the request. A missing
// object is an internal error, not an empty match.
template <class S>
tbs_dbid_t every_user(request *q) {
    if (!q->looked_up) {
        q->every_user = db__obj_lookup_wk_obj<S>(q->h, kWkEveryUser);
        if (q->every_user == 0) db__err_internal(q->h, kSrc, __LINE__);
        q->looked_up = true;
    }
    return q->every_user;
}

// Null and empty text count as equal.
bool same_text(const char *a, const char *b) { return std::strcmp(a ? a : "", b ? b : "") == 0; }

// True when at least one item has this kind and number. The item's flag tells which union member
// is filled, so only that member is read.
bool item_test(const request &q, int32_t kind, vob_mtype_t mtype) {
    for (int32_t i = 0; i < q.n_items; ++i) {
        const db_process_item_t &it = q.items[i];
        if (it.kind != kind) continue;
        if (it.flag ? it.u.mtype == mtype : it.u.number == uint32_t(mtype)) return true;
    }
    return false;
}

// Special operations form one open range at the top of the operation numbers. The first selector
// scan relies on this when it runs from a special operation to the end of the hash.
bool is_special(uint32_t op) { return op >= DB_PROC_SPECIAL_OP; }

// A selector's own test against the item: an mtype (mode 1) or class bits
// (mode 0; bit 0 of the mask matches every item).
bool selector_matches(int32_t mode, uint32_t value, vob_mtype_t mtype, uint32_t class_bits) {
    // With mode 0, mask 4 and class bits 2 give 4 & 3 = 0, no match; class bits 6 give 4 & 7 = 4,
    // a match. Mask 1 matches even when the class bits are 0. A mode other than 0 or 1 matches
    // nothing.
    return mode == 1 ? value == uint32_t(mtype) : mode == 0 && (value & (class_bits | 1)) != 0;
}

// Returns 0 as soon as one selector fits both operation and item. A rule with no item selectors
// passes.
int32_t db__process_check_item_sels(const vob_procdef_rule_t &rule, uint32_t op, vob_mtype_t mtype,
                        uint32_t class_bits) {
    const vob_procdef_selection_t &sel = rule.match.selection;
    if (sel.n_item_sels == 0) return 0;
    for (uint32_t i = 0; i < sel.n_item_sels; ++i) {
        const vob_procdef_item_sel_t &s = sel.item_sels[i];
        const uint32_t sop = uint32_t(s.kind);
        // For a special operation the selector's own operation is not compared; guide_check
        // separates guide rules from ordinary ones.
        if ((sop == kAnyOperation || sop == op || is_special(op)) &&
            selector_matches(s.flag, s.u.number, mtype, class_bits))
            return 0;
    }
    return DB_APP_NO_SELECTOR;
}

// A rule answers a special operation only as a guide rule: one selector,
// whose operation is special.
bool guide_check(const vob_procdef_rule_t &rule, uint32_t op) {
    const vob_procdef_selection_t &sel = rule.match.selection;
    const bool guide = sel.n_item_sels == 1 && is_special(uint32_t(sel.item_sels[0].kind));
    // The two must agree: an ordinary rule is refused for a special operation, and a guide rule
    // for an ordinary one.
    return guide == is_special(op);
}

// Relation k of every originating activity that shares a flag with mask to
// activity a: 1 true, 0 false, or -status.
template <class S>
int32_t db__process_test_activity_relation(request *q, int32_t k, uint32_t mask, tbs_dbid_t a) {
    bool visited = false;
    for (int32_t i = 0; i < q->n_orig; ++i) {
        // Activities without a flag from mask are skipped and cannot make the result false. With
        // flags {1, 2} and mask 1, only the first activity is tested.
        if ((q->flags[i] & mask) == 0) continue;
        visited = true;
        const tbs_dbid_t o = q->orig[i];
        int32_t ok = 0;
        switch (k) {
        case 1: ok = o == a; break;
        case 2:
        // Relations 2 and 3 are the same ancestor test; k - 2 passes 0 or 1 as its option.
        case 3: db__activity_is_anc_activity<S>(q->h, a, o, k - 2, &ok); break;
        case 4: db__activity_has_same_non_iso_anc<S>(q->h, a, o, &ok); break;
        // Negated so that a status cannot be mistaken for the truth values 0 and 1; callers turn
        // the sign back.
        default: return -DB_APP_BAD_OPERATOR;
        }
        if (!ok) return 0;
    }
    // If no activity carried a wanted flag the relation is false, not vacuously true.
    return visited ? 1 : 0;
}

// Evaluates the condition as postfix terms on a stack: operands push 0 or 1, operators replace
// what they consume. Item(true), item(false), operator 0 goes [1], [1,0], [0] and yields
// DB_APP_CONDITION_FALSE; adding operator 2 makes it [1], which returns 0. A rule without terms
// holds. Other statuses mean that the condition could not be evaluated.
template <class S>
int32_t eval_condition(request *q, const vob_procdef_rule_t &rule, tbs_dbid_t a) {
    const vob_procdef_selection_t &sel = rule.match.selection;
    if (sel.n_values == 0) return 0;
    std::vector<int32_t> stack;
    stack.reserve(10);
    for (uint32_t t = 0; t < sel.n_values; ++t) {
        const vob_procdef_value_t &term = sel.values[t];
        switch (term.type) {
        case DB_TERM_ITEM: {
            const vob_procdef_obj_ref_t &r = term.u.obj_ref;
            stack.push_back(item_test(*q, r.kind, r.mtype));
            break;
        }
        case DB_TERM_OPERATOR: {
            const int32_t o = term.u.enum_value;
            // Operator 0 is and, 1 is or, 2 is not. The depth is checked before popping, so a
            // stored condition with too few operands gives a status instead of reading an empty
            // stack.
            if (o == 0 || o == 1) {
                if (stack.size() < 2) return DB_APP_MALFORMED;
                const int32_t top = stack.back();
                stack.pop_back();
                stack.back() = o == 0 ? (stack.back() && top) : (stack.back() || top);
            } else if (o == 2) {
                if (stack.empty()) return DB_APP_MALFORMED;
                stack.back() = !stack.back();
            } else {
                return DB_APP_BAD_OPERATOR;
            }
            break;
        }
        case DB_TERM_VAR_ITEM: {
            vob_procdef_pvar_type_t type = 0;
            vob_mtype_t m = 0;
            char *value = nullptr;
            // The variable is looked up on the activity and then up its parents. When none is
            // found the value is null, so there is nothing to free on this return.
            if (!db__process_inherited_get_var<S>(q->h, a, term.u.string, &type, &m, &value))
                return DB_APP_BAD_VARIABLE;
            // Only a variable of type 2 can stand for an item. The value is freed before the type
            // failure is returned, so both outcomes release it.
            const bool ok = type == 2;
            if (ok) stack.push_back(item_test(*q, 1, m));
            db__process_free_var<S>(value);
            if (!ok) return DB_APP_BAD_VARIABLE;
            break;
        }
        case DB_TERM_ORIGIN: {
            if (term.u.mtype != kCgActivity) return DB_APP_BAD_TERM_MTYPE;
            // Same test as relation 1 with mask 1: the flagged originating activities must all be
            // this activity.
            int32_t r = db__process_test_activity_relation<S>(q, 1, 1, a);
            if (r < 0) return -r;
            stack.push_back(r);
            break;
        }
        case DB_TERM_VAR_TEXT: {
            const vob_procdef_str_pair_t &p = term.u.str_pair;
            vob_procdef_pvar_type_t type = 0;
            vob_mtype_t m = 0;
            char *value = nullptr;
            if (db__process_inherited_get_var<S>(q->h, a, p.str1, &type, &m, &value)) {
                stack.push_back(same_text(value, p.str2));
                db__process_free_var<S>(value);
            } else {
                // A variable that does not exist compares as empty text, so it equals only a null
                // or empty operand. Unlike the item form, this is not an error.
                stack.push_back(!p.str2 || !*p.str2);
            }
            break;
        }
        case DB_TERM_RELATION: {
            const vob_procdef_kind_word_t &kw = term.u.kind_word;
            int32_t r = db__process_test_activity_relation<S>(q, kw.kind, kw.word, a);
            if (r < 0) return -r;
            stack.push_back(r);
            break;
        }
        default: return DB_APP_BAD_TERM;
        }
    }
    // A well-formed condition leaves exactly one value. Two operands with no operator leave two
    // and are reported as malformed.
    if (stack.size() != 1) return DB_APP_MALFORMED;
    return stack[0] ? 0 : DB_APP_CONDITION_FALSE;
}

// State kind 1 accepts every state and kind 2 requires s in the stored list. The list is read
// before other kinds are refused, so damaged list data is reported ahead of a bad kind.
template <class S>
int32_t db__process_check_state(request *q, const rule_t<S> &r, tbs_dbid_t s) {
    if (r.state_kind == 1) return 0;
    std::vector<tbs_dbid_t> states;
    db__process_read_states<S>(q->h, r, &states);
    if (r.state_kind != 2) return DB_APP_BAD_STATE_KIND;
    for (tbs_dbid_t st : states)
        if (st == s) return 0;
    return DB_APP_STATE_NOT_LISTED;
}

// Tries the entries in stored order and stops at the first match. The role bit is stripped to get
// the role's dbid, and the role's users are looked up for activity a, so the same role can give
// different users on different activities.
template <class S>
int32_t db__process_check_performer(request *q, const std::vector<uint32_t> &list, tbs_dbid_t u, tbs_dbid_t a) {
    const tbs_dbid_t all = every_user<S>(q);
    for (uint32_t e : list) {
        if (e & DB_PROC_ROLE_BIT) {
            tbs_dbid_t *users = nullptr;
            int32_t n = 0;
            // A failed lookup ends the search at once, even if a later entry would have named the
            // user.
            if (!db__role_get_users<S>(q->h, a, e & ~DB_PROC_ROLE_BIT, &users, &n))
                return DB_APP_ROLE_LOOKUP_FAILED;
            bool found = false;
            for (int32_t i = 0; i < n && !found; ++i) found = users[i] == u || users[i] == all;
            // Released before the result is acted on, so the early return does not leak the user
            // list.
            db__role_free_users<S>(users);
            if (found) return 0;
        } else if (e == u || e == all) {
            return 0;
        }
    }
    return DB_APP_PERFORMER_REFUSED;
}

// Kind 0 admits everyone, kind 1 only the listed performers, kind 2 everyone except them.
template <class S>
int32_t db__process_check_performer_filter(request *q, int32_t kind, uint64_t list_id, tbs_dbid_t u,
                               tbs_dbid_t a) {
    if (kind == 0) return 0;
    if (kind != 1 && kind != 2) return DB_APP_BAD_PERFORMER_KIND;
    std::vector<uint32_t> list;
    db__process_read_performers<S>(q->h, list_id, &list);
    int32_t r = db__process_check_performer<S>(q, list, u, a);
    // The exclusion list swaps match and refusal. A failed role lookup is kept as it is: inverting
    // it would admit a user whose membership is unknown.
    if (kind == 2 && r != DB_APP_ROLE_LOOKUP_FAILED) r = r == 0 ? DB_APP_PERFORMER_REFUSED : 0;
    return r;
}

// A decoded rule, freed with its holder.
template <class S>
struct decoded_rule {
    vob_procdef_rule_t rule{};
    ~decoded_rule() { db__proc_xdr_free_rule<S>(&rule); }
};

// A copy of one selector key entry with its record address, so the scan can finish before anything
// moves the database position.
struct selector_hit {
    db_address selector;  // the selector record
    uint32_t operation;
    int32_t position;
    uint32_t value;
    int32_t mode;
    tbs_dbid_t state;
};

// The selector key's entries from (hash, op) on while keep() holds.
template <class S, class Keep>
std::vector<selector_hit> selector_scan(db_handle_t *h, uint32_t hash, uint32_t op, Keep keep) {
    struct sel_key {
        uint32_t hash, operation;
        int32_t position;
        uint32_t value;
        int32_t mode;
        tbs_dbid_t state;
    };
    static_assert(sizeof(sel_key) == 24);
    std::vector<selector_hit> out;
    // The lowest value in each later field puts the start before the first entry of (hash, op).
    // The value and state fields are unsigned, so their lowest is 0.
    sel_key at{hash, op, INT32_MIN, 0, INT32_MIN, 0};
    db__key_place_before(h, S::PROC_SELECTOR_F::by_operation, at, kSrc, __LINE__);
    sel_key k{};
    while (db__key_step(h, S::PROC_SELECTOR_F::by_operation, true, &k, kSrc, __LINE__)) {
        // Key order is hash first, then operation, so the first entry that fails ends the range.
        if (k.hash != hash || !keep(k.operation)) break;
        db_address a = 0;
        DB__CHECK(h, d_get_current_address(&a, &h->task, -1), kSrc);
        out.push_back({a, k.operation, k.position, k.value, k.mode, k.state});
    }
    return out;
}

struct match_args {
    tbs_uuid_t uuid;
    uint32_t op;
    vob_mtype_t mtype;
    uint32_t class_bits;
    tbs_dbid_t user, state, activity;
    int32_t all_rules;
};

// The rule's status after its selectors passed: 0 applies, -1 no entry.
template <class S>
int32_t evaluate_selected(request *q, const match_args &m, const rule_t<S> &r, bool special_check) {
    int32_t st = db__process_check_state<S>(q, r, m.state);
    if (st == DB_APP_STATE_NOT_LISTED) return -1;
    if (st != 0) return st;
    decoded_rule<S> d;
    db__proc_xdr_decode_rule<S>(q->h, r.encoded, &d.rule);
    if (special_check && !guide_check(d.rule, m.op)) return -1;
    // Repeats the selector test on the decoded rule, since so far only a key entry matched.
    if (db__process_check_item_sels(d.rule, m.op, m.mtype, m.class_bits) != 0) return -1;
    st = eval_condition<S>(q, d.rule, m.activity);
    if (st == DB_APP_CONDITION_FALSE) return -1;
    if (st != 0) return st;
    st = db__process_check_performer_filter<S>(q, r.performer_kind, r.performers, m.user, m.activity);
    return st == DB_APP_PERFORMER_REFUSED ? DB_APP_NOT_PERFORMER : st;
}

// Goes from a selector record to the rule that owns it, and leaves that rule as the current
// record.
template <class S>
rule_t<S> rule_of_selector(db_handle_t *h, db_address selector) {
    DB__CHECK(h, d_set_current_address(&selector, &h->task, -1), kSrc);
    DB__CHECK(h, d_find_owner(S::SET_RULE_SELECTORS, &h->task, -1), kSrc);
    rule_t<S> r{};
    DB__CHECK(h, d_read_record(&r, &h->task, -1), kSrc);
    return r;
}

// Appends the rules of one activity, sorted by position for an ordinary operation. The selector
// key narrows the candidates, so rules without a fitting selector are not decoded.
template <class S>
void match_selective(request *q, const match_args &m, db_process_app_rule_t **res, int32_t *count) {
    db_handle_t *h = q->h;
    const uint32_t hash = tbs_uuid_to_hash32(&m.uuid);
    const int32_t first = *count;
    auto ours = [&](const rule_t<S> &r) {
        // The key holds only a 32-bit hash, which two definitions can share, so the full uuid
        // settles whether the rule belongs here.
        return std::memcmp(r.uuid, &m.uuid, sizeof m.uuid) == 0;
    };
    // Scan 1: the operation's own selectors (a special operation: every
    // selector from it on).
    std::vector<selector_hit> hits = selector_scan<S>(h, hash, m.op, [&](uint32_t sop) {
        return is_special(m.op) || sop == m.op;
    });
    int32_t last = -1;
    for (const selector_hit &s : hits) {
        // Several selectors of one rule are adjacent within an operation. Once one has led to an
        // evaluation the rest are skipped, since evaluation looks at the rule as a whole.
        if (s.position == last) continue;
        if (!selector_matches(s.mode, s.value, m.mtype, m.class_bits)) continue;
        rule_t<S> r = rule_of_selector<S>(h, s.selector);
        if (!ours(r)) continue;
        // Set only after the uuid check; otherwise a rule of another definition with the same hash
        // and position would hide ours.
        last = r.position;
        int32_t st = evaluate_selected<S>(q, m, r, true);
        if (st < 0) continue;
        array_insert(res, count, *count, db_process_app_rule_t{m.activity, m.uuid, r.position,
                                                               db_process_app_status_t(st)});
    }
    if (is_special(m.op)) return;
    // Scan 2: selectors of any operation, in rule-position order among the
    // entries of this call.
    hits = selector_scan<S>(h, hash, kAnyOperation, [](uint32_t sop) { return sop == kAnyOperation; });
    last = -1;
    for (const selector_hit &s : hits) {
        if (s.position == last) continue;
        if (!selector_matches(s.mode, s.value, m.mtype, m.class_bits)) continue;
        // State 0 in the key sets no limit. Another state that differs from the activity's rules
        // the entry out before its rule is read.
        if (s.state != 0 && s.state != m.state) continue;
        rule_t<S> r = rule_of_selector<S>(h, s.selector);
        if (!ours(r)) continue;
        last = r.position;
        // Starts at this call's first entry, so results of earlier activities stay put. If scan 1
        // gave rules 0 and 4, rule 2 goes between them; rule 4 met again finds itself just before
        // the insertion point and is skipped.
        int32_t at = first;
        while (at < *count && (*res)[at].rule <= r.position) ++at;
        if (at > first && (*res)[at - 1].rule == r.position) continue;
        int32_t st = evaluate_selected<S>(q, m, r, false);
        if (st < 0) continue;
        array_insert(res, count, at, db_process_app_rule_t{m.activity, m.uuid, r.position,
                                                           db_process_app_status_t(st)});
    }
}

// Reports a status for each rule of the matching sort, guide or ordinary, including rules that do
// not apply. The tests run selectors, condition, state, performers, and the first failure is the
// status shown.
template <class S>
void match_all(request *q, const match_args &m, db_process_app_rule_t **res, int32_t *count) {
    db_handle_t *h = q->h;
    typename S::PROCDEF_t def{};
    // A missing definition becomes one entry at position 0, so the caller can tell it from a
    // definition without fitting rules.
    if (db__process_find_procdef<S>(h, &m.uuid, &def) == 2) {
        array_insert(res, count, *count,
                     db_process_app_rule_t{m.activity, m.uuid, 0, DB_APP_NO_DEFINITION});
        return;
    }
    // The lookup above left the definition current; its address must be taken before the key scan
    // moves on.
    db_address procdef = 0;
    DB__CHECK(h, d_get_current_address(&procdef, &h->task, -1), kSrc);
    using rule_key = db__proc_rule_key_t;
    // Records are collected before evaluation because conditions and performer lists read the
    // database themselves, which would disturb the key walk.
    std::vector<rule_t<S>> rules;
    db__key_place_before(h, S::PROC_RULE_F::by_procdef, rule_key{db__proc_addr_t(procdef), INT32_MIN}, kSrc, __LINE__);
    rule_key k{};
    while (db__key_step(h, S::PROC_RULE_F::by_procdef, true, &k, kSrc, __LINE__) && k.procdef == procdef) {
        if (k.position < 0) continue;
        rule_t<S> r{};
        DB__CHECK(h, d_read_record(&r, &h->task, -1), kSrc);
        rules.push_back(r);
    }
    for (const rule_t<S> &r : rules) {
        decoded_rule<S> d;
        db__proc_xdr_decode_rule<S>(h, r.encoded, &d.rule);
        if (!guide_check(d.rule, m.op)) continue;
        int32_t st = db__process_check_item_sels(d.rule, m.op, m.mtype, m.class_bits);
        if (st == 0) st = eval_condition<S>(q, d.rule, m.activity);
        if (st == 0) st = db__process_check_state<S>(q, r, m.state);
        if (st == 0) {
            st = db__process_check_performer_filter<S>(q, r.performer_kind, r.performers, m.user, m.activity);
            if (st == DB_APP_PERFORMER_REFUSED) st = DB_APP_NOT_PERFORMER;
        }
        array_insert(res, count, *count,
                     db_process_app_rule_t{m.activity, m.uuid, r.position, db_process_app_status_t(st)});
    }
}

template <class S>
void db__process_match_app_rules(request *q, const match_args &m, db_process_app_rule_t **res, int32_t *count) {
    if (m.all_rules) match_all<S>(q, m, res, count);
    else match_selective<S>(q, m, res, count);
}

// The definition uuid, parent and state of an activity.
template <class S>
void activity_info(db_handle_t *h, tbs_dbid_t a, uint32_t mask, tbs_uuid_t *uuid, tbs_dbid_t *parent,
                   tbs_dbid_t *state) {
    vob_activity_info_t info{};
    db__activity_get_info<S>(h, a, mask, &info, nullptr, nullptr);
    *uuid = info.uuid;
    if (parent) *parent = info.dbid1;
    if (state) *state = info.dbid4;
    db__activity_free_info<S>(&info);
}

}  // namespace

// Tests one decoded rule's condition on its own, without selectors, state or performers. Returns 0
// when it holds, otherwise a status.
template <class S>
int32_t db__process_eval_condition(db_handle_t *h, const vob_procdef_rule_t *rule, tbs_dbid_t a,
                                   int32_t n_items, const db_process_item_t *items, int32_t n_orig,
                                   const tbs_dbid_t *orig, const vob_procdef_orig_act_flags_t *flags) {
    request q{h};
    q.items = items;
    q.n_items = n_items;
    q.orig = orig;
    q.flags = flags;
    q.n_orig = n_orig;
    return eval_condition<S>(&q, *rule, a);
}
DB__INSTANTIATE(db__process_eval_condition);

// For each given activity, lists the matching rules of it and its ancestors, nearest first. The
// given activities also serve as the originating activities of relation terms. On a normal return
// the caller owns the array.
template <class S>
void db__process_find_app_rules(db_handle_t *h, int32_t n, const tbs_dbid_t *activities,
                                const vob_procdef_orig_act_flags_t *flags, uint32_t op,
                                vob_mtype_t mtype, uint32_t class_bits, int32_t n_items,
                                const db_process_item_t *items, tbs_dbid_t user, int32_t all_rules,
                                int32_t *count, db_process_app_rule_t **rules) {
    *count = 0;
    *rules = array_new<db_process_app_rule_t>(h, kRuleRoom);
    array_out<db_process_app_rule_t> out{rules, count, db__process_free_app_rules<S>};
    request q{h};
    q.items = items;
    q.n_items = n_items > 0 ? n_items : 0;
    q.orig = activities;
    q.flags = flags;
    q.n_orig = n > 0 ? n : 0;
    // Shared by all starting activities, so a common ancestor is evaluated once. With A and B both
    // under root P, the entries are those of A, those of P, a chain end, those of B, then
    // DB_APP_VISITED for P.
    hash_table_t *seen = hash_int_create(80, 0);
    if (!seen) db__err_fatal(kSrc, __LINE__);
    struct guard {
        hash_table_t **t;
        ~guard() { hash_delete_ht(t); }
    } g{&seen};
    auto visit = [&](tbs_dbid_t a) {
        long *k = nullptr;
        void *d = nullptr;
        // A result of 1 is taken as already present; otherwise the call has just recorded the
        // activity.
        return hash_int_enter(seen, long(a), &k, &d) == 1;
    };
    for (int32_t i = 0; i < q.n_orig; ++i) {
        tbs_dbid_t a = activities[i];
        if (visit(a)) {
            array_insert(rules, count, *count, db_process_app_rule_t{a, TBS_UUID_NULL, 0, DB_APP_VISITED});
            continue;
        }
        for (;;) {
            match_args m{};
            tbs_dbid_t parent = 0;
            activity_info<S>(h, a, DB_ACT_UUID | DB_ACT_PARENT | DB_ACT_STATE, &m.uuid, &parent, &m.state);
            m.op = op;
            m.mtype = mtype;
            m.class_bits = class_bits;
            m.user = user;
            m.activity = a;
            m.all_rules = all_rules;
            const int32_t before = *count;
            db__process_match_app_rules<S>(&q, m, rules, count);
            // Each activity walked thus has at least one entry, even when no rule fits.
            if (*count == before)
                array_insert(rules, count, *count, db_process_app_rule_t{a, m.uuid, 0, DB_APP_NO_ENTRY});
            if (parent == 0) {
                array_insert(rules, count, *count, db_process_app_rule_t{0, TBS_UUID_NULL, 0, DB_APP_CHAIN_END});
                break;
            }
            // Also ends the walk if a parent chain comes back on itself.
            if (visit(parent)) {
                array_insert(rules, count, *count,
                             db_process_app_rule_t{parent, TBS_UUID_NULL, 0, DB_APP_VISITED});
                break;
            }
            a = parent;
        }
    }
    out.keep = true;
}
DB__INSTANTIATE(db__process_find_app_rules);

template <class S>
void db__process_find_app_guide_rules(db_handle_t *h, tbs_dbid_t activity, tbs_dbid_t user,
                                      tbs_dbid_t state, int32_t all_rules, int32_t *count,
                                      db_process_app_rule_t **rules) {
    *count = 0;
    *rules = array_new<db_process_app_rule_t>(h, kRuleRoom);
    array_out<db_process_app_rule_t> out{rules, count, db__process_free_app_rules<S>};
    request q{h};
    // mtype and class bits stay 0, so a guide rule's selector passes only with mask bit 0 or an
    // mtype value of 0.
    match_args m{};
    // Only the uuid is read: the state comes from the caller, and parents are not walked.
    activity_info<S>(h, activity, DB_ACT_UUID, &m.uuid, nullptr, nullptr);
    m.op = DB_PROC_SPECIAL_OP;
    m.user = user;
    m.state = state;
    m.activity = activity;
    m.all_rules = all_rules;
    db__process_match_app_rules<S>(&q, m, rules, count);
    out.keep = true;
}
DB__INSTANTIATE(db__process_find_app_guide_rules);

// Lists the actions of the applying rules, in the order of the rule entries and then by action
// position. Each action has a performer filter of its own, so user is tested again here.
template <class S>
void db__process_find_app_actions(db_handle_t *h, int32_t n, const db_process_app_rule_t *rules,
                                  tbs_dbid_t user, int32_t include_refused, int32_t *count,
                                  db_process_app_action_t **actions) {
    *count = 0;
    *actions = array_new<db_process_app_action_t>(h, kActionRoom);
    array_out<db_process_app_action_t> guard{actions, count, db__process_free_app_actions<S>};
    request q{h};
    using action_key = db__proc_action_key_t;
    for (int32_t i = 0; i < n; ++i) {
        const db_process_app_rule_t &e = rules[i];
        // Also passes over marker entries such as chain end and visited, so the output of a rule
        // search can be handed in whole.
        if (e.status != DB_APP_APPLIES) continue;
        typename S::PROCDEF_t def{};
        // An entry whose definition is no longer found contributes no actions and is not an error.
        if (db__process_find_procdef<S>(h, &e.uuid, &def) == 2) continue;
        db_address procdef = 0;
        DB__CHECK(h, d_get_current_address(&procdef, &h->task, -1), kSrc);
        std::vector<typename S::PROCESS_t> recs;
        db__key_place_before(h, S::PROCESS_F::by_rule, action_key{db__proc_addr_t(procdef), e.rule, INT32_MIN},
                             kSrc, __LINE__);
        action_key k{};
        while (db__key_step(h, S::PROCESS_F::by_rule, true, &k, kSrc, __LINE__) &&
               k.procdef == procdef && k.rule == e.rule) {
            if (k.position < 0) continue;
            typename S::PROCESS_t r{};
            DB__CHECK(h, d_read_record(&r, &h->task, -1), kSrc);
            recs.push_back(r);
        }
        for (const auto &r : recs) {
            int32_t st = db__process_check_performer_filter<S>(&q, r.performer_kind, r.performers, user, e.activity);
            // With include_refused the action is kept and carries the refusal as its status. Other
            // failures, such as a failed role lookup, are listed either way.
            if (st == DB_APP_PERFORMER_REFUSED && !include_refused) continue;
            db_process_app_action_t out{e.activity, e.uuid, e.rule, r.position, {}, db_process_app_status_t(st)};
            db__proc_xdr_decode_action<S>(h, r.encoded, &out.decoded);
            // The array takes over the memory held by out.decoded; db__process_free_app_actions
            // releases it.
            array_insert(actions, count, *count, out);
        }
    }
    guard.keep = true;
}
DB__INSTANTIATE(db__process_find_app_actions);

template <class S>
void db__process_free_app_rules(int32_t, db_process_app_rule_t *rules) {
    array_free(rules);
}
DB__INSTANTIATE(db__process_free_app_rules);

template <class S>
void db__process_free_app_guide_rules(int32_t, db_process_app_rule_t *rules) {
    array_free(rules);
}
DB__INSTANTIATE(db__process_free_app_guide_rules);

// Frees each entry's decoded action before the array itself. count must be the number returned
// with the array: a smaller one leaks the remaining actions.
template <class S>
void db__process_free_app_actions(int32_t count, db_process_app_action_t *actions) {
    if (!actions) return;
    for (int32_t i = 0; i < count; ++i) db__proc_xdr_free_action<S>(&actions[i].decoded);
    array_free(actions);
}
DB__INSTANTIATE(db__process_free_app_actions);
