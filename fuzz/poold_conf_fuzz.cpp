// poold's text files: poold.conf lines as the reading rule splits them and
// the deferred-deletion keys, the lines of db/delete_list.db, and the VOB
// tag's mount options with a pathname translated through their maps, by
// the host's calls and by poold's own maps.  A
// line of the list that reads writes back to the same words.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "fuzz/support/fuzz_support.h"
#include "platform/poolmap.h"
#include "lib/kvfs/poold/vobsvr_conf.h"
#include "lib/kvfs/poold/vobsvr_defdel.h"
#include "lib/kvfs/poold/vobsvr_files.h"
#include "lib/kvfs/poold/vobsvr_poolmap.h"

namespace {

void conf(const uint8_t *d, size_t n) {
    const vobsvr_conf_pairs_t pairs = vobsvr_conf_parse(std::string(reinterpret_cast<const char *>(d), n));
    for (const auto &p : pairs) FUZZ_CHECK(p.first.size() < 512 && p.second.size() < 512);
    vobsvr_defdel_conf_t c;
    vobsvr_conf_defdel(pairs, &c);
    FUZZ_CHECK(c.seconds > 0);
}

void list_line(const uint8_t *d, size_t n) {
    const std::string line = fuzz_text(d, n);
    int64_t added = 0, deadline = 0;
    std::string p, r;
    if (!vobsvr_defdel_parse_line(line, &added, &deadline, &p, &r)) return;
    FUZZ_CHECK(vobsvr_check_pname(p.c_str()) == 0 && vobsvr_check_pname(r.c_str()) == 0);
    char head[64];
    std::snprintf(head, sizeof head, "%" PRIx64 " %" PRIx64 " ", uint64_t(added),
                  uint64_t(deadline));
    const std::string again = head + vobsvr_defdel_escape(p) + " " + vobsvr_defdel_escape(r);
    int64_t a2 = 0, d2 = 0;
    std::string p2, r2;
    FUZZ_CHECK(vobsvr_defdel_parse_line(again, &a2, &d2, &p2, &r2));
    FUZZ_CHECK(a2 == added && d2 == deadline && p2 == p && r2 == r);
}

// The options, a line end, a pathname.
void mount_options(const uint8_t *d, size_t n) {
    const std::string text = fuzz_text(d, n);
    const size_t nl = text.find('\n');
    const std::string options = text.substr(0, nl);
    const std::string pname = nl == std::string::npos ? "" : text.substr(nl + 1);
    int count = 0;
    char **names = nullptr, **pnames = nullptr;
    if (poolmap_crack_mntopts(options.c_str(), &count, &names, &pnames) != 0) {
        FUZZ_CHECK(count == 0 && !names);
        return;
    }
    for (int i = 0; i < count; ++i) FUZZ_CHECK(*names[i] && *pnames[i]);
    char buf[1024];
    const int host = poolmap_translate_pathname(count, names, pnames, pname.c_str(), sizeof buf, buf);
    if (host == 0) FUZZ_CHECK(std::strlen(buf) < sizeof buf);
    poolmap_free(names);
    // poold's own maps of the same options: as many, and a translation
    // splits into a mapped root and the rest below it.
    FUZZ_CHECK(vobsvr_poolmaps_set(options.c_str()) == 0);
    FUZZ_CHECK(vobsvr_poolmaps_count() == count);
    std::string root, rest;
    const tbs_status_t st = vobsvr_poolmaps_translate(pname.c_str(), &root, &rest);
    if (host == TBS_ST_NOT_FOUND) FUZZ_CHECK(st == TBS_ST_NOT_FOUND);
    if (st == 0) FUZZ_CHECK(!root.empty() && root.size() + rest.size() < sizeof buf);
    else FUZZ_CHECK(root.empty() && rest.empty());
    vobsvr_poolmaps_set("");
}

std::vector<fuzz_bytes> mount_options_seeds() {
    return fuzz_texts({"ro,s/sdft=/net/pools/sdft,d/ddft=/p\ns\\sdft\\x", "s/a=\ns/a", ",=,a=,=b\n"});
}

std::vector<fuzz_bytes> conf_seeds() {
    return fuzz_texts({"DeferredSourceContainerDeletion=yes\nDeferredSourceContainerDeletionTimeout=abc\n",
                       "KvfsMaxConnections = 4\nx\n=\n"});
}
std::vector<fuzz_bytes> list_seeds() {
    return fuzz_texts({"3e8 a28 s/a s/b", "1 2 s/with%20blank s/c", "1 2 ../x s/c"});
}

const fuzz_case kCases[] = {{"conf", conf, conf_seeds},
                            {"list", list_line, list_seeds},
                            {"mntopts", mount_options, mount_options_seeds}};

}  // namespace

std::vector<fuzz_bytes> fuzz_seeds() { return fuzz_case_seeds(kCases); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool once = (fuzz_quiet_messages(), true);
    (void)once;
    fuzz_dispatch(kCases, data, size);
    return 0;
}
