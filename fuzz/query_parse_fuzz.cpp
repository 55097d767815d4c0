// Query texts from clients: the first byte picks the locale (C.UTF-8 or a
// single-byte one), the rest (up to 64 KiB) is the text.  A parse gives 0
// or 1001 and never exits; the same text parses to the same tree twice;
// a parsed tree whose arguments hold no blank, quote or backslash (what the
// tests' printer writes as it stands) printed back parses to the same tree.  Version ids are
// split as well, every part bounded by its buffer.
#include <clocale>
#include <cstdio>
#include <cstring>

#include "fuzz/support/fuzz_support.h"
#include "lib/vob/query/query_parse.h"
#include "lib/vob/tests/support/query_text.h"

std::vector<fuzz_bytes> fuzz_seeds() {
    return fuzz_texts({"\x00" "a==1 || b==2 && c==3", "\x01" "!brtype(main) && lbtype(REL)",
                       "\x00{hltype(H, ->)}", "\x00\\main\\{lbtype(X)}", "\x01" "A >= \"x\\\"y\"",
                       "\x00" "attr_sub(A, <=, 0x1f)", "\x00((((a==1))))", "\x00l\xc3\xa9 == \xff"});
}

namespace {

std::string tree_of(const query_t *q) {
    std::string s;
    query_format_tree(q->root, &s);
    return s;
}

// No argument of the tree holds a character the printer would have to quote.
bool printable(const query_node_t *n) {
    if (n->op == QUERY_OP_AND || n->op == QUERY_OP_OR)
        return printable(n->args[0].node) && printable(n->args[1].node);
    if (n->op == QUERY_OP_NOT) return printable(n->args[0].node);
    for (int i = 0; i < n->argc; ++i)
        for (const char *t = n->args[i].text; t && *t; ++t)
            if (std::strchr(" \t\n\r\v\f\"\\", *t)) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool once = (fuzz_product_host(), fuzz_quiet_messages(), true);
    (void)once;
    if (size == 0 || size > 65537) return 0;
    static const char *const single = std::setlocale(LC_ALL, "en_US.iso885915") ? "en_US.iso885915" : "C";
    std::setlocale(LC_ALL, (data[0] & 1) ? single : "C.UTF-8");
    std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
    text = text.c_str();  // a NUL ends the text

    query_t *q = nullptr, *again = nullptr;
    tbs_status_t st = query_parse(text.c_str(), &q);
    FUZZ_CHECK(st == 0 || st == 1001);
    FUZZ_CHECK(query_parse(text.c_str(), &again) == st);
    if (q) {
        std::string t = tree_of(q);
        FUZZ_CHECK(t == tree_of(again));
        if (printable(q->root)) {
            query_t *back = nullptr;
            FUZZ_CHECK(query_parse(vob_test::query_unparse(q->root).c_str(), &back) == 0);
            FUZZ_CHECK(tree_of(back) == t);
            FUZZ_CHECK(query_free(&back) == 0 && !back);
        }
        FUZZ_CHECK(query_free(&q) == 0 && query_free(&again) == 0);
    }

    char path[64], rest[64];
    tbs_status_t sst = query_strip_query(text.c_str(), sizeof path, path, sizeof rest, rest);
    FUZZ_CHECK(sst == 0 || sst == 1084);
    if (sst == 0) FUZZ_CHECK(std::strlen(path) + std::strlen(rest) <= text.size());
    return 0;
}
