/*
 * Stores, reads, counts and deletes process definitions and the variables attached to objects, as
 * records and keys of the database engine. A definition is split up: the encoded body keeps the
 * object sets, while libraries, rules, selectors and actions get records of their own, tied to it
 * by set membership or by its database address. Reading joins these pieces again, and deleting
 * takes them apart and gives back the references that storing took. The engine's current record is
 * state shared by nearly all of this code: a find leaves its record current, the next read, write
 * or delete acts on it, and helpers that move it are bracketed by saving and restoring an address.
 * Failures unwind, so half-built results are held by small guards until they are complete.
 */
#include "lib/db/cm/db__proc.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_set>

#include "lib/db/cm/db__activity.h"
#include "lib/db/cm/db__entry_list.h"
#include "lib/db/core/db__key_resume.h"
#include "lib/db/core/db__misc.h"
#include "lib/db/core/db__obj.h"
#include "lib/db/cm/db__proc_xdr.h"
#include "lib/db/cm/db__role.h"
#include "lib/db/cm/db__state.h"
#include "lib/db/core/db__str.h"
#include "lib/db/core/db__vob.h"
#include "lib/db/engine/dbe_key.h"
#include "lib/db/engine/dbe_record.h"
#include "lib/db/engine/dbe_set.h"
#include "lib/db/engine/dbe_status.h"
#include "lib/ks/stg.h"
#include "lib/ks/xdr.h"

namespace {

constexpr const char *kSrc = DB__SRC_PROC;
// The two object types a performer may have; db__process_store_performers refuses others.
constexpr vob_mtype_t kRole = 31, kUser = 32;

template <class S>
using procdef_t = typename S::PROCDEF_t;
template <class S>
using rule_t = typename S::PROC_RULE_t;
template <class S>
using action_t = typename S::PROCESS_t;
template <class S>
using var_t = typename S::PROC_VAR_t;

// Key values: (uuid hash, string id); (procdef address, rule position);
// (address, rule position, action position); (object, name id).
// Schema 53 has no gap: the string id is the next word.
struct procdef_key {
    uint32_t hash;
#if !ORVO_DB_SCHEMA53
    // Spells out the four bytes that would otherwise be padding before the 8-byte string id. Keys
    // are built with initializers that zero it, so a lookup never compares stray bytes.
    uint32_t gap;
#endif
    db__str_id_t encoded;
};
using rule_key = db__proc_rule_key_t;
using action_key = db__proc_action_key_t;
// The object leads, so the variables of one object lie next to each other in the key and can be
// walked or deleted as a run. It also serves as the cursor state of db__process_next_vars.
struct var_key {
    tbs_dbid_t object;
#if !ORVO_DB_SCHEMA53
    uint32_t gap;
#endif
    db__str_id_t name;
};
#if ORVO_DB_SCHEMA53
static_assert(sizeof(procdef_key) == 8 && sizeof(action_key) == 12 && sizeof(var_key) == 8);
#else
// Proves that the structs have no hidden padding: 4 + 4 + 8 bytes for the hash, gap and id, and
// four words for an action key.
static_assert(sizeof(procdef_key) == 16 && sizeof(action_key) == 16 && sizeof(var_key) == 16);
#endif

// The order the project-VOB uuid fields are tried in, as indexes from field
// 23002.
constexpr int kPvobOrder[8] = {0, 4, 3, 2, 7, 5, 1, 6};

// Taken before work that moves the current record, such as storing strings or walking a set;
// make_current goes back to it.
db_address current_address(db_handle_t *h) {
    db_address a = 0;
    DB__CHECK(h, d_get_current_address(&a, &h->task, -1), kSrc);
    return a;
}

void make_current(db_handle_t *h, db_address a) {
    DB__CHECK(h, d_set_current_address(&a, &h->task, -1), kSrc);
}

// The memory is zeroed, which the callers rely on: an array whose filling stops half way can be
// freed entry by entry, because the unfilled entries hold null pointers and zero counts. A count
// of 0 gives null and is no failure.
template <class T>
T *calloc_or_refuse(db_handle_t *h, size_t n) {
    if (n == 0) return nullptr;
    auto *p = static_cast<T *>(std::calloc(n, sizeof(T)));
    if (!p) db__err_internal(h, kSrc, __LINE__);
    return p;
}

// For object ids that must already be in this database: one without a dbid is refused rather than
// stored as 0.
template <class S>
tbs_dbid_t known_dbid(db_handle_t *h, const tbs_oid_t &oid) {
    tbs_dbid_t d = db__obj_oid_to_dbid<S>(h, &oid);
    if (d == 0) db__err_internal(h, kSrc, __LINE__);
    return d;
}

// ---- storing ----

template <class S>
void db__process_register_pvob_procdef(db_handle_t *h, const tbs_uuid_t *uuid) {
    // Leaves the instance record current, which the read below and the later write both act on.
    db__vob_find_pvob_instance<S>(h);
    typename S::PVOB_INSTANCE_t r{};
    DB__CHECK(h, d_read_record(&r, &h->task, -1), kSrc);
    // Treats the tail of the record, from uuid_activity on, as an array of eight uuids; the
    // assertion below holds the record to exactly that layout.
    uint8_t(*fields)[16] = reinterpret_cast<uint8_t(*)[16]>(r.uuid_activity);
    static_assert(sizeof r - offsetof(typename S::PVOB_INSTANCE_t, uuid_activity) == 8 * 16);
    // The first field that is still null takes the uuid. With fields 0 and 4 in use, for instance,
    // field 3 is next. When none of the eight is null, the record stays as it is.
    for (int i : kPvobOrder) {
        if (std::memcmp(fields[i], &TBS_UUID_NULL, 16) != 0) continue;
        std::memcpy(fields[i], uuid, 16);
        DB__CHECK(h, d_write_record(&r, &h->task, -1), kSrc);
        return;
    }
}

// The state list of a rule: kind, count and bytes into the record.
template <class S>
tbs_dbid_t db__process_store_state_list(db_handle_t *h, const vob_procdef_rule_t &rule, rule_t<S> *r) {
    const vob_procdef_oid_list_t &list = rule.match.scope;
    r->state_kind = list.kind;
    // The limit keeps the byte length, four per state, within an int32_t.
    DB__REQUIRE(h, list.n_oids <= uint32_t(INT32_MAX / 4) && (list.n_oids == 0 || list.oids), kSrc);
    r->state_count = int32_t(list.n_oids);
    if (list.n_oids == 0) return 0;
    std::string bytes(size_t(list.n_oids) * 4, '\0');
    tbs_dbid_t first = 0;
    for (uint32_t i = 0; i < list.n_oids; ++i) {
        tbs_dbid_t d = known_dbid<S>(h, list.oids[i]);
        if (i == 0) first = d;
        std::memcpy(bytes.data() + size_t(i) * 4, &d, 4);
    }
    // The bytes are shared between the fixed head in the record and an overflow string, whose id
    // is kept so that the rule's deletion can remove it. db__process_read_states joins the two
    // again.
    r->states_ovf = db__str_store_ovf_str<S>(h, bytes.data(), int32_t(bytes.size()), r->states_head,
                                             DB_PROC_STATES_INLINE);
    // The selectors of the rule carry this value as their state. A list of the one dbid 7 gives 7;
    // the list 7, 9 gives 0, and so does an empty one, so readers of several states must use the
    // rule's own list.
    return list.n_oids == 1 ? first : 0;
}

// A performer list: each principal gains a reference; the unshared string.
template <class S>
db__str_id_t db__process_store_performers(db_handle_t *h, const vob_procdef_oid_list_t &list) {
    DB__REQUIRE(h, list.n_oids <= uint32_t(INT32_MAX / 4) && (list.n_oids == 0 || list.oids), kSrc);
    if (list.n_oids == 0) return 0;
    std::string bytes(size_t(list.n_oids) * 4, '\0');
    // A principal listed twice gains two references and is stored twice, so
    // db__process_delete_performers later drops the same number.
    for (uint32_t i = 0; i < list.n_oids; ++i) {
        tbs_dbid_t d = known_dbid<S>(h, list.oids[i]);
        vob_mtype_t m = db__obj_get_obj_mtype<S>(h, d);
        // The entry is the dbid, with DB_PROC_ROLE_BIT added for a role. The bit is what tells
        // deletion whether to drop a role or a user reference, without looking the object's type
        // up again.
        uint32_t entry = d;
        if (m == kRole) {
            db__role_add_ref<S>(h, d);
            entry |= DB_PROC_ROLE_BIT;
        } else if (m == kUser) {
            db__user_add_ref<S>(h, d);
        } else {
            db__err_internal(h, kSrc, __LINE__);
        }
        std::memcpy(bytes.data() + size_t(i) * 4, &entry, 4);
    }
    return db__entry_list_store<S>(h, bytes, kSrc, __LINE__);
}

// Writes one record per action, keyed by definition address, rule position and action position.
// The positions run from 0 without gaps, which walk_positions insists on when they are read back.
template <class S>
void db__process_store_actions(db_handle_t *h, db_address procdef, int32_t p, const vob_procdef_rule_t &rule) {
    DB__REQUIRE(h, rule.n_actions <= uint32_t(INT32_MAX) && (rule.n_actions == 0 || rule.actions), kSrc);
    for (uint32_t a = 0; a < rule.n_actions; ++a) {
        vob_procdef_action_t action = rule.actions[a];
        action_t<S> r{};
        r.procdef = procdef;
        r.encoded = db__proc_xdr_encode_action<S>(h, &action);
        // The performers are kept twice: inside the encoded action, from which reading rebuilds
        // it, and as this list of dbids, which carries the references.
        r.performers = db__process_store_performers<S>(h, action.oids);
        r.rule_position = p;
        r.position = int32_t(a);
        r.kind_word = uint32_t(action.kind);
        r.performer_kind = action.oids.kind;
        DB__CHECK(h, d_create_record(S::PROC_ACTION, &r, &h->task, -1), kSrc);
    }
}

template <class S>
void db__process_store_rules(db_handle_t *h, db_address procdef, const tbs_uuid_t *uuid, uint32_t hash,
                 const vob_procdef_rec_t *def) {
    DB__REQUIRE(h, def->n_rules <= uint32_t(INT32_MAX) && (def->n_rules == 0 || def->rules), kSrc);
    for (uint32_t p = 0; p < def->n_rules; ++p) {
        const vob_procdef_rule_t &rule = def->rules[p];
        // A shallow copy without the actions is what gets encoded. They have records of their own,
        // and the caller's definition stays unchanged.
        vob_procdef_rule_t copy = rule;
        copy.n_actions = 0;
        copy.actions = nullptr;
        rule_t<S> r{};
        r.procdef = procdef;
        std::memcpy(r.uuid, uuid, 16);
        r.encoded = db__proc_xdr_encode_rule<S>(h, &copy);
        r.position = int32_t(p);
        // Must run before the record is created, since it fills the state fields of r as well as
        // returning the single state.
        const tbs_dbid_t single = db__process_store_state_list<S>(h, rule, &r);
        r.performer_kind = rule.named.list.kind;
        r.performers = db__process_store_performers<S>(h, rule.named.list);
        DB__CHECK(h, d_create_record(S::PROC_RULE, &r, &h->task, -1), kSrc);
        // The rule just created is the current record; making it the owner here is what ties the
        // selectors connected below to this rule.
        DB__CHECK(h, d_current_to_owner(S::SET_RULE_SELECTORS, &h->task, -1), kSrc);
        const vob_procdef_selection_t &sel = rule.match.selection;
        DB__REQUIRE(h, sel.n_item_sels == 0 || sel.item_sels, kSrc);
        for (uint32_t i = 0; i < sel.n_item_sels; ++i) {
            const vob_procdef_item_sel_t &is = sel.item_sels[i];
            typename S::PROC_SELECTOR_t s{};
            // The selector repeats the definition's uuid hash, the rule position and the single
            // state, so it can be matched on its own fields without first reading its rule.
            s.uuid_hash = hash;
            s.rule_position = int32_t(p);
            s.state = single;
            s.kind_word = rule.match.word;
            s.operation = uint32_t(is.kind);
            s.value = is.u.number;
            s.mode = is.flag;
            DB__CHECK(h, d_create_record(S::PROC_SELECTOR, &s, &h->task, -1), kSrc);
            // Connects the selector just created, which is the current member, to the rule made
            // owner above.
            DB__CHECK(h, d_connect_member(S::SET_RULE_SELECTORS, &h->task, -1), kSrc);
        }
        db__process_store_actions<S>(h, procdef, int32_t(p), rule);
    }
}

// ---- reading ----

// The records of key (from its first entry at or after from) while same()
// holds, with the positions they must carry: 0, 1, 2, ...  A gap or a
// position out of order is damaged stored data.
template <class S, class Rec, class K, class Same, class Pos>
std::vector<Rec> walk_positions(db_handle_t *h, int32_t key, const K &from, Same same, Pos pos) {
    std::vector<Rec> out;
    db__key_place_before(h, key, from, kSrc, __LINE__);
    K k{};
    while (db__key_step(h, key, true, &k, kSrc, __LINE__) && same(k)) {
        // With stored positions 0, 1, 3 the third step expects 2 and is refused. Callers can
        // therefore use the index in the result as the position.
        DB__REQUIRE(h, pos(k) == int32_t(out.size()), kSrc);
        Rec r{};
        DB__CHECK(h, d_read_record(&r, &h->task, -1), kSrc);
        out.push_back(r);
    }
    return out;
}

// INT32_MIN sorts before position 0, so the walk begins at the definition's first rule. A negative
// stored position would be met first and refused, as it is not 0.
template <class S>
std::vector<rule_t<S>> stored_rules(db_handle_t *h, db_address procdef) {
    return walk_positions<S, rule_t<S>>(
        h, S::PROC_RULE_F::by_procdef, rule_key{db__proc_addr_t(procdef), INT32_MIN},
        [&](const rule_key &k) { return k.procdef == procdef; },
        [](const rule_key &k) { return k.position; });
}

// Like stored_rules, but bounded by both the definition and one rule, so the walk stops where the
// next rule's actions begin.
template <class S>
std::vector<action_t<S>> db__process_read_actions(db_handle_t *h, db_address procdef, int32_t rule) {
    return walk_positions<S, action_t<S>>(
        h, S::PROCESS_F::by_rule, action_key{db__proc_addr_t(procdef), rule, INT32_MIN},
        [&](const action_key &k) { return k.procdef == procdef && k.rule == rule; },
        [](const action_key &k) { return k.position; });
}

// Copes with rules that were only partly read, and with null. The actions are freed and cleared
// first, so that db__proc_xdr_free_rule finds no list left to free a second time.
template <class S>
void free_rules(vob_procdef_rule_t *rules, uint32_t n) {
    for (uint32_t p = 0; rules && p < n; ++p) {
        vob_procdef_rule_t &rule = rules[p];
        for (uint32_t a = 0; rule.actions && a < rule.n_actions; ++a)
            db__proc_xdr_free_action<S>(&rule.actions[a]);
        std::free(rule.actions);
        rule.actions = nullptr;
        rule.n_actions = 0;
        db__proc_xdr_free_rule<S>(&rule);
    }
    std::free(rules);
}

template <class S>
void db__process_read_rules(db_handle_t *h, db_address procdef, vob_procdef_rec_t *def) {
    std::vector<rule_t<S>> recs = stored_rules<S>(h, procdef);
    // Leaves the rules of def null with a count of 0, as the caller prepared them.
    if (recs.empty()) return;
    def->rules = calloc_or_refuse<vob_procdef_rule_t>(h, recs.size());
    // Array and count are set before anything is decoded. If a decode below fails, the guard in
    // db__process_get_procdef then finds the whole array and frees what was filled.
    def->n_rules = uint32_t(recs.size());
    for (size_t p = 0; p < recs.size(); ++p) {
        vob_procdef_rule_t &rule = def->rules[p];
        db__proc_xdr_decode_rule<S>(h, recs[p].encoded, &rule);
        // A stored rule carries no actions; any decoded list is dropped.
        for (uint32_t a = 0; rule.actions && a < rule.n_actions; ++a)
            db__proc_xdr_free_action<S>(&rule.actions[a]);
        std::free(rule.actions);
        rule.actions = nullptr;
        rule.n_actions = 0;
        // The index p is also the stored rule position, because stored_rules refused anything but
        // 0, 1, 2 and so on.
        std::vector<action_t<S>> acts = db__process_read_actions<S>(h, procdef, int32_t(p));
        if (acts.empty()) continue;
        rule.actions = calloc_or_refuse<vob_procdef_action_t>(h, acts.size());
        // Set before the decoding for the same reason as the rule count: a failure part way must
        // leave a list that can be freed.
        rule.n_actions = uint32_t(acts.size());
        for (size_t a = 0; a < acts.size(); ++a)
            db__proc_xdr_decode_action<S>(h, acts[a].encoded, &rule.actions[a]);
    }
}

// The library records of the current owner of set 20019, in set order.
template <class S>
std::vector<typename S::PROCDEF_2_t> stored_libraries(db_handle_t *h, db_address procdef) {
    // The owner of the set is taken from the current record, so the definition has to be made
    // current first.
    make_current(h, procdef);
    DB__CHECK(h, d_current_to_owner(S::SET_PROCDEF_LIBRARIES, &h->task, -1), kSrc);
    int32_t n = 0;
    DB__CHECK(h, d_member_count(S::SET_PROCDEF_LIBRARIES, &n, &h->task, -1), kSrc);
    std::vector<typename S::PROCDEF_2_t> out;
    int32_t st = d_first_member(S::SET_PROCDEF_LIBRARIES, &h->task, -1);
    while (st == DBE_OK) {
        typename S::PROCDEF_2_t r{};
        DB__CHECK(h, d_read_record(&r, &h->task, -1), kSrc);
        out.push_back(r);
        // Bounds the walk by the set's own count, so a damaged chain that never ends is refused.
        // With a count of 2, a third member fails here; a negative count refuses the first.
        DB__REQUIRE(h, out.size() <= size_t(n < 0 ? 0 : n), kSrc);
        st = d_next_member(S::SET_PROCDEF_LIBRARIES, &h->task, -1);
    }
    if (st != DBE_END_OF_SET) DB__CHECK(h, st, kSrc);
    // Catches the opposite case, a chain that ends before the counted number of members, and a
    // negative count on an empty chain.
    DB__REQUIRE(h, out.size() == size_t(n), kSrc);
    return out;
}

// ---- deleting ----

template <class S>
void db__process_delete_performers(db_handle_t *h, db__str_id_t id) {
    // The list is read before anything is dropped, because its string is deleted at the end. This
    // undoes the references taken by db__process_store_performers, one for each entry.
    std::vector<uint32_t> entries;
    db__process_read_performers<S>(h, id, &entries);
    for (uint32_t e : entries) {
        // The role bit is masked off to get back the plain dbid.
        if (e & DB_PROC_ROLE_BIT) db__role_drop_ref<S>(h, e & ~DB_PROC_ROLE_BIT);
        else db__user_drop_ref<S>(h, e);
    }
    db__str_delete_str<S>(h, id);
}

// Repeats take on the first entry of key at or after from while same()
// holds; take deletes it.
template <class K, class Same, class Take>
void delete_each(db_handle_t *h, int32_t key, const K &from, Same same, Take take) {
    // The position is looked up afresh on each pass, since take deletes the entry and also moves
    // the current record by its other deletes. The loop ends because the entries run out, so a
    // take that left its entry in place would repeat for ever.
    for (;;) {
        db__key_place_before(h, key, from, kSrc, __LINE__);
        K k{};
        if (!db__key_step(h, key, true, &k, kSrc, __LINE__) || !same(k)) return;
        take();
    }
}

template <class S>
void db__process_delete_rules(db_handle_t *h, db_address procdef) {
    delete_each(h, S::PROC_RULE_F::by_procdef, rule_key{db__proc_addr_t(procdef), INT32_MIN},
                [&](const rule_key &k) { return k.procdef == procdef; }, [&] {
                    rule_t<S> r{};
                    DB__CHECK(h, d_read_record(&r, &h->task, -1), kSrc);
                    // Deleting the selectors moves the current record, so the rule's address is
                    // kept to come back to it.
                    const db_address at = current_address(h);
                    DB__CHECK(h, d_current_to_owner(S::SET_RULE_SELECTORS, &h->task, -1), kSrc);
                    for (;;) {
                        // Asks for the first member again each time, as the previous first one has
                        // just been deleted. The set is empty before its owner goes.
                        int32_t st = d_first_member(S::SET_RULE_SELECTORS, &h->task, -1);
                        if (st == DBE_END_OF_SET) break;
                        DB__CHECK(h, st, kSrc);
                        DB__CHECK(h, d_delete_record(&h->task, -1), kSrc);
                    }
                    make_current(h, at);
                    DB__CHECK(h, d_delete_record(&h->task, -1), kSrc);
                    // The strings are deleted through the copy in r, which outlives the record.
                    // The state list took no references, so its overflow string is all there is to
                    // remove.
                    db__str_delete_str<S>(h, r.encoded);
                    db__process_delete_performers<S>(h, r.performers);
                    db__str_delete_str<S>(h, r.states_ovf);
                });
}

template <class S>
void db__process_delete_actions(db_handle_t *h, db_address procdef) {
    // Both positions start at their minimum, so this covers the actions of every rule of the
    // definition in one run. It goes by the address alone and needs no rule records, which are
    // already gone when it is called.
    delete_each(h, S::PROCESS_F::by_rule, action_key{db__proc_addr_t(procdef), INT32_MIN, INT32_MIN},
                [&](const action_key &k) { return k.procdef == procdef; }, [&] {
                    action_t<S> r{};
                    DB__CHECK(h, d_read_record(&r, &h->task, -1), kSrc);
                    DB__CHECK(h, d_delete_record(&h->task, -1), kSrc);
                    db__str_delete_str<S>(h, r.encoded);
                    db__process_delete_performers<S>(h, r.performers);
                });
}

// Expects the definition's record to be current and its contents in rec, as
// db__process_find_procdef leaves them. The object sets are known only from the encoded body, so
// that string has to last until their state references are dropped.
template <class S>
void db__process_really_delete_procdef(db_handle_t *h, const procdef_t<S> &rec) {
    // Needed twice: to return to the record after its libraries are deleted, and as the key value
    // by which its rules and actions are found.
    const db_address at = current_address(h);
    DB__CHECK(h, d_current_to_owner(S::SET_PROCDEF_LIBRARIES, &h->task, -1), kSrc);
    for (;;) {
        int32_t st = d_first_member(S::SET_PROCDEF_LIBRARIES, &h->task, -1);
        if (st == DBE_END_OF_SET) break;
        DB__CHECK(h, st, kSrc);
        typename S::PROCDEF_2_t lib{};
        DB__CHECK(h, d_read_record(&lib, &h->task, -1), kSrc);
        DB__CHECK(h, d_delete_record(&h->task, -1), kSrc);
        db__str_delete_str<S>(h, lib.name);
    }
    make_current(h, at);
    DB__CHECK(h, d_delete_record(&h->task, -1), kSrc);
    vob_procdef_rec_t *def = nullptr;
    db__proc_xdr_decode_procdef<S>(h, rec.encoded, &def);
    // Frees the decoded definition at the end and also when dropping a reference fails.
    struct guard {
        vob_procdef_rec_t **d;
        ~guard() { db__proc_xdr_free_procdef<S>(d); }
    } g{&def};
    // Gives back the state references that db__process_set_procdef added, one for each object set.
    for (uint32_t i = 0; def->obj_sets && i < def->n_obj_sets; ++i)
        db__state_drop_ref<S>(h, known_dbid<S>(h, def->obj_sets[i].oid));
    db__str_delete_str<S>(h, rec.encoded);
    // Here the address is just a value to match in the rule and action keys; the record it named
    // has already been deleted.
    db__process_delete_rules<S>(h, at);
    db__process_delete_actions<S>(h, at);
}

// ---- variables ----

// 1 with the variable's record current and in *r, else 0.
template <class S>
int32_t find_var(db_handle_t *h, tbs_dbid_t object, const char *name, var_t<S> *r) {
    // Looks the name up without storing it. A name that is in no stored string cannot belong to a
    // variable, so that ends the search early.
    db__str_id_t id = db__str_find_ascii_str<S>(h, name);
    if (id == 0) return 0;
    var_key k{.object = object, .name = id};
    int32_t st = d_lookup_key(S::PROC_VAR_F::by_name, &k, &h->task, -1);
    if (st == DBE_NOT_FOUND) return 0;
    DB__CHECK(h, st, kSrc);
    DB__CHECK(h, d_read_record(r, &h->task, -1), kSrc);
    return 1;
}

template <class S>
char *var_value(db_handle_t *h, const var_t<S> &r) {
    // Joins the inline head and the overflow string into one new string, which the caller frees
    // with db__str_free_str or through db__process_free_var.
    db__str_ovf_t v{h, r.overflow, r.value_len, r.head, DB_PROC_VAR_INLINE};
    return db__str_get_ovf_str<S>(&v);
}

}  // namespace

template <class S>
int32_t db__process_find_procdef(db_handle_t *h, const tbs_uuid_t *uuid, procdef_t<S> *rec) {
    // Returns 0 with the record current and in *rec, or 2 when there is none; callers that write
    // or delete next depend on that position. *rec may hold another definition's record after a 2.
    const uint32_t hash = tbs_uuid_to_hash32(uuid);
    procdef_key at{.hash = hash};
    int32_t st = d_lookup_key(S::PROCDEF_F::by_hash, &at, &h->task, -1);
    // The key asks for string id 0, so it normally misses and leaves the position before the first
    // entry of this hash. For hash 5 with entries (5, 40) and (5, 71), the step lands on (5, 40).
    if (st == DBE_NOT_FOUND) st = d_next_key(S::PROCDEF_F::by_hash, &h->task, -1);
    while (st == DBE_OK) {
        DB__CHECK(h, d_read_record(rec, &h->task, -1), kSrc);
        // The entries of one hash are adjacent, so the first other hash ends the search.
        if (rec->uuid_hash != hash) return 2;
        // Different uuids can share a 32-bit hash, so the whole uuid decides.
        if (tbs_uuid_eq(reinterpret_cast<const tbs_uuid_t *>(rec->uuid), uuid)) return 0;
        st = d_next_key(S::PROCDEF_F::by_hash, &h->task, -1);
    }
    if (st == DBE_NOT_FOUND || st == DBE_END_OF_SET) return 2;
    DB__CHECK(h, st, kSrc);
    return 2;
}
template int32_t db__process_find_procdef<S80>(db_handle_t *, const tbs_uuid_t *, procdef_t<S80> *);
#if !ORVO_DB_SCHEMA53
template int32_t db__process_find_procdef<S54>(db_handle_t *, const tbs_uuid_t *, procdef_t<S54> *);
#endif

template <class S>
void db__process_read_states(db_handle_t *h, const rule_t<S> &r, std::vector<tbs_dbid_t> *states) {
    states->clear();
    // Checks the stored count before it is multiplied by 4, so the byte length can neither
    // overflow nor be negative.
    DB__REQUIRE(h, r.state_count >= 0 && r.state_count <= INT32_MAX / 4, kSrc);
    const int32_t total = r.state_count * 4;
    db__str_ovf_t v{h, r.states_ovf, total, r.states_head, DB_PROC_STATES_INLINE};
    char *bytes = db__str_get_ovf_str<S>(&v);
    states->resize(size_t(r.state_count));
    if (total) std::memcpy(states->data(), bytes, size_t(total));
    db__str_free_str<S>(&bytes);
}
template void db__process_read_states<S80>(db_handle_t *, const rule_t<S80> &, std::vector<tbs_dbid_t> *);
#if !ORVO_DB_SCHEMA53
template void db__process_read_states<S54>(db_handle_t *, const rule_t<S54> &, std::vector<tbs_dbid_t> *);
#endif

template <class S>
void db__process_read_performers(db_handle_t *h, uint64_t id, std::vector<uint32_t> *entries) {
    // The entries are 4-byte words and come back as stored, with DB_PROC_ROLE_BIT still set on
    // roles. A caller that wants a dbid has to mask it off.
    std::string bytes = db__entry_list_read<S>(h, id, 4, kSrc, __LINE__);
    entries->resize(bytes.size() / 4);
    if (!bytes.empty()) std::memcpy(entries->data(), bytes.data(), bytes.size());
}
template void db__process_read_performers<S80>(db_handle_t *, uint64_t, std::vector<uint32_t> *);
#if !ORVO_DB_SCHEMA53
template void db__process_read_performers<S54>(db_handle_t *, uint64_t, std::vector<uint32_t> *);
#endif

// ---- definitions ----

template <class S>
void db__process_set_procdef(db_handle_t *h, const tbs_uuid_t *uuid, tbs_dbid_t version,
                             const vob_procdef_rec_t *def) {
    if constexpr (!S::v54) db__process_register_pvob_procdef<S>(h, uuid);
    // The body is encoded from a shallow copy without libraries and rules, which get their own
    // records below. The object sets stay in it, and deletion reads them from there.
    vob_procdef_rec_t copy = *def;
    copy.n_libraries = 0;
    copy.libraries = nullptr;
    copy.n_rules = 0;
    copy.rules = nullptr;
    procdef_t<S> found{};
    // A second definition of the same uuid is refused; replacing one means deleting it first.
    DB__REQUIRE(h, db__process_find_procdef<S>(h, uuid, &found) == 2, kSrc);
    DB__REQUIRE(h, def->n_obj_sets == 0 || def->obj_sets, kSrc);
    DB__REQUIRE(h, def->n_libraries == 0 || def->libraries, kSrc);

    procdef_t<S> r{};
    std::memcpy(r.uuid, uuid, 16);
    r.uuid_hash = tbs_uuid_to_hash32(uuid);
    r.version = version;
    r.encoded = db__proc_xdr_encode_procdef<S>(h, &copy);
    r.first_word = def->word1;
    // A version counts as the first reference. A definition without one starts at 0.
    r.ref_count = version ? 1 : 0;
    DB__CHECK(h, d_create_record(S::PROCDEF, &r, &h->task, -1), kSrc);
    // The version key is optional, so definitions of version 0 have no entry in it and cannot be
    // found by version.
    if (version) DB__CHECK(h, d_store_optional_key(S::PROCDEF_F::version, &h->task, -1), kSrc);
    // Adding references and storing names below move the current record, so the address is taken
    // while the new record is still current.
    const db_address at = current_address(h);

    for (uint32_t i = 0; i < def->n_obj_sets; ++i)
        db__state_add_ref<S>(h, known_dbid<S>(h, def->obj_sets[i].oid));
    for (uint32_t i = 0; i < def->n_libraries; ++i) {
        typename S::PROCDEF_2_t lib{};
        lib.exec_type = def->libraries[i].exec_type;
        lib.name = db__str_store_ascii_str<S>(h, def->libraries[i].name);
        // Storing the name may have moved the current record, and the previous pass left a library
        // current. The definition is therefore made owner again before the new library is
        // connected.
        make_current(h, at);
        DB__CHECK(h, d_current_to_owner(S::SET_PROCDEF_LIBRARIES, &h->task, -1), kSrc);
        DB__CHECK(h, d_create_record(S::PROCDEF_SUBR_LIB, &lib, &h->task, -1), kSrc);
        DB__CHECK(h, d_connect_member(S::SET_PROCDEF_LIBRARIES, &h->task, -1), kSrc);
    }
    db__process_store_rules<S>(h, at, uuid, r.uuid_hash, def);
}
DB__INSTANTIATE(db__process_set_procdef);

template <class S>
int32_t db__process_get_procdef(db_handle_t *h, const tbs_uuid_t *uuid, tbs_dbid_t *version,
                                vob_procdef_rec_t **out) {
    *version = 0;
    *out = nullptr;
    procdef_t<S> rec{};
    if (db__process_find_procdef<S>(h, uuid, &rec) == 2) return 2;
    // The find left the record current; libraries and rules are looked up from this address after
    // decoding.
    const db_address at = current_address(h);
    vob_procdef_rec_t *def = nullptr;
    db__proc_xdr_decode_procdef<S>(h, rec.encoded, &def);
    // Frees the partly built definition if a later read unwinds. It goes through
    // db__process_free_procdef, which accepts missing libraries and rules.
    struct guard {
        vob_procdef_rec_t *def;
        bool keep = false;
        ~guard() {
            if (!keep) db__process_free_procdef<S>(def);
        }
    } g{def};
    // A stored definition carries neither libraries nor rules; whatever the
    // decoded one names is dropped before they are read from their records.
    vob_procdef_rec_t stripped{};
    // The decoded lists are moved into a separate, otherwise empty definition and cleared in def
    // before they are freed, so that the guard cannot free them again.
    stripped.n_libraries = def->n_libraries;
    stripped.libraries = def->libraries;
    stripped.n_rules = def->n_rules;
    stripped.rules = def->rules;
    def->n_libraries = def->n_rules = 0;
    def->libraries = nullptr;
    def->rules = nullptr;
    ks_xdr_t x{};
    // In this mode the XDR routine releases what the structure points to and transfers no data.
    x.op = XDR_FREE;
    xdr_vob_procdef_rec_t(&x, &stripped);

    std::vector<typename S::PROCDEF_2_t> libs = stored_libraries<S>(h, at);
    if (!libs.empty()) {
        def->libraries = calloc_or_refuse<vob_procdef_subr_library_t>(h, libs.size());
        // The count covers the whole zeroed array before any name is read, so a failing read
        // leaves nothing the guard cannot reach.
        def->n_libraries = uint32_t(libs.size());
        for (size_t i = 0; i < libs.size(); ++i) {
            def->libraries[i].exec_type = libs[i].exec_type;
            def->libraries[i].name = db__str_get_ascii_str<S>(h, libs[i].name);
        }
    }
    db__process_read_rules<S>(h, at, def);
    // From here on the caller owns the definition and frees it with db__process_free_procdef.
    // Until this point the outputs stay 0 and null.
    g.keep = true;
    *version = rec.version;
    *out = def;
    return 0;
}
DB__INSTANTIATE(db__process_get_procdef);

// Libraries and rules were allocated piece by piece outside the decoder, so they are freed and
// cleared here before the decoder's own routine releases the rest. Null is accepted.
template <class S>
void db__process_free_procdef(vob_procdef_rec_t *def) {
    if (!def) return;
    for (uint32_t i = 0; def->libraries && i < def->n_libraries; ++i)
        db__str_free_str<S>(&def->libraries[i].name);
    std::free(def->libraries);
    def->libraries = nullptr;
    def->n_libraries = 0;
    free_rules<S>(def->rules, def->n_rules);
    def->rules = nullptr;
    def->n_rules = 0;
    db__proc_xdr_free_procdef<S>(&def);
}
DB__INSTANTIATE(db__process_free_procdef);

template <class S>
int32_t db__process_delete_procdef(db_handle_t *h, const tbs_uuid_t *uuid) {
    // The null uuid names no definition, and deleting it succeeds without touching the database.
    // For others the reference count is not consulted.
    if (tbs_uuid_eq(uuid, &TBS_UUID_NULL)) return 0;
    procdef_t<S> rec{};
    if (db__process_find_procdef<S>(h, uuid, &rec) == 2) return 2;
    db__process_really_delete_procdef<S>(h, rec);
    return 0;
}
DB__INSTANTIATE(db__process_delete_procdef);

template <class S>
void db__process_next_procdef(db_handle_t *h, db__cursor_t **cursor, int32_t max, tbs_uuid_t *uuids,
                              tbs_dbid_t *versions, int32_t *count) {
    *count = 0;
    // A new cursor starts from the zeroed key, which sorts before the stored definitions.
    if (!*cursor) {
        *cursor = db__cursor_create(h, nullptr);
        *db__cursor_state<procdef_key>(*cursor) = {};
    }
    procdef_key *last = db__cursor_state<procdef_key>(*cursor);
    // Returns to the last key handed out. If that definition was deleted between calls, the lookup
    // misses but still sets the position, and the step below goes on with the next greater key.
    int32_t st = d_lookup_key(S::PROCDEF_F::by_hash, last, &h->task, -1);
    if (st != DBE_NOT_FOUND) DB__CHECK(h, st, kSrc);
    while (*count < max) {
        st = d_next_key(S::PROCDEF_F::by_hash, &h->task, -1);
        if (st == DBE_NOT_FOUND || st == DBE_END_OF_SET) break;
        DB__CHECK(h, st, kSrc);
        procdef_t<S> r{};
        DB__CHECK(h, d_read_record(&r, &h->task, -1), kSrc);
        *last = {.hash = r.uuid_hash, .encoded = r.encoded};
        std::memcpy(&uuids[*count], r.uuid, 16);
        versions[*count] = r.version;
        ++*count;
    }
    // A short batch means the end was reached, and the cursor is closed. Four definitions with a
    // max of 3 give 3 and then 1, closing on the second call; with a max of 2 they give 2, 2 and
    // 0, closing on the third.
    if (*count < max) db__cursor_close(h, cursor);
}
DB__INSTANTIATE(db__process_next_procdef);

template <class S>
void db__process_get_procdef_ver_uuid(db_handle_t *h, tbs_dbid_t version, tbs_uuid_t *uuid) {
    // Goes through the optional version key, so it finds definitions that were stored with a
    // version and not detached since.
    db__misc_really_find_dbid<S>(h, S::PROCDEF_F::version, version, kSrc, __LINE__);
    procdef_t<S> r{};
    DB__CHECK(h, d_read_record(&r, &h->task, -1), kSrc);
    std::memcpy(uuid, r.uuid, 16);
}
DB__INSTANTIATE(db__process_get_procdef_ver_uuid);

template <class S>
int32_t db__process_find_subr_libs(db_handle_t *h, const tbs_uuid_t *uuid,
                                   vob_procdef_exec_type_t exec_type, int32_t *count,
                                   vob_procdef_subr_library_t **libs) {
    *count = 0;
    *libs = nullptr;
    procdef_t<S> rec{};
    if (db__process_find_procdef<S>(h, uuid, &rec) == 2) return 2;
    // The find has just made the definition current, so its address can be taken directly.
    std::vector<typename S::PROCDEF_2_t> stored = stored_libraries<S>(h, current_address(h));
    if (stored.empty()) return 0;
    // Sized for the whole library list, as the number that match is not known yet. If none match,
    // the result is an empty array with a count of 0 that still has to be freed.
    auto *out = calloc_or_refuse<vob_procdef_subr_library_t>(h, stored.size());
    int32_t n = 0;
    // What is read so far is freed when a read unwinds.
    struct guard {
        vob_procdef_subr_library_t *out;
        int32_t *n;
        bool keep = false;
        ~guard() {
            if (!keep) db__process_free_subr_libs<S>(*n, out);
        }
    } g{out, &n};
    for (const auto &lib : stored) {
        if (lib.exec_type != exec_type) continue;
        out[n].exec_type = lib.exec_type;
        out[n].name = db__str_get_ascii_str<S>(h, lib.name);
        // Counted only after its name has been read, so an entry whose read fails is not among
        // those the guard frees.
        ++n;
    }
    g.keep = true;
    *count = n;
    *libs = out;
    return 0;
}
DB__INSTANTIATE(db__process_find_subr_libs);

template <class S>
void db__process_free_subr_libs(int32_t count, vob_procdef_subr_library_t *libs) {
    for (int32_t i = 0; libs && i < count; ++i) db__str_free_str<S>(&libs[i].name);
    std::free(libs);
}
DB__INSTANTIATE(db__process_free_subr_libs);

// ---- reference counts ----

template <class S>
int32_t db__process_add_procdef_ref(db_handle_t *h, const tbs_uuid_t *uuid) {
    // The find leaves the record current, so the changed copy can be written straight back over
    // it. The other count functions work the same way.
    procdef_t<S> r{};
    if (db__process_find_procdef<S>(h, uuid, &r) == 2) return 2;
    ++r.ref_count;
    DB__CHECK(h, d_write_record(&r, &h->task, -1), kSrc);
    return 0;
}
DB__INSTANTIATE(db__process_add_procdef_ref);

// Lowers the count and, with detach, also takes the definition out of the version key. It never
// deletes the definition, even at the lowest count; the caller gets the new count back.
template <class S>
int32_t db__process_rm_procdef_ref(db_handle_t *h, const tbs_uuid_t *uuid, int32_t detach,
                                   int32_t *count) {
    if (tbs_uuid_eq(uuid, &TBS_UUID_NULL)) {
        *count = 0;
        return 0;
    }
    procdef_t<S> r{};
    if (db__process_find_procdef<S>(h, uuid, &r) == 2) return 2;
    // The floor depends on the schema: 0 where v54 is set, otherwise 1. A count of 3 becomes 2 in
    // both, while a count of 1 becomes 0 in the first and stays 1 in the second.
    if constexpr (S::v54) r.ref_count = r.ref_count > 0 ? r.ref_count - 1 : 0;
    else r.ref_count = r.ref_count > 1 ? r.ref_count - 1 : 1;
    // Without a version there is no key entry to delete. Clearing the field along with the key
    // keeps the two in step, so a second detach does nothing more.
    if (detach && r.version) {
        DB__CHECK(h, d_delete_optional_key(S::PROCDEF_F::version, &h->task, -1), kSrc);
        r.version = 0;
    }
    DB__CHECK(h, d_write_record(&r, &h->task, -1), kSrc);
    *count = r.ref_count;
    return 0;
}
DB__INSTANTIATE(db__process_rm_procdef_ref);

template <class S>
int32_t db__process_get_procdef_ref_cnt(db_handle_t *h, const tbs_uuid_t *uuid, int32_t *count) {
    procdef_t<S> r{};
    if (db__process_find_procdef<S>(h, uuid, &r) == 2) return 2;
    *count = r.ref_count;
    return 0;
}
DB__INSTANTIATE(db__process_get_procdef_ref_cnt);

template <class S>
int32_t db__process_set_procdef_ref_cnt(db_handle_t *h, const tbs_uuid_t *uuid, int32_t count) {
    procdef_t<S> r{};
    if (db__process_find_procdef<S>(h, uuid, &r) == 2) return 2;
    // Stores the number as given, without the floor that db__process_rm_procdef_ref applies.
    r.ref_count = count;
    DB__CHECK(h, d_write_record(&r, &h->task, -1), kSrc);
    return 0;
}
DB__INSTANTIATE(db__process_set_procdef_ref_cnt);

// ---- variables ----

template <class S>
void db__process_set_var(db_handle_t *h, tbs_dbid_t object, const char *name,
                         vob_procdef_pvar_type_t type, vob_mtype_t mtype, const char *value) {
    // The old variable goes first, so setting replaces it, whatever its type was. It also means
    // that a null or empty value simply removes the variable, as the next line returns.
    db__process_delete_var<S>(h, object, name);
    if (!value || !*value) return;
    const size_t len = std::strlen(value);
    DB__REQUIRE(h, len < size_t(INT32_MAX), kSrc);
    var_t<S> r{};
    r.object = object;
    r.name = db__str_store_ascii_str<S>(h, name);
    // Fills the head in r and returns the id of the overflow string, so it has to run before the
    // record is created.
    r.overflow = db__str_store_ovf_str<S>(h, value, int32_t(len), r.head, DB_PROC_VAR_INLINE);
    r.type = type;
    r.mtype = mtype;
    r.value_len = int32_t(len);
    DB__CHECK(h, d_create_record(S::PROC_VAR, &r, &h->task, -1), kSrc);
}
DB__INSTANTIATE(db__process_set_var);

template <class S>
int32_t db__process_get_var(db_handle_t *h, tbs_dbid_t object, const char *name,
                            vob_procdef_pvar_type_t *type, vob_mtype_t *mtype, char **value) {
    *value = nullptr;
    *mtype = 0;
    var_t<S> r{};
    // When there is no such variable, value is null and mtype 0, but type keeps what the caller
    // had in it.
    if (!find_var<S>(h, object, name, &r)) return 0;
    *value = var_value<S>(h, r);
    *type = r.type;
    *mtype = r.mtype;
    return 1;
}
DB__INSTANTIATE(db__process_get_var);

template <class S>
int32_t db__process_inherited_get_var(db_handle_t *h, tbs_dbid_t activity, const char *name,
                                      vob_procdef_pvar_type_t *type, vob_mtype_t *mtype,
                                      char **value) {
    // A stored parent chain that comes back on itself is refused rather
    // than walked for ever.
    std::unordered_set<tbs_dbid_t> seen;
    // Looks in the activity itself and then in its parents, and the nearest one wins. If activity
    // 9 has parent 4, which has parent 1, and the variable is set on 4 and 1, the value of 4 is
    // returned.
    while (activity != 0) {
        DB__REQUIRE(h, seen.insert(activity).second, kSrc);
        if (db__process_get_var<S>(h, activity, name, type, mtype, value)) return 1;
        tbs_dbid_t parent = 0;
        db__activity_get_parent_activity<S>(h, activity, &parent);
        activity = parent;
    }
    *value = nullptr;
    *mtype = 0;
    return 0;
}
DB__INSTANTIATE(db__process_inherited_get_var);

template <class S>
void db__process_free_var(char *value) {
    db__str_free_str<S>(&value);
}
DB__INSTANTIATE(db__process_free_var);

// Hands out one variable per call, in key order. The end is shown by a null name and a closed
// cursor; type and mtype are then left alone.
template <class S>
void db__process_next_vars(db_handle_t *h, tbs_dbid_t object, db__cursor_t **cursor, char **name,
                           vob_procdef_pvar_type_t *type, vob_mtype_t *mtype, char **value) {
    *name = nullptr;
    *value = nullptr;
    if (!*cursor) {
        *cursor = db__cursor_create(h, nullptr);
        *db__cursor_state<var_key>(*cursor) = {.object = object};
    }
    var_key *last = db__cursor_state<var_key>(*cursor);
    // The stored name id is 0 on the first call and afterwards that of the last variable returned.
    // A miss still sets the position, so the caller may delete the variable it was just given and
    // carry on.
    int32_t st = d_lookup_key(S::PROC_VAR_F::by_name, last, &h->task, -1);
    if (st != DBE_NOT_FOUND) DB__CHECK(h, st, kSrc);
    var_key k{};
    // The key runs on into the next object's variables, so a change of object ends the scan just
    // as the end of the key does.
    if (!db__key_step(h, S::PROC_VAR_F::by_name, true, &k, kSrc, __LINE__) || k.object != last->object) {
        db__cursor_close(h, cursor);
        return;
    }
    var_t<S> r{};
    DB__CHECK(h, d_read_record(&r, &h->task, -1), kSrc);
    // Moves the cursor on, so the next call starts after this variable.
    last->name = r.name;
    char *v = var_value<S>(h, r);
    *name = db__str_get_ascii_str<S>(h, r.name);
    *value = v;
    *type = r.type;
    *mtype = r.mtype;
}
DB__INSTANTIATE(db__process_next_vars);

// Frees the two strings of one db__process_next_vars result.
template <class S>
void db__process_free_next_vars(char *name, char *value) {
    db__str_free_str<S>(&name);
    db__str_free_str<S>(&value);
}
DB__INSTANTIATE(db__process_free_next_vars);

template <class S>
void db__process_delete_var(db_handle_t *h, tbs_dbid_t object, const char *name) {
    var_t<S> r{};
    // A missing variable is no failure. When there is one, it is left current for the delete, and
    // r keeps the ids of the strings to delete after it.
    if (!find_var<S>(h, object, name, &r)) return;
    DB__CHECK(h, d_delete_record(&h->task, -1), kSrc);
    db__str_delete_str<S>(h, r.name);
    db__str_delete_str<S>(h, r.overflow);
}
DB__INSTANTIATE(db__process_delete_var);

template <class S>
void db__process_delete_var_all(db_handle_t *h, tbs_dbid_t object) {
    // Name id 0 gives the lowest key the object can have, so a step from it reaches the object's
    // first variable.
    var_key at{.object = object};
    int32_t st = d_lookup_key(S::PROC_VAR_F::by_name, &at, &h->task, -1);
    for (;;) {
        // A hit is a variable of an empty name; a miss steps to the next key.
        if (st != DBE_OK) {
            if (st != DBE_NOT_FOUND) DB__CHECK(h, st, kSrc);
            st = d_next_key(S::PROC_VAR_F::by_name, &h->task, -1);
            if (st == DBE_NOT_FOUND || st == DBE_END_OF_SET) return;
            DB__CHECK(h, st, kSrc);
        }
        var_key k{};
        // The key alone tells whose variable this is, so another object's record is never read.
        DB__CHECK(h, d_read_key(&k, &h->task), kSrc);
        if (k.object != object) return;
        var_t<S> r{};
        DB__CHECK(h, d_read_record(&r, &h->task, -1), kSrc);
        DB__CHECK(h, d_delete_record(&h->task, -1), kSrc);
        db__str_delete_str<S>(h, r.name);
        db__str_delete_str<S>(h, r.overflow);
        // Each pass starts again from the object's first possible key.
        st = d_lookup_key(S::PROC_VAR_F::by_name, &at, &h->task, -1);
    }
}
DB__INSTANTIATE(db__process_delete_var_all);
