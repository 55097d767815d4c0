// Doubles of the neighbour calls whose modules are not built yet, each of
// its call's own signature (vob_double), installed for a scope.  The ready
// ones answer from the test's database: an element's checkouts, a branch
// type's branches.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "lib/db/api/db1.h"
#include "lib/db/api/db2_ver.h"
#include "lib/vob/handle/ob_frame.h"
#include "lib/vob/model/ver_ckout.h"
#include "lib/vob/names/vob_hook.h"

namespace vob_test {

// Installs f as the double of the call name until destruction.
template <class Sig>
class scoped_double {
public:
    scoped_double(std::string name, std::function<Sig> f) : name_(std::move(name)) {
        vob_double<Sig>(name_) = std::move(f);
    }
    ~scoped_double() { vob_double<Sig>(name_) = nullptr; }
    scoped_double(const scoped_double &) = delete;
    scoped_double &operator=(const scoped_double &) = delete;

private:
    std::string name_;
};

using elem_next_ckouts_sig = tbs_status_t(vobinfo_t *, tbs_dbid_t, ob_cursor_t **, int,
                                          vob_ckout_info_t *, int *);
using brtype_next_objs_sig = tbs_status_t(vobinfo_t *, tbs_dbid_t, tbs_dbid_t, ob_cursor_t **,
                                          int, tbs_dbid_t *, int *);
using elem_get_ckout_sig = tbs_status_t(vobinfo_t *, tbs_dbid_t, const tbs_uuid_t *,
                                        vob_ckout_info_t *);
using type_get_globalness_sig = tbs_status_t(vobinfo_t *, tbs_dbid_t, int *);
using type_find_gtype_sig = tbs_status_t(vobinfo_t *, tbs_dbid_t, vobinfo_t **, tbs_dbid_t *);
using lbtype_check_modmaster_sig = tbs_status_t(vobinfo_t *, tbs_dbid_t, int *);

// The element's checkouts from the database, with their records.
inline std::unique_ptr<scoped_double<elem_next_ckouts_sig>> ckouts_from_db() {
    return std::make_unique<scoped_double<elem_next_ckouts_sig>>(
        "elem_next_ckouts", [](vobinfo_t *v, tbs_dbid_t elem, ob_cursor_t **cursor, int max,
                               vob_ckout_info_t *out, int *n) -> tbs_status_t {
            std::vector<tbs_dbid_t> ids(static_cast<size_t>(max));
            return ob__next_batch(
                v, "vob/elem", "elem_next_ckouts", __FILE__, __LINE__, cursor, n,
                [&](db_handle_t *h, int32_t *c, int32_t *got) {
                    return db_next_ckouts(h, elem, 0, c, max, ids.data(), got);
                },
                [&](db_handle_t *, int32_t got) -> tbs_status_t {
                    for (int32_t i = 0; i < got; ++i)
                        if (tbs_status_t st = ver_ckout_get_info(v, ids[i], &out[i])) return st;
                    return 0;
                });
        });
}

// The branch type's branches from the database.
inline std::unique_ptr<scoped_double<brtype_next_objs_sig>> branches_from_db() {
    return std::make_unique<scoped_double<brtype_next_objs_sig>>(
        "brtype_next_objs", [](vobinfo_t *v, tbs_dbid_t brtype, tbs_dbid_t, ob_cursor_t **cursor,
                               int max, tbs_dbid_t *out, int *n) -> tbs_status_t {
            return ob__next_batch(v, "vob/brtype", "brtype_next_objs", __FILE__, __LINE__, cursor, n,
                                  [&](db_handle_t *h, int32_t *c, int32_t *got) {
                                      return db_type_next_objs(h, brtype, c, max, out, got);
                                  });
        });
}

}  // namespace vob_test
