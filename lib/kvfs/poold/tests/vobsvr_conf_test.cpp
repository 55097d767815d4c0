// The reading rule of poold.conf and its deferred-deletion keys.
#include <gtest/gtest.h>

#include <string>

#include "lib/vob/tests/support/query_text.h"
#include "lib/kvfs/poold/vobsvr_conf.h"

namespace {

// Feeds short texts to vobsvr_conf_parse and checks the pairs it yields, then how
// vobsvr_conf_value and vobsvr_conf_defdel read those pairs. Parsing keeps a repeated key as
// separate pairs, so it is the readers that settle letter case and which line wins.
TEST(VobsvrConfRead, KeysBeforeTheFirstEqualsValuesAWordTheLastLineWins) {
    const vobsvr_conf_pairs_t got = vobsvr_conf_parse(
        "A=1\n"
        "B = two words\n"
        "no equals sign\n"
        "C=\n"
        "a=3\n");
    // "B = two words" gives the key "B " with its blank and the value "two", since a value is one
    // word; the line without '=' and the empty value of C give no pair.
    const vobsvr_conf_pairs_t want = {{"A", "1"}, {"B ", "two"}, {"a", "3"}};
    EXPECT_EQ(got, want);
    std::string v;
    EXPECT_TRUE(vobsvr_conf_value(got, "A", &v));
    EXPECT_EQ(v, "3") << "any case, the last line";
    EXPECT_FALSE(vobsvr_conf_value(got, "B", &v)) << "a blank before '=' is part of the key";
}

// Minutes become seconds: 5 gives 300, and of 7 then 2 the last gives 120. A value that is no
// number, or zero, warns once and falls back to 30 minutes, 1800 seconds.
TEST(VobsvrConfRead, DeferredDeletionKeys) {
    struct row {
        const char *text;
        bool on;
        long seconds;
        int warnings;
    } rows[] = {
        {"", false, 1800, 0},
        {"DeferredSourceContainerDeletion=YES\n", true, 1800, 0},
        {"deferredsourcecontainerdeletion=yEs\n", true, 1800, 0},
        {"DeferredSourceContainerDeletion =yes\n", false, 1800, 0},
        {"DeferredSourceContainerDeletion=yes\nDeferredSourceContainerDeletion=no\n", false,
         1800, 0},
        {"DeferredSourceContainerDeletionTimeout=5\n", false, 300, 0},
        {"DeferredSourceContainerDeletionTimeout=abc\n", false, 1800, 1},
        {"DeferredSourceContainerDeletionTimeout=0\n", false, 1800, 1},
        {"DeferredSourceContainerDeletionTimeout=7\nDeferredSourceContainerDeletionTimeout=2\n",
         false, 120, 0},
    };
    for (const row &r : rows) {
        vob_test::printed_messages m;
        vobsvr_defdel_conf_t c;
        vobsvr_conf_defdel(vobsvr_conf_parse(r.text), &c);
        EXPECT_EQ(c.on, r.on) << r.text;
        EXPECT_EQ(c.seconds, r.seconds) << r.text;
        EXPECT_EQ(m.count("for DefDelAge in config file. Specify an integer number of minutes.  "
                          "Will use the default of 30."),
                  r.warnings)
            << r.text << m.text;
    }
}

}  // namespace
