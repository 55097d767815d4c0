#include "lib/vob/access/acc_reads.h"

#include "lib/vob/handle/map_hooks.h"

namespace {

// Each accessor's stand-in, for a table not filled yet.
#define ACC_READ_UNSET(name, params) \
    template <class... A>            \
    tbs_status_t unset_##name(A...) { \
        return map__unset_hook(#name); \
    }
ACC_READS(ACC_READ_UNSET)
#undef ACC_READ_UNSET

constexpr acc_reads_t kUnset = {
#define ACC_READ_UNSET_ENTRY(name, params) unset_##name,
    ACC_READS(ACC_READ_UNSET_ENTRY)
#undef ACC_READ_UNSET_ENTRY
};

constinit acc_reads_t g_reads = kUnset;

}  // namespace

const acc_reads_t &acc__reads() { return g_reads; }

void acc_set_reads(const acc_reads_t *reads) {
    g_reads = kUnset;
    if (!reads) return;
#define ACC_READ_SET(name, params) \
    if (reads->name) g_reads.name = reads->name;
    ACC_READS(ACC_READ_SET)
#undef ACC_READ_SET
}
