// The process umask applied to file modes, and their conversion.
#include "platform/fmode.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

TEST(FmodeUmask, ClearsWhatTheUmaskClearsAndKeepsIt) {
    struct row {
        mode_t mask;
        tbs_fmode_t in, out;
    } rows[] = {
        {022, 0664, 0644}, {002, 0664, 0664}, {077, 0100664, 0100600}, {0, 04755, 04755}, {0777, 0664, 0},
    };
    const mode_t saved = umask(0);
    for (const row &r : rows) {
        SCOPED_TRACE(r.mask);
        umask(r.mask);
        EXPECT_EQ(tbs_umask_fmode(r.in), r.out);
        EXPECT_EQ(umask(r.mask), r.mask);  // unchanged by the read
    }
    umask(saved);
    EXPECT_EQ(tbs_fmode_t_to_mode_t(0100444), static_cast<mode_t>(S_IFREG | 0444));
}

}  // namespace
