// Process definitions, rule matching and process variables over damaged
// stored data: the records of a schema-80 database that the record layer
// wrote (a definition of two rules with nine states each, so the state
// lists overflow, performers, selectors and actions; its encoded
// definition, rule and action strings; a variable of 200 bytes), patched by
// the input, are read whole, matched in both modes, their actions listed
// and the definition deleted inside one transaction that is then
// abandoned.  Damage gives refusals: no array is sized by a stored count or
// position beyond what the records and strings hold, and no call ends the
// process.
//
// Input: as fuzz_db_patch (fuzz/support/fuzz_db.h).
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "fuzz/support/fuzz_db.h"
#include "lib/db/core/db__ctrl_sd.h"
#include "lib/db/core/db__obj.h"
#include "lib/db/cm/db__proc.h"
#include "lib/db/cm/db__proc_match.h"
#include "lib/db/core/db__str.h"
#include "lib/db/cm/db__stream.h"
#include "lib/db/cm/db__activity.h"
#include "lib/db/engine/dbe_key.h"
#include "lib/db/engine/dbe_record.h"
#include "lib/db/engine/dbe_trx.h"

namespace {

// Builds one process database on first use and replays every input against it. db() stores the
// objects, the definition and the variable, commits them, then copies the stored records into a
// list of images that both the seeds and the patches index. Each run damages some of those
// records, calls the readers first and the deletes last, and aborts, so the next input meets the
// committed data again. The handle and the images live in one static state, so whatever a run
// leaves set on the handle reaches the next one.
struct state {
    db_handle_t h{};
    std::string dir, error_log;
    tbs_uuid_t uuid{};
    tbs_dbid_t activity = 0, user = 0, holder = 0;
    std::vector<fuzz_db_record> records;
};

// Depends on the serial alone, so an object can be named again later by its number, without
// keeping the oid.
tbs_oid_t oid_of(uint32_t serial) {
    tbs_oid_t oid{};
    oid.time_low = serial;
    oid.node[0] = 0x5c;
    return oid;
}

// Serials must differ between objects, since they make the oid: the states take 10 to 18, the
// other objects 30 to 35.
tbs_dbid_t make(db_handle_t *h, vob_mtype_t m, const char *name, uint32_t serial) {
    tbs_oid_t oid = oid_of(serial);
    return db__obj_create_obj_80(h, &oid, m, name, 0, 0, nullptr, 0);
}

// Keeps the current record and the strings its fields name.
template <class R>
void keep_with_strings(state &s, std::initializer_list<uint64_t R::*> strings) {
    fuzz_db_keep_current(s.h, sizeof(R), &s.records);
    R r{};
    // A copy, because each string kept below is appended to the same list and back() would then be
    // that string.
    std::memcpy(&r, s.records.back().image.data(), sizeof r);
    for (uint64_t R::*f : strings) {
        db_address a = r.*f;
        // Address 0 means the field names no string.
        if (a == 0) continue;
        if (d_set_current_address(&a, &s.h.task, -1)) fuzz_fault("cannot find a string");
        fuzz_db_keep_current(s.h, sizeof(S80::STRING_t), &s.records);
    }
}

template <class R>
void keep_all(state &s, int32_t type, std::initializer_list<uint64_t R::*> strings) {
    // Addresses are collected first: keeping a record's strings moves the task's current record,
    // and the scan has no other position to continue from.
    std::vector<db_address> at;
    for (int32_t st = d_first_of_type(type, &s.h.task, -1); st == 0; st = d_next_of_type(&s.h.task, -1)) {
        db_address a = 0;
        if (d_get_current_address(&a, &s.h.task, -1)) fuzz_fault("no address");
        at.push_back(a);
    }
    for (db_address a : at) {
        if (d_set_current_address(&a, &s.h.task, -1)) fuzz_fault("cannot find a record");
        keep_with_strings<R>(s, strings);
    }
}

state &db() {
    static state s;
    // A filled dir marks the database as built, so the rest runs once per process.
    if (!s.dir.empty()) return s;
    fuzz_db_open(s.h, &s.dir, &s.error_log);
    db_handle_t *h = &s.h;
    s.uuid.time_low = 0x1234;
    int r = fuzz_db_call([&] {
        fuzz_db_begin_new_80(h);
        std::vector<tbs_oid_t> states;
        for (uint32_t i = 0; i < 9; ++i) {
            std::string n = "state" + std::to_string(i);
            make(h, 30, n.c_str(), 10 + i);
            states.push_back(oid_of(10 + i));
        }
        s.user = make(h, 32, "user", 30);
        make(h, 31, "role", 31);
        // These repeat the serials of "user" and "role" above and must change with them.
        tbs_oid_t performers[2] = {oid_of(30), oid_of(31)};
        db__obj_add_wk_obj_80(h, 41, make(h, 32, "everybody", 32));
        s.activity = make(h, 38, "activity", 33);
        tbs_dbid_t stream = make(h, 39, "stream", 35);
        // Written straight as a record, not through db__obj_create_obj_80; the stream info below
        // refers to its dbid.
        S80::TQX_PROJECT_t p{0x1000, 0};
        if (d_create_record(S80::TQX_PROJECT, &p, &h->task, -1)) fuzz_fault("cannot make a project");
        char sname[] = "s";
        vob_tqx_stream_info_t si{sname, p.dbid, 0, 0};
        db__tqx_stream_set_info_80(h, stream, &si);
        vob_tqx_activity_info_t ai{sname, stream, 0, 0};
        db__tqx_activity_set_info_80(h, s.activity, &ai);
        s.holder = make(h, 8, nullptr, 34);
        char text[] = "text", name[] = "item";
        vob_procdef_item_sel_t sels[2] = {{5, 1, {}}, {1, 0, {}}};
        sels[0].u.mtype = 8;
        sels[1].u.number = 1;
        // One term for each of three value types, each filling a different member of the union.
        vob_procdef_value_t terms[3]{};
        terms[0].type = VOB_PROCDEF_VALUE_OBJ_REF;
        terms[0].u.obj_ref = {1, 8, name};
        terms[1].type = VOB_PROCDEF_VALUE_STR_PAIR;
        terms[1].u.str_pair = {text, text};
        terms[2].type = VOB_PROCDEF_VALUE_ENUM;
        terms[2].u.enum_value = 1;
        // The first action has two performers, the second none, so both the filled and the empty
        // list are stored.
        vob_procdef_action_t actions[2] = {{text, text, 1, {1, 2, performers}, 0, text},
                                           {text, text, 2, {0, 0, nullptr}, 0, text}};
        // The rules differ only in match.word (0 and 1). They share the selectors, terms, states
        // and actions by pointer, so those locals must outlive the db__process_set_procdef_80
        // call.
        vob_procdef_rule_t rules[2]{};
        for (int i = 0; i < 2; ++i) {
            vob_procdef_rule_t &rule = rules[i];
            rule.str1 = rule.str2 = rule.str3 = text;
            rule.match.word = uint32_t(i);
            rule.match.selection = {2, sels, 3, terms};
            rule.match.scope = {2, uint32_t(states.size()), states.data()};
            rule.named = {text, {1, 2, performers}};
            rule.n_actions = 2;
            rule.actions = actions;
        }
        vob_procdef_subr_library_t libs[2] = {{1, text}, {2, name}};
        std::vector<vob_procdef_obj_set_t> sets;
        for (const tbs_oid_t &o : states) sets.push_back({text, o, 0, 0, 0, nullptr});
        vob_procdef_rec_t def{};
        def.str1 = def.str2 = text;
        def.n_obj_sets = uint32_t(sets.size());
        // Taken after the last push_back, since growth would move the array.
        def.obj_sets = sets.data();
        def.n_libraries = 2;
        def.libraries = libs;
        def.n_rules = 2;
        def.rules = rules;
        db__process_set_procdef_80(h, &s.uuid, s.holder, &def);
        std::string value(200, 'v');
        db__process_set_var_80(h, s.activity, "text", 2, 8, value.c_str());
        db__str_file_really_free_80(h, 0);
        if (d_commit_trans(&h->task)) fuzz_fault("cannot commit");
    });
    if (r != 0) fuzz_fault("cannot store the records");
    // The order of these calls numbers the records, and an input picks its record by number: a
    // type added in the middle makes existing inputs patch other records. Strings follow their
    // owner directly.
    keep_all<S80::PROCDEF_t>(s, S80::PROCDEF, {&S80::PROCDEF_t::encoded});
    keep_all<S80::PROC_RULE_t>(s, S80::PROC_RULE,
                               {&S80::PROC_RULE_t::encoded, &S80::PROC_RULE_t::performers,
                                &S80::PROC_RULE_t::states_ovf});
    keep_all<S80::PROC_SELECTOR_t>(s, S80::PROC_SELECTOR, {});
    keep_all<S80::PROCESS_t>(s, S80::PROCESS, {&S80::PROCESS_t::encoded, &S80::PROCESS_t::performers});
    keep_all<S80::PROCDEF_2_t>(s, S80::PROCDEF_2, {&S80::PROCDEF_2_t::name});
    keep_all<S80::PROC_VAR_t>(s, S80::PROC_VAR, {&S80::PROC_VAR_t::overflow});
    return s;
}

}  // namespace

std::vector<fuzz_bytes> fuzz_seeds() {
    state &s = db();
    // Nothing changed; then for a few records a position, a count or a
    // length far beyond what is stored.
    std::vector<fuzz_bytes> seeds = {{0, 0}};
    // At most 24 records with three patches each, so no more than 1 + 24 * 3 = 73 seeds.
    for (uint8_t rec = 0; rec < uint8_t(s.records.size()) && rec < 24; ++rec) {
        // One patch of 4 bytes at offset 48: 0x000f4240 in little-endian order, which is 1000000.
        seeds.push_back({rec, 1, 48, 4, 0x40, 0x42, 0x0f, 0});
        // 0x7fffffff, the largest signed 32-bit value.
        seeds.push_back({rec, 1, 60, 4, 0xff, 0xff, 0xff, 0x7f});
        // All bits set: -1 if the field is signed, 2^32 - 1 if not.
        seeds.push_back({rec, 1, 32, 4, 0xff, 0xff, 0xff, 0xff});
    }
    return seeds;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) return 0;
    state &s = db();
    db_handle_t *h = &s.h;
    // This return skips the abort at the end, so it relies on fuzz_db_patch leaving no transaction
    // open when it gives false.
    if (!fuzz_db_patch(s.h, s.records, data, size)) return 0;
    tbs_dbid_t version = 0;
    vob_procdef_rec_t *def = nullptr;
    if (fuzz_db_call([&] { db__process_get_procdef_80(h, &s.uuid, &version, &def); }) == 0 && def)
        FUZZ_CHECK(def->n_rules <= 2 && def->n_libraries <= 2);
    // Runs after a refused call too, when def may still be null.
    db__process_free_procdef_80(def);
    int32_t n = 0;
    vob_procdef_subr_library_t *libs = nullptr;
    fuzz_db_call([&] { db__process_find_subr_libs_80(h, &s.uuid, 1, &n, &libs); });
    db__process_free_subr_libs_80(n, libs);
    db_process_item_t items[1] = {{1, 1, {8}}};
    uint32_t flags[1] = {1};
    for (int32_t all = 0; all < 2; ++all) {
        db_process_app_rule_t *rules = nullptr;
        // Reset for each mode, so a refused call does not leave the library count or the previous
        // mode's count to be paired with a null rules pointer.
        n = 0;
        if (fuzz_db_call([&] {
                db__process_find_app_rules_80(h, 1, &s.activity, flags, 5, 8, 4, 1, items, s.user, all, &n, &rules);
            }) == 0) {
            // Actions are looked up from the matched rules, so this needs a successful match and
            // must come before the rules are freed.
            db_process_app_action_t *acts = nullptr;
            int32_t na = 0;
            fuzz_db_call([&] { db__process_find_app_actions_80(h, n, rules, s.user, 1, &na, &acts); });
            db__process_free_app_actions_80(na, acts);
        }
        db__process_free_app_rules_80(n, rules);
    }
    char *value = nullptr;
    vob_procdef_pvar_type_t type = 0;
    vob_mtype_t mtype = 0;
    fuzz_db_call([&] { db__process_inherited_get_var_80(h, s.activity, "text", &type, &mtype, &value); });
    db__process_free_var_80(value);
    // The deletes come last because the calls above need the variable and the definition.
    fuzz_db_call([&] { db__process_delete_var_all_80(h, s.activity); });
    fuzz_db_call([&] { db__process_delete_procdef_80(h, &s.uuid); });
    // Undoes the patches and the deletes; if it failed, later inputs would start from damaged
    // data.
    if (d_abort_trans(&h->task) != 0) fuzz_fault("cannot abort");
    fuzz_db_call([&] { db__str_file_really_free_80(h, 1); });
    // The handle is shared by all runs, so a failure flagged in this one must not carry over.
    h->trans_failed = 0;
    unlink(s.error_log.c_str());
    return 0;
}
