/*
 * Seeds a freshly initialised database with its first records through the engine calls on h's
 * task. Each call is wrapped in DB__CHECK, so a later step runs only when the earlier ones
 * succeeded.
 */
#include "lib/db/core/db__ctrl_sd.h"

#include <cstdint>

#include "lib/db/core/db__src.h"
#include "lib/db/core/db__str_file.h"
#include "lib/db/engine/dbe_record.h"
#include "lib/db/engine/dbe_set.h"

template <class S>
void db__ctrl_sd_create_db(db_handle_t *h) {
    static_assert(S::AREA1_CTRL == S80::AREA1_CTRL && S::AREA2_CTRL == S80::AREA2_CTRL &&
                      S::DB_CTRL == S80::DB_CTRL && S::STRING_FREE == S80::STRING_FREE,
                  "the control records are numbered alike in both schemas");
    typename S::AREA1_CTRL_t area1{};
    area1.next_trans_id = 1;
    typename S::AREA2_CTRL_t area2{};
    area2.next_trans_id = 1;
    // The braces zero each field, so just the non-zero starting values are assigned.
    typename S::DB_CTRL_t ctrl{};
    ctrl.gen_num = 2;
    typename S::STRING_FREE_t all{};
    all.length = decltype(all.length)(db__str_free_all<S>);  // 2^31 - 1 in schema 53
    all.offset = 0;
    DB__CHECK(h, d_create_record(S::AREA1_CTRL, &area1, &h->task, -1), DB__SRC_CTRL_SD);
    DB__CHECK(h, d_create_record(S::AREA2_CTRL, &area2, &h->task, -1), DB__SRC_CTRL_SD);
    DB__CHECK(h, d_create_record(S::DB_CTRL, &ctrl, &h->task, -1), DB__SRC_CTRL_SD);
    // The connect names a set but no record: it works on the control record created just before,
    // so nothing may be created between the two.
    DB__CHECK(h, d_connect_member(S::SET_DB_CTRL, &h->task, -1), DB__SRC_CTRL_SD);
    DB__CHECK(h, d_create_record(S::STRING_FREE, &all, &h->task, -1), DB__SRC_CTRL_SD);
}
DB__INSTANTIATE(db__ctrl_sd_create_db);
