/*
 * Runs the pathname helpers over tables of literal inputs and compares the status and text they
 * give back. The helpers write into buffers that the caller sizes, and a result that does not fit
 * is a failure whose value differs by function: 1, -1 or a null pointer. Many cases are string
 * work alone, while the mount and absolute object path cases consult the real file system.
 */
#include "lib/ks/fileutl_name.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// "a//b/" loses its trailing slash, then "b" is split off together with the doubled slash before
// it. A root stays as the directory, with an empty leaf when nothing follows.
TEST(FileutlName, StripLeafTable) {
    struct row {
        const char *path, *dir, *leaf;
    } rows[] = {
        {"a/b/c", "a/b", "c"},
        {"a//b/", "a", "b"},
        {"/foo", "/", "foo"},
        {"//server/share", "//server", "share"},
        {"/", "/", ""},
        {"///", "/", ""},
        {"", "", ""},
        {"leaf", "", "leaf"},
        {"C:/foo", "C:", "foo"},  // no drive rule on this host
    };
    for (auto &r : rows) {
        char d[64], l[64];
        ASSERT_EQ(fileutl_strip_leaf(r.path, sizeof d, d, sizeof l, l), 0) << r.path;
        EXPECT_STREQ(d, r.dir) << r.path;
        EXPECT_STREQ(l, r.leaf) << r.path;
    }
    // The directory "abc" needs four bytes with its terminator, so this buffer fails the call
    // although the leaf would fit.
    char small[3], l[64];
    errno = 0;
    EXPECT_EQ(fileutl_strip_leaf("abc/d", sizeof small, small, sizeof l, l), 1);
    EXPECT_EQ(errno, ENAMETOOLONG);
}

// The last dot of the last component splits the name, so the dot in "a.b/c" does not count, while
// ".profile" is all suffix.
TEST(FileutlName, StripSuffixTable) {
    struct row {
        const char *path, *stem, *suffix;
    } rows[] = {
        {"a/b.c", "a/b", ".c"},  {"a.b/c", "a.b/c", ""}, {"a/b.c/", "a/b", ".c"},
        {"x.tar.gz", "x.tar", ".gz"}, {".profile", "", ".profile"}, {"", "", ""},
    };
    for (auto &r : rows) {
        char s[64], x[64];
        ASSERT_EQ(fileutl_strip_suffix(r.path, sizeof s, s, sizeof x, x), 0) << r.path;
        EXPECT_STREQ(s, r.stem) << r.path;
        EXPECT_STREQ(x, r.suffix) << r.path;
    }
}

// A ".." cancels the name before it only if a slash precedes that name, so "a/../b" stays. In
// "/a/../../b" one pair cancels and the second ".." has nothing left to take, which leaves
// "/../b".
TEST(FileutlName, RemoveEmbeddedDotsTable) {
    struct row {
        const char *in, *out;
    } rows[] = {
        {"/a/b/../c", "/a/c"}, {"/a/./b", "/a/b"},    {"a/../b", "a/../b"},
        {"/..", "/.."},        {"", "/"},             {"/a/..", "/"},
        {"/a/b/../../c", "/c"}, {"a/.../b", "a/.../b"}, {"a/..x/b", "a/..x/b"},
        {"a/.", "a"},          {"x/a/../b", "x/b"},   {"/a/../../b", "/../b"},
    };
    for (auto &r : rows) {
        char o[64];
        ASSERT_NE(fileutl_remove_embedded_dots(r.in, o, sizeof o), nullptr) << r.in;
        EXPECT_STREQ(o, r.out) << r.in;
    }
    char tiny[4];
    errno = 0;
    EXPECT_EQ(fileutl_remove_embedded_dots("/abcdef", tiny, sizeof tiny), nullptr);
    EXPECT_EQ(errno, ENAMETOOLONG);
}

// Climbing past an absolute base stops at its root, and "//srv/share" counts as one. A relative
// base has no such floor: ".." turns "a/b" into "a" but fails on "a".
TEST(FileutlName, MakeAbsTable) {
    struct row {
        const char *path, *base, *out;  // out null: fails
    } rows[] = {
        {"../../x", "/a", "/x"},
        {"..", "a", nullptr},
        {"b/./c", "/a", "/a/b/c"},
        {"/abs/p", "/a", "/abs/p"},
        {"x//y", "/a/", "/a/x/y"},
        {"../x", "//srv/share/d", "//srv/share/x"},
        {"../../x", "//srv/share/d", "//srv/share/x"},
        {"..", "a/b", "a"},
        {"c", "rel", "rel/c"},
    };
    for (auto &r : rows) {
        char o[64];
        char *got = fileutl_make_abs_pn(o, sizeof o, r.path, r.base);
        if (!r.out) {
            EXPECT_EQ(got, nullptr) << r.path << " " << r.base;
        } else {
            ASSERT_NE(got, nullptr) << r.path << " " << r.base;
            EXPECT_STREQ(o, r.out) << r.path << " " << r.base;
        }
    }
}

TEST(FileutlName, MakeRelTable) {
    struct row {
        const char *path, *base;
        // dot lets equal places come out as "."; up caps the ".." steps. Where the cap is too low,
        // the result is the path unchanged rather than a failure.
        int dot, up;
        const char *out;
    } rows[] = {
        {"/a/b/c", "/a", 0, 0, "b/c"},
        {"/a/b/c", "/a/x", 0, 1, "../b/c"},
        {"/a/b/c", "/a/x/y", 0, 1, "/a/b/c"},   // two levels needed
        {"/a/b/c", "/a/x/y", 0, 2, "../../b/c"},
        {"/a/b/c", "/a/b/c", 0, 0, "/a/b/c"},
        {"/a/b/c", "/a/b/c", 1, 0, "."},
        {"/a/b/c", "/", 0, 3, "/a/b/c"},        // a root base
        {"/a/b/c", "/a/", 0, 0, "b/c"},
        {"/a//b", "/a", 0, 0, "b"},
        {"/ab/c", "/a", 0, 0, "/ab/c"},
        {"/a/b", "/a/./b/x/..", 1, 0, "."},     // dots folded in the base only
    };
    for (auto &r : rows) {
        char o[64];
        ASSERT_NE(fileutl_make_rel_pn(o, sizeof o, r.path, r.base, r.dot, 1, r.up), nullptr);
        EXPECT_STREQ(o, r.out) << r.path << " base " << r.base;
    }
}

// A UNC name takes exactly two leading slashes, a server and a share. One slash after the share
// still leaves a root, a second one does not.
TEST(FileutlName, ClassifyTable) {
    struct row {
        const char *path;
        int unc, root, abs;
    } rows[] = {
        {"//a", 0, 1, 1},           {"///share", 0, 0, 1},    {"//server/", 0, 1, 1},
        {"//a/b", 1, 1, 1},         {"/", 0, 1, 1},           {"//server/share/", 1, 1, 1},
        {"//server/share/dir", 1, 0, 1}, {"//server/share//", 1, 0, 1}, {"/x", 0, 0, 1},
        {"x/y", 0, 0, 0},           {"", 0, 0, 0},            {"C:/", 0, 0, 0},
    };
    for (auto &r : rows) {
        EXPECT_EQ(fileutl_is_unc_pn(r.path), r.unc) << r.path;
        EXPECT_EQ(fileutl_is_root_pn(r.path), r.root) << r.path;
        EXPECT_EQ(fileutl_is_abspn(r.path), r.abs) << r.path;
    }
    EXPECT_EQ(fileutl_is_abspn(nullptr), 0);
    EXPECT_EQ(fileutl_has_drive("C:/x"), 0);
    EXPECT_STREQ(fileutl_get_drive("C:/x"), "");
}

TEST(FileutlName, HostnameParentAndTrailingTable) {
    struct hrow {
        const char *path, *host, *rest;
    } hrows[] = {
        {"host:/dir", "host", "/dir"}, {"C:/dir", "C", "/dir"}, {"/dir:x", "", "/dir:x"},
        {":x", "", ":x"},              {"plain", "", "plain"},
    };
    for (auto &r : hrows) {
        char h[32], rest[32];
        ASSERT_EQ(fileutl_strip_hostname(r.path, sizeof h, h, sizeof rest, rest), 0);
        EXPECT_STREQ(h, r.host) << r.path;
        EXPECT_STREQ(rest, r.rest) << r.path;
    }
    // The comparison is textual and must end at a separator, so "a/b" does not contain "a/bc". A
    // parent written with a trailing slash matches only itself here.
    struct prow {
        const char *parent, *path;
        int want;
    } prows[] = {
        {"a/b", "a/b/c", 1}, {"a/b", "a/b", 1}, {"a/b", "a/bc", 0},
        {"a/b/", "a/b/c", 0}, {"a/b/", "a/b/", 1},
    };
    for (auto &r : prows)
        EXPECT_EQ(fileutl_pname_equal_or_parent(r.parent, r.path), r.want)
            << r.parent << " " << r.path;
    // Entries 1 and 2 both contain "/a/b/c" and the earlier index is the answer. Since 0 is an
    // index too, no match has to be -1.
    const char *list[] = {"/x", "/a/b", "/a"};
    EXPECT_EQ(fileutl_pname_scoped_by_list(list, 3, "/a/b/c"), 1);
    EXPECT_EQ(fileutl_pname_scoped_by_list(list, 3, "/q"), -1);

    // A length of -1 means the text runs to its terminator; 3 cuts "a/.x" down to "a/.".
    EXPECT_EQ(fileutl_ends_with_slash_dot("a/.", -1), 1);
    EXPECT_EQ(fileutl_ends_with_slash_dot("/.", -1), 0);
    EXPECT_EQ(fileutl_ends_with_slash_dot("a.", -1), 0);
    EXPECT_EQ(fileutl_ends_with_slash_dot("a/.x", 3), 1);

    char s1[] = "a/b///", s2[] = "/", s3[] = "///";
    fileutl_strip_pname_sep(s1);
    fileutl_strip_pname_sep(s2);
    fileutl_strip_pname_sep(s3);
    EXPECT_STREQ(s1, "a/b");
    EXPECT_STREQ(s2, "/");
    EXPECT_STREQ(s3, "/");
    EXPECT_EQ(fileutl_match_trailing_sep("a/b"), nullptr);
    const char *t = "a/";
    EXPECT_EQ(fileutl_match_trailing_sep(t), t + 1);
}

TEST(FileutlName, RootSplitFailsCleanlyOnLongInput) {
    char root[16], rest[16];
    ASSERT_EQ(fileutl_root_split("//srv/share/x/y", root, sizeof root, rest, sizeof rest), 0);
    EXPECT_STREQ(root, "//srv/share/");
    EXPECT_STREQ(rest, "x/y");
    ASSERT_EQ(fileutl_root_split("rel/x", root, sizeof root, rest, sizeof rest), 0);
    EXPECT_STREQ(root, "");
    std::string longp = "/" + std::string(5000, 'x');
    errno = 0;
    EXPECT_EQ(fileutl_root_split(longp.c_str(), root, sizeof root, rest, sizeof rest), -1);
    EXPECT_EQ(errno, ENAMETOOLONG);
    char mount[8];
    EXPECT_EQ(fileutl_mount_pname("/tmp/x", mount, sizeof mount), 0);
    EXPECT_STREQ(mount, "/");
}

// The link is resolved although "new/file" does not exist below it. Results are compared with each
// other, not with literal paths, because the temporary directory may itself lie behind a link.
TEST(FileutlName, AbsObjPathsAreEqualExactlyForTheSamePlace) {
    char tmpl[] = "/tmp/fnameXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string d = tmpl;
    ASSERT_EQ(mkdir((d + "/real").c_str(), 0700), 0);
    ASSERT_EQ(symlink((d + "/real").c_str(), (d + "/link").c_str()), 0);
    char a[1024], b[1024], c[1024];
    ASSERT_EQ(fileutl_absobjpn((d + "/link/new/file").c_str(), a, sizeof a), 0);
    ASSERT_EQ(fileutl_absobjpn((d + "/real/./new/file").c_str(), b, sizeof b), 0);
    ASSERT_EQ(fileutl_absobjpn((d + "/real/other").c_str(), c, sizeof c), 0);
    EXPECT_STREQ(a, b);
    EXPECT_STRNE(a, c);
    EXPECT_EQ(fileutl_absobjpn("/tmp", a, 0), -1);
    char tiny[4];
    errno = 0;
    EXPECT_EQ(fileutl_absobjpn((d + "/real").c_str(), tiny, sizeof tiny), -1);
    EXPECT_EQ(errno, ENAMETOOLONG);
    std::string cmd = "rm -rf " + d;
    ASSERT_EQ(system(cmd.c_str()), 0);
}

TEST(FileutlName, CommandTextQuoting) {
    char buf[64] = "";
    ASSERT_EQ(fileutl_cmd_text_append(buf, sizeof buf, "plain"), 0);
    ASSERT_EQ(fileutl_cmd_text_append(buf, sizeof buf, "a b\"c"), 0);
    EXPECT_STREQ(buf, "plain \"a b\\\"c\"");
    // "abc", a blank, seven letters and the terminator need 12 bytes. The refused append leaves
    // the earlier text whole.
    char small[8] = "abc";
    EXPECT_EQ(fileutl_cmd_text_append(small, sizeof small, "defghij"), 1);
    EXPECT_STREQ(small, "abc");
}

}  // namespace
