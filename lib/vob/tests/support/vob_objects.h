// Objects in a test storage's database, made while the handle's database
// is closed: the database opened for update, a builder on it, closed again.
#pragma once

#include <gtest/gtest.h>

#include "lib/db/db_open.h"
#include "lib/db/db_trans.h"
#include "lib/db/tests/support/vob_builder.h"
#include "lib/vob/tests/support/vob_env.h"

namespace vob_test {

// Runs f(h, builder) on s's database (serials start at first_serial).
template <class F>
void edit_db(const storage &s, F &&f, uint32_t first_serial = 0x1000) {
    db_handle_t *h = nullptr;
    ASSERT_EQ(db_open_db_skip_host_check("vob_test", s.db.c_str(), 2, 9, &h), 0);
    db_test::vob_builder b(h, first_serial);
    f(h, b);
    if (h->trans_kind) {
        EXPECT_EQ(db_end_trans(h), 0);
    }
    EXPECT_EQ(db_close_db(h), 0);
}

}  // namespace vob_test
