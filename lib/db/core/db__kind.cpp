/*
 * Maps an mtype to the row of create, delete and listing functions that serves it. module_of turns
 * the mtype into an enum index, db__kind_lookup picks the table built for the schema and leaves
 * out the kinds that schema lacks, and db__kind_ops turns a null result into an internal error.
 * The enum and the tables expand from the same DB__KIND_MODULES list, which keeps index and row in
 * step.
 */
#include "lib/db/core/db__kind.h"

#include "lib/db/core/db__fwd.h"

namespace {

// The kind modules in DB__KIND_MODULES order.
enum kind_module : int {
#define DB__KIND_ENUM(m) k_##m,
    DB__KIND_MODULES(DB__KIND_ENUM)
#undef DB__KIND_ENUM
    k_none
};

// Which module keeps each mtype (both schemas; schema 54 lacks 35 to 42).
constexpr kind_module module_of(vob_mtype_t m) {
    switch (m) {
    case 1: return k_vob;
    case 2: case 3: case 7: return k_ns;
    case 4: case 5: return k_elem;
    case 6: case 9: return k_do;
    case 8: return k_ver;
    case 10: return k_hlink;
    case 11: return k_bra;
    case 12: return k_pool;
    case 13: case 14: case 15: case 16: case 17: case 18: case 20: case 27: case 29: case 43:
    case 44: return k_type;
    case 24: return k_replica;
    case 25: return k_view;
    case 28: return k_activity;
    case 30: return k_state;
    case 31: return k_role;
    case 32: return k_user;
    case 33: return k_checkpoint;
    case 34: return k_domain;
    case 35: return k_component;
    case 36: return k_folder;
    case 37: return k_project;
    case 38: return k_tqx_activity;
    case 39: return k_stream;
    case 40: return k_timeline;
    case 41: return k_baseline;
    case 42: return k_legacy;
    default: return k_none;  // 0, 19, 21 to 23, 26, above 44: never stored
    }
}

template <class S>
constexpr db__kind_ops_t kOps[] = {
#define DB__KIND_ROW(m)                                                             \
    {"lib/db/db__" #m, &db__##m##_kind_create<S>, &db__##m##_kind_delete<S>, \
     &db__##m##_kind_next_objs<S>},
    DB__KIND_MODULES(DB__KIND_ROW)
#undef DB__KIND_ROW
};

}  // namespace

const db__kind_ops_t *db__kind_lookup(int schema, vob_mtype_t mtype) {
    kind_module k = module_of(mtype);
    // k_none comes right after the last module, so as an index it would read past the end of kOps.
    if (k == k_none) return nullptr;
    // The S54 table has rows for these modules too, so only this range test hides them: mtype 36
    // gives k_folder, but null under schema 53 or 54.
    if (schema == 54 || schema == 53) return mtype >= 35 && mtype <= 42 ? nullptr : &kOps<S54>[k];
    return &kOps<S80>[k];
}

const db__kind_ops_t &db__kind_ops(db_handle_t *h, vob_mtype_t mtype, const char *file, int line) {
    // Without a handle the schema 80 rules apply. The dereference below relies on db__err_internal
    // not returning.
    const db__kind_ops_t *k = db__kind_lookup(h ? h->schema : 80, mtype);
    if (!k) db__err_internal(h, file, line);
    return *k;
}
