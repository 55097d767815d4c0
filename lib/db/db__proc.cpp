#include "lib/db/db__proc.h"

#include "lib/db/db__str.h"
#include "lib/db/engine/dbe_key.h"
#include "lib/db/engine/dbe_record.h"
#include "lib/db/engine/dbe_status.h"

namespace {

constexpr const char *kSrc = DB__SRC_PROC;

// The value of the variable key: object, then the name's string id.
struct var_key {
    tbs_dbid_t object;
    uint32_t gap;
    db__str_id_t name;
};
static_assert(sizeof(var_key) == 16);

}  // namespace

template <class S>
void db__process_delete_var_all(db_handle_t *h, tbs_dbid_t object) {
    var_key at{object, 0, 0};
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
        DB__CHECK(h, d_read_key(&k, &h->task), kSrc);
        if (k.object != object) return;
        typename S::PROC_VAR_t r{};
        DB__CHECK(h, d_read_record(&r, &h->task, -1), kSrc);
        DB__CHECK(h, d_delete_record(&h->task, -1), kSrc);
        db__str_delete_str<S>(h, r.name);
        db__str_delete_str<S>(h, r.overflow);
        // Each pass starts again from the object's first possible key.
        st = d_lookup_key(S::PROC_VAR_F::by_name, &at, &h->task, -1);
    }
}
DB__INSTANTIATE(db__process_delete_var_all);
