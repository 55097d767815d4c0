// The mount client's export list (a reply of procedure 5) and the call's
// argument: what decodes encodes, decodes again and encodes to the same
// bytes, and chains of any length free node by node.
#include <cstring>

#include "fuzz/support/fuzz_support.h"
#include "lib/ks/shwmnt.h"

namespace {

// The list's nodes and groups are terminated inside their arrays.
void check_list(shwmnt_exports_t list) {
    for (shwmnt_export_t *e = list; e; e = e->next) {
        FUZZ_CHECK(std::memchr(e->dir, 0, sizeof e->dir) != nullptr);
        for (shwmnt_group_t *g = e->groups; g; g = g->next)
            FUZZ_CHECK(std::memchr(g->name, 0, sizeof g->name) != nullptr);
    }
}

void run_exports(const uint8_t *d, size_t n) {
    fuzz_xdr_round_trip<shwmnt_exports_t>(ks_xdrproc<xdr_shwmnt_exports>, d, n);
    shwmnt_exports_t list = nullptr;
    if (fuzz_xdr_decode(ks_xdrproc<xdr_shwmnt_exports>, &list, d, n)) check_list(list);
    else FUZZ_CHECK(list == nullptr);  // a failed decode leaves nothing
    xdr_free(ks_xdrproc<xdr_shwmnt_exports>, &list);
}

// An export list of n nodes, each with its groups.
shwmnt_exports_t sample(int nodes, int groups) {
    shwmnt_exports_t head = nullptr;
    for (int i = nodes; i-- > 0;) {
        auto *e = new shwmnt_export_t{};
        std::snprintf(e->dir, sizeof e->dir, "/export/dir%d", i);
        for (int j = 0; j < groups; ++j) {
            auto *g = new shwmnt_group_t{};
            std::snprintf(g->name, sizeof g->name, "client%d.example", j);
            g->next = e->groups;
            e->groups = g;
        }
        e->next = head;
        head = e;
    }
    return head;
}

void release(shwmnt_exports_t list) {
    while (list) {
        for (shwmnt_group_t *g = list->groups; g;) {
            shwmnt_group_t *next = g->next;
            delete g;
            g = next;
        }
        shwmnt_export_t *next = list->next;
        delete list;
        list = next;
    }
}

std::vector<fuzz_bytes> export_seeds() {
    std::vector<fuzz_bytes> out;
    for (auto [nodes, groups] : {std::pair{0, 0}, {1, 0}, {3, 2}}) {
        shwmnt_exports_t list = sample(nodes, groups);
        out.push_back(fuzz_xdr_seed<shwmnt_exports_t>(ks_xdrproc<xdr_shwmnt_exports>, list));
        release(list);
    }
    return out;
}

const fuzz_case cases[] = {
    {"export list", run_exports, export_seeds},
    {"argument", fuzz_xdr_run<uint32_t, xdr_shwmnt_export_arg>,
     [] { return fuzz_xdr_seeds<uint32_t, xdr_shwmnt_export_arg>({0}); }},
};

}  // namespace

std::vector<fuzz_bytes> fuzz_seeds() { return fuzz_case_seeds(cases); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz_dispatch(cases, data, size);
    return 0;
}
