// The exported name-table calls.
#include "lib/vob/names/utl_names.h"
#include "lib/vob/api/vob_calls.h"
#include "lib/vob/api/vob_opcall.h"

// Needs no vob, so the frame gets nullptr and the operation is called directly.
const char *vob_utl_mtype_to_str(vob_mtype_t kind) {
    return vob__frame<kUtlMtypeToStr>(nullptr, [&] { return utl_mtype_to_str(kind); });
}
