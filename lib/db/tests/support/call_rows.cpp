#include "lib/db/tests/support/call_rows.h"

#include "lib/db/db1.h"
#include "lib/db/db2_ns.h"
#include "lib/db/db2_obj.h"
#include "lib/db/db2_ver.h"
#include "lib/db/db4.h"
#include "lib/db/db_trans.h"

namespace db_test {

namespace {

constexpr tbs_dbid_t kUnknown = 987655;
constexpr vob_mtype_t kElemType = 13;

using call_fn = call_row::call_fn;
constexpr auto iter = first_step;

}  // namespace

call_row::call_fn first_step(std::function<db_status_t(db_handle_t *, int32_t *, tbs_dbid_t *, int32_t *)> f) {
    return [f](db_handle_t *h) {
        int32_t it = 0, n = 0;
        tbs_dbid_t out[8];
        db_status_t r = f(h, &it, out, &n);
        if (it) db_cursor_close(h, &it);
        return r;
    };
}

void db2_rows::make(vob_builder &b) {
    e_ = b.element(3);
    dir_ = b.directory(2);
    x_ = b.element(1).element;
    view_ = b.view("rows");
    view2_ = b.view("rows2");
    ckout_ = b.checkout_in(e_.main, view_, 1);
    spare_ = b.object(kMtypeVersion);
    type_ = b.object(kElemType, "rows_t");
    super_ = b.object(kElemType, "rows_super");
    atype_ = b.object(kElemType, "rows_at");
    db_handle_t *h = b.h();
    ASSERT_EQ(db_start_trans(h, 2, 1), 0);
    EXPECT_EQ(db_container_create(h, "/rows/c", &container_), 0);
    EXPECT_EQ(db_nsdir_ver_catalog_obj(h, dir_.versions[0], "keep", x_), 0);
    EXPECT_EQ(db_nsdir_ver_catalog_obj(h, dir_.versions[0], "old", x_), 0);
    EXPECT_EQ(db_view_get(h, view_, &uuid_, 64, buf1_, 64, buf2_), 0);
    EXPECT_EQ(db_end_trans(h), 0);
    credutl_unix_uid_to_sid(7, &fstat_.owner);
    credutl_unix_gid_to_sid(8, &fstat_.group);
}

std::vector<call_row> db2_rows::rows() {
    const tbs_dbid_t E = e_.element, main = e_.main, v0 = e_.versions[0], v1 = e_.versions[1],
                     v2 = e_.versions[2], P = ckout_, V = view_, d0 = dir_.versions[0],
                     d1 = dir_.versions[1], D = dir_.element, X = x_, C = container_, T = type_;
    char *b1 = buf1_, *b2 = buf2_;
    tbs_dirent_t *ents = entries_;
    const tbs_uuid_t *uuid = &uuid_;
    const tbs_fstat_db_t *fs = &fstat_;
    auto one = [](tbs_dbid_t d) {
        return [d](db_handle_t *h) {
            tbs_dbid_t out = 0;
            return db_ver_get_elem(h, d, &out);
        };
    };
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
    auto ckout_info = [=](tbs_dbid_t c) {
        return [=](db_handle_t *h) {
            tbs_dbid_t a, b, v, p, m;
            int32_t r, i;
            vob_ver_num_t n;
            tbs_uuid_t u;
            return db_ckout_get_info(h, c, &a, &b, &v, &r, &i, &p, &n, &m, &u, 64, b1, 64, b2);
        };
    };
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
    auto R = [](const char *name, db_status_t normal, call_fn call, call_fn missing) {
        return call_row{name, DB_CALL_READ, normal, std::move(call), std::move(missing), DB_SRC_DB2};
    };
    auto I = [](const char *name, call_fn call) {
        return call_row{name, DB_CALL_ITER, 0, std::move(call), nullptr, DB_SRC_DB2};
    };
    auto U = [](const char *name, call_fn call, call_fn missing) {
        return call_row{name, DB_CALL_UPDATE, 0, std::move(call), std::move(missing), DB_SRC_DB2};
    };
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
              return db_type_next_supertypes(h, T, it, 8, o, n);
          })),
        R("db_nsdir_ver_lookup_entry", 0,
          [=](db_handle_t *h) { tbs_dbid_t o; return db_nsdir_ver_lookup_entry(h, d0, "keep", &o); }, nullptr),
        R("db_nsdir_ver_next_entries", 0,
          [=](db_handle_t *h) {
              int32_t used, count, end;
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

}  // namespace db_test
