/*
 * Reads the definition of an attribute type from the database or from text, compares and frees
 * such definitions, checks values against them and lists the objects and types that use an
 * attribute type. A definition is built in a local vob_attype_vinfo_t and copied to the caller
 * only when complete, so failures leave the caller's struct alone. The area argument decides
 * ownership: heap definitions must go through attype_free_vinfo, others stay with their area.
 * Value checks build on attype_get_info, and the listing functions share ob__next_batch and its
 * cursor, which callers pass back for the next batch.
 */
#include "lib/vob/model/attype.h"

#include <cstdarg>
#include <cstring>

#include "include/tbs_status.h"
#include "lib/db/api/db3_attr.h"
#include "lib/ks/stg.h"
#include "lib/vob/handle/map_getters.h"
#include "lib/vob/handle/map_msgs.h"
#include "lib/vob/handle/map_session.h"
#include "lib/vob/model/val.h"
#include "lib/vob/names/vob_hook.h"

namespace {

constexpr const char *kMod = "vob/attype";

// Entries are addressed by their index, given in the trailing comments, and not by the number
// inside them. The two differ, and not by a fixed amount: index 1 holds number 2, and index 13
// holds number 15 because 14 is skipped.
constexpr imsg_msg_def kDefs[] = {
    {1, "There are attributes of type \"%s\".\n"},  // 0
    {2, "Range not allowed for value type %s.\n"},  // 1
    {3, "Destroyed attribute type \"%s\"."},  // 2
    {4, "Predefined attribute type used to represent \"from\" text of hyperlinks."},  // 3
    {5, "Predefined attribute type used to represent \"to\" text of hyperlinks."},  // 4
    {6, "Changed definition of type.\n"},  // 5
    {7, "Can't change value type if attributes of type exist.\n"},  // 6
    {8, "Can't make constraint stricter if attributes of type exist.\n"},  // 7
    {9, "Can't delete attribute type \"%s\" because another type references it in its attribute type list.\n"},  // 8
    {10, "Can't delete attribute type \"%s\" because of references to it in trigger type restriction lists.\n"},  // 9
    {11, "Can't change value type if type has shared mastership.\n"},  // 10
    {12, "Can't change constraint if type has shared mastership.\n"},  // 11
    {13, "Must specify -rmall when removing attribute types in a replicated vob.\n"},  // 12
    {15, "Predefined attribute type used to record the promotion level of baselines."},  // 13
};
IMSG_DEFINE_TABLE(kAttypeTable, "vob_lib", "vob/attype", 35, kDefs);
// Breaks the build when an entry is added or dropped, which could shift the indexes. It doesn't
// notice entries that merely change places.
static_assert(sizeof kDefs / sizeof kDefs[0] == 14);

constexpr int kRangeNotAllowed = 1;
constexpr vob_mtype_t kAttypeKind[] = {15};
// The callers pass the lengths of these arrays by hand as 1 and 3, so a change here means changing
// those calls too.
constexpr vob_mtype_t kScopeKinds[] = {2, 5, 11};

// Takes vobh from the function that uses it, and is a macro so that __LINE__ is the line of the
// failing step. One of r and st carries the error, and the other is passed as 0.
#define FAIL(dbh, fn, r, st) ob__failure(vobh, dbh, kMod, fn, __FILE__, __LINE__, r, st)

// Only writes a log entry. The caller still has to clean up and return an error.
void unexpected(int line) {
    tbs_log_int_error("vob", _tbs_cmsg_tbs_msg_table_adr(), MAP_B_UNEXPECTED, __FILE__, line, nullptr);
}

// A value of the area, or null.
vob_value_t *new_value(stg_area_t *area) {
    // Heap values come from stg_malloc because they are later released one by one with stg_free.
    // The block is zeroed so that a value whose conversion failed has defined contents when it is
    // freed.
    void *p = area == STG_AREA_HEAP ? stg_malloc(sizeof(vob_value_t)) : stg_alloc(area, sizeof(vob_value_t));
    if (p) std::memset(p, 0, sizeof(vob_value_t));
    return static_cast<vob_value_t *>(p);
}

// A database record converted into a new value of the area and released.
tbs_status_t take_dbvalue(vobinfo_t *vobh, vob_vtype_t vtype, db_attr_value_t *rec,
                          stg_area_t *area, vob_value_t **out) {
    vob_value_t *v = new_value(area);
    tbs_status_t st = v ? val_dbvalue_to_value(vobh, vtype, rec, v) : TBS_ST_ERROR;
    // The record is released whether or not the allocation and conversion worked. If both the
    // conversion and the release fail, the conversion's error is the one returned.
    tbs_status_t fst = val_free_dbvalue(vobh, rec);
    if (st == 0) st = fst;
    if (st != 0) {
        // Only a heap value is freed here; memory from another area stays with that area. *out is
        // not written on failure.
        if (v && area == STG_AREA_HEAP) {
            val_free_value(v);
            stg_free(v);
        }
        return st;
    }
    *out = v;
    return 0;
}

// Returns true when the check failed and leaves the reason in *st, so callers can write the check
// and the return in one line. The caller's line is passed on for the report.
bool debug_kind(vobinfo_t *vobh, const char *fn, tbs_dbid_t dbid, const vob_mtype_t *kinds, int n,
                int line, tbs_status_t *st) {
    *st = ob__debug_kind_check(vobh, kMod, fn, dbid, kinds, n, __FILE__, line);
    return *st != 0;
}

}  // namespace

const imsg_msg_table_t *_attype_vob_msg_table_adr() { return &kAttypeTable; }

// Reads the value type alone. The database call delivers three more numbers, which are dropped
// here but used by attype_get_info.
tbs_status_t attype_get_vtype(vobinfo_t *vobh, tbs_dbid_t attype, vob_vtype_t *vtype) {
    ob__entry_trace(kMod, "attype_get_vtype");
    if (!vtype) return ob__null_argument("attype_get_vtype", __FILE__, __LINE__);
    tbs_status_t st;
    if (debug_kind(vobh, "attype_get_vtype", attype, kAttypeKind, 1, __LINE__, &st)) return st;
    ob_read_tx tx(vobh);
    if ((st = tx.start())) return FAIL(&tx.dbh, "attype_get_vtype", 0, st);
    int32_t vt = 0, restriction = 0, has_default = 0, flags = 0;
    db_status_t r = vob_call("db_attr_type_get_info", [&] {
        return db_attr_type_get_info(tx.dbh, attype, &vt, &restriction, &has_default, &flags);
    });
    if (r) return FAIL(&tx.dbh, "attype_get_vtype", r, 0);
    // The result is handed over only after the read has ended well, so *vtype keeps its old
    // content on each failure.
    if ((st = tx.end())) return FAIL(&tx.dbh, "attype_get_vtype", 0, st);
    *vtype = vt;
    return 0;
}

// Frees what a heap definition points to, but not the struct itself. Pointers are cleared once
// freed, so a second call finds nothing to do. It stops at the first value that can't be freed and
// leaves the rest in place.
tbs_status_t attype_free_vinfo(vob_attype_vinfo_t *vinfo) {
    if (!vinfo) return 0;
    for (vob_value_t **p : {&vinfo->value1, &vinfo->value2, &vinfo->value3}) {
        if (!*p) continue;
        // The contents must go first, since they can't be reached once the value itself is freed.
        if (tbs_status_t st = val_free_value(*p)) return st;
        stg_free(*p);
        *p = nullptr;
    }
    if (vinfo->values) {
        // The enumeration values lie in one block, so each is emptied singly and the block is
        // freed once. This relies on count covering only elements that were really filled.
        for (int i = 0; i < vinfo->count; ++i)
            if (tbs_status_t st = val_free_value(&vinfo->values[i])) return st;
        stg_free(vinfo->values);
        vinfo->values = nullptr;
    }
    return 0;
}

// Fills value1 with the default, values and count with the enumeration, value2 and flag2 with the
// lower bound, and value3 and flag3 with the upper one. Parts the type doesn't have stay null or
// 0.
tbs_status_t attype_get_info(vobinfo_t *vobh, tbs_dbid_t attype, stg_area_t *area,
                             vob_attype_vinfo_t *vinfo) {
    const char *fn = "attype_get_info";
    ob__entry_trace(kMod, fn);
    if (!vinfo) return ob__null_argument(fn, __FILE__, __LINE__);
    tbs_status_t st;
    if (debug_kind(vobh, fn, attype, kAttypeKind, 1, __LINE__, &st)) return st;
    ob_read_tx tx(vobh);
    if ((st = tx.start())) return FAIL(&tx.dbh, fn, 0, st);
    vob_attype_vinfo_t rec{};
    db_attr_value_t *enums = nullptr;  // heap growable array
    int32_t nenums = 0;
    db_status_t r = 0;
    // Common error exit: drops the raw enumeration records collected so far and, for the heap, the
    // half-built definition. It depends on enums, nenums and rec.count matching what is really
    // held at that moment.
    auto fail = [&](db_status_t dr, tbs_status_t s) {
        for (int32_t i = 0; i < nenums; ++i) val_free_dbvalue(vobh, &enums[i]);
        ob__array_free(enums);
        if (area == STG_AREA_HEAP) attype_free_vinfo(&rec);
        return ob__failure(vobh, &tx.dbh, kMod, fn, __FILE__, __LINE__, dr, s);
    };
    int32_t vt = 0, restriction = 0, has_default = 0, flags = 0;
    r = vob_call("db_attr_type_get_info", [&] {
        return db_attr_type_get_info(tx.dbh, attype, &vt, &restriction, &has_default, &flags);
    });
    if (r) return fail(r, 0);
    rec.vtype = vt;
    // Without a default no second call is made and value1 stays null, which is how callers can
    // tell that there is none.
    if (has_default) {
        db_attr_value_t d{};
        r = vob_call("db_attr_type_get_default", [&] { return db_attr_type_get_default(tx.dbh, attype, &d); });
        if (r) return fail(r, 0);
        if ((st = take_dbvalue(vobh, vt, &d, area, &rec.value1))) return fail(0, st);
    }
    // The restriction selects what else is read: 1 reads nothing more, 2 an enumeration and 3 a
    // pair of bounds. Other numbers are logged and refused.
    switch (restriction) {
    case 1:
        break;
    case 2: {
        int32_t it = 0;
        // The position starts at 0 and is 0 again when the list is finished, so the test has to
        // come after the call. Ten values would take two rounds, one of eight and one of two.
        do {
            db_attr_value_t batch[8]{};
            int32_t got = 0;
            r = vob_call("db_attr_type_next_enums", [&] {
                return db_attr_type_next_enums(tx.dbh, attype, &it, 8, batch, &got);
            });
            if (r) return fail(r, 0);
            // The second limit keeps the index inside batch even if the reported number were
            // larger than 8.
            for (int32_t i = 0; i < got && i < 8; ++i) {
                auto *grown = static_cast<db_attr_value_t *>(
                    ob__array_grow(enums, STG_AREA_HEAP, sizeof(db_attr_value_t), static_cast<uint32_t>(nenums)));
                if (!grown) {
                    // After a failed growth the old array is treated as gone, so the pointer and
                    // the count are both cleared before fail would walk through them.
                    enums = nullptr;
                    nenums = 0;
                    return fail(0, TBS_ST_ERROR);
                }
                enums = grown;
                enums[nenums++] = batch[i];
            }
        } while (it != 0);
        if (nenums > 0) {
            // The number of values is known only after the last batch, which is why the raw
            // records are collected first and converted into a block of the exact size now.
            size_t bytes = sizeof(vob_value_t) * static_cast<size_t>(nenums);
            void *arr = area == STG_AREA_HEAP ? stg_malloc(bytes) : stg_alloc(area, bytes);
            if (!arr) return fail(0, TBS_ST_ERROR);
            std::memset(arr, 0, bytes);
            rec.values = static_cast<vob_value_t *>(arr);
            for (int32_t i = 0; i < nenums; ++i) {
                st = val_dbvalue_to_value(vobh, vt, &enums[i], &rec.values[i]);
                if (st == 0) {
                    // Raised only after the element has been converted. If the third of five
                    // fails, count is 2 and attype_free_vinfo visits just the two finished values.
                    rec.count = i + 1;
                    st = val_free_dbvalue(vobh, &enums[i]);
                }
                if (st) return fail(0, st);
            }
        }
        ob__array_free(enums);
        // Cleared because tx.end can still fail further down, and fail would then free the array
        // again.
        enums = nullptr;
        nenums = 0;
        break;
    }
    case 3: {
        int32_t lk = 0, uk = 0;
        db_attr_value_t lo{}, hi{};
        r = vob_call("db_attr_type_get_bounds",
                     [&] { return db_attr_type_get_bounds(tx.dbh, attype, &lk, &lo, &uk, &hi); });
        if (r) return fail(r, 0);
        // Lets both ends run through the same loop. Kind 1 means no bound, 2 an exclusive and 3 an
        // inclusive one. A lower bound 1 of kind 3 and an upper bound 10 of kind 2 give flag2 = 0
        // and flag3 = 1, so 1 is allowed and 10 is not.
        struct Bound {
            int32_t kind;
            db_attr_value_t *rec;
            vob_value_t **out;
            tbs_boolean_t *excl;
        } bounds[] = {{lk, &lo, &rec.value2, &rec.flag2}, {uk, &hi, &rec.value3, &rec.flag3}};
        for (Bound &b : bounds) {
            if (b.kind == 1) continue;
            if (b.kind != 2 && b.kind != 3) {
                unexpected(__LINE__);
                val_free_dbvalue(vobh, &lo);
                val_free_dbvalue(vobh, &hi);
                return fail(0, TBS_ST_ERROR);
            }
            if ((st = take_dbvalue(vobh, vt, b.rec, area, b.out))) {
                val_free_dbvalue(vobh, &lo);
                val_free_dbvalue(vobh, &hi);
                return fail(0, st);
            }
            *b.excl = b.kind == 2;
        }
        break;
    }
    default:
        unexpected(__LINE__);
        return fail(0, TBS_ST_ERROR);
    }
    // Has to come before the result is copied out. The copy is shallow, so from then on the caller
    // owns the heap values; on an error here fail still frees them.
    if ((st = tx.end())) return fail(0, st);
    *vinfo = rec;
    return 0;
}

// Returns 1 for equal and 0 for different, the reverse of strcmp. Two null pointers are equal, and
// a null never equals a definition. The enumeration is compared in order, so the values 1, 2
// differ from 2, 1.
int attype_cmp_info(const vob_attype_vinfo_t *a, const vob_attype_vinfo_t *b) {
    if (!a || !b) return a == b;
    // The counts are compared here, before the loop, so that its index stays inside both arrays.
    if (a->vtype != b->vtype || !val_quickcmp_value(a->value1, b->value1) ||
        !val_quickcmp_value(a->value2, b->value2) || a->flag2 != b->flag2 ||
        !val_quickcmp_value(a->value3, b->value3) || a->flag3 != b->flag3 || a->count != b->count)
        return 0;
    for (int i = 0; i < a->count; ++i)
        if (!val_quickcmp_value(&a->values[i], &b->values[i])) return 0;
    return 1;
}

// Builds the same kind of definition as attype_get_info, but from text and without a vob. A null
// text means that this part isn't given.
tbs_status_t attype_strs_to_vinfo(const char *vtype, const char *dflt, const char *lower,
                                  int lower_excl, const char *upper, int upper_excl,
                                  const char *const *enums, int nenums, stg_area_t *area,
                                  vob_attype_vinfo_t *vinfo) {
    if (!vinfo || (nenums > 0 && !enums))
        return ob__null_argument("attype_strs_to_vinfo", __FILE__, __LINE__);
    vob_attype_vinfo_t rec{};
    if (tbs_status_t st = val_str_to_vtype(vtype, &rec.vtype)) return st;
    // Strings and opaque values can't have a range. This is checked while nothing has been
    // allocated yet, so a plain return is enough.
    if ((rec.vtype == VOB_VTYPE_STRING || rec.vtype == VOB_VTYPE_OPAQUE) && (lower || upper)) {
        char name[64] = "";
        val_vtype_to_str(rec.vtype, sizeof name, name);
        imsg_print_shared(IMSG_TYPE_ERROR, kMod, &kAttypeTable, kRangeNotAllowed, name);
        return TBS_ST_ERROR;
    }
    auto fail = [&](tbs_status_t st) {
        if (area == STG_AREA_HEAP) attype_free_vinfo(&rec);
        return st;
    };
    // Converts one optional text. *out is set only on success, so after a failure rec holds no
    // pointer to the value freed here.
    auto one = [&](const char *text, vob_value_t **out) -> tbs_status_t {
        if (!text) return 0;
        vob_value_t *v = new_value(area);
        if (!v) return TBS_ST_ERROR;
        if (tbs_status_t st = val_str_to_value(rec.vtype, text, area, v)) {
            if (area == STG_AREA_HEAP) stg_free(v);
            return st;
        }
        *out = v;
        return 0;
    };
    if (tbs_status_t st = one(dflt, &rec.value1)) return fail(st);
    if (tbs_status_t st = one(lower, &rec.value2)) return fail(st);
    // The flag is stored only along with its bound; without one it stays 0, as in attype_get_info.
    // attype_cmp_info compares flags as numbers, so callers should pass 0 or 1.
    if (lower) rec.flag2 = lower_excl;
    if (tbs_status_t st = one(upper, &rec.value3)) return fail(st);
    if (upper) rec.flag3 = upper_excl;
    if (nenums > 0) {
        size_t bytes = sizeof(vob_value_t) * static_cast<size_t>(nenums);
        void *arr = area == STG_AREA_HEAP ? stg_malloc(bytes) : stg_alloc(area, bytes);
        if (!arr) return fail(TBS_ST_ERROR);
        std::memset(arr, 0, bytes);
        rec.values = static_cast<vob_value_t *>(arr);
        for (int i = 0; i < nenums; ++i) {
            if (tbs_status_t st = val_str_to_value(rec.vtype, enums[i], area, &rec.values[i])) {
                // The failed slot is blanked, and count still excludes it, so the cleanup in fail
                // doesn't visit it.
                rec.values[i] = vob_value_t{};
                return fail(st);
            }
            rec.count = i + 1;
        }
    }
    *vinfo = rec;
    return 0;
}

// The status is also the verdict: 0 means the value is allowed, and other results come from the
// range or enumeration check or from a failure on the way. A type without restrictions accepts any
// value.
tbs_status_t attype_check_value(vobinfo_t *vobh, tbs_dbid_t attype, const vob_value_t *value) {
    const char *fn = "attype_check_value";
    ob__entry_trace(kMod, fn);
    ob_read_tx tx(vobh);
    tbs_status_t st;
    if ((st = tx.start())) return FAIL(&tx.dbh, fn, 0, st);
    if (!value) {
        tbs_log_int_error(kMod, _tbs_cmsg_tbs_msg_table_adr(), MAP_B_BAD_ARGS, __FILE__, __LINE__, nullptr, fn);
        return FAIL(&tx.dbh, fn, 0, TBS_ST_ERROR);
    }
    vob_attype_vinfo_t info{};
    if ((st = attype_get_info(vobh, attype, STG_AREA_HEAP, &info))) return FAIL(&tx.dbh, fn, 0, st);
    // One bound is enough to make it a range check, with the missing end passed as null. The
    // enumeration is used only without bounds; with neither, st is still 0 from attype_get_info.
    if (info.value2 || info.value3)
        st = val_check_in_range(info.value2, info.flag2, info.value3, info.flag3, value);
    else if (info.count >= 1)
        st = val_check_in_enums(info.values, info.count, value);
    // Freed whatever the verdict was, since the definition was read onto the heap just for this
    // check.
    attype_free_vinfo(&info);
    // An error from ending the read replaces the verdict of the check.
    if (tbs_status_t est = tx.end()) return FAIL(&tx.dbh, fn, 0, est);
    return st;
}

// Returns up to max objects that carry attributes of the type, continuing from the cursor. A scope
// of 0 means no limit and skips the kind check; otherwise the scope must be of one of the three
// kinds in kScopeKinds.
tbs_status_t attype_next_objs(vobinfo_t *vobh, tbs_dbid_t attype, tbs_dbid_t scope,
                              ob_cursor_t **cursor, int max, tbs_dbid_t *objs, int *n) {
    const char *fn = "attype_next_objs";
    tbs_status_t st;
    if (debug_kind(vobh, fn, attype, kAttypeKind, 1, __LINE__, &st)) return st;
    if (scope && debug_kind(vobh, fn, scope, kScopeKinds, 3, __LINE__, &st)) return st;
    return ob__next_batch(vobh, kMod, fn, __FILE__, __LINE__, cursor, n,
                          [&](db_handle_t *h, int32_t *it, int32_t *got) {
                              return vob_call("db_attr_type_next_objs", [&] {
                                  return db_attr_type_next_objs(h, attype, scope, 0, it, max, objs, got);
                              });
                          });
}

tbs_status_t attype_val_next_objs(vobinfo_t *vobh, tbs_dbid_t attype, const vob_value_t *value,
                                  tbs_dbid_t scope, int db_flag, ob_cursor_t **cursor, int max,
                                  tbs_dbid_t *objs, int *n) {
    const char *fn = "attype_val_next_objs";
    tbs_status_t st;
    if (!value) return ob__null_argument(fn, __FILE__, __LINE__);
    if (debug_kind(vobh, fn, attype, kAttypeKind, 1, __LINE__, &st)) return st;
    if (scope && debug_kind(vobh, fn, scope, kScopeKinds, 3, __LINE__, &st)) return st;
    // A done cursor is only freed: no conversion, no database call.
    db_attr_value_t rec{};
    if (!(cursor && *cursor && (*cursor)->done)) {
        if ((st = val_value_to_dbvalue(vobh, value, &rec))) {
            // ob__next_batch isn't reached on this path, so the count has to be cleared here.
            if (n) *n = 0;
            return FAIL(nullptr, fn, 0, st);
        }
    }
    st = ob__next_batch(vobh, kMod, fn, __FILE__, __LINE__, cursor, n,
                        [&](db_handle_t *h, int32_t *it, int32_t *got) {
                            return vob_call("db_next_attr_value_objs", [&] {
                                return db_next_attr_value_objs(h, attype, &rec, scope, db_flag, it,
                                                               max, objs, got);
                            });
                        });
    // The lambda above reads the record, so it can be released only after the batch. After a done
    // cursor it is still the zeroed one. An error from the batch outranks one from the release.
    if (tbs_status_t fst = val_free_dbvalue(vobh, &rec); fst && !st) st = fst;
    return st;
}

// Works like attype_next_objs but lists types instead of objects, and has no scope.
tbs_status_t attype_next_types(vobinfo_t *vobh, tbs_dbid_t attype, ob_cursor_t **cursor,
                               int max, tbs_dbid_t *types, int *n) {
    const char *fn = "attype_next_types";
    tbs_status_t st;
    if (debug_kind(vobh, fn, attype, kAttypeKind, 1, __LINE__, &st)) return st;
    return ob__next_batch(vobh, kMod, fn, __FILE__, __LINE__, cursor, n,
                          [&](db_handle_t *h, int32_t *it, int32_t *got) {
                              return vob_call("db_attr_type_next_types", [&] {
                                  return db_attr_type_next_types(h, attype, it, max, types, got);
                              });
                          });
}

tbs_status_t attype_attrs_exist(vobinfo_t *vobh, tbs_dbid_t attype, int *exist) {
    if (!exist) return ob__null_argument("attype_attrs_exist", __FILE__, __LINE__);
    *exist = 0;
    // One hit settles the question, so the callback asks for a single object per call, with scope
    // 0 so that no part of the vob is left out.
    return ob__any_entry(vobh, exist, [&](ob_cursor_t **cursor, tbs_dbid_t *obj, int *n) {
        return attype_next_objs(vobh, attype, 0, cursor, 1, obj, n);
    });
}

tbs_status_t attype_lookup_feature_level_attype(vobinfo_t *vobh, tbs_dbid_t *attype) {
    if (!attype) return ob__null_argument("attype_lookup_feature_level_attype", __FILE__, __LINE__);
    tbs_dbid_t d = 0;
    // Tries the well-known object 70 first. An error or a 0 here isn't reported but leads to the
    // search by name below, whose status is the one the caller gets.
    if (map_get_wk_obj(vobh, 70, &d) == 0 && d != 0) {
        *attype = d;
        return 0;
    }
    // 15 is the kind of attribute types, as in kAttypeKind. If the name isn't found either,
    // *attype stays unchanged.
    tbs_status_t st = map_obj_resolve_name(vobh, 15, "FeatureLevel", &d);
    if (st) return st;
    *attype = d;
    return 0;
}
