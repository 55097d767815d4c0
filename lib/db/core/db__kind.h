// The kind registry: for each object kind (mtype) of a schema, the module
// that keeps the kind's own records and its create, delete and listing
// entry points.  The object records dispatch through it.
//
// db__kind_ops(h, mtype, SRC, line) gives the module of an mtype with its
// create, delete and listing entry points; a kind the handle's schema does
// not store is refused.
#pragma once

#include <cstdint>

#include "include/tbs_types.h"
#include "lib/db/core/db__cursor.h"
#include "lib/db/api/db_handle.h"

struct db__kind_ops_t {
    const char *module;  // "lib/db/db__ns", ...
    void (*create)(db_handle_t *h, tbs_dbid_t dbid, vob_mtype_t mtype, tbs_dbid_t type_dbid);
    int32_t (*del)(db_handle_t *h, tbs_dbid_t dbid, vob_mtype_t mtype);
    int32_t (*next_objs)(db_handle_t *h, vob_mtype_t mtype, db__cursor_t **cursor, int32_t max,
                         tbs_dbid_t *dbids, int32_t *count);
};

inline constexpr vob_mtype_t DB_MTYPE_MAX = 44;

// The kind of mtype in the handle's schema, or null when the schema stores
// no such kind (0, the view-side kinds 19, 21 to 23 and 26, above 44, and
// 35 to 42 in schema 54).
const db__kind_ops_t *db__kind_lookup(int schema, vob_mtype_t mtype);
// As db__kind_lookup; a kind the schema does not store is refused as an
// internal error reported at file and line.
const db__kind_ops_t &db__kind_ops(db_handle_t *h, vob_mtype_t mtype, const char *file, int line);

// The registry's three entry points of module m: create_fn(h, dbid) and
// next_fn(h, mtype, ...) are called, del_body is the delete's body.
#define DB__KIND_ENTRIES_OF(m, create_fn, del_body, next_fn)                                    \
    template <class S>                                                                          \
    void db__##m##_kind_create(db_handle_t *h, tbs_dbid_t dbid, vob_mtype_t, tbs_dbid_t) {     \
        create_fn(h, dbid);                                                                     \
    }                                                                                           \
    template <class S>                                                                          \
    int32_t db__##m##_kind_delete(db_handle_t *h, tbs_dbid_t dbid, vob_mtype_t) {              \
        del_body                                                                                \
    }                                                                                           \
    template <class S>                                                                          \
    int32_t db__##m##_kind_next_objs(db_handle_t *h, vob_mtype_t mtype, db__cursor_t **cursor,  \
                                     int32_t max, tbs_dbid_t *dbids, int32_t *count) {          \
        return next_fn(h, mtype, cursor, max, dbids, count);                                    \
    }
// The entry points of a module whose create, delete and listing are its own
// operations (create(h, dbid), int delete(h, dbid), next_objs(h, mtype,
// ...)).  Written in the module's source after them.
#define DB__KIND_ENTRIES(m, create, del, next) \
    DB__KIND_ENTRIES_OF(m, create<S>, return del<S>(h, dbid);, next<S>)
// The same for a module whose delete returns nothing (never in use).
#define DB__KIND_ENTRIES_V(m, create, del, next) \
    DB__KIND_ENTRIES_OF(m, create<S>, del<S>(h, dbid); return 0;, next<S>)
// The same for a schema-80-only kind: its builds name_80 / name_54 (the
// schema-54 stubs) are picked by the schema.
#define DB__KIND_ENTRIES_80(m, create, del, next)                                            \
    DB__KIND_ENTRIES_OF(m, (S::v54 ? create##_54 : create##_80),                    \
                        (S::v54 ? del##_54 : del##_80)(h, dbid); return 0;,         \
                        (S::v54 ? next##_54 : next##_80))
// The instantiations of module m's three entry points.
#define DB__KIND_INSTANTIATE(m)              \
    DB__INSTANTIATE(db__##m##_kind_create);  \
    DB__INSTANTIATE(db__##m##_kind_delete);  \
    DB__INSTANTIATE(db__##m##_kind_next_objs)
