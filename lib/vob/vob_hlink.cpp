// The exported hyperlink calls.
#include "lib/vob/vob_api.h"
#include "lib/vob/vob_calls.h"

tbs_status_t vob_hlink_fmt_info(const vob_hlink_info_t *info, const char *from_text,
                                const char *to_text, stg_area_t *area, char **out) {
    return vob__frame<kHlinkFmtInfo>(nullptr,
                                     [&] { return hlink_fmt_info(info, from_text, to_text, area, out); });
}
