/*
 * Decides whether a proposed object name may be used, and whether a type definition clashes with
 * definitions elsewhere in the VOB hierarchy. For names, utl_check_obj_name tests the form, asks
 * utl_check_obj_name_conflict whether the name is taken, and lets first_free try numbered
 * candidates. For types, both public eclipse checks fill an eclipse_args and run the common
 * eclipse(), which searches the admin VOBs through utl_find_global_type and the client VOBs
 * through utl_find_local_types. Answer and status travel apart: a quiet call reports a clash
 * through its output flag with status 0, a loud one prints messages and returns TBS_ST_ERROR.
 */
#include "lib/vob/model/utl_check.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "include/tbs_status.h"
#include "lib/ks/ks_env.h"
#include "lib/ks/stg.h"
#include "lib/ks/strutl.h"
#include "lib/vob/handle/map_getters.h"
#include "lib/vob/handle/map_msgs.h"
#include "lib/vob/handle/map_modes.h"
#include "lib/vob/handle/map_props.h"
#include "lib/vob/handle/map_session.h"
#include "lib/vob/model/ob_admin.h"
#include "lib/vob/model/obj_hlinks.h"
#include "lib/vob/model/obj_ident.h"
#include "lib/vob/names/utl_names.h"
#include "lib/vob/names/utl_naming.h"
#include "lib/vob/names/vob_hook.h"
#include "lib/vob/names/vob_msg_tables.h"

namespace {

constexpr const char *kMod = "vob/utl";
constexpr int kExists = 38, kBranchLikeLabel = 39, kLabelLikeBranch = 40, kNoName = 41,
              kTooLong = 199, kInvalid = 294, kGenerated = 300, kInteger = 850, kBadSep = 1065;
// Counted without the terminator, so the longest name just fits the 256-byte buffers used below.
constexpr size_t kMaxName = 255;

const imsg_msg_table_t *utl() { return _utl_vob_msg_table_adr(); }

// Kinds 19, 21 to 23, 25 and 26 are gaps in the range and give false. utl_check_obj_name refuses
// them before it looks at the name, so a new named kind has to be let in here first.
bool named_kind(vob_mtype_t m) { return m == 12 || (m >= 13 && m <= 18) || m == 20 || m == 24 || (m >= 27 && m <= 44); }

// The separator of generated names, read once.
const char *name_sep() {
    static std::string sep;
    static bool read = false;
    if (read) return sep.c_str();
    // Set before the environment is asked, so that an unset or refused value settles the matter
    // too and the warning appears at most once per process.
    read = true;
    sep = "_";
    std::string v;
    if (!ks_getenv_string("ZEPH_NAME_SEP", &v)) return sep.c_str();
    if (strutl_is_ok_name(v.c_str(), nullptr, "@_-.,=")) {
        // Keeps the first 15 characters at most: a valid value of 20 characters loses its last 5.
        sep.assign(v, 0, 15);
    } else {
        imsg_print(IMSG_TYPE_WARNING, utl(), kBadSep, v.c_str());
    }
    return sep.c_str();
}

// A candidate that does not fit the 256-byte work buffer: 1084 after the
// message.
tbs_status_t too_small() {
    imsg_print_shared(IMSG_TYPE_ERROR, kMod, _tbs_cmsg_tbs_msg_table_adr(), 45);
    return 1084;
}

// The first candidate made by make(i) for i = from, from + 1, ... that is
// free, into out.
template <class Make>
tbs_status_t first_free(vobinfo_t *vobh, vob_mtype_t kind, int from, Make make, std::string *out) {
    // There is no upper limit on i. The loop ends with a free name, a failed check, or a candidate
    // over 255 characters: a 254-character name plus ".1" makes 256 and gives 1084.
    for (int i = from;; ++i) {
        std::string c = make(i);
        if (c.size() > kMaxName) return too_small();
        int taken = 0;
        // Asked quietly, because a taken candidate is an expected step here and must neither print
        // a message nor end the search with an error status.
        if (tbs_status_t st = utl_check_obj_name_conflict(vobh, kind, c.c_str(), 1, &taken)) return st;
        if (!taken) {
            *out = c;
            return 0;
        }
    }
}

std::string suffix(int i) {
    char b[16];
    // The widest int takes 11 characters; with the dot and the terminator that is 13 of the 16
    // bytes.
    std::snprintf(b, sizeof b, ".%d", i);
    return b;
}

// Kinds whose names are shown in messages as object selectors. 34 lies outside the set although
// its neighbours belong to it.
bool is_selector_kind(vob_mtype_t m) { return m == 28 || m == 33 || (m >= 35 && m <= 42); }

}  // namespace

tbs_status_t utl_check_obj_name_conflict(vobinfo_t *vobh, vob_mtype_t kind, const char *name,
                                         int quiet, int *conflict) {
    if (!name || !conflict) return ob__null_argument("utl_check_obj_name_conflict", __FILE__, __LINE__);
    *conflict = 0;
    int level = 0;
    if (tbs_status_t st = map_get_feature_level(vobh, &level)) return st;
    vob_mtype_t look = kind;
    // Only the lookup kind changes; the branch and label test further down still goes by the
    // caller's kind. Kind 37 is looked up as 28 at level 7 but as 37 at level 6, and kind 41
    // becomes 33.
    if (level >= 7) {
        if ((kind >= 35 && kind <= 40) || kind == 42) look = 28;
        if (kind == 41) look = 33;
    }
    tbs_dbid_t found = 0;
    tbs_status_t st = map_obj_resolve_name(vobh, look, name, &found);
    // Success of the lookup is the bad case: the name resolves, so it is taken. A quiet caller has
    // to read *conflict, since the status stays 0.
    if (st == 0) {
        *conflict = 1;
        if (quiet) return 0;
        char shown[256];
        // The plain name goes in first, so the message still has something to show when the kind
        // has no selector form or the selector kind can't be read.
        std::snprintf(shown, sizeof shown, "%s", name);
        int sel = 0;
        if (is_selector_kind(look) && obj_get_selector_kind(vobh, found, &sel) == 0)
            utl_create_objsel(sel, name, nullptr, sizeof shown, shown);
        imsg_print(IMSG_TYPE_ERROR, utl(), kExists, shown);
        return TBS_ST_ERROR;
    }
    // Not-found is the one status that means the name is free in this kind; another one is a
    // failed lookup and says nothing about the name.
    if (st != TBS_ST_NOT_FOUND) return st;
    if (kind != 14 && kind != 20) return 0;
    // Kinds 14 and 20 share names, so each is looked up in the other as well: a new 14 called
    // "rel" conflicts with an existing 20 called "rel".
    st = map_obj_resolve_name(vobh, kind == 14 ? 20 : 14, name, &found);
    if (st == TBS_ST_NOT_FOUND) return 0;
    if (st) return st;
    *conflict = 1;
    if (quiet) return 0;
    imsg_print(IMSG_TYPE_ERROR, utl(), kind == 14 ? kBranchLikeLabel : kLabelLikeBranch, name);
    return TBS_ST_ERROR;
}

tbs_status_t utl_check_obj_name(vobinfo_t *vobh, vob_mtype_t kind, const char *name,
                                tbs_dbid_t src, int make_unique, int options, size_t size,
                                char *buf) {
    const char *fn = "utl_check_obj_name";
    if (!named_kind(kind)) return ob__kind_not_supported(kMod, fn, kind, __FILE__, __LINE__);
    // The buffer is optional without a source object, where a caller may want just the verdict.
    // With a source the name may be replaced, so there must be room to return it.
    if (!name || (src && (!size || !buf))) return ob__null_argument(fn, __FILE__, __LINE__);
    if (!*name) {
        imsg_print(IMSG_TYPE_ERROR, utl(), kNoName);
        return TBS_ST_ERROR;
    }
    if (std::strlen(name) > kMaxName) {
        imsg_print(IMSG_TYPE_ERROR, utl(), kTooLong, static_cast<int>(kMaxName), name);
        return TBS_ST_ERROR;
    }
    std::string result = name;
    // The tests of characters, dots and integers belong to the branch without a source. A name
    // that comes with a source has passed only the kind, empty and length tests by now.
    if (!src) {
        // The character rule is applied on request only, while the dot names and integers below
        // are refused whatever the options say.
        if ((options & 0x1) && !strutl_is_ok_name(name, "-", "_-.")) {
            imsg_print(IMSG_TYPE_ERROR, utl(), kInvalid, name);
            return TBS_ST_ERROR;
        }
        if (!std::strcmp(name, ".") || !std::strcmp(name, "..") || !std::strcmp(name, "...")) {
            imsg_print(IMSG_TYPE_ERROR, utl(), kInvalid, name);
            return TBS_ST_ERROR;
        }
        long v = 0;
        // Status 0 means that the text was read as a base 10 number, which makes it unusable as a
        // name.
        if (strutl_strtol(name, 10, &v) == 0) {
            imsg_print(IMSG_TYPE_ERROR, utl(), kInteger, name);
            return TBS_ST_ERROR;
        }
        int taken = 0;
        // make_unique doubles as the quiet flag. When set, a taken name comes back as status 0
        // with taken 1 and a suffix is tried; when clear, the conflict prints its message and its
        // error leaves from here.
        if (tbs_status_t st = utl_check_obj_name_conflict(vobh, kind, name, make_unique, &taken)) return st;
        if (taken && make_unique) {
            // Numbering starts at 1 because the bare name is known to be taken: with "foo" and
            // "foo.1" in use the result is "foo.2".
            tbs_status_t st = first_free(vobh, kind, 1, [&](int i) { return std::string(name) + suffix(i); }, &result);
            if (st) return st;
        }
        // Without a buffer the caller learns the status alone, and a name generated above is
        // dropped.
        if (!buf || !size) return 0;
    } else {
        int taken = 0;
        if (tbs_status_t st = utl_check_obj_name_conflict(vobh, kind, name, 1, &taken)) return st;
        if (taken) {
            char src_name[256];
            if (tbs_status_t st = map_obj_get_name(vobh, src, sizeof src_name, src_name)) return st;
            // Copied into a string of its own, which the lambda below then joins into each
            // candidate.
            const std::string sep = name_sep();
            // Number 0 leaves the suffix out. With source "main", name "rel" and separator "_" the
            // candidates run "main_rel", "main.1_rel", "main.2_rel"; the number follows the source
            // name, not the end.
            auto make = [&](int i) {
                return std::string(src_name) + (i ? suffix(i) : "") + sep + name;
            };
            if (tbs_status_t st = first_free(vobh, kind, 0, make, &result)) return st;
            imsg_print(IMSG_TYPE_WARNING, utl(), kGenerated, result.c_str(), utl_mtype_to_str(kind));
        }
    }
    // The terminator counts: a result of 10 characters needs a size of at least 11. A smaller
    // buffer is left unwritten, as the name is never cut.
    if (result.size() + 1 > size) {
        tbs_log_int_error("vob", _tbs_cmsg_tbs_msg_table_adr(), 45, __FILE__, __LINE__, nullptr);
        return 1084;
    }
    std::memcpy(buf, result.c_str(), result.size() + 1);
    return 0;
}

namespace {

constexpr int kEclipse = 687, kEclipseCont = 688, kConflict = 689, kConflictCont = 690,
              kEclipsedBy = 691, kEclipsedByCont = 692, kEclipses = 722, kConflicts = 723,
              kIsEclipsedBy = 724, kInTransaction = 749;

// Narrower than named_kind: for kinds outside this set the two find functions answer not-found and
// eclipse() reports no clash.
bool eclipse_kind(vob_mtype_t m) { return (m >= 13 && m <= 16) || m == 20; }

// The neighbour calls of the VOB hierarchy and well-known hyperlinks; a
// test double of the same name answers in their place.
tbs_status_t admin_vobs(vobinfo_t *v, int *count, vobinfo_t ***vobs) {
    using sig = tbs_status_t(vobinfo_t *, int, stg_area_t *, int *, vobinfo_t ***);
    // The arguments stand twice, in the lambda for the real call and in the list after it for the
    // double, and have to be kept in step.
    return vob_call_double<sig>(
        "ob_get_admin_vobs", [&] { return ob_get_admin_vobs(v, 1, STG_AREA_HEAP, count, vobs); }, v,
        1, STG_AREA_HEAP, count, vobs);
}

tbs_status_t client_vobs(vobinfo_t *v, int *count, vobinfo_t ***vobs) {
    using sig = tbs_status_t(vobinfo_t *, int, stg_area_t *, int, int *, vobinfo_t ***);
    return vob_call_double<sig>(
        "ob_get_client_vobs",
        [&] { return ob_get_client_vobs(v, 1, STG_AREA_HEAP, 1, count, vobs); }, v, 1,
        STG_AREA_HEAP, 1, count, vobs);
}

// 1 when a hyperlink of well-known type 24 leads from (fv, f) to (tv, t).
tbs_status_t wk_link(vobinfo_t *fv, tbs_dbid_t f, vobinfo_t *tv, tbs_dbid_t t, int *linked) {
    using sig = tbs_status_t(vobinfo_t *, tbs_dbid_t, vobinfo_t *, tbs_dbid_t, vob_wkobj_t,
                             vobinfo_t **, tbs_dbid_t *);
    // The link that is found is not handed on; only the status of the search matters to the
    // callers.
    vobinfo_t *hv = nullptr;
    tbs_dbid_t h = 0;
    tbs_status_t st = vob_call_double<sig>(
        "obj_find_wk_hlink", [&] { return obj_find_wk_hlink(fv, f, tv, t, 24, &hv, &h); }, fv, f,
        tv, t, 24, &hv, &h);
    *linked = st == 0;
    // A missing link is an answer, not a failure: it gives status 0 with *linked 0. Other errors
    // pass through, also with *linked 0.
    return st == TBS_ST_NOT_FOUND ? 0 : st;
}

// Heap counted arrays of VOB handles and types, freed unless handed on.
struct def_list {
    vobinfo_t **vobs = nullptr;
    tbs_dbid_t *types = nullptr;
    int n = 0;
    ~def_list() { clear(); }
    void clear() {
        ob__array_free(vobs);
        ob__array_free(types);
        vobs = nullptr;
        types = nullptr;
        n = 0;
    }
    bool add(stg_area_t *area, vobinfo_t *v, tbs_dbid_t t) {
        vobs = static_cast<vobinfo_t **>(ob__array_grow(vobs, area, sizeof *vobs, uint32_t(n)));
        types = static_cast<tbs_dbid_t *>(ob__array_grow(types, area, sizeof *types, uint32_t(n)));
        // n moves on only after both arrays have grown, so it never counts an entry that lacks its
        // other half.
        if (!vobs || !types) return false;
        vobs[n] = v;
        types[n] = t;
        ++n;
        return true;
    }
};

// A VOB list of the hierarchy calls, freed at the end of its scope.
struct vob_list {
    vobinfo_t **vobs = nullptr;
    int n = 0;
    ~vob_list() { ob__array_free(vobs); }
};

}  // namespace

tbs_status_t utl_find_global_type(const char *name, vob_mtype_t kind, vobinfo_t *search,
                                  int include, vobinfo_t **gvobh, tbs_dbid_t *type) {
    if (!name || !gvobh || !type) return ob__null_argument("utl_find_global_type", __FILE__, __LINE__);
    *gvobh = nullptr;
    *type = 0;
    if (!eclipse_kind(kind)) return TBS_ST_NOT_FOUND;
    vob_list admins;
    if (tbs_status_t st = admin_vobs(search, &admins.n, &admins.vobs)) return st;
    // Index -1 stands for search itself. With include set and two admin VOBs i runs -1, 0, 1,
    // otherwise 0, 1; the order matters, since the first global definition wins.
    for (int i = include ? -1 : 0; i < admins.n; ++i) {
        vobinfo_t *v = i < 0 ? search : admins.vobs[i];
        tbs_dbid_t t = 0;
        tbs_status_t st = type_lookup(v, kind, name, 0, &t);
        if (st == TBS_ST_NOT_FOUND) continue;
        if (st) return st;
        int g = 0;
        if ((st = type_get_globalness(v, t, &g))) return st;
        // A type of that name which is not global does not end the search; the next VOB is tried.
        if (g == 1) {
            *gvobh = v;
            *type = t;
            return 0;
        }
    }
    return TBS_ST_NOT_FOUND;
}

tbs_status_t utl_find_local_types(const char *name, vob_mtype_t kind, vobinfo_t *search,
                                  stg_area_t *area, int *count, vobinfo_t ***vobs,
                                  tbs_dbid_t **types) {
    if (!name || !area || !count || !vobs || !types)
        return ob__null_argument("utl_find_local_types", __FILE__, __LINE__);
    *count = 0;
    *vobs = nullptr;
    *types = nullptr;
    if (!eclipse_kind(kind)) return TBS_ST_NOT_FOUND;
    vob_list clients;
    if (tbs_status_t st = client_vobs(search, &clients.n, &clients.vobs)) return st;
    // One slot more than there are clients, for search itself. Hits are packed to the front: with
    // three clients and hits in search and the second client, two of four slots are filled, so
    // readers must go by *count.
    auto *lv = static_cast<vobinfo_t **>(ob__array_new(area, sizeof(vobinfo_t *), uint32_t(clients.n + 1)));
    auto *lt = static_cast<tbs_dbid_t *>(ob__array_new(area, sizeof(tbs_dbid_t), uint32_t(clients.n + 1)));
    if (!lv || !lt) {
        ob__array_free(lv);
        ob__array_free(lt);
        return TBS_ST_ERROR;
    }
    int n = 0;
    for (int i = -1; i < clients.n; ++i) {
        vobinfo_t *v = i < 0 ? search : clients.vobs[i];
        tbs_dbid_t t = 0;
        if (type_lookup(v, kind, name, 0, &t) != 0) continue;
        lv[n] = v;
        lt[n] = t;
        ++n;
    }
    if (n == 0) {
        ob__array_free(lv);
        ob__array_free(lt);
        return TBS_ST_NOT_FOUND;
    }
    *count = n;
    *vobs = lv;
    *types = lt;
    return 0;
}

namespace {

struct eclipse_args {
    vobinfo_t *vobh;
    vob_mtype_t kind;
    const char *name;
    vobinfo_t *search;
    uint32_t options;
    tbs_dbid_t type;
    int quiet;
    // Null selects the plain check. When set, definitions with the same type data are collected
    // instead of reported.
    const vob_type_data_t *rec;  // the compare form
};

// Copies the text into the caller's string because the name table formats into a buffer that its
// next call reuses; eclipse() needs two kind texts at the same time.
const char *kind_text(vob_mtype_t m, std::string *keep) {
    *keep = utl_mtype_to_str(m);
    return keep->c_str();
}

// The common check; acq: the acquisition lists of the compare form.
tbs_status_t eclipse(eclipse_args a, int *eclipsed, def_list *acq) {
    *eclipsed = 0;
    if (map_db_trans_in_progress(a.vobh)) {
        tbs_log_int_error("vob", utl(), kInTransaction, __FILE__, __LINE__, nullptr);
        return TBS_ST_ERROR;
    }
    if (map_is_replaying(a.vobh) || !eclipse_kind(a.kind)) return 0;
    vobinfo_t *search = a.search ? a.search : a.vobh;
    const uint32_t o = a.options;
    const bool compare = a.rec != nullptr;
    // The id is needed only to follow hyperlinks, so the lookup is skipped when no link option is
    // set. If the name doesn't resolve, that status goes back to the caller and no check is made.
    if ((o & (UTL_ECL_GLOBAL | UTL_ECL_LOCAL)) && (o & (UTL_ECL_COPY_OF_IT | UTL_ECL_ITS_GLOBAL)) && !a.type) {
        if (tbs_status_t st = map_obj_resolve_name(a.vobh, a.kind, a.name, &a.type)) return st;
    }
    std::string kt, ot;
    const char *kind_s = kind_text(a.kind, &kt);
    const bool pair = a.kind == 14 || a.kind == 20;
    const vob_mtype_t other = a.kind == 14 ? 20 : 14;
    const char *other_s = kind_text(other, &ot);
    const char *here = map_get_any_vob_name(a.vobh);
    const bool existing = (o & UTL_ECL_EXISTING) != 0;
    tbs_status_t result = 0;
    bool first_header = true;
    // Records the hit and tells whether to stop. A quiet check ends at the first hit with status
    // 0; a loud one goes on, so that a single call reports the clashes of all requested passes.
    auto found = [&]() {
        *eclipsed = 1;
        return a.quiet != 0;
    };
    if (o & UTL_ECL_GLOBAL) {
        vobinfo_t *gv = nullptr;
        tbs_dbid_t gt = 0;
        tbs_status_t st = utl_find_global_type(a.name, a.kind, search, (o & UTL_ECL_SEARCH_FIRST) != 0, &gv, &gt);
        if (st && st != TBS_ST_NOT_FOUND) return st;
        if (st == 0) {
            bool flag = true;
            int linked = 0;
            // The two options follow the link in opposite directions: here from the global to the
            // checked type, below from the checked type to the global. If both are set, this one
            // wins. With neither, a global that was found counts as an eclipse.
            if (o & UTL_ECL_COPY_OF_IT) {
                if ((st = wk_link(gv, gt, a.vobh, a.type, &linked))) return st;
                flag = !linked;
            } else if (o & UTL_ECL_ITS_GLOBAL) {
                if ((st = wk_link(a.vobh, a.type, gv, gt, &linked))) return st;
                flag = !linked;
                if (flag && compare) {
                    int same = 0;
                    if ((st = type_compare_type_data(a.vobh, a.type, gv, gt, nullptr, &same))) return st;
                    // An unlinked global with the same type data is collected for the caller
                    // instead of being reported. It is added before the local pass runs, which
                    // puts it first in the list.
                    if (same) {
                        flag = false;
                        if (!acq->add(STG_AREA_HEAP, gv, gt)) return TBS_ST_ERROR;
                    }
                }
            }
            if (flag) {
                if (found()) return 0;
                imsg_print(IMSG_TYPE_ERROR, utl(), existing ? kEclipses : kEclipse, kind_s, a.name, here);
                imsg_print(IMSG_TYPE_ERROR_CONT, utl(), kEclipseCont, kind_s, a.name, map_get_any_vob_name(gv));
                result = TBS_ST_ERROR;
            }
        }
        // A global of the partner kind is a conflict whatever the link options say; no hyperlink
        // or comparison excuses it.
        if (pair) {
            st = utl_find_global_type(a.name, other, search, (o & UTL_ECL_SEARCH_FIRST) != 0, &gv, &gt);
            if (st && st != TBS_ST_NOT_FOUND) return st;
            if (st == 0) {
                if (found()) return 0;
                imsg_print(IMSG_TYPE_ERROR, utl(), existing ? kConflicts : kConflict, kind_s, a.name, here);
                imsg_print(IMSG_TYPE_ERROR_CONT, utl(), kConflictCont, other_s, a.name, map_get_any_vob_name(gv));
                result = TBS_ST_ERROR;
            }
        }
    }
    if (o & UTL_ECL_LOCAL) {
        def_list local;
        tbs_status_t st = utl_find_local_types(a.name, a.kind, search, STG_AREA_HEAP, &local.n, &local.vobs, &local.types);
        if (st && st != TBS_ST_NOT_FOUND) return st;
        if (st == 0) {
            std::vector<bool> listed(size_t(local.n), true);
            bool flag = true;
            // Without UTL_ECL_COPY_OF_IT or a record, the definitions found all count, and both
            // flag and listed keep their starting value true.
            if ((o & UTL_ECL_COPY_OF_IT) || compare) {
                flag = false;
                for (int i = 0; i < local.n; ++i) {
                    vobinfo_t *lv = local.vobs[i];
                    tbs_dbid_t lt = local.types[i];
                    // VOB and id are compared together, as an id identifies a type only within its
                    // VOB.
                    bool ignored = (o & UTL_ECL_SKIP_SELF) && lv == a.vobh && lt == a.type;
                    if (!ignored && (o & UTL_ECL_COPY_OF_IT)) {
                        int linked = 0;
                        if ((st = wk_link(lv, lt, a.vobh, a.type, &linked))) return st;
                        ignored = linked != 0;
                    }
                    if (!ignored && compare) {
                        int same = 0;
                        if ((st = type_compare_type_data(lv, lt, a.vobh, 0, a.rec, &same))) return st;
                        if (same) {
                            if (!acq->add(STG_AREA_HEAP, lv, lt)) return TBS_ST_ERROR;
                            ignored = true;
                        }
                    }
                    // With three definitions, the first being the checked type under
                    // UTL_ECL_SKIP_SELF, the second a linked copy and the third neither, listed
                    // becomes false, false, true; flag is then true and only the third is printed.
                    listed[size_t(i)] = !ignored;
                    flag = flag || !ignored;
                }
            }
            if (flag) {
                first_header = false;
                if (found()) return 0;
                imsg_print(IMSG_TYPE_ERROR, utl(), existing ? kIsEclipsedBy : kEclipsedBy, kind_s, a.name, here);
                for (int i = 0; i < local.n; ++i)
                    if (listed[size_t(i)])
                        imsg_print(IMSG_TYPE_ERROR_CONT, utl(), kEclipsedByCont, kind_s, a.name,
                                   map_get_any_vob_name(local.vobs[i]));
                result = TBS_ST_ERROR;
            }
        }
        if (pair) {
            def_list cross;
            st = utl_find_local_types(a.name, other, search, STG_AREA_HEAP, &cross.n, &cross.vobs, &cross.types);
            if (st && st != TBS_ST_NOT_FOUND) return st;
            if (st == 0) {
                if (found()) return 0;
                // The partner kind's lines continue the same header. It is printed here only if
                // the pass above has not done so, otherwise it would appear twice.
                if (first_header)
                    imsg_print(IMSG_TYPE_ERROR, utl(), existing ? kIsEclipsedBy : kEclipsedBy, kind_s, a.name, here);
                for (int i = 0; i < cross.n; ++i)
                    imsg_print(IMSG_TYPE_ERROR_CONT, utl(), kEclipsedByCont, other_s, a.name,
                               map_get_any_vob_name(cross.vobs[i]));
                result = TBS_ST_ERROR;
            }
        }
    }
    return result;
}

}  // namespace

tbs_status_t utl_check_type_eclipse(vobinfo_t *vobh, vob_mtype_t kind, const char *name,
                                    vobinfo_t *search, uint32_t options, tbs_dbid_t type,
                                    int quiet, int *eclipsed) {
    if (!name || !eclipsed) return ob__null_argument("utl_check_type_eclipse", __FILE__, __LINE__);
    def_list acq;
    // The braces fill eclipse_args by position, so its fields can't be reordered alone. With a
    // null record nothing is ever added to acq.
    return eclipse({vobh, kind, name, search, options, type, quiet, nullptr}, eclipsed, &acq);
}

tbs_status_t utl_check_type_eclipse_acquire(vobinfo_t *vobh, vob_mtype_t kind, const char *name,
                                            vobinfo_t *search, uint32_t options, tbs_dbid_t type,
                                            vob_type_data_t rec, int *eclipsed, int *count,
                                            vobinfo_t ***vobs, tbs_dbid_t **types) {
    if (!name || !eclipsed || !count || !vobs || !types)
        return ob__null_argument("utl_check_type_eclipse_acquire", __FILE__, __LINE__);
    *count = 0;
    *vobs = nullptr;
    *types = nullptr;
    def_list acq;
    tbs_status_t st = eclipse({vobh, kind, name, search, options, type, 0, &rec}, eclipsed, &acq);
    // Handed over only after a clean pass; in the other cases the destructor of acq frees what was
    // collected so far.
    if (st == 0 && !*eclipsed && acq.n > 0) {
        *count = acq.n;
        *vobs = acq.vobs;
        *types = acq.types;
        // Cleared because the caller owns the arrays from here on; otherwise the destructor would
        // free them under the returned pointers.
        acq.vobs = nullptr;
        acq.types = nullptr;
        acq.n = 0;
    }
    return st;
}
