/*
 * Builds a small set of linked database objects and returns a table of calls to run against them,
 * each row holding a name, a call kind, the status expected of the normal form and, for many rows,
 * a second form that is given an unknown id. make() has to run first: it creates the objects and
 * commits the records that the read rows look up. rows() then copies the resulting ids into
 * lambdas, which take the handle at the time they are run. The two steps share fixed uuids and one
 * process definition record, which the object owns. Schemas 54 and 80 differ in some object types,
 * and schema 80 has one more row.
 */
#include <cstring>

#include "lib/db/api/db1.h"
#include "lib/db/api/db1_util.h"
#include "lib/db/api/db5_info.h"
#include "lib/db/api/db5_proc.h"
#include "lib/db/api/db5_user.h"
#include "lib/db/cm/db__checkpoint.h"
#include "lib/db/cm/db__domain.h"
#include "lib/db/cm/db__proc.h"
#include "lib/db/cm/db__role.h"
#include "lib/db/cm/db__user.h"
#include "lib/db/api/db_trans.h"
#include "lib/db/tests/support/call_rows.h"
#include "lib/db/tests/support/db_model_support.h"
#include "lib/db/tests/support/db_proc_support.h"

namespace db_test {

namespace {

// Missing forms pass this dbid, so it must not belong to an object that make() creates. The row
// that sets a process definition also compares against it to tell its two forms apart.
constexpr tbs_dbid_t kUnknown = 987655;
constexpr vob_mtype_t kFile = 5, kVersion = 8, kCheckpoint = 33, kComponent = 35;

using call_fn = call_row::call_fn;

// Builds a repeatable uuid from a small number: the first four bytes hold n in host byte order,
// byte 14 is a fixed mark and the rest stay zero. Different n give different uuids, and even n = 0
// gives one that is not all zero. Because the result depends on n alone, make() and rows() can
// each rebuild the same uuid without storing it.
tbs_uuid_t row_uuid(uint32_t n) {
    tbs_uuid_t u{};
    std::memcpy(&u, &n, 4);
    reinterpret_cast<uint8_t *>(&u)[14] = 0x5c;
    return u;
}

// Fills in the source that the rows of this table share. A nullptr for missing leaves the row
// without a missing form.
call_row row(const char *name, db_call_kind_t cls, db_status_t normal, call_fn call, call_fn missing) {
    return call_row{name, cls, normal, std::move(call), std::move(missing), DB_SRC_DB5};
}

}  // namespace

// Creates the objects through the builder first, then writes the records that tie them together in
// one transaction. If that transaction can't be started, the ASSERT returns from here at once and
// entry_ is not filled in; a failed EXPECT further down is reported but lets the remaining steps
// run.
void db5_model_rows::make(vob_builder &b) {
    db_handle_t *h = b.h();
    schema_ = h->schema;
    def_ = std::make_shared<proc_def>();
    checkpoint_ = b.object(kCheckpoint);
    user_ = b.object(kMtypeUser);
    domain_ = b.object(kMtypeDomain);
    role_ = b.object(kMtypeRole);
    object_ = b.object(kFile);
    version_ = b.object(kVersion);
    view_ = b.view("model1");
    view2_ = b.view("model2");
    task_ = b.object(schema_ == 54 ? kMtypeActivity54 : kMtypeStream);
    // The chain is built from the schema's own template, and its child end becomes the activity
    // that the rule rows search from.
    activity_ = schema_ == 54 ? make_model_chain<S54>(b).child : make_model_chain<S80>(b).child;
    dir_ = b.directory(1);
    // Schema 80 keeps a checkpoint as a baseline, whose owner is a component.
    owner_ = schema_ == 54 ? object_ : b.object(kComponent);
    // rows() rebuilds this uuid as P, so the number 1 must stay the same in both places.
    const tbs_uuid_t tied = row_uuid(1);
    ASSERT_EQ(db_start_trans(h, 2, 1), 0);
    // A stream association holds the well-known stream user.
    if (schema_ == 80) EXPECT_EQ(db_set_wk_obj(h, kWkStreamUser, user_), 0);
    // The entry uses view_, which leaves view2_ for the row that creates an entry; that row
    // therefore doesn't repeat this combination of task, user and view.
    EXPECT_EQ(db_work_create_entry(h, task_, user_, view_, &entry_), 0);
    // Ties the uuid to version_. The rows that look up by uuid and the one that asks for the uuid
    // of a version both depend on this record.
    EXPECT_EQ(db_process_set_procdef(h, &tied, version_, &def_->rec), 0);
    // The get row reads this variable by the name "kept", so the two spellings must match. It is
    // set on object_ and not on version_, because the row that steps through variables expects
    // version_ to have none.
    EXPECT_EQ(db_process_set_var(h, object_, "kept", 2, kFile, "value"), 0);
    static char text[] = "made";
    const vob_checkpoint_info_t info{owner_, text, 1, text};
    EXPECT_EQ(db_checkpoint_set_info(h, checkpoint_, &info), 0);
    // A map with a single user: the count 1 goes with the address of the one member, which serves
    // as an array. The role rows query this same pair of object and role.
    EXPECT_EQ(db_role_set_map(h, object_, role_, &user_, 1), 0);
    EXPECT_EQ(db_end_trans(h), 0);
}

// Makes the rows without running them. Since the ids are copied here, a later make() doesn't
// change rows that were already returned; they would still hold the old ids.
std::vector<call_row> db5_model_rows::rows() {
    // Local copies let the [=] lambdas below capture plain values. Naming a member inside such a
    // lambda would capture this instead and tie the row to the lifetime of the object.
    const tbs_dbid_t C = checkpoint_, Own = owner_, Us = user_, D = domain_, R = role_, O = object_, V = version_,
                     T = task_, A = activity_, E = entry_, W2 = view2_;
    const tbs_uuid_t P = row_uuid(1);
    // The exception to the copying: this is a raw pointer to a record owned by def_. A row that
    // uses it must not run after the object is gone, or after another make() has replaced def_,
    // unless something else still shares the record.
    proc_def *def = def_.get();
    // The short factories from here on fix the call kind and put the expected status last, so that
    // it can be left out when it is 0. Rows that look for something absent pass 2 instead.
    auto U = [](const char *name, call_fn call, call_fn missing, db_status_t normal = 0) {
        return row(name, DB_CALL_UPDATE, normal, std::move(call), std::move(missing));
    };
    auto Rd = [](const char *name, call_fn call, call_fn missing, db_status_t normal = 0) {
        return row(name, DB_CALL_READ, normal, std::move(call), std::move(missing));
    };
    auto I = [](const char *name, call_fn call, call_fn missing) {
        return row(name, DB_CALL_ITER, 0, std::move(call), std::move(missing));
    };
    auto N = [](const char *name, call_fn call) { return row(name, DB_CALL_NONE, 0, std::move(call), nullptr); };
    // A call on dbid d (the row's own, or kUnknown for its missing form).
    using by_dbid = std::function<db_status_t(db_handle_t *, tbs_dbid_t)>;
    // Binds a dbid to a function by value, which turns a call on some dbid into one that needs
    // just the handle.
    auto on = [](tbs_dbid_t d, by_dbid f) { return [=](db_handle_t *h) { return f(h, d); }; };
    // Pairs the same function with two ids, so that the forms of a row differ in nothing but the
    // id. For example, U2 with C gives one call on the checkpoint and one on 987655, and the
    // function itself need not know which it is, unless it compares the id.
    auto both = [&](tbs_dbid_t d, const by_dbid &f) { return std::make_pair(on(d, f), on(kUnknown, f)); };
    auto U2 = [&](const char *name, tbs_dbid_t d, const by_dbid &f, db_status_t normal = 0) {
        auto [call, missing] = both(d, f);
        return U(name, call, missing, normal);
    };
    auto R2 = [&](const char *name, tbs_dbid_t d, const by_dbid &f, db_status_t normal = 0) {
        auto [call, missing] = both(d, f);
        return Rd(name, call, missing, normal);
    };
    auto I2 = [&](const char *name, tbs_dbid_t d, const by_dbid &f) {
        auto [call, missing] = both(d, f);
        return I(name, call, missing);
    };
    // Static, because the rows run after rows() has returned and the info records take pointers to
    // writable characters.
    static char text1[] = "one", text2[] = "two";
    std::vector<call_row> all = {
        U2("db_checkpoint_set_info", C, [=](db_handle_t *h, tbs_dbid_t c) {
            const vob_checkpoint_info_t info{Own, text1, 1, text2};
            return db_checkpoint_set_info(h, c, &info);
        }),
        R2("db_checkpoint_get_info", C, [](db_handle_t *h, tbs_dbid_t c) {
            vob_checkpoint_info_t info{};
            const db_status_t r = db_checkpoint_get_info(h, c, &info);
            // The result is allocated by the call, so it is released on success. This uses the
            // internal free for the handle's schema and not the exported one, which has a row of
            // its own, so this row makes a single exported call.
            if (r == 0) DB__BY_SCHEMA(h, db__checkpoint_free_info)(&info);
            return r;
        }),
        U2("db_checkpoint_set_cset_list", C, [=](db_handle_t *h, tbs_dbid_t c) {
            // One element, matching the count of 1 passed below; a longer list needs both changed
            // together.
            const vob_checkpoint_cset_list_t e{O, 2};
            return db_checkpoint_set_cset_list(h, c, 1, &e);
        }),
        R2("db_checkpoint_get_cset_list", C, [](db_handle_t *h, tbs_dbid_t c) {
            int32_t n = 0;
            vob_checkpoint_cset_list_t *e = nullptr;
            const db_status_t r = db_checkpoint_get_cset_list(h, c, &n, &e);
            if (r == 0) DB__BY_SCHEMA(h, db__checkpoint_free_cset_list)(e);
            return r;
        }),
        N("db_checkpoint_free_info", [](db_handle_t *h) {
            // The record is zeroed, so the free is exercised on one that holds no strings. Rows of
            // this kind need no object from make().
            vob_checkpoint_info_t info{};
            return db_checkpoint_free_info(h, &info);
        }),
        N("db_checkpoint_free_cset_list", [](db_handle_t *h) { return db_checkpoint_free_cset_list(h, 0, nullptr); }),
        N("db_get_release_info", [](db_handle_t *h) {
            vob_feature_level_t fl = 0;
            int32_t release = 0, schema = 0;
            return db_get_release_info(h, &fl, &release, &schema);
        }),
        Rd("db_obj_mastered_by_replica",
           [](db_handle_t *h) {
               int32_t answer = 0;
               return db_obj_mastered_by_replica(h, kCheckpoint, 0, &answer);
           },
           nullptr),

        U2("db_user_set_info", Us, [=](db_handle_t *h, tbs_dbid_t u) {
            // Neither of these names may become "nobody", the name that the two lookup rows expect
            // not to find in this same domain.
            static char login[] = "row-login", id[] = "row-id";
            vob_dbid_name_pair_t pair{D, login, id};
            const vob_user_info_t info{text1, text2, 1, &pair};
            return db_user_set_info(h, u, &info);
        }),
        R2("db_user_get_info", Us, [](db_handle_t *h, tbs_dbid_t u) {
            vob_user_info_t info{};
            const db_status_t r = db_user_get_info(h, u, &info);
            if (r == 0) DB__BY_SCHEMA(h, db__user_free_info)(&info);
            return r;
        }),
        U2("db_user_set_image", Us, [](db_handle_t *h, tbs_dbid_t u) { return db_user_set_image(h, u, 1, "img", 3); }),
        R2("db_user_get_image", Us, [](db_handle_t *h, tbs_dbid_t u) {
            vob_image_kind_t kind = 0;
            char *image = nullptr;
            int32_t n = 0;
            const db_status_t r = db_user_get_image(h, u, &kind, &image, &n);
            if (r == 0) DB__BY_SCHEMA(h, db__user_free_image)(image);
            return r;
        }),
        N("db_user_free_info", [](db_handle_t *h) {
            vob_user_info_t info{};
            return db_user_free_info(h, &info);
        }),
        N("db_user_free_image", [](db_handle_t *h) { return db_user_free_image(h, nullptr); }),
        Rd("db_user_lookup_login_name",
           [=](db_handle_t *h) {
               // Nothing in this table gives a user of the domain the login name "nobody", so the
               // expected status is 2, whether or not the row that sets the user's info has run
               // before.
               tbs_dbid_t u = 0;
               return db_user_lookup_login_name(h, D, "nobody", &u);
           },
           nullptr, 2),
        Rd("db_user_lookup_identity",
           [=](db_handle_t *h) {
               tbs_dbid_t u = 0;
               return db_user_lookup_identity(h, D, "nobody", &u);
           },
           nullptr, 2),

        R2("db_work_get_entry", E, [](db_handle_t *h, tbs_dbid_t e) {
            // This is the entry that the delete row removes. If both rows are run on the same
            // database, the read has to come first, or the delete has to be rolled back.
            tbs_dbid_t t = 0, u = 0, v = 0;
            return db_work_get_entry(h, e, &t, &u, &v);
        }),
        I2("db_work_next_entries", T, [](db_handle_t *h, tbs_dbid_t t) {
            // first_step wraps the lambda into a call on a handle, which is run at once with h.
            // The 8 is the batch size, so the output array that first_step supplies must have room
            // for at least that many ids.
            return first_step([=](db_handle_t *hh, int32_t *it, tbs_dbid_t *o, int32_t *n) {
                return db_work_next_entries(hh, t, 0, 0, it, 8, o, n);
            })(h);
        }),
        U2("db_work_create_entry", T, [=](db_handle_t *h, tbs_dbid_t t) {
            tbs_dbid_t e = 0;
            return db_work_create_entry(h, t, Us, W2, &e);
        }),
        U2("db_work_delete_entry", E, [](db_handle_t *h, tbs_dbid_t e) { return db_work_delete_entry(h, e); }),

        R2("db_role_get_map", O, [=](db_handle_t *h, tbs_dbid_t o) {
            tbs_dbid_t *m = nullptr;
            int32_t n = 0;
            const db_status_t r = db_role_get_map(h, o, R, &m, &n);
            // Unlike the checkpoint rows, this frees whatever the status was, so m has to start as
            // null for the case where the call fails without setting it. The users row below works
            // the same way.
            DB__BY_SCHEMA(h, db__role_free_map)(m);
            return r;
        }),
        R2("db_role_get_users", O, [=](db_handle_t *h, tbs_dbid_t o) {
            tbs_dbid_t *u = nullptr;
            int32_t n = 0;
            const db_status_t r = db_role_get_users(h, o, R, &u, &n);
            DB__BY_SCHEMA(h, db__role_free_users)(u);
            return r;
        }),
        I2("db_role_next_map_entries", O, [](db_handle_t *h, tbs_dbid_t o) {
            // Written out by hand because this iterator fills two arrays in step, while the
            // function given to first_step has a single output array. The batch size of 4 must not
            // exceed the length of either array.
            int32_t it = 0, n = 0;
            tbs_dbid_t os[4], rs[4];
            const db_status_t r = db_role_next_map_entries(h, o, &it, 4, os, rs, &n);
            // A handle that is still set means the iteration has not ended. One step is all the
            // row wants, so it closes the cursor itself; otherwise the cursor would stay open on
            // the handle after the row.
            if (it) db_cursor_close(h, &it);
            return r;
        }),
        U2("db_role_set_map", O, [=](db_handle_t *h, tbs_dbid_t o) { return db_role_set_map(h, o, R, &Us, 1); }),
        U2("db_role_delete_map", O, [=](db_handle_t *h, tbs_dbid_t o) { return db_role_delete_map(h, o, R); }),
        N("db_role_free_map", [](db_handle_t *h) { return db_role_free_map(h, nullptr, 0); }),
        N("db_role_free_users", [](db_handle_t *h) { return db_role_free_users(h, nullptr, 0); }),

        U2("db_domain_set_info", D, [](db_handle_t *h, tbs_dbid_t d) {
            static char name[] = "row-domain";
            const vob_domain_info_t info{name};
            return db_domain_set_info(h, d, &info);
        }),
        R2("db_domain_get_info", D, [](db_handle_t *h, tbs_dbid_t d) {
            vob_domain_info_t info{};
            const db_status_t r = db_domain_get_info(h, d, &info);
            if (r == 0) DB__BY_SCHEMA(h, db__domain_free_info)(&info);
            return r;
        }),
        N("db_domain_free_info", [](db_handle_t *h) {
            vob_domain_info_t info{};
            return db_domain_free_info(h, &info);
        }),

        U2("db_process_set_procdef", V, [=](db_handle_t *h, tbs_dbid_t v) {
            // The two forms differ in both uuid and version. The normal one gets v == V and passes
            // uuid 2 with version 0, so it doesn't tie a second uuid to version_, which already
            // has uuid 1. The missing one gets v == 987655 and passes uuid 3 with that id.
            const tbs_uuid_t u = row_uuid(v == kUnknown ? 3 : 2);
            return db_process_set_procdef(h, &u, v == V ? 0 : v, &def->rec);
        }),
        Rd("db_process_get_procdef",
           [=](db_handle_t *h) {
               // Looks up the uuid tied in make(), so it is expected to succeed. The version it
               // finds is discarded, as the status is what the row returns.
               tbs_dbid_t v = 0;
               vob_procdef_rec_t *d = nullptr;
               const db_status_t r = db_process_get_procdef(h, &P, &v, &d);
               if (r == 0) DB__BY_SCHEMA(h, db__process_free_procdef)(d);
               return r;
           },
           nullptr),
        Rd("db_process_get_procdef_ref_cnt",
           [=](db_handle_t *h) {
               int32_t n = 0;
               return db_process_get_procdef_ref_cnt(h, &P, &n);
           },
           nullptr),
        R2("db_process_get_procdef_ver_uuid", V, [](db_handle_t *h, tbs_dbid_t v) {
            // The opposite direction of the lookup by uuid: it starts from the version that make()
            // tied.
            tbs_uuid_t u{};
            return db_process_get_procdef_ver_uuid(h, v, &u);
        }),
        Rd("db_process_find_subr_libs",
           [=](db_handle_t *h) {
               int32_t n = 0;
               vob_procdef_subr_library_t *libs = nullptr;
               const db_status_t r = db_process_find_subr_libs(h, &P, 1, &n, &libs);
               if (r == 0) DB__BY_SCHEMA(h, db__process_free_subr_libs)(n, libs);
               return r;
           },
           nullptr),
        row("db_process_next_procdef", DB_CALL_ITER, 0,
            [](db_handle_t *h) {
                int32_t it = 0, n = 0;
                tbs_uuid_t uuids[4];
                tbs_dbid_t versions[4];
                const db_status_t r = db_process_next_procdef(h, &it, 4, uuids, versions, &n);
                if (it) db_cursor_close(h, &it);
                return r;
            },
            nullptr),
        U("db_process_add_procdef_ref", [=](db_handle_t *h) { return db_process_add_procdef_ref(h, &P); }, nullptr),
        U("db_process_set_procdef_ref_cnt", [=](db_handle_t *h) { return db_process_set_procdef_ref_cnt(h, &P, 4); },
          nullptr),
        U("db_process_rm_procdef_ref",
          [=](db_handle_t *h) {
              int32_t n = 0;
              return db_process_rm_procdef_ref(h, &P, 0, &n);
          },
          nullptr),
        U("db_process_delete_procdef",
          [](db_handle_t *h) {
              // No record is made with number 404, so the expected status is 2. The definition
              // under P stays in place for the other rows that need it.
              const tbs_uuid_t none = row_uuid(404);
              return db_process_delete_procdef(h, &none);
          },
          nullptr, 2),
        R2("db_process_find_app_rules", A, [=](db_handle_t *h, tbs_dbid_t a) {
            // One activity is passed, so the addresses of a and flags stand for arrays of length
            // 1. Passing more activities would need as many flags.
            const vob_procdef_orig_act_flags_t flags = 0;
            int32_t n = 0;
            db_process_app_rule_t *rules = nullptr;
            const db_status_t r = db_process_find_app_rules(h, 1, &a, &flags, 5, kFile, 0, 0, nullptr, Us, 0, &n, &rules);
            if (r == 0) DB__BY_SCHEMA(h, db__process_free_app_rules)(n, rules);
            return r;
        }),
        R2("db_process_find_app_guide_rules", A, [=](db_handle_t *h, tbs_dbid_t a) {
            int32_t n = 0;
            db_process_app_rule_t *rules = nullptr;
            const db_status_t r = db_process_find_app_guide_rules(h, a, Us, 0, 0, &n, &rules);
            if (r == 0) DB__BY_SCHEMA(h, db__process_free_app_guide_rules)(n, rules);
            return r;
        }),
        R2("db_process_find_app_actions", Us, [](db_handle_t *h, tbs_dbid_t u) {
            // The id that varies here is the user, not an activity: the activity list is empty,
            // given as 0 and nullptr, and the missing form asks for an unknown user.
            int32_t n = 0;
            db_process_app_action_t *actions = nullptr;
            const db_status_t r = db_process_find_app_actions(h, 0, nullptr, u, 0, &n, &actions);
            if (r == 0) DB__BY_SCHEMA(h, db__process_free_app_actions)(n, actions);
            return r;
        }),
        N("db_process_free_procdef", [](db_handle_t *h) { return db_process_free_procdef(h, nullptr); }),
        N("db_process_free_subr_libs", [](db_handle_t *h) { return db_process_free_subr_libs(h, 0, nullptr); }),
        N("db_process_free_app_rules", [](db_handle_t *h) { return db_process_free_app_rules(h, 0, nullptr); }),
        N("db_process_free_app_guide_rules",
          [](db_handle_t *h) { return db_process_free_app_guide_rules(h, 0, nullptr); }),
        N("db_process_free_app_actions", [](db_handle_t *h) { return db_process_free_app_actions(h, 0, nullptr); }),

        R2("db_process_get_var", O, [](db_handle_t *h, tbs_dbid_t o) {
            vob_procdef_pvar_type_t type = 0;
            vob_mtype_t mtype = 0;
            char *value = nullptr;
            const db_status_t r = db_process_get_var(h, o, "kept", &type, &mtype, &value);
            if (r == 0) DB__BY_SCHEMA(h, db__process_free_var)(value);
            return r;
        }),
        // The version has no variables: the first step ends.
        I2("db_process_next_vars", V, [](db_handle_t *h, tbs_dbid_t o) {
            int32_t it = 0;
            char *name = nullptr, *value = nullptr;
            vob_procdef_pvar_type_t type = 0;
            vob_mtype_t mtype = 0;
            const db_status_t r = db_process_next_vars(h, o, &it, &name, &type, &mtype, &value);
            // Runs on every status, including the expected end of the iteration, so both pointers
            // must start as null.
            DB__BY_SCHEMA(h, db__process_free_next_vars)(name, value);
            if (it) db_cursor_close(h, &it);
            return r;
        }),
        U2("db_process_set_var", O, [](db_handle_t *h, tbs_dbid_t o) { return db_process_set_var(h, o, "new", 2, kFile, "v"); }),
        U2("db_process_delete_var", O, [](db_handle_t *h, tbs_dbid_t o) { return db_process_delete_var(h, o, "none"); }),
        U2("db_process_delete_var_all", V, [](db_handle_t *h, tbs_dbid_t v) { return db_process_delete_var_all(h, v); }),
        N("db_process_free_var", [](db_handle_t *h) { return db_process_free_var(h, nullptr); }),
        N("db_process_free_next_vars", [](db_handle_t *h) { return db_process_free_next_vars(h, nullptr, nullptr); }),
    };
    if (schema_ == 80) {
        // Copied out of dir_ for the same reason as the ids above: the lambda then holds the
        // version's id and not the object.
        const tbs_dbid_t dv = dir_.versions[0];
        // The check is off by the VOB's default: nothing is looked up.
        all.push_back(Rd("db_ns_check_nsdir_ver_entry",
                         [=](db_handle_t *h) {
                             tbs_dbid_t e = 0, eo = 0;
                             return db_ns_check_nsdir_ver_entry(h, dv, O, "name", &e, &eo);
                         },
                         nullptr));
    }
    return all;
}

}  // namespace db_test
