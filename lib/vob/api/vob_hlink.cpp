// The exported hyperlink calls.
#include "lib/vob/api/vob_api.h"
#include "lib/vob/api/vob_calls.h"
#include "lib/vob/api/vob_opcall.h"

// Exposes hyperlink lookups and text formatting. Calls that take a vob handle go through the
// vob__op layer, either by vob__fwd_op or by a vob__frame lambda that calls vob__op with the
// operation's name and a fixed extra argument. The two formatting calls work from an info record
// already in hand, so they give the frame a null handle and call their function directly. A
// typical path is to fill a record with one of the info calls and then format it.
tbs_status_t vob_hlink_fmt_info(const vob_hlink_info_t *info, const char *from_text,
                                const char *to_text, stg_area_t *area, char **out) {
    return vob__frame<kHlinkFmtInfo>(nullptr,
                                     [&] { return hlink_fmt_info(info, from_text, to_text, area, out); });
}

tbs_status_t vob_hlink_get_idstr(vobinfo_t *vobh, tbs_dbid_t hlink, size_t size, char *buf) {
    return vob__fwd_op<kHlinkGetIdstr, hlink_get_idstr>(vobh, hlink, size, buf);
}
tbs_status_t vob_hlink_get_info(vobinfo_t *vobh, tbs_dbid_t hlink, stg_area_t *area,
                                vob_hlink_info_t *info) {
    return vob__frame<kHlinkGetInfo>(vobh, [&] {
        // The 0 before info is fixed here and hidden from callers; vob_hlink_hlinkh_get_info
        // passes 1 in the same position.
        return vob__op<hlink_get_info>("hlink_get_info", vobh, hlink, area, 0, info);
    });
}
tbs_status_t vob_hlink_hlinkh_get_hlink(vobinfo_t *vobh, tbs_dbid_t hlinkh, vobinfo_t **hlink_vobh,
                                        tbs_dbid_t *hlink) {
    // hlink_vobh and hlink belong together: an id is meaningful only with the vob it came from, so
    // callers should keep the pair.
    return vob__fwd_op<kHlinkHlinkhGetHlink, hlink_hlinkh_get_hlink>(vobh, hlinkh, hlink_vobh, hlink);
}
tbs_status_t vob_hlink_hlinkh_get_arrow(vobinfo_t *vobh, tbs_dbid_t hlinkh, vob_arrow_info_t *arrow) {
    return vob__fwd_op<kHlinkHlinkhGetArrow, hlink_hlinkh_get_arrow>(vobh, hlinkh, arrow);
}
tbs_status_t vob_hlink_hlinkh_get_info(vobinfo_t *vobh, tbs_dbid_t hlinkh, stg_area_t *area,
                                       vob_hlink_info_t *info) {
    return vob__frame<kHlinkHlinkhGetInfo>(vobh, [&] {
        return vob__op<hlink_hlinkh_get_info>("hlink_hlinkh_get_info", vobh, hlinkh, area, 1, info);
    });
}
tbs_status_t vob_hlink_hlinkh_get_one_obj(vobinfo_t *vobh, tbs_dbid_t hlinkh, int end, int flag,
                                          vobinfo_t **obj_vobh, tbs_dbid_t *obj, int *unavailable) {
    return vob__frame<kHlinkHlinkhGetOneObj>(vobh, [&] {
        // The constant 0 sits between flag and the output pointers; end and flag are both int, so
        // their order is not checked by the compiler.
        return vob__op<hlink_hlinkh_get_one_obj>("hlink_hlinkh_get_one_obj", vobh, hlinkh, end, flag, 0,
                                                 obj_vobh, obj, unavailable);
    });
}
tbs_status_t vob_hlink_hlinkhs_get_objs(vobinfo_t *vobh, const tbs_dbid_t *hlinkhs, int count, int end,
                                        int flag, vobinfo_t **vobhs, tbs_dbid_t *objs,
                                        int *unavailable) {
    return vob__frame<kHlinkHlinkhsGetObjs>(vobh, [&] {
        // count is the only length passed, so it has to cover the hlinkhs input and the vobhs,
        // objs and unavailable arrays alike. The fixed 0 matches the one in the single-object
        // call.
        return vob__op<hlink_hlinkhs_get_objs>("hlink_hlinkhs_get_objs", vobh, hlinkhs, count, end, flag,
                                               0, vobhs, objs, unavailable);
    });
}
tbs_status_t vob_hlink_get_text(vobinfo_t *vobh, tbs_dbid_t hlink, stg_area_t *area, int flag,
                                char **text) {
    return vob__fwd_op<kHlinkGetText, hlink_get_text>(vobh, hlink, area, flag, text);
}
tbs_status_t vob_hlink_fmt_single_ended_info(const vob_hlink_info_t *info, int show_from,
                                             const char *name, stg_area_t *area, char **out) {
    // No vob handle is among the parameters, so the frame gets nullptr, and code added inside this
    // lambda has no vob to query.
    return vob__frame<kHlinkFmtSingleEndedInfo>(nullptr, [&] {
        return hlink_fmt_single_ended_info(info, show_from, name, area, out);
    });
}
tbs_status_t vob_hlink_view_has_hlink(vobinfo_t *vobh, const tbs_uuid_t *view, tbs_boolean_t *has) {
    return vob__fwd_op<kHlinkViewHasHlink, hlink_view_has_hlink>(vobh, view, has);
}
