// Hyperlinks (trace name "vob/hlink"): arrows, id strings, texts, a view's
// hyperlinks and the one-line display text.
//
// An arrow (vob_arrow_info_t) is one VOB's record of a hyperlink: the
// hyperlink's type there and the oids of the VOBs and objects of the
// hyperlink and its two ends (a null end VOB oid: no such end).  A
// hyperlink handle is the dbid of the arrow in the VOB it was read in.
// The record is defined with the access checks' reads (acc_reads.h): the
// mastership checks read arrows too.
//
// Id string: "<type name>@<dbid>@<mount pathname or tag>", composed in
// 1024 bytes; longer, or longer than the caller's buffer: 1084 after the
// internal error (the caller's buffer holds the cut text).  The lookup
// takes "<type>@<number>" and ignores what follows the number; the type
// name is 1 to 255 bytes, the number decimal within 32 bits (longer or
// out of range: not found).  Unparsable: "vob/hlink" message 0 and 1001,
// quiet 1002; number 0, no object, not a hyperlink or another type: 1002.
//
// Texts: the from-text is the string of well-known attribute type 11 on
// the hyperlink, the to-text that of 12 (1002 when none: the out cell is
// untouched).
//
// Display: hlink_fmt_info gives "<id>  [<from> ][\"<from text>\" ]-> [<to>][ \"<to text>\"]";
// an existing end without a name shows "vob/hlink" message 6, an
// unavailable hyperlink message 5 for its id.  hlink_fmt_single_ended_info
// gives "<- " or "-> ", the shown end's name and its quoted text.  The
// string is a growable array of the caller's area (ob__array_new), the
// caller's to free (ob__array_free for the heap).
// A null record or result cell: 1072.
//
// Ends across VOBs (end 0: the from-end, else the to-end): an end whose
// VOB oid is null is no such end (null handle, dbid 0, not unavailable);
// an end whose VOB cannot be reached or whose object is gone has a null
// handle, dbid 0 and the unavailable flag.  No read transaction is held on
// two VOBs at once: the caller's is committed at all its levels around a
// read in another VOB and restarted at the same level, area and intent on
// every path, failures included.  The batch reads its handles 50 to a
// database call; without tolerate an unreachable group VOB fails it, and
// an entry its single-entry fallback finds unavailable is marked while the
// later entries still resolve.
#pragma once

#include <cstddef>

#include "lib/vob/access/acc_reads.h"
#include "lib/vob/handle/ob_frame.h"

// One hyperlink read across VOBs (flags 0 or 1; handles null and dbids 0
// where an end does not exist or its VOB cannot be reached; an object gone
// from a reached VOB keeps that VOB's handle with dbid 0 and the flag).
struct vob_hlink_info_t {
    int32_t hlink_unavailable;
    vobinfo_t *hlink_vobh;
    tbs_dbid_t hlink;
    int32_t arrow_missing;
    int32_t from_unavailable;
    vobinfo_t *from_vobh;
    tbs_dbid_t from_hltype;
    tbs_dbid_t from;
    char *from_text;
    vob_arrow_info_t *from_arrow;
    int32_t to_unavailable;
    vobinfo_t *to_vobh;
    tbs_dbid_t to_hltype;
    tbs_dbid_t to;
    char *to_text;
    vob_arrow_info_t *to_arrow;
};

tbs_status_t hlink_get_idstr(vobinfo_t *vobh, tbs_dbid_t hlink, size_t size, char *buf);
tbs_status_t hlink_lookup_short_idstr(vobinfo_t *vobh, const char *idstr, int quiet,
                                      tbs_dbid_t *hlink);
tbs_status_t hlink_get_text(vobinfo_t *vobh, tbs_dbid_t hlink, stg_area_t *area, int from,
                            char **text);
tbs_status_t hlink_hlinkh_get_arrow(vobinfo_t *vobh, tbs_dbid_t hlinkh, vob_arrow_info_t *arrow);
// 1002 (the transaction ended normally) when the VOB has no arrow for it.
tbs_status_t hlink_oid_get_arrow(vobinfo_t *vobh, const tbs_oid_t *hlink_oid,
                                 vob_arrow_info_t *arrow);
tbs_status_t hlink_find_arrow(vobinfo_t *vobh, const tbs_oid_t *hlink_oid, tbs_dbid_t *hlinkh);
// The VOB and dbid of the hyperlink object of the handle's arrow, which
// may lie in another VOB (resolved loudly).  While another VOB is read the
// caller's transaction on vobh is committed at all its levels and
// restarted afterwards at the same level, area and intent, on every path.
tbs_status_t hlink_hlinkh_get_hlink(vobinfo_t *vobh, tbs_dbid_t hlinkh, vobinfo_t **hlink_vobh,
                                    tbs_dbid_t *hlink);
// 1002 with the flag 0 when the VOB has no object for the view.
tbs_status_t hlink_view_has_hlink(vobinfo_t *vobh, const tbs_uuid_t *view_uuid, int *has);

// The object at one end of the hyperlink of the handle.
tbs_status_t hlink_hlinkh_get_one_obj(vobinfo_t *vobh, tbs_dbid_t hlinkh, int end, int tolerate,
                                      int quiet, vobinfo_t **ovobh, tbs_dbid_t *obj,
                                      int *unavailable);
// The objects at one end of n hyperlinks (arrays indexed like hlinkhs);
// unavailable (may be null) is set when any entry is unavailable.
tbs_status_t hlink_hlinkhs_get_objs(vobinfo_t *vobh, const tbs_dbid_t *hlinkhs, int n, int end,
                                    int tolerate, int quiet, vobinfo_t **vobhs, tbs_dbid_t *dbids,
                                    int *unavailable);
// The record of the hyperlink of the handle, cleared first; its arrows and
// texts are allocated in area (from_arrow == to_arrow when both ends lie in
// the caller's VOB).  An incompatible VOB (1007) marks the end being read
// and gives 0 with the record kept.  On another failure with the heap the
// record's allocations are freed.
tbs_status_t hlink_hlinkh_get_info(vobinfo_t *vobh, tbs_dbid_t hlinkh, stg_area_t *area,
                                   int quiet, vob_hlink_info_t *info);
// As hlink_hlinkh_get_info for the hyperlink's (kind 10) arrow in this VOB.
tbs_status_t hlink_get_info(vobinfo_t *vobh, tbs_dbid_t hlink, stg_area_t *area, int quiet,
                            vob_hlink_info_t *info);
// Frees the texts and arrows of a heap record (a shared arrow once) and
// nulls them; always 0.
tbs_status_t hlink_free_hlink_info(vob_hlink_info_t *info);

tbs_status_t hlink_fmt_info(const vob_hlink_info_t *info, const char *from_name,
                            const char *to_name, stg_area_t *area, char **out);
tbs_status_t hlink_fmt_single_ended_info(const vob_hlink_info_t *info, int show_from,
                                         const char *name, stg_area_t *area, char **out);
