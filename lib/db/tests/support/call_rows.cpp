/*
 * Builds tables of exported database calls for tests to drive: a row carries a call's name, its
 * class, the status it normally gives, a function that makes it on a given handle and, for many
 * rows, a second function that passes an unknown id. In each table make has to run before rows,
 * since it creates and commits the objects whose ids the functions carry. Some functions also
 * point at members of the table object, which must therefore outlive them. Update rows change the
 * shared objects, so they are meant to run once and in the listed order.
 */
#include "lib/db/tests/support/call_rows.h"

#include "lib/db/api/db1.h"
#include "lib/db/api/db1_util.h"
#include "lib/db/api/db2_event.h"
#include "lib/db/api/db2_event_batch.h"
#include "lib/db/api/db2_ns.h"
#include "lib/db/api/db2_obj.h"
#include "lib/db/api/db2_ver.h"
#include "lib/db/api/db3_attr.h"
#include "lib/db/api/db4.h"
#include "lib/db/api/db6.h"
#include "lib/db/api/db6_perm.h"
#include "lib/db/api/db6_policy.h"
#include "lib/db/api/db6_task.h"
#include "lib/db/core/db__event.h"
#include "lib/db/api/db_trans.h"

namespace db_test {

namespace {

// The id that the missing form of a row passes in place of a real one. The expected failure
// depends on the test database not having handed it out.
constexpr tbs_dbid_t kUnknown = 987655;
constexpr vob_mtype_t kElemType = 13;

using call_fn = call_row::call_fn;
constexpr auto iter = first_step;

}  // namespace

// Turns one step of an id listing into a row's call. The step gets an iterator of 0, which starts
// a listing, and the row sees the status of the step, since the status of the close is discarded.
// f is copied into the returned lambda, so it must not refer to locals of the function that builds
// the rows.
call_row::call_fn first_step(std::function<db_status_t(db_handle_t *, int32_t *, tbs_dbid_t *, int32_t *)> f) {
    return [f](db_handle_t *h) {
        int32_t it = 0, n = 0;
        // Eight ids of room: each f passed in must ask for a max of 8 or less.
        tbs_dbid_t out[8];
        db_status_t r = f(h, &it, out, &n);
        // A listing that has more to give leaves a nonzero iterator. Closing it here, also after a
        // failure, keeps one row from leaving a cursor open for the next.
        if (it) db_cursor_close(h, &it);
        return r;
    };
}

// Creates the objects first through the builder, then fills in names and the container in one
// update transaction. ASSERT_EQ returns from this function on failure, so a caller must check for
// a fatal failure before it uses the ids.
void db2_rows::make(vob_builder &b) {
    // Three versions, because the rows spread their work: v0 is read, v1 is changed and v2 is
    // asked for a container.
    e_ = b.element(3);
    dir_ = b.directory(2);
    x_ = b.element(1).element;
    view_ = b.view("rows");
    // A second view without a checkout, for the db_ckout_create row; view_ already gets one on the
    // main branch.
    view2_ = b.view("rows2");
    ckout_ = b.checkout_in(e_.main, view_, 1);
    // A version object of its own, which the db_ckout_create row hands over for the new checkout.
    spare_ = b.object(kMtypeVersion);
    type_ = b.object(kElemType, "rows_t");
    super_ = b.object(kElemType, "rows_super");
    atype_ = b.object(kElemType, "rows_at");
    db_handle_t *h = b.h();
    ASSERT_EQ(db_start_trans(h, 2, 1), 0);
    EXPECT_EQ(db_container_create(h, "/rows/c", &container_), 0);
    // Two names for the same object: the db_nsdir_ver_uncatalog_obj row removes old, and the
    // lookup row still finds keep.
    EXPECT_EQ(db_nsdir_ver_catalog_obj(h, dir_.versions[0], "keep", x_), 0);
    EXPECT_EQ(db_nsdir_ver_catalog_obj(h, dir_.versions[0], "old", x_), 0);
    // Fetches the view's uuid, by which db_ckout_get_view_info names the view. The strings land in
    // the two buffers that the rows later reuse as scratch space.
    EXPECT_EQ(db_view_get(h, view_, &uuid_, 64, buf1_, 64, buf2_), 0);
    EXPECT_EQ(db_end_trans(h), 0);
    credutl_unix_uid_to_sid(7, &fstat_.owner);
    credutl_unix_gid_to_sid(8, &fstat_.group);
}

// The members are copied into locals because [=] copies locals but would capture this for a
// member. The ids in the lambdas are therefore values fixed at the time of this call.
std::vector<call_row> db2_rows::rows() {
    const tbs_dbid_t E = e_.element, main = e_.main, v0 = e_.versions[0], v1 = e_.versions[1],
                     v2 = e_.versions[2], P = ckout_, V = view_, d0 = dir_.versions[0],
                     d1 = dir_.versions[1], D = dir_.element, X = x_, C = container_, T = type_;
    // The pointers set here and in the next three lines lead into the table object and are not
    // copies, so the returned rows work only while it exists and stays at the same address.
    char *b1 = buf1_, *b2 = buf2_;
    tbs_dirent_t *ents = entries_;
    const tbs_uuid_t *uuid = &uuid_;
    const tbs_fstat_db_t *fs = &fstat_;
    // Takes the id and returns the call, a pattern repeated below, so the normal and the missing
    // form of a row run the same code and differ in the id alone.
    auto one = [](tbs_dbid_t d) {
        return [d](db_handle_t *h) {
            tbs_dbid_t out = 0;
            return db_ver_get_elem(h, d, &out);
        };
    };
    // Adapts a batch call to the same scheme. It passes the id twice, so pair(elems, v0) asks for
    // {v0, v0} with a count of 2, and a duplicate has to be accepted.
    auto pair = [](auto f, tbs_dbid_t first) {
        return [f, first](db_handle_t *h) {
            const tbs_dbid_t vers[] = {first, first};
            return f(h, vers);
        };
    };
    auto elems = [](db_handle_t *h, const tbs_dbid_t *vers) {
        tbs_dbid_t out[2];
        int32_t n;
        return db_ver_get_elems(h, vers, 2, out, &n);
    };
    auto details = [](db_handle_t *h, const tbs_dbid_t *vers) {
        tbs_dbid_t a[2], b[2];
        vob_ver_num_t c[2];
        int32_t n;
        return db_ver_get_details(h, vers, 2, a, b, c, &n);
    };
    auto types = [](db_handle_t *h, const tbs_dbid_t *vers) {
        tbs_dbid_t out[2];
        int32_t n;
        return db_ver_get_branch_types(h, vers, 2, out, &n);
    };
    auto crdes = [](db_handle_t *h, const tbs_dbid_t *vers) {
        tbs_dbid_t a[2], b[2], c[2];
        int32_t n;
        return db_ver_get_elems_crdes(h, vers, 2, a, b, c, &n);
    };
    auto branch = [](tbs_dbid_t v) {
        return [v](db_handle_t *h) {
            tbs_dbid_t out;
            return db_ver_get_branch(h, v, &out);
        };
    };
    auto num = [](tbs_dbid_t v) {
        return [v](db_handle_t *h) {
            vob_ver_num_t out;
            return db_ver_get_ver_num(h, v, &out);
        };
    };
    auto pred = [](tbs_dbid_t v) {
        return [v](db_handle_t *h) {
            tbs_dbid_t out;
            int32_t a, b;
            return db_ver_get_pred_ver(h, v, &out, &a, &b);
        };
    };
    auto ckout = [](tbs_dbid_t v) {
        return [v](db_handle_t *h) {
            tbs_dbid_t out;
            return db_ver_get_ckout(h, v, &out);
        };
    };
    // 64 is the size given for b1 and for b2, so both buffers need at least that many bytes. Calls
    // that share them overwrite each other's strings, which no row reads.
    auto ckout_info = [=](tbs_dbid_t c) {
        return [=](db_handle_t *h) {
            tbs_dbid_t a, b, v, p, m;
            int32_t r, i;
            vob_ver_num_t n;
            tbs_uuid_t u;
            return db_ckout_get_info(h, c, &a, &b, &v, &r, &i, &p, &n, &m, &u, 64, b1, 64, b2);
        };
    };
    // The row expects 2 for v0, and the update row writes the data of v1, so this answer does not
    // depend on whether the updates have run.
    auto fstat_get = [](tbs_dbid_t o) {
        return [o](db_handle_t *h) {
            tbs_fstat_db_t f;
            return db_obj_get_fstat_db(h, o, &f);
        };
    };
    auto view_info = [=](tbs_dbid_t o) {
        return [=](db_handle_t *h) {
            tbs_oid_t oid;
            vob_mtype_t m;
            tbs_dbid_t el;
            tbs_fstat_db_t a, b;
            int32_t co;
            return db_obj_get_view_info(h, o, 1, V, &oid, &m, &el, &a, &b, &co);
        };
    };
    auto pname = [=](tbs_dbid_t c) { return [=](db_handle_t *h) { return db_container_get_pname(h, c, 64, b1); }; };
    // The row expects 2 for v2; db_ver_set_container is tried on v1, which leaves v2 as it was.
    auto get_container = [](tbs_dbid_t v) {
        return [v](db_handle_t *h) {
            tbs_dbid_t c;
            return db_ver_get_container(h, v, &c);
        };
    };
    auto type_info = [=](tbs_dbid_t t) {
        return [=](db_handle_t *h) {
            vob_occurs_t o;
            vob_mtype_t m;
            return db_type_get_info(h, t, &o, &m, 64, b1);
        };
    };
    const tbs_dbid_t super = super_, atype = atype_, spare = spare_, view2 = view2_;
    // normal is the status the call gives on the objects from make. It need not be 0:
    // db_container_lookup asks for /rows/none, a name that neither make nor a row creates, and its
    // row expects 2.
    auto R = [](const char *name, db_status_t normal, call_fn call, call_fn missing) {
        return call_row{name, DB_CALL_READ, normal, std::move(call), std::move(missing), DB_SRC_DB2};
    };
    // A listing row has no missing form here; nullptr marks that, so a user of the table must test
    // for it before calling.
    auto I = [](const char *name, call_fn call) {
        return call_row{name, DB_CALL_ITER, 0, std::move(call), nullptr, DB_SRC_DB2};
    };
    auto U = [](const char *name, call_fn call, call_fn missing) {
        return call_row{name, DB_CALL_UPDATE, 0, std::move(call), std::move(missing), DB_SRC_DB2};
    };
    // The order matters among the updates: db_type_drop_attr_type removes the attribute type that
    // the row before it added, and db_ckout_delete comes last because db_ckout_set_info and
    // several reads need the checkout P. A row's name can also differ from the function it calls,
    // as db_obj_set_fstat does from db_obj_set_fstat_db.
    return {
        R("db_ver_get_elem", 0, one(v0), one(kUnknown)),
        R("db_ver_get_branch", 0, branch(v0), branch(kUnknown)),
        R("db_ver_get_ver_num", 0, num(v0), num(kUnknown)),
        R("db_ver_get_elems", 0, pair(elems, v0), pair(elems, kUnknown)),
        R("db_ver_get_details", 0, pair(details, v0), pair(details, kUnknown)),
        R("db_ver_get_branch_types", 0, pair(types, v0), pair(types, kUnknown)),
        R("db_ver_get_elems_crdes", 0, pair(crdes, v0), pair(crdes, kUnknown)),
        R("db_ver_get_pred_ver", 0, pred(P), pred(kUnknown)),
        R("db_ver_get_ckout", 0, ckout(P), ckout(kUnknown)),
        R("db_ckout_get_info", 0, ckout_info(P), ckout_info(kUnknown)),
        R("db_ckout_get_view_info", 0,
          [=](db_handle_t *h) {
              tbs_dbid_t c, c2, b, v, p;
              int32_t r, i;
              vob_ver_num_t n;
              return db_ckout_get_view_info(h, main, uuid, &c, &c2, &b, &v, &r, &i, &p, &n, 64, b1, 64, b2);
          },
          nullptr),
        R("db_ckout_find", 0, [=](db_handle_t *h) { tbs_dbid_t c; return db_ckout_find(h, main, V, &c); }, nullptr),
        R("db_branch_get_locking_ckout", 0,
          [=](db_handle_t *h) { tbs_dbid_t c; return db_branch_get_locking_ckout(h, main, &c); }, nullptr),
        I("db_next_ckouts", iter([=](db_handle_t *h, int32_t *it, tbs_dbid_t *o, int32_t *n) {
              return db_next_ckouts(h, E, 0, it, 8, o, n);
          })),
        R("db_obj_get_fstat_db", 2, fstat_get(v0), fstat_get(kUnknown)),
        R("db_obj_get_view_info", 0, view_info(E), view_info(kUnknown)),
        I("db_next_objs", iter([](db_handle_t *h, int32_t *it, tbs_dbid_t *o, int32_t *n) {
              return db_next_objs(h, kMtypeDirElem, it, 8, o, n);
          })),
        R("db_container_get_pname", 0, pname(C), pname(kUnknown)),
        R("db_container_lookup", 2, [](db_handle_t *h) { tbs_dbid_t c; return db_container_lookup(h, "/rows/none", &c); },
          nullptr),
        R("db_ver_get_container", 2, get_container(v2), get_container(kUnknown)),
        R("db_type_get_info", 0, type_info(T), type_info(kUnknown)),
        I("db_type_next_supertypes", iter([=](db_handle_t *h, int32_t *it, tbs_dbid_t *o, int32_t *n) {
              // make gives T no supertypes, so before the updates this listing is empty and the
              // row still expects 0.
              return db_type_next_supertypes(h, T, it, 8, o, n);
          })),
        R("db_nsdir_ver_lookup_entry", 0,
          [=](db_handle_t *h) { tbs_dbid_t o; return db_nsdir_ver_lookup_entry(h, d0, "keep", &o); }, nullptr),
        R("db_nsdir_ver_next_entries", 0,
          [=](db_handle_t *h) {
              int32_t used, count, end;
              // Limits both outputs: 64 bytes of names into b1 and 8 entries into ents, so
              // entries_ needs at least 8 places.
              return db_nsdir_ver_next_entries(h, d0, 0, 0, b1, 64, &used, ents, 8, &count, &end);
          },
          nullptr),
        I("db_obj_next_parent_nsdirs", iter([=](db_handle_t *h, int32_t *it, tbs_dbid_t *o, int32_t *n) {
              return db_obj_next_parent_nsdirs(h, X, 1, it, 8, o, n);
          })),
        I("db_obj_next_parent_nsdir_vers_byelem", iter([=](db_handle_t *h, int32_t *it, tbs_dbid_t *o, int32_t *n) {
              return db_obj_next_parent_nsdir_vers_byelem(h, X, D, it, 8, o, n);
          })),
        // Updates, each to be made once.
        U("db_ckout_create",
          [=](db_handle_t *h) { tbs_dbid_t c; return db_ckout_create(h, spare, main, 2, view2, 0, 0, &c); },
          [=](db_handle_t *h) { tbs_dbid_t c; return db_ckout_create(h, spare, kUnknown, 2, view2, 0, 0, &c); }),
        U("db_ckout_set_info", [=](db_handle_t *h) { return db_ckout_set_info(h, P, 1, 3); },
          [](db_handle_t *h) { return db_ckout_set_info(h, kUnknown, 1, 3); }),
        U("db_obj_set_fstat", [=](db_handle_t *h) { return db_obj_set_fstat_db(h, v1, fs); },
          [=](db_handle_t *h) { return db_obj_set_fstat_db(h, kUnknown, fs); }),
        U("db_container_create", [](db_handle_t *h) { tbs_dbid_t c; return db_container_create(h, "/rows/new", &c); },
          nullptr),
        U("db_container_set_pname", [=](db_handle_t *h) { return db_container_set_pname(h, C, "/rows/c2"); },
          [](db_handle_t *h) { return db_container_set_pname(h, kUnknown, "/rows/c3"); }),
        U("db_ver_set_container", [=](db_handle_t *h) { return db_ver_set_container(h, v1, C); },
          [=](db_handle_t *h) { return db_ver_set_container(h, kUnknown, C); }),
        U("db_type_set_info", [=](db_handle_t *h) { return db_type_set_info(h, T, 1, 5, "mgr"); },
          [](db_handle_t *h) { return db_type_set_info(h, kUnknown, 1, 5, "mgr"); }),
        U("db_type_set_supertypes", [=](db_handle_t *h) { return db_type_set_supertypes(h, T, &super, 1); }, nullptr),
        U("db_type_add_attr_type", [=](db_handle_t *h) { return db_type_add_attr_type(h, T, atype); }, nullptr),
        U("db_type_drop_attr_type", [=](db_handle_t *h) { return db_type_drop_attr_type(h, T, atype); }, nullptr),
        U("db_nsdir_ver_catalog_obj", [=](db_handle_t *h) { return db_nsdir_ver_catalog_obj(h, d0, "new", X); },
          [=](db_handle_t *h) { return db_nsdir_ver_catalog_obj(h, kUnknown, "new", X); }),
        U("db_nsdir_ver_uncatalog_obj", [=](db_handle_t *h) { return db_nsdir_ver_uncatalog_obj(h, d0, "old"); },
          nullptr),
        U("db_nsdir_ver_copy", [=](db_handle_t *h) { return db_nsdir_ver_copy(h, d0, d1); },
          [=](db_handle_t *h) { return db_nsdir_ver_copy(h, d0, kUnknown); }),
        U("db_ckout_delete", [=](db_handle_t *h) { return db_ckout_delete(h, P); },
          [](db_handle_t *h) { return db_ckout_delete(h, kUnknown); }),
    };
}

// Builds a chain that the rows follow in both directions: the policy holds an ACL, the role map
// points at the policy, and obj_ is created under the role map. Each link needs the id of the one
// before, which sets the order here.
void db6_rows::make(vob_builder &b) {
    constexpr vob_mtype_t kPolicy = 43, kRolemap = 44;
    policy_ = b.object(kPolicy, "rows_p");
    rolemap_ = b.object(kRolemap, "rows_rm");
    // The VOB property writers fail without a VOB object, so the db_vob_set_min_client_fl row
    // depends on this one although no row uses its id.
    vob_ = b.object(1, "rows_vob");
    e_ = b.element(2);
    credutl_unix_uid_to_sid(7, &creds_.user);
    credutl_unix_gid_to_sid(8, &creds_.group);
    db_handle_t *h = b.h();
    ASSERT_EQ(db_start_trans(h, 2, 1), 0);
    tbs_sid_acl_h_t acl = nullptr;
    ASSERT_EQ(tbs_sid_acl_create(&acl), 0);
    tbs_sid_acl_id_t everyone{TBS_ACL_ID_KIND_EVERYONE, nullptr, const_cast<char *>(""), CREDUTL_SID_NOBODY};
    EXPECT_EQ(tbs_sid_acl_set_entry(acl, &everyone, 1), 0);
    // The ACL is for mtype 5, the same mtype that obj_ gets below, so the permission rows ask
    // about an object the policy covers.
    tbs_mtype_sid_acl_t pair{5, acl};
    db_mtype_acl_list_t list{&pair, 1};
    int32_t changed = 0;
    tbs_dbid_t rm = 0;
    EXPECT_EQ(db_policy_set_info(h, policy_, &list, &changed, &rm), 0);
    // list reaches the ACL through pair, so it can be freed only once db_policy_set_info has
    // returned, and neither may be used after this.
    tbs_sid_acl_free(&acl);
    db_rolemap_info_t info{policy_, nullptr};
    EXPECT_EQ(db_rolemap_set_info(h, rolemap_, &info, &changed), 0);
    EXPECT_EQ(db_set_wk_obj(h, 81, rolemap_), 0);
    const tbs_oid_t oid{0x6600, 0x66, 0, 0, 0, {0x66}};
    EXPECT_EQ(db_obj_create_with_security(h, &oid, 5, nullptr, 0, 0, nullptr, rolemap_, &obj_), 0);
    vob_task_info_t task{0, 1, const_cast<char *>("rows_task")};
    // Gives versions[1] a task, the one that db_obj_get_tasks reads and db_task_find_vers_by_elem
    // searches for through the element.
    EXPECT_EQ(db_obj_tasks_associate(h, e_.versions[1], 0, 1, &task), 0);
    EXPECT_EQ(db_end_trans(h), 0);
}

std::vector<call_row> db6_rows::rows() {
    const tbs_dbid_t P = policy_, RM = rolemap_, O = obj_, E = e_.element, v1 = e_.versions[1];
    const credutl_sid_credentials_t *C = &creds_;
    // Each row of this table expects status 0, so the helper fixes it and takes the call class as
    // a parameter instead.
    auto row = [](const char *name, db_call_kind_t cls, call_fn call, call_fn missing) {
        return call_row{name, cls, 0, std::move(call), std::move(missing), DB_SRC_DB6};
    };
    const db_call_kind_t R = DB_CALL_READ, U = DB_CALL_UPDATE, I = DB_CALL_ITER;
    // The row's own name stays the last call's: a free after it is not one.
    auto quiet_free = [](auto &&f) {
        // f makes an exported call that sets db_this_call to its own name, so the old pointer is
        // put back once it returns.
        const char *was = db_this_call;
        f();
        db_this_call = was;
    };
    auto policy_get = [quiet_free](tbs_dbid_t p) {
        return [p, quiet_free](db_handle_t *h) {
            // Zeroed first because the free below runs whatever the status, so a read that fails
            // without filling the list leaves an empty one to free.
            db_mtype_acl_list_t l{};
            int32_t it = 0;
            db_status_t r = db_policy_get_info(h, p, &it, &l, -1);
            quiet_free([&] { db_policy_free_data(h, &l); });
            return r;
        };
    };
    // The role map counterpart of policy_get: the list is again zeroed first and released under
    // the row's name, by the free function that belongs to this read.
    auto eacl_get = [quiet_free](tbs_dbid_t rm) {
        return [rm, quiet_free](db_handle_t *h) {
            db_mtype_acl_list_t l{};
            int32_t it = 0;
            db_status_t r = db_effective_acl_get_info(h, rm, &it, &l, 0, nullptr);
            quiet_free([&] { db_effective_acl_free_data(h, &l); });
            return r;
        };
    };
    auto perm = [C](tbs_dbid_t o) {
        return [o, C](db_handle_t *h) {
            tbs_acl_permission_set_t p = 0;
            return db_obj_get_permission(h, o, C, &p);
        };
    };
    auto check = [C](tbs_dbid_t o) {
        return [o, C](db_handle_t *h) {
            uint32_t a = 0;
            return db_obj_check_permission(h, o, 0, C, 1, &a);
        };
    };
    auto tasks = [quiet_free](tbs_dbid_t o) {
        return [o, quiet_free](db_handle_t *h) {
            // n starts at 0 so that a read that fails before setting it leaves the free with no
            // elements; out itself is not initialised.
            int32_t it = 0, n = 0;
            vob_task_info_t out[8];
            db_status_t r = db_obj_get_tasks(h, o, 0, &it, 8, out, &n);
            quiet_free([&] { db_obj_free_tasks(h, n, out); });
            if (it) db_cursor_close(h, &it);
            return r;
        };
    };
    // Reads and listings come first. db_rolemap_set_policy and db_obj_assoc_rolemap set links that
    // make already set, to the same targets, so they leave the data of the other rows as it was.
    return {
        row("db_policy_get_info", I, policy_get(P), policy_get(kUnknown)),
        row("db_effective_acl_get_info", I, eacl_get(RM), eacl_get(kUnknown)),
        row("db_policy_get_rolemaps", I,
            iter([=](db_handle_t *h, int32_t *it, tbs_dbid_t *o, int32_t *n) { return db_policy_get_rolemaps(h, P, it, 8, o, n); }),
            iter([](db_handle_t *h, int32_t *it, tbs_dbid_t *o, int32_t *n) { return db_policy_get_rolemaps(h, kUnknown, it, 8, o, n); })),
        row("db_rolemap_get_eacl", R, [=](db_handle_t *h) { int32_t e = 0; return db_rolemap_get_eacl(h, RM, &e); },
            [](db_handle_t *h) { int32_t e = 0; return db_rolemap_get_eacl(h, kUnknown, &e); }),
        row("db_obj_get_permission", R, perm(O), perm(kUnknown)),
        row("db_obj_check_permission", R, check(O), check(kUnknown)),
        row("db_obj_get_rolemap", R, [=](db_handle_t *h) { tbs_dbid_t r = 0; return db_obj_get_rolemap(h, O, &r); },
            [](db_handle_t *h) { tbs_dbid_t r = 0; return db_obj_get_rolemap(h, kUnknown, &r); }),
        row("db_next_objs_visible", I,
            iter([C](db_handle_t *h, int32_t *it, tbs_dbid_t *o, int32_t *n) { return db_next_objs_visible(h, 43, it, 8, C, 1, o, n); }),
            nullptr),
        row("db_vob_get_vob_owner", R, [](db_handle_t *h) { credutl_sid_credentials_t c{}; return db_vob_get_vob_owner(h, &c); },
            nullptr),
        row("db_vob_evil_twin_get_info", R, [](db_handle_t *h) { vob_evil_twin_info_t t{}; return db_vob_evil_twin_get_info(h, &t); },
            nullptr),
        row("db_find_evil_twins", I,
            [](db_handle_t *h) {
                int32_t it = 0;
                tbs_dbid_t a, b, c, d, e;
                // The outputs are five single ids, so max has to be 1. The row's name differs from
                // the function's: it says db_find_evil_twins, without ns.
                db_status_t r = db_ns_find_evil_twins(h, 0, 0, &it, 1, &a, &b, &c, &d, &e);
                if (it) db_cursor_close(h, &it);
                return r;
            },
            nullptr),
        row("db_obj_get_tasks", I, tasks(v1), tasks(kUnknown)),
        row("db_task_find_vers_by_elem", I,
            iter([=](db_handle_t *h, int32_t *it, tbs_dbid_t *o, int32_t *n) { return db_task_find_vers_by_elem(h, E, it, 8, o, n); }),
            iter([](db_handle_t *h, int32_t *it, tbs_dbid_t *o, int32_t *n) { return db_task_find_vers_by_elem(h, kUnknown, it, 8, o, n); })),
        row("db_rolemap_set_policy", U, [=](db_handle_t *h) { int32_t c = 0; return db_rolemap_set_policy(h, RM, P, &c); },
            [=](db_handle_t *h) { int32_t c = 0; return db_rolemap_set_policy(h, RM, kUnknown, &c); }),
        row("db_obj_assoc_rolemap", U, [=](db_handle_t *h) { return db_obj_assoc_rolemap(h, O, RM); },
            [=](db_handle_t *h) { return db_obj_assoc_rolemap(h, kUnknown, RM); }),
        row("db_vob_set_min_client_fl", U, [](db_handle_t *h) { return db_vob_set_min_client_fl(h, 6); }, nullptr),
        row("db_obj_tasks_associate", U,
            [=](db_handle_t *h) {
                vob_task_info_t t{0, 2, const_cast<char *>("rows_task2")};
                return db_obj_tasks_associate(h, v1, 0, 1, &t);
            },
            [](db_handle_t *h) {
                vob_task_info_t t{0, 2, const_cast<char *>("rows_task2")};
                return db_obj_tasks_associate(h, kUnknown, 0, 1, &t);
            }),
    };
}

// Splits the objects by use so that updates do not disturb each other: ev_ is read and edited,
// gone_ and gone2_ are deleted, and separate attribute types carry the default, the bounds and the
// enumeration.
void event_attr_rows::make(vob_builder &b) {
    e_ = b.element(2);
    x_ = b.object(kElemType, "ev_x");
    ev_ = b.event(e_.versions[0], e_.element, 100, 5);
    gone_ = b.event(x_, 0, 101);
    gone2_ = b.event(x_, 0, 102);
    // An event on x_ that no row deletes, so db_obj_next_events still finds one after the delete
    // rows have run.
    b.event(x_, 0, 103);
    atype_ = b.object(15, "rows_int");
    btype_ = b.object(15, "rows_bounded");
    etype_ = b.object(15, "rows_enum");
    type_ = b.object(kElemType, "rows_typed");
    db_handle_t *h = b.h();
    const db_attr_value_t one{1, 0, 0, {}, 0, 0}, lo{0, 0, 0, {}, 0, 0}, hi{9, 0, 0, {}, 0, 0};
    ASSERT_EQ(db_start_trans(h, 2, 1), 0);
    for (tbs_dbid_t t : {atype_, btype_, etype_}) EXPECT_EQ(db_attr_type_set_info(h, t, 1, 0), 0);
    EXPECT_EQ(db_attr_type_set_default(h, atype_, &one), 0);
    EXPECT_EQ(db_attr_type_set_bounds(h, btype_, 2, &lo, 2, &hi), 0);
    EXPECT_EQ(db_attr_type_set_enum(h, etype_, &one, 1), 0);
    EXPECT_EQ(db_obj_set_attr(h, x_, atype_, &one), 0);
    // The listing rows for etype_ search within the element E, so the attribute is put on one of
    // its versions; its value 1 is the one db_next_attr_value_objs asks for.
    EXPECT_EQ(db_obj_set_attr(h, e_.versions[1], etype_, &one), 0);
    // One link serves two rows: db_type_next_attr_types goes from the type to atype_,
    // db_attr_type_next_types back from atype_.
    EXPECT_EQ(db_type_add_attr_type(h, type_, atype_), 0);
    EXPECT_EQ(db_end_trans(h), 0);
}

std::vector<call_row> event_attr_rows::rows() {
    const tbs_dbid_t X = x_, EV = ev_, G = gone_, G2 = gone2_, A = atype_, B = btype_, N = etype_,
                     T = type_, E = e_.element, main = e_.main, v1 = e_.versions[1];
    // The event rows name this source. The attribute rows leave the last member out and get the
    // default that call_row gives it.
    constexpr const char *db2 = DB_SRC_DB2;
    auto info = [](db_handle_t *h, tbs_dbid_t ev) {
        vob_event_info_t i{};
        const db_status_t r = db_event_get_info(h, ev, &i);
        // Frees only after a successful read. The internal function is picked by the handle's
        // schema and does not go through an exported call, so no quiet_free is needed here.
        if (r == 0) DB__BY_SCHEMA(h, db__event_free_event_info)(&i);  // keeps the row's name
        return r;
    };
    auto legacy_info = [](db_handle_t *h, tbs_dbid_t ev) {
        vob_event_legacy_info_t i{};
        const db_status_t r = db_event_legacy_get_info(h, ev, &i);
        if (r == 0) DB__BY_SCHEMA(h, db__event_legacy_free_event_info)(&i);
        return r;
    };
    auto value_of = [](db_handle_t *h, tbs_dbid_t o, tbs_dbid_t t) {
        db_attr_value_t v{};
        return db_obj_get_attr(h, o, t, &v);
    };
    // A long-record step (out array of 8) with the iteration ended after it.
    using long_fn = std::function<db_status_t(db_handle_t *, int32_t *, vob_event_long_info_t *, int32_t *)>;
    auto long_step = [](long_fn f) {
        return [f](db_handle_t *h) {
            int32_t it = 0, n = 0;
            // Same limit as in first_step: f may ask for 8 records at most. That helper cannot be
            // used here, since its output is an array of ids.
            vob_event_long_info_t out[8];
            const db_status_t r = f(h, &it, out, &n);
            if (it) db_cursor_close(h, &it);
            return r;
        };
    };
    // The [=] lambdas copy this value, so &one inside them points at the lambda's own copy and
    // stays good after this function has returned.
    const db_attr_value_t one{1, 0, 0, {}, 0, 0};
    std::vector<call_row> all = {
        {"db_event_get_info", DB_CALL_READ, 0, [=](db_handle_t *h) { return info(h, EV); },
         [=](db_handle_t *h) { return info(h, kUnknown); }, db2},
        {"db_event_legacy_get_info", DB_CALL_READ, 0, [=](db_handle_t *h) { return legacy_info(h, EV); },
         [=](db_handle_t *h) { return legacy_info(h, kUnknown); }, db2},
        {"db_event_get_obj", DB_CALL_READ, 0,
         [=](db_handle_t *h) {
             tbs_dbid_t o, e;
             return db_event_get_obj(h, EV, &o, &e);
         },
         [=](db_handle_t *h) {
             tbs_dbid_t o, e;
             return db_event_get_obj(h, kUnknown, &o, &e);
         }, db2},
        {"db_obj_next_events", DB_CALL_ITER, 0,
         iter([=](db_handle_t *h, int32_t *it, tbs_dbid_t *o, int32_t *n) { return db_obj_next_events(h, X, 1, it, 8, o, n); }),
         nullptr, db2},
        {"db_next_events", DB_CALL_READ, 0,
         [](db_handle_t *h) {
             vob_event_long_info_t out[8];
             int32_t n = 0;
             // This call has no iterator, so there is nothing to close and the row is classed as a
             // read, not a listing.
             return db_next_events(h, {0, 0}, 8, out, &n);
         },
         nullptr, db2},
        {"db_next_lh_events", DB_CALL_ITER, 0,
         long_step([](db_handle_t *h, int32_t *it, vob_event_long_info_t *o, int32_t *n) { return db_next_lh_events(h, it, 8, o, n); }),
         nullptr, db2},
        {"db_elem_next_events_ext", DB_CALL_ITER, 0,
         long_step([=](db_handle_t *h, int32_t *it, vob_event_long_info_t *o, int32_t *n) {
             return db_elem_next_events_ext(h, E, it, {}, 8, 1, o, n);
         }),
         long_step([](db_handle_t *h, int32_t *it, vob_event_long_info_t *o, int32_t *n) {
             return db_elem_next_events_ext(h, kUnknown, it, {}, 8, 1, o, n);
         }), db2},
        {"db_obj_next_long_events", DB_CALL_ITER, 0,
         long_step([=](db_handle_t *h, int32_t *it, vob_event_long_info_t *o, int32_t *n) {
             return db_obj_next_long_events(h, main, kMtypeBranch, it, {}, 8, 1, o, n);
         }),
         nullptr, db2},
        {"db_attr_type_get_info", DB_CALL_READ, 0,
         [=](db_handle_t *h) {
             int32_t a, b, c, d;
             return db_attr_type_get_info(h, A, &a, &b, &c, &d);
         },
         [=](db_handle_t *h) {
             int32_t a, b, c, d;
             return db_attr_type_get_info(h, kUnknown, &a, &b, &c, &d);
         }},
        {"db_attr_type_get_default", DB_CALL_READ, 0,
         [=](db_handle_t *h) {
             db_attr_value_t v{};
             return db_attr_type_get_default(h, A, &v);
         },
         nullptr},
        {"db_attr_type_get_bounds", DB_CALL_READ, 0,
         [=](db_handle_t *h) {
             int32_t lk, uk;
             db_attr_value_t l{}, u{};
             return db_attr_type_get_bounds(h, B, &lk, &l, &uk, &u);
         },
         nullptr},
        {"db_obj_get_attr", DB_CALL_READ, 0, [=](db_handle_t *h) { return value_of(h, X, A); },
         [=](db_handle_t *h) { return value_of(h, kUnknown, A); }},
        {"db_type_next_attr_types", DB_CALL_ITER, 0,
         iter([=](db_handle_t *h, int32_t *it, tbs_dbid_t *o, int32_t *n) { return db_type_next_attr_types(h, T, it, 8, o, n); }),
         nullptr},
        {"db_attr_type_next_types", DB_CALL_ITER, 0,
         iter([=](db_handle_t *h, int32_t *it, tbs_dbid_t *o, int32_t *n) { return db_attr_type_next_types(h, A, it, 8, o, n); }),
         nullptr},
        {"db_attr_type_next_enums", DB_CALL_ITER, 0,
         [=](db_handle_t *h) {
             int32_t it = 0, n = 0;
             db_attr_value_t out[8];
             // Written out instead of using iter because the outputs are attribute values, not
             // ids.
             const db_status_t r = db_attr_type_next_enums(h, N, &it, 8, out, &n);
             if (it) db_cursor_close(h, &it);
             return r;
         },
         nullptr},
        {"db_obj_next_attrs", DB_CALL_ITER, 0,
         [=](db_handle_t *h) {
             int32_t it = 0, n = 0;
             tbs_dbid_t types[8];
             db_attr_value_t out[8];
             const db_status_t r = db_obj_next_attrs(h, X, &it, 8, types, out, &n);
             if (it) db_cursor_close(h, &it);
             return r;
         },
         nullptr},
        {"db_attr_type_next_objs", DB_CALL_ITER, 0,
         iter([=](db_handle_t *h, int32_t *it, tbs_dbid_t *o, int32_t *n) { return db_attr_type_next_objs(h, N, E, 0, it, 8, o, n); }),
         nullptr},
        {"db_next_attr_value_objs", DB_CALL_ITER, 0,
         iter([=](db_handle_t *h, int32_t *it, tbs_dbid_t *o, int32_t *n) {
             return db_next_attr_value_objs(h, N, &one, E, 0, it, 8, o, n);
         }),
         iter([=](db_handle_t *h, int32_t *it, tbs_dbid_t *o, int32_t *n) {
             return db_next_attr_value_objs(h, N, &one, kUnknown, 0, it, 8, o, n);
         })},
        {"db_attr_create_value", DB_CALL_NONE, 0,
         [](db_handle_t *h) {
             db_attr_bytes_h_t bh = 0;
             return db_attr_create_value(h, "row", 3, &bh);
         },
         nullptr},
        {"db_attr_free_value", DB_CALL_NONE, 0, [](db_handle_t *h) { return db_attr_free_value(h, 0); }, nullptr},
        // Updates.
        {"db_event_create", DB_CALL_UPDATE, 0,
         [=](db_handle_t *h) {
             // A zeroed info is enough to create an event, and the new id is not used by any other
             // row.
             vob_event_info_t i{};
             tbs_dbid_t ev = 0;
             return db_event_create(h, X, 0, &i, &ev);
         },
         nullptr, db2},
        {"db_event_set_comment", DB_CALL_UPDATE, 0, [=](db_handle_t *h) { return db_event_set_comment(h, EV, "row"); },
         [](db_handle_t *h) { return db_event_set_comment(h, kUnknown, "row"); }, db2},
        {"db_event_set_info", DB_CALL_UPDATE, 0, [=](db_handle_t *h) { return db_event_set_info(h, EV, 0, 3); },
         [](db_handle_t *h) { return db_event_set_info(h, kUnknown, 0, 3); }, db2},
        {"db_event_delete", DB_CALL_UPDATE, 0, [=](db_handle_t *h) { return db_event_delete(h, G); },
         [](db_handle_t *h) { return db_event_delete(h, kUnknown); }, db2},
        {"db_events_delete", DB_CALL_UPDATE, 0, [=](db_handle_t *h) { return db_events_delete(h, &G2, 1); },
         [](db_handle_t *h) { return db_events_delete(h, &kUnknown, 1); }, db2},
        {"db_attr_type_set_info", DB_CALL_UPDATE, 0, [=](db_handle_t *h) { return db_attr_type_set_info(h, A, 1, 7); },
         [](db_handle_t *h) { return db_attr_type_set_info(h, kUnknown, 1, 7); }},
        {"db_attr_type_set_default", DB_CALL_UPDATE, 0, [=](db_handle_t *h) { return db_attr_type_set_default(h, A, &one); },
         nullptr},
        {"db_attr_type_delete_default", DB_CALL_UPDATE, 0, [=](db_handle_t *h) { return db_attr_type_delete_default(h, A); },
         nullptr},
        {"db_attr_type_set_bounds", DB_CALL_UPDATE, 0,
         [=](db_handle_t *h) { return db_attr_type_set_bounds(h, B, 2, &one, 1, &one); }, nullptr},
        {"db_attr_type_delete_bounds", DB_CALL_UPDATE, 0, [=](db_handle_t *h) { return db_attr_type_delete_bounds(h, B); },
         nullptr},
        {"db_attr_type_set_enum", DB_CALL_UPDATE, 0, [=](db_handle_t *h) { return db_attr_type_set_enum(h, N, &one, 1); },
         nullptr},
        {"db_attr_type_delete_enum", DB_CALL_UPDATE, 0, [=](db_handle_t *h) { return db_attr_type_delete_enum(h, A); },
         nullptr},
        {"db_obj_set_attr", DB_CALL_UPDATE, 0, [=](db_handle_t *h) { return db_obj_set_attr(h, v1, A, &one); },
         [=](db_handle_t *h) { return db_obj_set_attr(h, kUnknown, A, &one); }},
        {"db_obj_drop_attr", DB_CALL_UPDATE, 0, [=](db_handle_t *h) { return db_obj_drop_attr(h, X, A); },
         [=](db_handle_t *h) { return db_obj_drop_attr(h, X, kUnknown); }},
    };
    // The updates lean on the order of the list: the default of A and the bounds of B are set
    // again before the rows that delete them, and the last row drops the attribute of X that
    // db_obj_get_attr reads. Running the reads after the updates would change their results.
    return all;
}

}  // namespace db_test
