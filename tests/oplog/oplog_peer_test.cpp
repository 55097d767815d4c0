// Entry data against an independent codec: rpcgen's routines of a union
// written down from the arm tables (tests/oplog/peer).  Random bytes of
// every arm (fixed seed) decode and encode alike on both sides, and a
// checked-in file of peer-made bytes, one entry or more per code and
// grouped by family, still decodes to the same bytes on both.
#include "lib/vob/query/oplog.h"

#include "lib/vob/tests/support/oplog_wire.h"
#include "lib/vob/names/utl_ops.h"
#include "tests/common/hex.h"
#include "tests/common/peer.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using namespace oplog_test;

namespace {

// access with X_OK wants a file that exists and may be executed, so a peer that was not built and
// one without its execute bit both count as absent.
bool peer_present() { return access(OPLOG_PEER, X_OK) == 0; }

// Our decode and encode of b; empty when the decode fails.
bytes_t ours(const bytes_t &b) {
    // The decoder takes a pointer to non-const bytes, so it gets a copy and the caller can still
    // compare the result with b.
    bytes_t in = b;
    vob_oplog_data_t rec, *out = nullptr;
    if (oplog_decode_data(reinterpret_cast<char *>(in.data()), uint32_t(in.size()), &rec, &out))
        return {};
    char *p = nullptr;
    uint32_t n = 0;
    ks_xdr_t *s = nullptr;
    bytes_t again;
    // A failed encode leaves again empty as well, so an empty result means that either direction
    // refused.
    if (oplog_encode_data(out, &p, &n, &s) == 0) again.assign(p, p + n);
    // again holds its own copy of the encoded bytes by now, so nothing reads p once the stream and
    // the record are released.
    oplog_encode_free(&s);
    oplog_decode_free(&out);
    return again;
}

// The family of an op code, by its printed name.
std::string family(vob_oplog_op_t op) {
    // The first match wins, so the order of the tests is part of the result: a name holding both
    // "type" and "label" is "types", one holding both "replica" and "type" is
    // "replicas-and-epochs". The golden file stores these names, and reordering the tests can make
    // its lines disagree.
    if (op >= 58 && op <= 62) return "types";  // printed with the fallback name
    if (op == 65) return "replicas-and-epochs";
    std::string n = utl_oplog_op_to_str(op);
    auto has = [&](const char *s) { return n.find(s) != std::string::npos; };
    if (has("policy") || has("rolemap") || has("protectvob")) return "security";
    if (has("vermap")) return "version-maps";
    if (has("replica") || has("restore") || has("feature_level") || has("wk_obj") ||
        has("chmaster"))
        return "replicas-and-epochs";
    // "chtype" also contains "type"; the second condition lets such a name fall through to the
    // later tests, and to "element-tree" when none of them matches.
    if (has("type") && !has("chtype")) return "types";
    if (has("label")) return "labels";
    if (has("attr") || has("pvar") || has("chevent")) return "attributes";
    if (has("hlink") || has("lock")) return "hyperlinks-and-locks";
    if (has("project") || has("stream") || has("baseline") || has("component") ||
        has("folder") || has("timeline") || has("checkpoint") || has("task") ||
        has("activity"))
        return "cm";
    if (has("procdef") || has("domain") || has("role") || has("state") || has("user") ||
        has("setwork"))
        return "process-model";
    return "element-tree";
}

// The codes from 1 to 218 that have an arm record, in ascending order. The golden test demands
// exactly this set from its file.
std::vector<vob_oplog_op_t> arm_codes() {
    std::vector<vob_oplog_op_t> v;
    for (vob_oplog_op_t op = 1; op <= 218; ++op)
        if (oplog_arm_record(op)) v.push_back(op);
    return v;
}

// Five random entries per arm go through our codec first and then, as one batch, through the peer.
// lines and ops grow together, so index i gives both the bytes and the op they belong to.
TEST(OplogPeer, EveryArmCodesAsTheRpcgenCodecDoes) {
    ORVO_REQUIRE_PEER(peer_present(), "the rpcgen entry-data peer");
    arm_writer g(2086);
    std::vector<std::string> lines;
    std::vector<vob_oplog_op_t> ops;
    for (vob_oplog_op_t op : arm_codes()) {
        for (int round = 0; round < 5; ++round) {
            size_t at;
            bytes_t b = g.arm(op, &at);
            ASSERT_EQ(ours(b), b) << op;
            lines.push_back(orvo_test::to_hex(b));
            ops.push_back(op);
        }
    }
    std::vector<std::string> theirs = orvo_test::peer_lines(OPLOG_PEER, lines);
    // The peer prints one line for each line it reads, so equal counts are what makes pairing by
    // index valid.
    ASSERT_EQ(theirs.size(), lines.size());
    for (size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE("op " + std::to_string(ops[i]));
        // This compares text, not bytes: to_hex has to give the upper-case digits that the peer
        // prints.
        ASSERT_EQ(theirs[i], lines[i]);
        EXPECT_EQ(ours(orvo_test::from_hex(theirs[i])), orvo_test::from_hex(lines[i]));
    }
}

TEST(OplogPeer, BytesOneSideRefusesTheOtherRefusesToo) {
    ORVO_REQUIRE_PEER(peer_present(), "the rpcgen entry-data peer");
    arm_writer g(5);
    std::vector<std::string> lines;
    std::vector<bytes_t> cases;
    // Two words each, the op code and a zero. 0 and 219 lie just outside the range that arm_codes
    // walks, 66 and 212 inside it.
    for (vob_oplog_op_t op : {0, 66, 212, 219}) cases.push_back(wire().w(uint32_t(op)).w(0).b);
    for (vob_oplog_op_t op : {35, 39, 110, 174, 206}) {
        size_t at;
        bytes_t b = g.arm(op, &at);
        // Four bytes are one XDR unit, so a 40-byte entry becomes 36 bytes: still whole words, but
        // the last field has nothing to read.
        cases.push_back(bytes_t(b.begin(), b.end() - 4));  // one unit short
    }
    for (auto &c : cases) lines.push_back(orvo_test::to_hex(c));
    std::vector<std::string> theirs = orvo_test::peer_lines(OPLOG_PEER, lines);
    ASSERT_EQ(theirs.size(), lines.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(theirs[i], "FAIL") << lines[i];
        EXPECT_TRUE(ours(cases[i]).empty()) << lines[i];
    }
}

// Lines "FAMILY CODE HEX".  OPLOG_GOLDEN_WRITE=1 writes the file anew from
// the peer's bytes.
TEST(OplogPeer, GoldenBytesDecodeAlikeOnBothSides) {
    ORVO_REQUIRE_PEER(peer_present(), "the rpcgen entry-data peer");
    // Only the exact value 1 rewrites the file. The test then goes on to read what it has just
    // written, so the same checks apply to new bytes.
    if (const char *w = std::getenv("OPLOG_GOLDEN_WRITE"); w && std::string(w) == "1") {
        arm_writer g(1186);
        std::vector<std::string> lines;
        std::vector<vob_oplog_op_t> ops;
        for (vob_oplog_op_t op : arm_codes()) {
            size_t at;
            lines.push_back(orvo_test::to_hex(g.arm(op, &at)));
            ops.push_back(op);
        }
        std::vector<std::string> theirs = orvo_test::peer_lines(OPLOG_PEER, lines);
        ASSERT_EQ(theirs.size(), lines.size());
        // The map sorts the families by name, and within a family the rows keep the ascending
        // order of arm_codes, so a rewrite from the same arms and seed gives the same order of
        // lines.
        std::map<std::string, std::vector<std::string>> by_family;
        for (size_t i = 0; i < ops.size(); ++i)
            by_family[family(ops[i])].push_back(std::to_string(ops[i]) + " " + theirs[i]);
        // The stream closes at the end of this block, which puts the rows on disk before the file
        // is opened for reading below.
        std::ofstream out(OPLOG_GOLDEN);
        out << "# Entry data made by the rpcgen peer: family, op code, bytes in hex.\n";
        for (auto &[f, rows] : by_family)
            for (auto &r : rows) out << f << " " << r << "\n";
    }
    std::ifstream in(OPLOG_GOLDEN);
    ASSERT_TRUE(in) << OPLOG_GOLDEN;
    std::string line;
    std::set<vob_oplog_op_t> seen;
    std::set<std::string> families;
    std::vector<std::string> hexes;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream ss(line);
        std::string fam, hex;
        vob_oplog_op_t op;
        ASSERT_TRUE(ss >> fam >> op >> hex) << line;
        EXPECT_EQ(fam, family(op)) << line;
        bytes_t b = orvo_test::from_hex(hex);
        EXPECT_EQ(ours(b), b) << "op " << op;
        seen.insert(op);
        families.insert(fam);
        hexes.push_back(hex);
    }
    std::vector<vob_oplog_op_t> codes = arm_codes();
    // Equality works both ways: an arm without a golden line fails, and so does a line whose code
    // has no arm. Several lines for one code collapse in the set.
    EXPECT_EQ(seen, std::set<vob_oplog_op_t>(codes.begin(), codes.end()));
    // family can return ten different names, and each needs at least one line in the file.
    EXPECT_EQ(families.size(), 10u);
    EXPECT_EQ(orvo_test::peer_lines(OPLOG_PEER, hexes), hexes);
}

}  // namespace
