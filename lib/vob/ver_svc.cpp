#include "lib/vob/ver_svc.h"

#include "lib/vob/map_msgs.h"
#include "lib/vob/vob_hook.h"
#include "lib/vob/vob_neighbours.h"

namespace {

tbs_status_t unbuilt(int line) {
    map__tbs_int_error_at(__FILE__, line, MAP_B_UNEXPECTED);
    return TBS_ST_ERROR;
}

template <class Sig, class... A>
tbs_status_t neighbour(const char *name, int line, A... args) {
    return vob_call_double<Sig>(name, [&] { return unbuilt(line); }, args...);
}

}  // namespace

tbs_status_t ver_construct_cltxt_invoke(const char *stg, const char *target, const char *source,
                                        vob_cltxt_info_t *ctx) {
    using sig = tbs_status_t(const char *, const char *, const char *, vob_cltxt_info_t *);
    return neighbour<sig>("ver_construct_cltxt_invoke", __LINE__, stg, target, source, ctx);
}

tbs_status_t ver_format_cltxt(const char *stg, const char *source, const char *output,
                              tbs_text_mode_t mode, vob_cltxt_info_t *ctx) {
    using sig = tbs_status_t(const char *, const char *, const char *, tbs_text_mode_t,
                             vob_cltxt_info_t *);
    return neighbour<sig>("ver_format_cltxt", __LINE__, stg, source, output, mode, ctx);
}

const char *tbs_text_mode_to_str(tbs_text_mode_t mode) {
    switch (mode) {
    case 1: return "crlf";
    case 2: return "cr";
    case 3: return "lf";
    default: return "";
    }
}
