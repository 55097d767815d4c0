// The dump's process-model, view and process-definition records: activity
// types (with their well-known slot in the newer formats), activities of
// the older model, users, domains, checkpoints, view database objects,
// process variables, and the steps of the work table, the view
// associations, the role maps and the process definitions.
#include <cstring>

#include "include/tbs_status.h"
#include "lib/db/api/db4.h"
#include "lib/db/api/db5_activity.h"
#include "lib/db/api/db5_info.h"
#include "lib/db/api/db5_proc.h"
#include "lib/db/api/db5_user.h"
#include "lib/db/api/db6_cm_activity.h"
#include "lib/db/dump/db__dump_int.h"

namespace {



// Writes the count and then the oids, so an empty list is the single field 0 and a reader knows
// how many follow.
void oid_list(db__dump_rec &r, const tbs_oid_t *oids, uint32_t n) {
    r.word(n);
    for (uint32_t i = 0; i < n; ++i) r.oid(oids[i]);
}

}  // namespace

// Appends n entries to the caller's open record. It does not write n itself; db__dump_activity
// puts the count just before the call. Each entry has three fields: the time, the kind and one
// reference whose form depends on the kind.
void db__dump_timeline_entries(db__dump_t *s, db__dump_rec &r, const vob_timeline_t *e, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) {
        r.time32(int64_t(e[i].time)).word(uint32_t(e[i].kind));
        switch (e[i].kind) {
        case 1: case 2: {
            tbs_oid_t hlink{};
            // An entry without a dbid skips the lookup and writes the null oid, so the entry still
            // has its third field.
            if (e[i].dbid) {
                tbs_dbid_t type = 0;
                tbs_oid_t a{}, b{}, c{}, d{}, f{};
                // Only the hlink oid is written. The type and the other oids are there to receive
                // the call's remaining results.
                DB__DUMP_CK(s, db_arrow_get(s->h, e[i].dbid, &type, &a, &hlink, &b, &c, &d, &f));
            }
            r.oid(hlink);
            break;
        }
        case 3: r.dbid(e[i].dbid); break;
        // The kind has already gone into the record, but with no known form for its reference the
        // entry cannot be finished.
        default: db__dump_internal(s, __LINE__);
        }
    }
}

// Writes record 53 for the type and, from format 38, a record 14 that ties the type to its
// well-known slot. In those formats a type without a slot is refused.
void db__dump_activity_type(db__dump_t *s, tbs_dbid_t type) {
    vob_actype_info_t info{};
    DB__DUMP_CK(s, db_actype_get_info(s->h, type, &info));
    db__dump_finally done{[&] { db_actype_free_info(s->h, &info); }};
    // Stays 0 below format 38, where the table is not consulted and no slot record follows.
    int32_t wk = 0;
    db__dump_rec r(s, 53);
    if (s->format >= 38) {
        const auto it = s->wk_table.find(type);
        // Any slot will do (the loader sets whichever the record names).
        if (it == s->wk_table.end())
            db__dump_obj_cannot_carry(s, __LINE__, "the activity type", type, "(it fills no well-known slot)");
        wk = it->second;
    }
    r.dbid(type).word(uint32_t(info.kind)).str(info.name).word(info.word).dbid(info.dbid).str(info.str).end();
    if (wk) {
        // Comes after record 53 has ended, since the writer builds one record at a time. The slot
        // is then noted in wk_written.
        db__dump_wk_obj(s, wk, type);
        s->wk_written.insert(wk);
    }
}

// Gathers the activity's details and its timeline first, then writes both as a single record 54.
// Each result gets its own guard directly after its fetch, and the guards outlive the record that
// reads from the buffers.
void db__dump_activity(db__dump_t *s, tbs_dbid_t act) {
    vob_activity_info_t info{};
    time_t stamp = 0;
    uint32_t cset = 0;
    DB__DUMP_CK(s, db_activity_get_info(s->h, act, 0xFF70FD, &info, &stamp, &cset));
    db__dump_finally free_info{[&] { db_activity_free_info(s->h, &info); }};
    uint32_t n = 0;
    vob_timeline_t *tl = nullptr;
    DB__DUMP_CK(s, db_activity_get_timeline(s->h, act, &n, &tl));
    db__dump_finally free_tl{[&] { db_activity_free_timeline(s->h, 0, tl); }};
    const vob_activity_times_t &t = info.times;
    db__dump_rec r(s, 54);
    // The third field is the null oid for every activity written here. The uuid follows it in oid
    // form.
    r.dbid(act).str(info.name).oid(tbs_oid_t{}).oid(db__dump_uuid_oid(info.uuid));
    r.word(t.word1).time32(t.time1).time32(t.time2).word(t.word2).time32(t.time3).time32(t.time4)
        .word(uint32_t(t.kind));
    // The count goes ahead of the list: two dbids make the fields 2, first, second. dbid3 and
    // dbid4 come straight after, so a wrong count would shift every later field.
    r.word(uint32_t(info.n_dbids));
    for (int32_t i = 0; i < info.n_dbids; ++i) r.dbid(info.dbids[i]);
    r.dbid(info.dbid3).dbid(info.dbid4).str(info.str1).str(info.str2).dbid(info.dbid1);
    // n must be the last field before the entries, as db__dump_timeline_entries adds no count.
    r.time32(int64_t(stamp)).word(cset).word(info.word).word(n);
    db__dump_timeline_entries(s, r, tl, n);
    r.end();
}

// Writes one record 55 with the user's strings, the image and the list of pairs.
void db__dump_user(db__dump_t *s, tbs_dbid_t user) {
    vob_user_info_t info{};
    DB__DUMP_CK(s, db_user_get_info(s->h, user, &info));
    db__dump_finally free_info{[&] { db_user_free_info(s->h, &info); }};
    vob_image_kind_t kind = 0;
    char *image = nullptr;
    int32_t len = 0;
    DB__DUMP_CK(s, db_user_get_image(s->h, user, &kind, &image, &len));
    db__dump_finally free_image{[&] { db_user_free_image(s->h, image); }};
    db__dump_rec r(s, 55);
    // A negative length is taken as no bytes. Converted directly, -1 would become 4294967295 and
    // the escape would read far past the image.
    r.dbid(user).str(info.str1).str(info.str2).word(uint32_t(kind)).bytes(image, uint32_t(len > 0 ? len : 0));
    r.word(uint32_t(info.n_pairs));
    // Each pair adds three fields, a dbid and two strings, so n_pairs of 2 is followed by six.
    for (int32_t i = 0; i < info.n_pairs; ++i) r.dbid(info.pairs[i].dbid).str(info.pairs[i].str1).str(info.pairs[i].str2);
    r.end();
}

void db__dump_domain(db__dump_t *s, tbs_dbid_t domain) {
    vob_domain_info_t info{};
    DB__DUMP_CK(s, db_domain_get_info(s->h, domain, &info));
    db__dump_finally free_info{[&] { db_domain_free_info(s->h, &info); }};
    db__dump_rec(s, 59).dbid(domain).str(info.name).end();
}

// Writes record 61: the checkpoint's own fields, the number of change set entries and the entries
// themselves.
void db__dump_checkpoint(db__dump_t *s, tbs_dbid_t cp) {
    vob_checkpoint_info_t info{};
    DB__DUMP_CK(s, db_checkpoint_get_info(s->h, cp, &info));
    db__dump_finally free_info{[&] { db_checkpoint_free_info(s->h, &info); }};
    int32_t n = 0;
    vob_checkpoint_cset_list_t *e = nullptr;
    DB__DUMP_CK(s, db_checkpoint_get_cset_list(s->h, cp, &n, &e));
    db__dump_finally free_list{[&] { db_checkpoint_free_cset_list(s->h, n, e); }};
    db__dump_rec r(s, 61);
    r.dbid(cp).dbid(info.dbid).str(info.str1).word(uint32_t(info.kind)).str(info.str2).word(uint32_t(n));
    // Passing null for warn_for keeps the entries quiet here: one whose object is gone raises no
    // warning.
    db__dump_cset_entries(s, r, e, n, nullptr);
    r.end();
}

// Appends an oid and a word for each of the n entries. The caller has written n beforehand, so an
// entry whose object lookup returns 8 is still written, never skipped, or the count would no
// longer match. With warn_for set, such an entry also gives a warning naming that object.
void db__dump_cset_entries(db__dump_t *s, db__dump_rec &r, const vob_checkpoint_cset_list_t *e, int32_t n,
                           const tbs_dbid_t *warn_for) {
    for (int32_t i = 0; i < n; ++i) {
        tbs_oid_t o{};
        if (db__dump_oid_of(s, e[i].dbid, &o, true) == 8 && warn_for) db__dump_warn_gone(s, *warn_for, e[i].dbid);
        r.oid(o).word(e[i].word);
    }
}

// Both buffers are passed with their sizes and start as "", so the record's two string fields are
// defined from the start.
void db__dump_view_db(db__dump_t *s, tbs_dbid_t view) {
    char name[256] = "", path[1024] = "";
    DB__DUMP_CK(s, db_view_db_get_info(s->h, view, sizeof name, name, sizeof path, path));
    db__dump_rec(s, 64).dbid(view).str(name).str(path).end();
}

// Writes one record 63 per process variable of obj, fetching them one at a time. The loop has two
// ends: a null name, when nothing was returned, and an iterator back at 0, when the variable just
// written was the last.
void db__dump_proc_vars(db__dump_t *s, tbs_dbid_t obj) {
    int32_t it = 0;
    for (;;) {
        char *name = nullptr, *value = nullptr;
        vob_procdef_pvar_type_t type = 0;
        vob_mtype_t mtype = 0;
        DB__DUMP_CK(s, db_process_next_vars(s->h, obj, &it, &name, &type, &mtype, &value));
        // Tested before the guard is made, so the free call runs only for a variable that was
        // really returned.
        if (!name) break;
        db__dump_finally f{[&] { db_process_free_next_vars(s->h, name, value); }};
        db__dump_rec(s, 63).dbid(obj).str(name).word(uint32_t(type)).word(uint32_t(mtype)).str(value).end();
        // Without this test the next call would get the starting value 0 again and begin the list
        // anew.
        if (it == 0) break;
    }
}

// ---- the steps after the objects ----

int64_t db__dump_work_entries(db__dump_t *s, bool *finished) {
    tbs_dbid_t entries[100];
    int32_t n = 0;
    // Reads one batch of at most 100 entries. The position is kept in s->cursor between calls and
    // 0 marks the end, so the caller repeats the step until finished is true; 250 entries take at
    // least three calls.
    DB__DUMP_CK(s, db_work_next_entries(s->h, 0, 0, 0, &s->cursor, 100, entries, &n));
    for (int32_t i = 0; i < n; ++i) {
        tbs_dbid_t task = 0, user = 0, view = 0;
        DB__DUMP_CK(s, db_work_get_entry(s->h, entries[i], &task, &user, &view));
        // The work entry gives only the view's dbid. The record names the view by its uuid and two
        // texts instead, which have to be read separately.
        const db__dump_view_t v = db__dump_read_view(s, view);
        db__dump_rec(s, 56).dbid(task).dbid(user).oid_str(db__dump_uuid_oid(v.uuid)).str(v.text1).str(v.text2).end();
    }
    *finished = s->cursor == 0;
    return n;
}

// Handles one batch of views and returns the number of records written, not of views read. A batch
// in which no view has a stream or activity returns 0 with finished still false, so the caller
// must go by finished and not by the count.
int64_t db__dump_view_assocs(db__dump_t *s, bool *finished) {
    tbs_dbid_t views[100];
    int32_t n = 0;
    DB__DUMP_CK(s, db_next_views(s->h, nullptr, nullptr, &s->cursor, 100, views, &n));
    int64_t written = 0;
    for (int32_t i = 0; i < n; ++i) {
        tbs_dbid_t stream = 0, activity = 0;
        DB__DUMP_CK(s, db_tqx_view_get_stream(s->h, views[i], &stream));
        DB__DUMP_CK(s, db_tqx_view_get_activity(s->h, views[i], &activity));
        // A view with neither association has nothing to record, and skipping it here also saves
        // reading the view. One of the two is enough for a record.
        if (!stream && !activity) continue;
        const db__dump_view_t v = db__dump_read_view(s, views[i]);
        // Both start as the null oid, so record 77 has the same number of fields when one of them
        // is not filled in.
        tbs_oid_t stream_oid{}, activity_oid{};
        // A stream whose oid cannot be read takes the activity with it.
        if (db__dump_oid_of(s, stream, &stream_oid, true) == 0) db__dump_oid_of(s, activity, &activity_oid, true);
        db__dump_rec(s, 77).oid_str(db__dump_uuid_oid(v.uuid)).str(v.text1).str(v.text2).oid(stream_oid).oid(activity_oid).end();
        ++written;
    }
    *finished = s->cursor == 0;
    return written;
}

// Each map entry is a pair of object and role, returned at the same index of two parallel arrays.
// Every pair becomes a record 58 with its member list, and the pairs come in batches of 100
// through s->cursor.
int64_t db__dump_role_maps(db__dump_t *s, bool *finished) {
    tbs_dbid_t objs[100], roles[100];
    int32_t n = 0;
    DB__DUMP_CK(s, db_role_next_map_entries(s->h, 0, &s->cursor, 100, objs, roles, &n));
    for (int32_t i = 0; i < n; ++i) {
        tbs_dbid_t *members = nullptr;
        int32_t count = 0;
        DB__DUMP_CK(s, db_role_get_map(s->h, objs[i], roles[i], &members, &count));
        // Declared inside the loop, so each member list is released with its own count before the
        // next pair is read.
        db__dump_finally f{[&] { db_role_free_map(s->h, members, count); }};
        db__dump_rec r(s, 58);
        r.dbid(objs[i]).dbid(roles[i]).word(uint32_t(count));
        for (int32_t j = 0; j < count; ++j) r.dbid(members[j]);
        r.end();
    }
    *finished = s->cursor == 0;
    return n;
}

namespace {

// Appends one rule to the definition's open record. The counts of actions, item selections and
// values come near the front, well before the lists they describe, and the lists must then follow
// in this order: selections, values, scope, named list, actions.
void procdef_rule(db__dump_t *s, db__dump_rec &r, const vob_procdef_rule_t &rule) {
    const vob_procdef_match_t &m = rule.match;
    r.str(rule.str1).str(rule.str2).word(rule.n_actions).word(m.word).word(m.selection.n_item_sels)
        .word(m.selection.n_values);
    for (uint32_t i = 0; i < m.selection.n_item_sels; ++i) {
        const vob_procdef_item_sel_t &sel = m.selection.item_sels[i];
        // The flag picks the union member read below, 1 for the mtype and 0 for the number, so any
        // other value is refused before the union is touched.
        if (sel.flag != 0 && sel.flag != 1) db__dump_internal(s, __LINE__);
        r.word(uint32_t(sel.kind)).word(uint32_t(sel.flag)).word(sel.flag ? uint32_t(sel.u.mtype) : sel.u.number);
    }
    for (uint32_t i = 0; i < m.selection.n_values; ++i) {
        const vob_procdef_value_t &v = m.selection.values[i];
        // The type comes first because it fixes how many fields follow: three for an object
        // reference, two for a string pair or a kind and word, and one for an enum, a string or an
        // mtype.
        r.word(uint32_t(v.type));
        switch (v.type) {
        case VOB_PROCDEF_VALUE_OBJ_REF:
            r.word(uint32_t(v.u.obj_ref.kind)).word(uint32_t(v.u.obj_ref.mtype)).str(v.u.obj_ref.name);
            break;
        case VOB_PROCDEF_VALUE_ENUM: r.word(uint32_t(v.u.enum_value)); break;
        case VOB_PROCDEF_VALUE_STRING: r.str(v.u.string); break;
        case VOB_PROCDEF_VALUE_MTYPE: r.word(uint32_t(v.u.mtype)); break;
        case VOB_PROCDEF_VALUE_STR_PAIR: r.str(v.u.str_pair.str1).str(v.u.str_pair.str2); break;
        case VOB_PROCDEF_VALUE_KIND_WORD: r.word(uint32_t(v.u.kind_word.kind)).word(v.u.kind_word.word); break;
        default: db__dump_internal(s, __LINE__);
        }
    }
    r.word(uint32_t(m.scope.kind));
    // The scope's oids carry their own count through oid_list, as do those of the named list and
    // of each action, so these counts are not among the ones at the front.
    oid_list(r, m.scope.oids, m.scope.n_oids);
    r.str(rule.named.name).word(uint32_t(rule.named.list.kind));
    oid_list(r, rule.named.list.oids, rule.named.list.n_oids);
    for (uint32_t i = 0; i < rule.n_actions; ++i) {
        const vob_procdef_action_t &a = rule.actions[i];
        r.str(a.str1).str(a.str2).word(uint32_t(a.kind)).word(uint32_t(a.kind2)).str(a.str3)
            .word(uint32_t(a.oids.kind));
        oid_list(r, a.oids.oids, a.oids.n_oids);
    }
}

// Writes a whole process definition as one record 62. The header fields come first, then entries,
// object sets, libraries and rules, all in the same line, so a failure part of the way leaves none
// of it in the pass file.
void procdef(db__dump_t *s, const tbs_uuid_t &uuid) {
    tbs_dbid_t version = 0;
    vob_procdef_rec_t *def = nullptr;
    DB__DUMP_CK(s, db_process_get_procdef(s->h, &uuid, &version, &def));
    db__dump_finally f{[&] { db_process_free_procdef(s->h, def); }};
    int32_t refs = 0;
    DB__DUMP_CK(s, db_process_get_procdef_ref_cnt(s->h, &uuid, &refs));
    tbs_oid_t version_oid{};
    // The status is not tested: version_oid starts as the null oid, and the record is written
    // whatever the lookup returns.
    db__dump_oid_of(s, version, &version_oid, true);
    db__dump_rec r(s, 62);
    // The four counts in this header, for entries, object sets, libraries and rules, govern the
    // loops below. The loops must keep the order of the counts.
    r.oid(db__dump_uuid_oid(uuid)).oid(version_oid).word(uint32_t(refs)).word(def->word1).str(def->str1).str(def->str2)
        .word(def->n_entries).word(def->n_obj_sets).word(def->word2).word(def->n_libraries).word(def->n_rules)
        .oid(db__dump_uuid_oid(def->uuid));
    for (uint32_t i = 0; i < def->n_entries; ++i) {
        const vob_procdef_entry_t &e = def->entries[i];
        r.str(e.str1).word(uint32_t(e.kind)).word(uint32_t(e.mtype)).str(e.str2).str(e.str3).word(e.word);
    }
    for (uint32_t i = 0; i < def->n_obj_sets; ++i) {
        const vob_procdef_obj_set_t &o = def->obj_sets[i];
        r.oid(o.oid).str(o.name).word(o.word1).word(o.word2);
        // An object set has a list of its own inside the record, so its length varies. A set with
        // no oids still adds the field 0 after its two words.
        oid_list(r, o.oids, o.n_oids);
    }
    for (uint32_t i = 0; i < def->n_libraries; ++i)
        r.word(uint32_t(def->libraries[i].exec_type)).str(def->libraries[i].name);
    for (uint32_t i = 0; i < def->n_rules; ++i) procdef_rule(s, r, def->rules[i]);
    r.end();
}

}  // namespace

// Writes one batch of up to 100 definitions and returns how many. As in the other steps, the
// cursor carries the position from call to call and finished turns true when it is back at 0.
int64_t db__dump_procdefs(db__dump_t *s, bool *finished) {
    tbs_uuid_t uuids[100];
    tbs_dbid_t versions[100];
    int32_t n = 0;
    DB__DUMP_CK(s, db_process_next_procdef(s->h, &s->cursor, 100, uuids, versions, &n));
    for (int32_t i = 0; i < n; ++i) procdef(s, uuids[i]);
    *finished = s->cursor == 0;
    return n;
}
