// The exported name-table calls.
#include "lib/vob/utl_names.h"
#include "lib/vob/vob_calls.h"
#include "lib/vob/vob_opcall.h"

const char *vob_utl_mtype_to_str(vob_mtype_t kind) {
    return vob__frame<kUtlMtypeToStr>(nullptr, [&] { return utl_mtype_to_str(kind); });
}
