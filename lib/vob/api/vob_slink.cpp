// The exported symbolic-link call.
#include "lib/vob/model/slink.h"
#include "lib/vob/api/vob_calls.h"
#include "lib/vob/api/vob_opcall.h"

// Reads a symbolic link's text, swapping the last two arguments because slink_get_text takes buf
// before size.
tbs_status_t vob_slink_get_text(vobinfo_t *vobh, tbs_dbid_t slink, size_t size, char *buf) {
    return vob__frame<kSlinkGetText>(vobh, [&] {
        return vob__op<slink_get_text>("slink_get_text", vobh, slink, buf, size);
    });
}
